#!/bin/sh
# One GoogleTest case for ctest, answered from the report of its program's
# single run (the test PROGRAM.all): each test program starts once instead of
# once per case. Under the sanitizers a start and exit cost about half a
# second of processor time, more than most cases.
#
#   gtest_report_result.sh REPORT PROGRAM ARG...
#
# With --gtest_list_tests among the ARGs the program runs as given (ctest
# lists the cases this way). Otherwise --gtest_filter=SUITE.NAME names the
# case: its entry in REPORT says whether it passed, was skipped, or failed
# (its failure messages are printed and the status is 1). A case the report
# does not hold (no report, a run that ended early, a disabled case) runs on
# its own, as ctest would have run it.
report=$1
shift
filter=
for arg in "$@"; do
  case $arg in
    --gtest_list_tests) exec "$@" ;;
    --gtest_filter=*) filter=${arg#--gtest_filter=} ;;
  esac
done
[ -n "$filter" ] && [ -f "$report" ] || exec "$@"
suite=${filter%%.*}
name=${filter#*.}
awk -v case_name="$filter" -v report="$report" -v case_open="<testcase name=\"$name\" " -v suite_attr=" classname=\"$suite\"" '
  !found && index($0, case_open) && index($0, suite_attr) {
    found = 1
    block = $0
    if ($0 ~ /result="skipped"/) skipped = 1
    if ($0 ~ /\/>[ \t\r]*$/) closed = 1
    if (closed) exit
    next
  }
  found && !closed {
    block = block "\n" $0
    if ($0 ~ /<failure/) failed = 1
    if ($0 ~ /<skipped/) skipped = 1
    if ($0 ~ /<\/testcase>/) closed = 1
    if (closed) exit
  }
  END {
    if (!found) exit 3
    if (failed) {
      print block
      print "[  FAILED  ] " case_name " (in the single run of its program; report: " report ")"
      exit 1
    }
    if (skipped) { print "[  SKIPPED ]"; exit 0 }
    print "[       OK ]"
  }' "$report"
status=$?
[ "$status" -eq 3 ] && exec "$@"
exit "$status"
