#!/bin/sh
# Builds a copy of the package as one of the variants below and runs the test suite against
# it: the files FILTER selects, or all but those EXCLUDE selects, or all. The variant's flags
# reach R CMD INSTALL through R_MAKEVARS_USER (a Makevars file in the work folder), never
# through src/Makevars; warnings of the compiler are shown after the install.
#   plain  the four-lane kernels in their plain build alone (QX_PLAIN_KERNELS), as a processor
#          without AVX2 runs them; QX_PLAIN_KERNELS=1 tells the kernel test to expect that
#   clang  compiled and linked by clang++
# Usage: sh tools/variant.sh VARIANT WORK FILTER EXCLUDE FILE...  (FILE: the package files)
set -e
variant=$1
work=$2
filter=$3
exclude=$4
shift 4
R=${R:-R}
rm -rf "$work"
mkdir -p "$work/lib"
sh tools/copy_package.sh "$work" "$@"
warn="-Wall -Wextra -pedantic"
case $variant in
  plain)
    cat > "$work/Makevars" <<EOM
PKG_CPPFLAGS += -DQX_PLAIN_KERNELS
CXX17FLAGS += $warn
EOM
    export QX_PLAIN_KERNELS=1 ;;
  clang)
    cat > "$work/Makevars" <<EOM
CC = clang
CXX = clang++
CXX17 = clang++
CXX17FLAGS = -g -O2 $warn
EOM
    ;;
  *) echo "variant: unknown variant $variant (plain, clang)" >&2; exit 1 ;;
esac
R_MAKEVARS_USER="$work/Makevars" MAKEFLAGS=-j2 $R CMD INSTALL --no-docs --no-multiarch \
  -l "$work/lib" "$work/quillex" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
if grep -q "warning:" "$work/install.log"; then
  echo "variant $variant: compiler warnings:"
  grep "warning:" "$work/install.log"
fi
echo "variant $variant: installed into $work/lib; testing"
R_LIBS=$work/lib QX_FILTER=$filter QX_EXCLUDE=$exclude $R --vanilla --no-echo -f tools/run_tests.R
