#!/bin/sh
# layers.sh - checks that the folders of src/ include one way: a file may include headers of
# its own folder and of folders below it, never of a folder above. LAYERS lists the folders
# from the bottom; folders on one line are side by side and include none of each other. The
# files at the top of src/ (register.cpp) sit above every folder.
LAYERS='frame
state
net
param ph
optim
api'
cd "$(dirname "$0")/../src" || exit 2
rank() {
    echo "$LAYERS" | awk -v f="$1" '{ for (i = 1; i <= NF; i++) if ($i == f) { print NR; exit } }'
}
status=0
for file in */*.cpp */*.h; do
    from=${file%%/*}
    r_from=$(rank "$from")
    if [ -z "$r_from" ]; then echo "layers: $file: folder $from is not in LAYERS"; status=1; continue; fi
    for to in $(sed -n 's|^#include "\.\./\([a-z_]*\)/.*|\1|p' "$file" | sort -u); do
        r_to=$(rank "$to")
        if [ -z "$r_to" ]; then echo "layers: $file includes $to/, a folder not in LAYERS"; status=1
        elif [ "$r_to" -ge "$r_from" ]; then
            echo "layers: $file ($from) includes $to/, which is not below it:"
            grep -n "^#include \"\.\./$to/" "$file" | sed 's/^/    /'
            status=1
        fi
    done
done
[ $status -eq 0 ] && echo "layers: every include of src/ points down ($(echo "$LAYERS" | tr '\n' '<' | sed 's/<$//'))"
exit $status
