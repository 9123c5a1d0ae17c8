#!/bin/sh
# The answers cmake/gtest_report_result.sh gives a case from its program's
# report: passed only where the report says so, failed with the messages
# where it says failed, and the case run on its own (here a stand-in program
# that prints RAN and exits 7) wherever the report cannot answer for it.
#
#   report_result_test.sh SCRIPT
script=$1
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
program=$work/program
printf '#!/bin/sh\necho RAN "$@"\nexit 7\n' > "$program"
chmod +x "$program"
report=$work/report.xml
# The reports the script is given: one, or one per shard below.
reports=$report
errors=0

head='<?xml version="1.0" encoding="UTF-8"?>'
suites='<testsuites tests="9" failures="3" disabled="1" errors="0" time="0" name="AllTests">'
suites_passed='<testsuites tests="1" failures="0" disabled="0" errors="0" time="0" name="AllTests">'
attrs='file="t.cpp" line="1" status="run" result="completed" time="0"'
pass() { echo "    <testcase name=\"$2\" $attrs classname=\"$1\" />"; }
fail() {
  echo "    <testcase name=\"$2\" $attrs classname=\"$1\">"
  echo "      <failure message=\"t.cpp:1&#x0A;$3\" type=\"\"><![CDATA[t.cpp:1"
  echo "$3]]></failure>"
  echo "    </testcase>"
}

# report STATUS: the report from standard input, the single run's exit status
# beside it ("" for none).
report() {
  cat > "$report"
  rm -f "$report.status"
  [ -z "$1" ] || echo "$1" > "$report.status"
}

# expect WHAT CASE [ARG...]: WHAT is OK, SKIPPED, FAILED or RAN.
expect() {
  what=$1
  case_name=$2
  shift 2
  out=$(sh "$script" $reports -- "$program" "--gtest_filter=$case_name" "$@" 2>&1)
  status=$?
  case $what in
    OK) want=0 pattern='^\[       OK \]$' ;;
    SKIPPED) want=0 pattern='^\[  SKIPPED \]$' ;;
    FAILED) want=1 pattern="^\[  FAILED  \] $case_name " ;;
    RAN) want=7 pattern='^RAN ' ;;
  esac
  if [ "$status" -ne "$want" ] || ! printf '%s\n' "$out" | grep -q -- "$pattern" ||
     { [ "$what" != RAN ] && printf '%s\n' "$out" | grep -q '^RAN '; }; then
    echo "FAIL [$case_what] $case_name: wanted $what (status $want), got status $status:"
    printf '%s\n' "$out" | sed 's/^/    /'
    errors=$((errors + 1))
  fi
}

case_what='names that begin alike, parameterised and typed names'
{
  echo "$head"; echo "$suites"
  echo '  <testsuite name="S">'
  pass S Pass
  fail S PassLonger 'longer failed'
  fail SS Pass 'other suite failed'
  echo '    <testcase name="Case/0" value_param="0" file="t.cpp" line="1" status="run" result="completed" time="0" classname="Pre/P" />'
  fail Pre/P Case/1 'param one failed'
  echo '    <testcase name="Case" type_param="char" file="t.cpp" line="1" status="run" result="completed" time="0" classname="Pre/Ty/1" />'
  fail Pre/Ty/0 Case 'typed zero failed'
  pass Same Same
  echo '  </testsuite>'
  echo '</testsuites>'
} | report 1
expect OK S.Pass
expect FAILED S.PassLonger
expect FAILED SS.Pass
expect OK Pre/P.Case/0
expect FAILED Pre/P.Case/1
expect OK Pre/Ty/1.Case
expect FAILED Pre/Ty/0.Case
expect RAN S.Pas
expect RAN S.P.ss
expect RAN 'S.*'
expect RAN 'Pre/P.Case/*'
expect RAN 'S.Pass:S.PassLonger'
expect RAN S.Missing
expect OK Same.Same
expect RAN Same
expect RAN S.Pass --gtest_repeat=3
expect OK S.Pass --gtest_also_run_disabled_tests
expect FAILED S.PassLonger --gtest_also_run_disabled_tests

case_what='the failure messages are printed'
out=$(sh "$script" $reports -- "$program" --gtest_filter=S.PassLonger)
case $out in
  *'longer failed]]></failure>'*) ;;
  *) echo "FAIL [$case_what]: no failure message in: $out"; errors=$((errors + 1)) ;;
esac

