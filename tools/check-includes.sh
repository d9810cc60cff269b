#!/usr/bin/env bash
# The plug-in's folders depend one way, and host/lib and host/cli use only their rows of the
# plug-in. The build enforces what a folder's target links; this check is finer: a folder
# includes only the folders its row names, not those that come with their headers. The rows are
# the quorvane_floor and quorvane_floor_user calls in plugin/CMakeLists.txt. Fails on an include
# of a folder that its folder may not use, printing the offending line, and when the floor
# picture in docs/architecture.md or README.md is not the one the rows give. --table prints the
# folder dependency counts instead, --picture the floor picture.
set -euo pipefail
cd "$(dirname "$0")/.."

# What each folder may include besides itself, from the build's floor table.
declare -A allowed=()
rows=$(grep -E '^quorvane_floor(_user)?\(' plugin/CMakeLists.txt)
while IFS= read -r row; do
    [[ "$row" == *")" ]] || { echo "check-includes: keep a floor on one line: $row" >&2; exit 1; }
    words=$(sed -E 's/^[a-z_]+\((.*)\)$/\1/; s/\b(PUBLIC|PRIVATE)\b//g' <<<"$row")
    read -r folder uses <<<"$words"
    allowed[$folder]=$(tr -s ' ' <<<" $uses ")
done <<<"$rows"
floors=$(grep -oE '^quorvane_floor\([a-z_]+' plugin/CMakeLists.txt | sed 's/.*(//' | tr '\n' ' ')

# The floor picture: the plug-in's folders from the top down, each one floor above the highest
# folder it uses (none: the ground), the folders of a floor in the table's order. Every row's
# uses then point to the right of their folder.
picture() {
    local -A level=()
    local f u top=0 pass
    for f in $floors; do level[$f]=0; done
    for pass in $floors; do
        for f in $floors; do
            for u in ${allowed[$f]}; do
                ((level[$u] + 1 > level[$f])) && level[$f]=$((level[$u] + 1))
            done
            ((level[$f] > top)) && top=${level[$f]}
        done
    done
    local line="" group l
    for ((l = top; l >= 0; --l)); do
        group=""
        for f in $floors; do
            [[ ${level[$f]} -eq $l ]] && group+="${group:+, }$f"
        done
        [[ -n "$group" ]] && line+="${line:+ ──> }$group"
    done
    echo "$line"
}

# Every quoted include that names a plug-in folder, in plugin/ and host/.
folder_pattern=$(sed -E 's/ $//; s/ /|/g' <<<"$floors")
lines=$(grep -rHn --include='*.h' --include='*.cpp' -E \
    "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($folder_pattern)/" plugin host || true)

# plugin/<folder>/... and host/<folder>/... name their row as <folder> and host/<folder>.
from_of() { sed -E 's|^plugin/([a-z_]+)/.*|\1|; s|^host/([a-z_]+)/.*|host/\1|' <<<"$1"; }
to_of() { sed -E 's|.*#[[:space:]]*include[[:space:]]+"([a-z_]+)/.*|\1|' <<<"$1"; }

if [[ "${1:-}" == "--picture" ]]; then
    picture
    exit 0
fi

if [[ "${1:-}" == "--table" ]]; then
    while IFS= read -r line; do
        [[ -z "$line" ]] && continue
        from=$(from_of "$line")
        to=$(to_of "$line")
        [[ "$from" != "$to" ]] && echo "$from -> $to"
    done <<<"$lines" | sort | uniq -c
    exit 0
fi

status=0
while IFS= read -r line; do
    [[ -z "$line" ]] && continue
    from=$(from_of "$line")
    to=$(to_of "$line")
    [[ "$from" == "$to" ]] && continue
    if [[ -z "${allowed[$from]+set}" ]]; then
        echo "check-includes: $from is not in the floor table: $line" >&2
        status=1
    elif [[ "${allowed[$from]}" != *" $to "* ]]; then
        echo "check-includes: $from may not include $to: $line" >&2
        status=1
    fi
done <<<"$lines"

# Each page shows the picture on a line of its own; any line with its arrow must be it.
expected=$(picture)
for page in docs/architecture.md README.md; do
    shown=$(grep -F ' ──> ' "$page" | sed -E 's/^[[:space:]]+//; s/[[:space:]]+$//' || true)
    if [[ -z "$shown" ]]; then
        echo "check-includes: $page shows no floor picture; the table gives: $expected" >&2
        status=1
    fi
    while IFS= read -r line; do
        [[ -z "$line" || "$line" == "$expected" ]] && continue
        echo "check-includes: $page shows the floors as: $line" >&2
        echo "check-includes:   the table gives:        $expected" >&2
        status=1
    done <<<"$shown"
done
[[ $status -eq 0 ]] && echo "static: plug-in and host includes follow the floor table, as the docs draw it"
exit $status
