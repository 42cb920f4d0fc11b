#!/bin/sh
# Copies the package's files into DIR/quillex, a fresh folder, without build leftovers (object
# files and shared objects in src), so that a build there never reuses another's objects.
# Usage: sh tools/copy_package.sh DIR FILE...  (FILE: the package files to copy)
set -e
dir=$1
shift
rm -rf "$dir/quillex"
mkdir -p "$dir/quillex"
cp -R "$@" "$dir/quillex/"
find "$dir/quillex/src" \( -name '*.o' -o -name '*.so' \) -delete