case_what='skips, a failure after a skip, a disabled case'
{
  echo "$head"; echo "$suites"
  echo '    <testcase name="Skip" file="t.cpp" line="1" status="run" result="skipped" time="0" classname="S">'
  echo '      <skipped message="why &lt;failure here"><![CDATA[t.cpp:1'
  echo 'why <failure here]]></skipped>'
  echo '    </testcase>'
  echo '    <testcase name="SkipShut" file="t.cpp" line="1" status="run" result="skipped" time="0" classname="S" />'
  echo "    <testcase name=\"FailThenSkip\" $attrs classname=\"S\">"
  echo '      <skipped message="s"><![CDATA[s]]></skipped>'
  echo '      <failure message="f" type=""><![CDATA[f]]></failure>'
  echo '    </testcase>'
  echo '    <testcase name="DISABLED_Off" file="t.cpp" line="1" status="notrun" result="suppressed" time="0" classname="S" />'
  echo '</testsuites>'
} | report 1
expect SKIPPED S.Skip
expect SKIPPED S.SkipShut
expect FAILED S.FailThenSkip
expect RAN S.DISABLED_Off --gtest_also_run_disabled_tests

case_what='a case listed twice'
{
  echo "$head"; echo "$suites"
  pass S Twice; fail S Twice 'second entry failed'
  pass S TwicePassed; pass S TwicePassed
  fail S FailedFirst 'first entry failed'; pass S FailedFirst
  echo '</testsuites>'
} | report 1
expect FAILED S.Twice
expect RAN S.TwicePassed
expect FAILED S.FailedFirst

case_what='messages that hold entries and end tags'
{
  echo "$head"; echo "$suites"
  echo "    <testcase name=\"Fake\" $attrs classname=\"S\">"
  echo '      <failure message="m" type=""><![CDATA[t.cpp:1'
  echo '</testcase>'
  pass S Later
  echo '    <testcase name="Passes" file="t.cpp" line="1" status="run" result="completed" time="0" classname="S"><failure message="x" type=""></failure></testcase>'
  echo ']]></failure>'
  echo '    </testcase>'
  fail S Later 'the real entry failed'
  pass S Passes
  echo '</testsuites>'
} | report 1
expect FAILED S.Fake
expect FAILED S.Later
expect OK S.Passes

case_what='CRLF line ends'
{
  echo "$head"; echo "$suites"
  pass S Pass; fail S Fail 'crlf failed'
  echo '</testsuites>'
} | sed 's/$/\r/' | report 1
expect OK S.Pass
expect FAILED S.Fail

case_what='a report cut short'
{
  echo "$head"; echo "$suites"
  pass S Whole
  echo "    <testcase name=\"Cut\" $attrs classname=\"S\">"
  echo '      <failure message="m" type=""><![CDATA[t.cpp:1'
} | report 1
expect OK S.Whole
expect FAILED S.Cut
{
  echo "$head"; echo "$suites"
  echo "    <testcase name=\"Cut\" $attrs classname=\"S\">"
} | report 1
expect RAN S.Cut
printf '%s\n%s\n    <testcase name="Cut" file="t.cpp" line="1" classname="S"' "$head" "$suites" | report 1
expect RAN S.Cut
: | report 0
expect RAN S.Pass
rm -f "$report" "$report.status"
expect RAN S.Pass

case_what='the exit status of the single run'
{
  echo "$head"; echo "$suites_passed"
  pass S Pass
  echo '</testsuites>'
} | report 0
expect OK S.Pass
for status in 23 134 '' 1; do
  {
    echo "$head"; echo "$suites_passed"
    pass S Pass
    echo '</testsuites>'
  } | report "$status"
  expect RAN S.Pass
done
{
  echo "$head"; echo "$suites"
  pass S Pass; fail S Fail 'failed before the leak'
  echo '</testsuites>'
} | report 23
expect RAN S.Pass
expect FAILED S.Fail

case_what='a program run in shards: each case in the report of its shard'
second=$work/report.1.xml
{
  echo "$head"; echo "$suites"
  pass S InFirst; fail S FailsInFirst 'first shard failed'
  echo '</testsuites>'
} | report 1
{
  echo "$head"; echo "$suites"
  pass S InSecond; fail S FailsInSecond 'second shard failed'
  echo '</testsuites>'
} > "$second"
echo 1 > "$second.status"
reports="$report $second"
expect OK S.InFirst
expect FAILED S.FailsInFirst
expect OK S.InSecond
expect FAILED S.FailsInSecond
expect RAN S.InNeither
# A shard whose run ended with a status its report does not explain answers
# for none of its cases; the other shard's stand.
{
  echo "$head"; echo "$suites_passed"
  pass S InSecond
  echo '</testsuites>'
} > "$second"
echo 134 > "$second.status"
expect RAN S.InSecond
expect OK S.InFirst
# A shard's report missing: its cases run on their own, as do cases no
# report before it holds.
rm -f "$second" "$second.status"
expect RAN S.InSecond
expect OK S.InFirst
reports=$report

case_what='listing the cases'

out=$(sh "$script" $reports -- "$program" --gtest_list_tests)
[ "$out" = "RAN --gtest_list_tests" ] || { echo "FAIL [$case_what]: $out"; errors=$((errors + 1)); }

if [ "$errors" -ne 0 ]; then
  echo "$errors wrong answers"
  exit 1
fi
echo "every answer right"
