#!/bin/sh
# Builds a copy of the package with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the test suite against it. The flags reach R CMD INSTALL through R_MAKEVARS_USER (a Makevars
# file in the work folder), never through src/Makevars. R itself is not instrumented, so
# Debian's ASan runtime of the compiler that builds the core is preloaded into it (LD_PRELOAD;
# the install's own load test, which runs without it, is skipped). Leak detection is off,
# because R does not free everything at exit (make valgrind checks leaks), and a failed
# allocation returns null, so that R raises its own error as it does without ASan.
# Usage: sh tools/sanitize.sh WORK FILTER FILE...  (FILE: the package files to copy)
set -e
work=$1
filter=$2
shift 2
R=${R:-R}
rm -rf "$work"
mkdir -p "$work/lib"
sh tools/copy_package.sh "$work" "$@"
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
cat > "$work/Makevars" <<EOM
CXXFLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
EOM
R_MAKEVARS_USER="$work/Makevars" $R CMD INSTALL --no-docs --no-multiarch --no-test-load \
  -l "$work/lib" "$work/quillex" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
cxx=$($R CMD config CXX17 | cut -d' ' -f1)
runtime=$(readlink -f "$($cxx -print-file-name=libasan.so)")
[ -f "$runtime" ] || { echo "sanitize: no ASan runtime for $cxx (Debian: libasan8)" >&2; exit 1; }
echo "sanitize: core built with $flags; $runtime preloaded"
LD_PRELOAD=$runtime \
ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
R_LIBS=$work/lib QX_FILTER=$filter $R --vanilla --no-echo -f tools/run_tests.R
echo "sanitize: the test suite ran clean under AddressSanitizer and UBSan"
