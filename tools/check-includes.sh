#!/usr/bin/env bash
# The plug-in's folders depend one way: entry -> (frame, describe, tiff) -> (codecs, fileio) ->
# (platform, support, contract). Fails on an include of a folder that its folder may not use,
# printing the offending line. --table prints the folder dependency counts instead.
set -euo pipefail
cd "$(dirname "$0")/.."

# What each folder may include besides itself.
declare -A allowed=(
    [contract]=""
    [codecs]=""
    # resources: the POSIX build compiles the generated resource table into the module.
    [platform]="resources"
    [support]="platform"
    [fileio]="platform support"
    [tiff]="fileio contract support"
    [frame]="codecs tiff fileio contract support"
    # support: the test seams (localized texts supplied by a test).
    [describe]="tiff platform contract support"
    [resources]="tiff platform contract"
    [entry]="contract platform support codecs fileio tiff frame describe resources"
)

lines=$(grep -rHn --include='*.h' --include='*.cpp' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' plugin || true)

if [[ "${1:-}" == "--table" ]]; then
    sed -E 's|^plugin/([a-z_]+)/[^:]*:[0-9]+:.*#[[:space:]]*include[[:space:]]+"([a-z_]+)/.*|\1 -> \2|' \
        <<<"$lines" | awk '{ split($0, p, " -> "); if (p[1] != p[2]) print }' | sort | uniq -c
    exit 0
fi

status=0
while IFS= read -r line; do
    [[ -z "$line" ]] && continue
    from=$(sed -E 's|^plugin/([a-z_]+)/.*|\1|' <<<"$line")
    to=$(sed -E 's|.*#[[:space:]]*include[[:space:]]+"([a-z_]+)/.*|\1|' <<<"$line")
    [[ "$from" == "$to" ]] && continue
    if [[ -z "${allowed[$from]+set}" ]]; then
        echo "check-includes: plugin/$from is not in the folder table: $line" >&2
        status=1
    elif [[ " ${allowed[$from]} " != *" $to "* ]]; then
        echo "check-includes: $from may not include $to: $line" >&2
        status=1
    fi
done <<<"$lines"
[[ $status -eq 0 ]] && echo "static: plug-in includes follow the folder order"
exit $status
