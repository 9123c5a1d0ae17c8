#!/bin/sh
# A drn verb as a whole process beside its reference, RUNS runs of each,
# alternating, then the median wall time of each and their ratio. The
# input is in the page cache (one run of each first).
#
#   bench/whole_process_bench.sh JOB [BUILD_DIR] [RUNS]   (defaults: build/release, 9)
#
# Jobs:
#   copy   `drn copy` of the bulk scene (bench/bulk_scene.h, 71.8 MB) beside
#          plain_copy, which reads the file into fresh memory from the
#          library's large-block allocator and writes it as durably as drn
#          copy does (synced and renamed into place); plain_copy --unsynced
#          (into the page cache only) shows what the sync costs.
#   image  `drn image` of a 4096 x 4096 24-bit BMP (48 MB) with --out to a
#          BMP, beside plain_copy of the same file (durable, as drn image's
#          write is) and plain_copy --unsynced.
#   tree   `drn tree` of the bulk scene, which holds no tree, beside
#          `drn info` of it.
set -eu
job=${1:?usage: whole_process_bench.sh copy|image|tree [BUILD_DIR] [RUNS]}
build=${2:-build/release}
runs=${3:-9}
work=$(mktemp -d "${TMPDIR:-/tmp}/kt-whole-process.XXXXXX")
trap 'rm -rf "$work"' EXIT
drn="$build/tools/drn"
plain="$build/bench/plain_copy"

case $job in
  copy | tree)
    "$build/bench/write_bulk_scene" "$work/in.drn"
    input="$work/in.drn"
    ;;
  image)
    "$build/bench/write_test_bmp" "$work/in.bmp"
    input="$work/in.bmp"
    ;;
  *)
    echo "unknown job: $job" >&2
    exit 2
    ;;
esac
echo "$job: input $(wc -c < "$input") bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# Each side: a name and its command line (OUT stands for the output file,
# which is removed before every run so that each run creates it).
case $job in
  copy)
    names="drn-copy plain-copy unsynced-copy"
    ;;
  image)
    names="drn-image plain-copy unsynced-copy"
    ;;
  tree)
    names="drn-tree drn-info"
    ;;
esac
run_side() {
  case $1 in
    drn-copy) "$drn" copy "$input" "$work/out" ;;
    drn-image) "$drn" image "$input" --out "$work/out.bmp" ;;
    drn-tree) "$drn" tree "$input" ;;
    drn-info) "$drn" info "$input" ;;
    plain-copy) "$plain" "$input" "$work/out" ;;
    unsynced-copy) "$plain" --unsynced "$input" "$work/out" ;;
  esac
}

# Wall time of one run in microseconds.
timed() {
  rm -f "$work/out" "$work/out.bmp"
  start=$(date +%s%N)
  run_side "$1" > /dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for name in $names; do
  timed "$name" > /dev/null
  : > "$work/$name.times"
done
i=0
while [ "$i" -lt "$runs" ]; do
  for name in $names; do timed "$name" >> "$work/$name.times"; done
  i=$((i + 1))
done
first=""
for name in $names; do
  m=$(median < "$work/$name.times")
  if [ -z "$first" ]; then
    first=$m
    echo "$name: median $m us"
  else
    awk -v n="$name" -v a="$first" -v b="$m" 'BEGIN { printf "%s: median %d us; ratio %.3f\n", n, b, a / b }'
  fi
done
echo "($runs alternating runs each; load average after: $(cut -d' ' -f1-3 /proc/loadavg))"
