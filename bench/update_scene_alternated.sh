#!/bin/sh
# The update pass of two builds in alternated runs: update_scene_bench of
# BUILD_A, then of BUILD_B, RUNS times (the order swapped every other run,
# so that a slow phase of the machine falls on both sides), each run
# REPETITIONS interleaved repetitions of the three benchmarks. Nothing is
# built: both folders must hold bench/update_scene_bench already.
#
#   bench/update_scene_alternated.sh BUILD_A [BUILD_B] [RUNS] [REPETITIONS]
#     (defaults: BUILD_B none, RUNS 7, REPETITIONS 9)
#
# With KT_BENCH_CPU set (a CPU list as taskset takes it, e.g. 5), every run
# is pinned there with taskset, so that both builds run on the same core
# and no run is moved between cores halfway; each benchmark warms up
# before it is measured (see update_scene_bench.cpp).
#
# For every run it prints, per build, the median wall and CPU times of the
# transform pass (BM_UpdateSceneTransformOnly), the whole update
# (BM_UpdateScene) and the flat loop (BM_FlatLoop), and the ratios of the
# two update rows to the flat loop of the same run; the load average
# before the run is on the line. At the end, per build: the median over the
# runs of each time, the median of the runs' own ratios (the figure a row
# gives), and their lowest and highest; with two builds, the median over
# the runs of B's time over A's for each row (B's run beside A's run of the
# same pair).
set -eu
a=${1:?usage: update_scene_alternated.sh BUILD_A [BUILD_B] [RUNS] [REPETITIONS]}
b=${2:-}
runs=${3:-7}
reps=${4:-9}
for build in "$a" ${b:+"$b"}; do
  if [ ! -x "$build/bench/update_scene_bench" ]; then
    echo "no $build/bench/update_scene_bench: build it first" >&2
    exit 2
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kt-update-alternated.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One run of one build: "TRANSFORM_WALL TRANSFORM_CPU WHOLE_WALL WHOLE_CPU
# FLAT_WALL FLAT_CPU" in ms, the medians of the run's repetitions.
pin=
if [ -n "${KT_BENCH_CPU:-}" ]; then
  command -v taskset > /dev/null || { echo "KT_BENCH_CPU is set but there is no taskset" >&2; exit 2; }
  pin="taskset -c $KT_BENCH_CPU"
fi

run_one() {
  $pin "$1/bench/update_scene_bench" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2> /dev/null |
    awk -F, '
      # A name may carry the benchmark'"'"'s settings ("/min_warmup_time:0.100").
      $1 ~ /^"BM_UpdateSceneTransformOnly(\/[^"]*)?_median"$/ { tw = $3; tc = $4 }
      $1 ~ /^"BM_UpdateScene(\/[^"]*)?_median"$/ { ww = $3; wc = $4 }
      $1 ~ /^"BM_FlatLoop(\/[^"]*)?_median"$/ { fw = $3; fc = $4 }
      END {
        if (tw == "" || ww == "" || fw == "") exit 1
        print tw, tc, ww, wc, fw, fc
      }'
}

report_run() {  # NAME RUN LOAD FIGURES...
  name=$1 run=$2 load=$3
  shift 3
  echo "$@" | awk -v name="$name" -v run="$run" -v load="$load" '{
    printf "run %2d %-2s load %5s  transform %.3f / %.3f ms  whole %.3f / %.3f ms  flat %.3f / %.3f ms (wall / cpu)  ratios wall %.3fx / %.3fx  cpu %.3fx / %.3fx\n",
      run, name, load, $1, $2, $3, $4, $5, $6, $1 / $5, $3 / $5, $2 / $6, $4 / $6 }'
}

echo "A = $a${b:+, B = $b}; $runs runs of $reps repetitions each${pin:+, pinned to CPU $KT_BENCH_CPU}; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
i=1
while [ "$i" -le "$runs" ]; do
  order="A B"
  [ -n "$b" ] && [ $((i % 2)) -eq 0 ] && order="B A"
  [ -z "$b" ] && order="A"
  for side in $order; do
    if [ "$side" = A ]; then build=$a; else build=$b; fi
    load=$(cut -d' ' -f1 /proc/loadavg)
    figures=$(run_one "$build") || { echo "run $i of $build failed" >&2; exit 1; }
    echo "$figures" >> "$work/$side"
    report_run "$side" "$i" "$load" $figures
  done
  i=$((i + 1))
done

# Medians of the columns of the runs (the middle one, or the mean of the
# two middle ones).
summary() {  # NAME FILE
  awk -v name="$1" '
    function median(values, n,    i, j, t) {
      for (i = 2; i <= n; ++i) { t = values[i]; for (j = i - 1; j >= 1 && values[j] > t; --j) values[j + 1] = values[j]; values[j + 1] = t }
      return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
    }
    function lowest(values, n,    i, m) { m = values[1]; for (i = 2; i <= n; ++i) if (values[i] < m) m = values[i]; return m }
    function highest(values, n,    i, m) { m = values[1]; for (i = 2; i <= n; ++i) if (values[i] > m) m = values[i]; return m }
    { ++n; for (c = 1; c <= 6; ++c) col[c, n] = $c
      rtw[n] = $1 / $5; rww[n] = $3 / $5; rtc[n] = $2 / $6; rwc[n] = $4 / $6 }
    END {
      for (c = 1; c <= 6; ++c) { for (r = 1; r <= n; ++r) v[r] = col[c, r]; m[c] = median(v, n) }
      printf "%s: medians of %d runs: transform %.3f / %.3f ms, whole %.3f / %.3f ms, flat %.3f / %.3f ms (wall / cpu)\n", name, n, m[1], m[2], m[3], m[4], m[5], m[6]
      printf "%s: median of the runs'"'"' ratios: wall %.3fx / %.3fx (runs %.3f-%.3fx / %.3f-%.3fx), cpu %.3fx / %.3fx (runs %.3f-%.3fx / %.3f-%.3fx)  [transform / whole over the flat loop]\n", name,
        median(rtw, n), median(rww, n), lowest(rtw, n), highest(rtw, n), lowest(rww, n), highest(rww, n),
        median(rtc, n), median(rwc, n), lowest(rtc, n), highest(rtc, n), lowest(rwc, n), highest(rwc, n)
    }' "$2"
}
summary A "$work/A"
if [ -n "$b" ]; then
  summary B "$work/B"
  paste -d' ' "$work/A" "$work/B" | awk '
    function median(values, n,    i, j, t) {
      for (i = 2; i <= n; ++i) { t = values[i]; for (j = i - 1; j >= 1 && values[j] > t; --j) values[j + 1] = values[j]; values[j + 1] = t }
      return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
    }
    { ++n; tw[n] = $7 / $1; tc[n] = $8 / $2; ww[n] = $9 / $3; wc[n] = $10 / $4; fw[n] = $11 / $5; fc[n] = $12 / $6 }
    END {
      printf "B over A, median of the runs'"'"' pairs: transform %.3fx / %.3fx, whole %.3fx / %.3fx, flat %.3fx / %.3fx (wall / cpu)\n",
        median(tw, n), median(tc, n), median(ww, n), median(wc, n), median(fw, n), median(fc, n)
    }'
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
