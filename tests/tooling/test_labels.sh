#!/usr/bin/env bash
# kt_test's labels: `ctest -L NAME` selects a module's tests whether its cases are tests of their
# own or one test per executable (-DKT_TEST_PER_CASE=OFF), and with a launcher. The project in
# test_labels/ is configured in both modes; with per-case tests, the cases of an executable are
# listed only once it is built, so that mode is checked on the launched executable alone.
#   test_labels.sh <source folder>
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d /tmp/kt-test-labels.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
for mode in OFF ON; do
  cmake -S "$source_dir/tests/tooling/test_labels" -B "$scratch/$mode" -DKT_SOURCE_DIR="$source_dir" \
    -DKT_TEST_PER_CASE="$mode" >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; exit 1; }
done
# mode, label, the tests it must select
while read -r mode label expected; do
  selected=$(ctest --test-dir "$scratch/$mode" -N -L "^$label\$" | sed -n 's/^ *Test *#[0-9]*: //p' | xargs)
  if [[ $selected == "$expected" ]]; then
    echo "ok   - per case $mode: -L $label selects $expected"
  else
    echo "FAIL - per case $mode: -L $label selects '$selected', not $expected"
    failures=$((failures + 1))
  fi
done <<'ROWS'
OFF plain    plain
OFF launched launched
OFF extra    launched
ON  launched launched
ON  extra    launched
ROWS
((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
