#!/bin/sh
# Runs the test suite under valgrind's memcheck, with the heavy tests scaled down (QX_HEAVY=0),
# and checks the summary: no memory error, and no block definitely or indirectly lost. Leaks
# of R itself are suppressed by tools/valgrind.supp, whose entries name R's own functions only.
# Usage: sh tools/valgrind.sh LIB LOG [FILTER]  (LIB holds the installed package)
lib=$1
log=$2
filter=${3:-}
R_LIBS=$lib QX_HEAVY=0 QX_FILTER=$filter ${R:-R} --vanilla --no-echo \
  -d "valgrind --leak-check=full --suppressions=tools/valgrind.supp --log-file=$log" \
  -f tools/run_tests.R
tests=$?
echo "valgrind summary (full log in $log):"
grep -E "ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|suppressed:" "$log" |
  sed 's/^==[0-9]*== */  /'
[ "$tests" -eq 0 ] || { echo "valgrind: the test suite failed" >&2; exit 1; }
grep -q "ERROR SUMMARY: 0 errors" "$log" || { echo "valgrind: memory errors" >&2; exit 1; }
if grep -Eq "(definitely|indirectly) lost: [1-9]" "$log"; then
  echo "valgrind: blocks definitely or indirectly lost" >&2
  exit 1
fi
echo "valgrind: 0 errors, nothing definitely or indirectly lost"
