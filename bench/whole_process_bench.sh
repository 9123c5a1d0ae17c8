#!/bin/sh
# A drn verb as a whole process beside its reference, RUNS runs of each,
# alternating, then for each the median wall time and the median CPU time
# (user + system, as the kernel reports them for the process) and the
# ratios of the first side's medians to each other side's. The input is in
# the page cache (one run of each first). A side that writes durably spends
# much of its wall time waiting for the disk: the CPU ratio beside the wall
# ratio shows what the work itself costs.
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
#   info   `drn info` of 200,000 plain root nodes (the growth input
#          `plainnodes`), beside the same run with the C library
#          putting its own memory on huge pages
#          (GLIBC_TUNABLES=glibc.malloc.hugetlb=1): what the load's small
#          pages still cost.
set -eu
job=${1:?usage: whole_process_bench.sh copy|image|tree|info [BUILD_DIR] [RUNS]}
build=${2:-build/release}
runs=${3:-9}
work=$(mktemp -d "${TMPDIR:-/tmp}/kt-whole-process.XXXXXX")
trap 'rm -rf "$work"' EXIT
drn="$build/tools/drn"
plain="$build/bench/plain_copy"
timer="$build/bench/run_timed"

case $job in
  copy | tree)
    "$build/bench/write_bulk_scene" "$work/in.drn"
    input="$work/in.drn"
    ;;
  image)
    "$build/bench/write_test_bmp" "$work/in.bmp"
    input="$work/in.bmp"
    ;;
  info)
    "$build/bench/write_growth_input" plainnodes 200000 "$work/in.drn"
    input="$work/in.drn"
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
  info)
    names="drn-info drn-info-hugetlb"
    ;;
esac
run_side() {
  case $1 in
    drn-copy) "$timer" "$drn" copy "$input" "$work/out" ;;
    drn-image) "$timer" "$drn" image "$input" --out "$work/out.bmp" ;;
    drn-tree) "$timer" "$drn" tree "$input" ;;
    drn-info) "$timer" "$drn" info "$input" ;;
    drn-info-hugetlb) GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "$timer" "$drn" info "$input" ;;
    plain-copy) "$timer" "$plain" "$input" "$work/out" ;;
    unsynced-copy) "$timer" "$plain" --unsynced "$input" "$work/out" ;;
  esac
}

# One run: run_timed's line (wall and CPU microseconds first).
timed() {
  rm -f "$work/out" "$work/out.bmp"
  run_side "$1"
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
  wall=$(cut -d' ' -f1 "$work/$name.times" | median)
  cpu=$(cut -d' ' -f2 "$work/$name.times" | median)
  if [ -z "$first" ]; then
    first=$wall
    first_cpu=$cpu
    echo "$name: median wall $wall us, cpu $cpu us"
  else
    awk -v n="$name" -v a="$first" -v b="$wall" -v ca="$first_cpu" -v cb="$cpu" \
      'BEGIN { printf "%s: median wall %d us, cpu %d us; wall ratio %.3f, cpu ratio %.3f\n", n, b, cb, a / b, (cb > 0 ? ca / cb : 0) }'
  fi
done
echo "($runs alternating runs each; load average after: $(cut -d' ' -f1-3 /proc/loadavg))"
