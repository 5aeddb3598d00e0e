#!/usr/bin/env bash
# Fails when a source file includes a project header from a layer above its own, or names
# one without its folder. The layers point one way: base <- output <- engine <- cli, ui <-
# app (app also compiles in the pictures of res/). The generated Version.h is the one
# header found by its name alone. Inside the engine the rooms point one way too: media <-
# index <- source <- stats <- run <- document.
#   tests/check_layers.sh [source root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

layers=(base output engine cli ui app bench tests)
for layer in "${layers[@]}"; do
    [ -d "$layer" ] || { echo "$layer/: folder missing"; exit 1; }
done
grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cpp' \
    "${layers[@]}" | awk '
function exists(path,    junk, ok) {
    if (!(path in seen)) {
        ok = (getline junk < path) >= 0
        close(path)
        seen[path] = ok
    }
    return seen[path]
}
BEGIN {
    allowed["base"] = " base "
    allowed["output"] = " base output "
    allowed["engine"] = " base output engine "
    allowed["cli"] = " base output engine cli "
    allowed["ui"] = " base output engine ui "
    allowed["app"] = " base output engine ui app res "
    allowed["bench"] = " base output engine "
    allowed["tests"] = " base output engine cli ui app res tests "
    # The rooms of the engine, each with the rooms it may include.
    room["media"] = " media "
    room["index"] = " media index "
    room["source"] = " media index source "
    room["stats"] = " media index source stats "
    room["run"] = " media index source stats run "
    room["document"] = " media index source stats run document "
    bad = 0
}
{
    split($0, part, ":")
    file = part[1]; line = part[2]
    match($0, /"[^"]+"/)
    target = substr($0, RSTART + 1, RLENGTH - 2)
    layer = file; sub(/\/.*/, "", layer)
    if (file ~ /^engine\// && target ~ /^engine\//) {
        from = file; sub(/^engine\//, "", from); sub(/\/.*/, "", from)
        to = target; sub(/^engine\//, "", to); sub(/\/.*/, "", to)
        if (!(from in room)) {
            printf "%s:%s: engine/%s/ is not a room of the engine\n", file, line, from
            bad = 1
            next
        }
        if (index(room[from], " " to " ") == 0) {
            printf "%s:%s: engine/%s/ may not include \"%s\" (allowed:%s)\n", file, line,
                from, target, room[from]
            bad = 1
            next
        }
    }
    top = target; sub(/\/.*/, "", top)
    if (target == "Version.h") next
    if (top == target) {
        printf "%s:%s: \"%s\": write project headers from the source root\n", file, line, target
        bad = 1
    } else if (index(allowed[layer], " " top " ") == 0) {
        printf "%s:%s: %s/ may not include \"%s\" (allowed:%s)\n", file, line, layer, target,
            allowed[layer]
        bad = 1
    } else if (!exists(target)) {
        printf "%s:%s: \"%s\" does not exist\n", file, line, target
        bad = 1
    }
}
END {
    if (!bad) print "includes follow the layers"
    exit bad
}'
