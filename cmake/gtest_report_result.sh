#!/bin/sh
# One GoogleTest case for ctest, answered from the report of its program's
# single run (the test PROGRAM.all): each test program starts once instead of
# once per case. Under the sanitizers a start and exit cost about half a
# second of processor time, more than most cases.
#
#   gtest_report_result.sh REPORT... -- PROGRAM ARG...
#
# A program run in shards has a report per shard; a case is in exactly one.
# With --gtest_list_tests among the ARGs the program runs as given (ctest
# lists the cases this way). Otherwise --gtest_filter=SUITE.NAME names the
# case: its entry in the report that holds it says whether it passed, was
# skipped, or failed (its failure messages are printed and the status is 1).
# The case runs on its own, as ctest would have run it, whenever the reports
# cannot answer for it: a report missing, no entry in any (a disabled case,
# a filter that is a pattern), an entry cut short or not run, the case
# listed more than once, any other option on the line, or a run whose exit
# status (REPORT.status) says something failed that its report does not show
# (the leak check at exit). A failure a report holds is a failure whatever
# else it holds.
reports=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  reports="$reports$1
"
  shift
done
[ $# -gt 0 ] && shift
filter=
alone=
first=1
for arg in "$@"; do
  if [ -n "$first" ]; then first=; continue; fi
  case $arg in
    --gtest_list_tests) exec "$@" ;;
    --gtest_filter=*) filter=${arg#--gtest_filter=} ;;
    --gtest_also_run_disabled_tests) ;;
    *) alone=1 ;;
  esac
done
[ -n "$filter" ] && [ -z "$alone" ] && [ -n "$reports" ] || exec "$@"
# A case's full name is SUITE.NAME: a filter without the dot names none.
case $filter in *.*) ;; *) exec "$@" ;; esac
# answer_from REPORT: 0 passed or skipped, 1 failed (printed), 4 not in
# REPORT, anything else: the report cannot answer for the case.
answer_from() {
report=$1
run_status=
{ read -r run_status < "$report.status"; } 2>/dev/null
KT_CASE_SUITE=${filter%%.*} KT_CASE_NAME=${filter#*.} KT_RUN_STATUS=$run_status \
awk -v case_name="$filter" -v report="$report" '
  # Names and attribute values are written escaped, as XML writes them.
  function escaped(s) {
    gsub(/&/, "\\&amp;", s)
    gsub(/</, "\\&lt;", s)
    gsub(/>/, "\\&gt;", s)
    gsub(/"/, "\\&quot;", s)
    gsub(apostrophe, "\\&apos;", s)
    return s
  }
  # Marks inside an entry: its end, a failure, a skip.
  function scan(text) {
    if (index(text, "<failure") || index(text, "<error")) failed = 1
    if (index(text, "<skipped")) skipped = 1
    if (index(text, "</testcase>")) { inside = 0; ended++ }
  }
  BEGIN {
    apostrophe = sprintf("%c", 39)
    name_attr = " name=\"" escaped(ENVIRON["KT_CASE_NAME"]) "\""
    suite_attr = " classname=\"" escaped(ENVIRON["KT_CASE_SUITE"]) "\""
  }
  # Most lines are the entries of other cases: passed over at the cost of two
  # searches.
  header && !inside && !in_cdata && !index($0, name_attr) && !index($0, "<![CDATA[") { next }
  {
    sub(/\r$/, "")
    # Only the text outside CDATA sections is markup: failure and skip
    # messages sit in CDATA and may hold anything, entries included.
    text = ""
    rest = $0
    if (!in_cdata && !index(rest, "<![CDATA[")) { text = rest; rest = "" }
    while (rest != "") {
      if (in_cdata) {
        p = index(rest, "]]>")
        if (!p) rest = ""
        else { rest = substr(rest, p + 3); in_cdata = 0 }
      } else {
        p = index(rest, "<![CDATA[")
        if (!p) { text = text rest; rest = "" }
        else { text = text substr(rest, 1, p - 1); rest = substr(rest, p + 9); in_cdata = 1 }
      }
    }
  }
  !header && (p = index(text, "<testsuites ")) {
    header = 1
    if (match(substr(text, p), / failures="[0-9]+"/))
      run_failures = substr(text, p + RSTART + 10, RLENGTH - 12) + 0
  }
  inside {
    block = block "\n" $0
    scan(text)
    if (!inside && failed) exit
    next
  }
  (p = index(text, "<testcase ")) {
    tag = substr(text, p)
    q = index(tag, ">")
    if (q) tag = substr(tag, 1, q)
    if (!index(tag, name_attr) || !index(tag, suite_attr)) next
    entries++
    block = entries > 1 ? block "\n" $0 : $0
    if (!q) { cut = 1; exit }
    if (tag ~ /status="notrun"/) not_run = 1
    if (tag ~ /result="skipped"/) skipped = 1
    if (substr(tag, q - 1, 1) == "/") { ended++; next }
    inside = 1
    scan(substr(text, p + q))
    if (!inside && failed) exit
  }
  END {
    if (!entries) exit 4
    if (failed) {
      print block
      print "[  FAILED  ] " case_name " (in the single run of its program; report: " report ")"
      exit 1
    }
    if (cut || inside || ended != entries || entries > 1 || not_run) exit 3
    status = ENVIRON["KT_RUN_STATUS"]
    if (status != "0" && !(status == "1" && run_failures > 0)) exit 3
    if (skipped) { print "[  SKIPPED ]"; exit 0 }
    print "[       OK ]"
  }' "$report"
}
# Report paths are the build's own and hold no line break.
IFS='
'
set -f
for report in $reports; do
  [ -f "$report" ] || exec "$@"
  answer_from "$report"
  status=$?
  case $status in
    0|1) exit "$status" ;;
    # Not in this shard's report: the next one.
    4) ;;
    *) exec "$@" ;;
  esac
done
exec "$@"
