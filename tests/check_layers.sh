#!/usr/bin/env bash
# Fails when a source file includes a project header from a layer above its own, or names
# one without its folder. The layers point one way: output <- engine <- cli, ui <- app
# (app also compiles in the pictures of res/). The generated Version.h is the one header
# found by its name alone.
#   tests/check_layers.sh [source root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A allowed=(
    [output]="output"
    [engine]="output engine"
    [cli]="output engine cli"
    [ui]="output engine ui"
    [app]="output engine ui app res"
    [bench]="output engine"
    [tests]="output engine cli ui app res tests"
)
status=0
for layer in output engine cli ui app bench tests; do
    if [ ! -d "$layer" ]; then
        echo "$layer/: folder missing"
        status=1
        continue
    fi
    while IFS=: read -r file line text; do
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
        top=${target%%/*}
        if [ "$target" = Version.h ]; then
            continue
        elif [ "$top" = "$target" ]; then
            echo "$file:$line: \"$target\": write project headers from the source root"
            status=1
        elif [[ " ${allowed[$layer]} " != *" $top "* ]]; then
            echo "$file:$line: $layer/ may not include \"$target\" (allowed: ${allowed[$layer]})"
            status=1
        elif [ ! -e "$target" ]; then
            echo "$file:$line: \"$target\" does not exist"
            status=1
        fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
        --include='*.h' --include='*.cpp' "$layer" || true)
done
[ $status -eq 0 ] && echo "includes follow the layers"
exit $status
