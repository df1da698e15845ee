#!/usr/bin/env bash
# Reads a plug-in's dynamic symbol table and fails when the library exports
# anything of its own besides get_providers, defines an operation of the host
# framework, names a library of the stand-in host as a dependency, or does not
# carry its file name as its shared-object name (DT_SONAME), the name the
# controller's loader and packaging know it by.
#
# Allowed besides the entry point: the compiler's copies of the framework
# classes' type information, dispatch tables and inline members (vague
# linkage: weak, shared with the loading process). The framework's names come
# from the HOST_API declarations in the host headers.
#
# Usage: plugin_exports.sh NM OBJDUMP LIBRARY HOST_HEADER_DIR
set -euo pipefail
nm_tool="$1"
objdump_tool="$2"
library="$3"
host_dir="$4"

classes="$(sed -n 's/^class HOST_API \([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' "$host_dir"/*.h | sort -u | paste -sd '|')"
functions="$(sed -n 's/^HOST_API .*[ *&]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$host_dir"/*.h | sort -u | paste -sd '|')"
if [ -z "$classes" ]; then
    echo "no HOST_API classes found in $host_dir" >&2
    exit 2
fi
framework="^((typeinfo|typeinfo name|vtable|VTT|guard variable) for |((non-|)virtual |covariant return )thunk to )?($classes)(::|\$)"
if [ -n "$functions" ]; then framework="$framework|^($functions)\\("; fi

defined="$("$nm_tool" -D --defined-only -C "$library")"
undefined="$("$nm_tool" -D --undefined-only -C "$library")"

faults=0
own=0
definitions=0
entry=0
shared=0
while read -r _ type name; do
    name="${name%%@*}"
    if [ "$name" = get_providers ]; then
        [ "$type" = T ] || { echo "get_providers is not a function (type $type)"; faults=$((faults + 1)); }
        entry=1
    elif [[ "$name" =~ $framework ]]; then
        case "$type" in
        V | W | u | v | w) shared=$((shared + 1)) ;;
        *) echo "defines the host framework's $name (type $type)"; definitions=$((definitions + 1)) ;;
        esac
    else
        echo "exports its own $name (type $type)"
        own=$((own + 1))
    fi
done <<< "$defined"

if [ "$entry" -eq 0 ]; then
    echo "does not export get_providers"
    faults=$((faults + 1))
fi
# The poll chain reads through the host: that call must be left to the loader.
if ! grep -q 'U SPModbus::modbus_read_registers(' <<< "$undefined"; then
    echo "SPModbus::modbus_read_registers is not an undefined reference"
    faults=$((faults + 1))
fi
if "$objdump_tool" -p "$library" | grep -E '^\s*NEEDED' | grep -q standin; then
    echo "depends on the stand-in host; the framework must come from the loading process"
    faults=$((faults + 1))
fi

soname="$("$objdump_tool" -p "$library" | sed -n 's/^ *SONAME *//p')"
if [ "$soname" != "$(basename "$library")" ]; then
    echo "its shared-object name is \"$soname\", not \"$(basename "$library")\""
    faults=$((faults + 1))
fi

if [ $((faults + own + definitions)) -ne 0 ]; then
    echo "$library: $own own export(s), $definitions framework definition(s), $faults other fault(s)"
    exit 1
fi
echo "$library ($soname): exports get_providers and $shared shared framework symbol(s), nothing else"
