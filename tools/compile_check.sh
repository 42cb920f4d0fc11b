#!/bin/sh
# Compiles every source of the core without linking, with the compiler CXX and FLAGS added to
# the package's own flags and -Wall -Wextra -pedantic; fails on any warning or error. R's
# headers are the host's (R CMD config --cppflags): compiling for another processor needs no R
# built for it.
# Usage: sh tools/compile_check.sh CXX [FLAG...]
cxx=$1
shift
R=${R:-R}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
log="$out/log"
: > "$log"
for f in src/*.cpp src/*/*.cpp; do
  $cxx -std=c++17 -O2 -fPIC -fvisibility=hidden -Wall -Wextra -pedantic "$@" \
    $($R CMD config --cppflags) -Iinst/include -DR_NO_REMAP -c "$f" -o "$out/object.o" >>"$log" 2>&1 \
    || echo "$f: error: did not compile" >>"$log"
done
if [ -s "$log" ]; then
  cat "$log"
  echo "compile check: $cxx $*: warnings or errors above" >&2
  exit 1
fi
echo "compile check: $cxx $*: $(ls src/*.cpp src/*/*.cpp | wc -l) sources, no warning"
