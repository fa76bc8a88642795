#!/usr/bin/env bash
# A sweep's kept cases are in it: each pattern of KEEP names one case of the
# test program, and each pattern of SWEEP names more cases than are kept from
# it, so a renamed setting or suite cannot leave the sanitizer builds without
# the sweep's one case while every build still passes.
#   tests/labels/sweep_kept_test.sh PROGRAM SWEEP KEEP
set -uo pipefail
program=$1
sweep=$2
keep=$3
status=0
# The cases a GoogleTest filter selects, one a line.
cases() { "$program" --gtest_list_tests --gtest_filter="$1" | grep -c '^  '; }
IFS=: read -ra kept <<<"$keep"
IFS=: read -ra swept <<<"$sweep"
for k in "${kept[@]}"; do
  n=$(cases "$k")
  if [[ $n -ne 1 ]]; then
    echo "FAIL kept case $k: the program has $n cases of that name, not one"
    status=1
  fi
done
for s in "${swept[@]}"; do
  n=$(cases "$s")
  if [[ $n -le 1 ]]; then
    echo "FAIL sweep $s: $n case(s), no sweep"
    status=1
  fi
done
[[ $status -eq 0 ]] && echo "sweep $sweep: kept $keep"
exit $status
