#!/bin/sh
# Runs a program N times and passes only when every run passes: a fault that shows one
# time in ten is caught with N = 30 far more often than not (1 - 0.9^30 = 96 %).
n=$1
shift
failed=0
i=0
while [ "$i" -lt "$n" ]; do
  i=$((i + 1))
  if ! out=$("$@" 2>&1); then
    failed=$((failed + 1))
    echo "run $i: $out" | tail -3
  fi
done
echo "$((n - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
