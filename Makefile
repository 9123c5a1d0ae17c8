# The two set-up commands of the README:
#   make example   install what is missing, build the Release programs the example runs, run it
#   make test      install what is missing, build Debug+sanitizers and Release, run every test
#   make fuzz-run  build the scene-file, image-decode and description fuzzers with clang and run each for
#                  FUZZ_SECONDS (60 s) side by side (the committed corpora are the seeds); fails when one stops on a finding
PACKAGES := cmake ninja-build g++ clang lld libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libtinyxml-dev libmeshoptimizer-dev libstb-dev libpng-dev libjpeg-dev libgif-dev libtiff-dev libcereal-dev libacl1-dev libattr1-dev
JOBS     ?= $(shell nproc)
RELEASE  := build/release
SANITIZE := build/asan
DRN      := $(RELEASE)/tools/drn
FUZZ     := build/fuzz
FUZZ_SECONDS ?= 60

.PHONY: deps example test release release-tools asan fuzz-run clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

release: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j $(JOBS)

# Only what the example runs: drn and the plug-in data folder beside it.
release-tools: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j $(JOBS) --target drn

asan: deps
	cmake -S . -B $(SANITIZE) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKT_SANITIZE=ON -DKT_BUILD_BENCH=OFF
	cmake --build $(SANITIZE) -j $(JOBS)

example: release-tools
	$(DRN) sample $(RELEASE)/sample.drn
	$(DRN) info $(RELEASE)/sample.drn
	$(DRN) dump $(RELEASE)/sample.drn
	$(DRN) eval $(RELEASE)/sample.drn 0 250 500 1000
	$(DRN) sample --tree $(RELEASE)/example.spt
	$(DRN) tree $(RELEASE)/example.spt
	$(DRN) export examples/scenes/g5_character.xml $(RELEASE)/export
	$(DRN) info $(RELEASE)/export/g5_character.zAvatar

test: asan release
	ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)

# The fuzzer works on a copy of the committed seed corpus, so what it adds
# stays out of the tree; inputs that fail land in $(FUZZ)/artifacts. The
# three targets run side by side, one core each, with the same per-input
# time and memory limits, each into its own log; a target that stops on a
# finding does not stop the others, and the run fails at the end naming
# each target that stopped. The image codecs' libraries warn on stderr for
# every damaged file: those lines stay out of the image log, which would
# otherwise grow by gigabytes in a long run.
FUZZ_LIMITS := -timeout=10 -rss_limit_mb=2048 -artifact_prefix=$(FUZZ)/artifacts/
fuzz-run: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
	  -DKT_BUILD_FUZZ=ON -DKT_SANITIZE=ON -DKT_BUILD_TESTS=OFF -DKT_BUILD_BENCH=OFF
	cmake --build $(FUZZ) -j $(JOBS) --target scene_load_fuzzer image_decode_fuzzer description_fuzzer
	rm -rf $(FUZZ)/corpus-work $(FUZZ)/image-corpus-work $(FUZZ)/description-corpus-work
	mkdir -p $(FUZZ)/corpus-work $(FUZZ)/image-corpus-work $(FUZZ)/description-corpus-work $(FUZZ)/artifacts
	cp fuzz/corpus/* $(FUZZ)/corpus-work/
	cp fuzz/image_corpus/* $(FUZZ)/image-corpus-work/
	cp fuzz/description_corpus/* $(FUZZ)/description-corpus-work/
	# Each length limit admits its corpus's largest seed (the whole sample
	# scene; the face scene's description), so no seed is cut short.
	@stopped=""; \
	$(FUZZ)/fuzz/scene_load_fuzzer $(FUZZ_LIMITS) -max_total_time=$(FUZZ_SECONDS) \
	  -max_len=$$(stat -c %s fuzz/corpus/* | sort -n | tail -1) $(FUZZ)/corpus-work \
	  > $(FUZZ)/scene_load_fuzzer.log 2>&1 & scene=$$!; \
	( $(FUZZ)/fuzz/image_decode_fuzzer $(FUZZ_LIMITS) -max_total_time=$(FUZZ_SECONDS) -max_len=65536 \
	  $(FUZZ)/image-corpus-work 2>&1; echo $$? > $(FUZZ)/image_decode_fuzzer.status ) \
	  | grep -vE --line-buffered '^(jpeg warning|jpeg: |RGBE read error|gif: |tiff (warning|error))' \
	  > $(FUZZ)/image_decode_fuzzer.log & image=$$!; \
	$(FUZZ)/fuzz/description_fuzzer $(FUZZ_LIMITS) -max_total_time=$(FUZZ_SECONDS) \
	  -max_len=$$(stat -c %s fuzz/description_corpus/* | sort -n | tail -1) \
	  $(FUZZ)/description-corpus-work > $(FUZZ)/description_fuzzer.log 2>&1 & description=$$!; \
	wait $$scene || stopped="$$stopped scene_load_fuzzer"; \
	wait $$image; [ "$$(cat $(FUZZ)/image_decode_fuzzer.status)" = 0 ] || stopped="$$stopped image_decode_fuzzer"; \
	wait $$description || stopped="$$stopped description_fuzzer"; \
	for f in scene_load_fuzzer image_decode_fuzzer description_fuzzer; do \
	  echo "== $$f ($(FUZZ)/$$f.log)"; tail -4 $(FUZZ)/$$f.log; \
	done; \
	if [ -n "$$stopped" ]; then \
	  echo "fuzz-run: stopped on a finding:$$stopped (inputs in $(FUZZ)/artifacts)" >&2; exit 1; \
	fi

clean:
	rm -rf build
