#!/bin/sh
# `drn copy` of the bulk scene beside plain_copy (read into fresh memory,
# write out), as whole processes: RUNS runs of each, alternating, then the
# median wall time of each and their ratio.
#
#   bench/copy_vs_plain.sh [BUILD_DIR] [RUNS]     (defaults: build/release, 7)
set -eu
build=${1:-build/release}
runs=${2:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/kt-copy-vs-plain.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/write_bulk_scene" "$work/bulk.drn"
echo "bulk scene: $(wc -c < "$work/bulk.drn") bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# Wall time of one run in microseconds; the output file is removed first,
# so each run creates it.
timed() {
  rm -f "$work/out.drn"
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One of each first, so that both find the input in the page cache.
timed "$build/tools/drn" copy "$work/bulk.drn" "$work/out.drn" > /dev/null
timed "$build/bench/plain_copy" "$work/bulk.drn" "$work/out.drn" > /dev/null
: > "$work/drn.times"
: > "$work/plain.times"
i=0
while [ "$i" -lt "$runs" ]; do
  timed "$build/tools/drn" copy "$work/bulk.drn" "$work/out.drn" >> "$work/drn.times"
  timed "$build/bench/plain_copy" "$work/bulk.drn" "$work/out.drn" >> "$work/plain.times"
  i=$((i + 1))
done
drn=$(median < "$work/drn.times")
plain=$(median < "$work/plain.times")
echo "drn copy: median $drn us; plain_copy: median $plain us ($runs alternating runs each)"
awk -v a="$drn" -v b="$plain" 'BEGIN { printf "ratio: %.3f\n", a / b }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
