#!/usr/bin/env bash
# Lists the symbol versions a library imports (its version references) and
# fails on any that is newer than the allowed floor of its family, or of a
# family the allow-list does not name: what the controller's run-time
# libraries must at least provide for the plug-in to load.
#
# Usage: symbol_versions.sh OBJDUMP LIBRARY FAMILY_VERSION...
#   e.g. symbol_versions.sh objdump mirnakpx48.so GLIBCXX_3.4.21 CXXABI_1.3.9 GLIBC_2.32
set -euo pipefail
objdump_tool="$1"
library="$2"
shift 2

declare -A floor=()
for allowed in "$@"; do
    floor["${allowed%_*}"]="${allowed##*_}"
done

# "  required from libc.so.6:" then "    0x... 0x00 04 GLIBC_2.2.5" lines.
imported="$("$objdump_tool" -p "$library" | sed -n '/^Version References:/,/^$/s/^ *0x[0-9a-f]* 0x[0-9a-f]* [0-9]* \([A-Za-z_]*_[0-9.]*\)$/\1/p' | sort -u)"
if [ -z "$imported" ]; then
    echo "$library: no version references found"
    exit 2
fi

newer=0
while read -r version; do
    family="${version%_*}"
    number="${version##*_}"
    allowed="${floor[$family]:-}"
    if [ -z "$allowed" ]; then
        echo "imports $version: no version of $family is allowed"
        newer=$((newer + 1))
    elif [ "$(printf '%s\n%s\n' "$allowed" "$number" | sort -V | tail -n 1)" != "$allowed" ]; then
        echo "imports $version, newer than ${family}_$allowed:" \
            "$("$objdump_tool" -T "$library" | grep -F "($version)" | awk '{print $NF}' | paste -sd ' ')"
        newer=$((newer + 1))
    fi
done <<< "$imported"

if [ "$newer" -ne 0 ]; then
    echo "$library: $newer symbol version(s) above the allowed floor ($*)"
    exit 1
fi
echo "$library: imports $(paste -sd ' ' <<< "$imported"), none above $*"
