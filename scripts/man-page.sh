#!/usr/bin/env bash
# A tool's man page, written from its own `--help` and `--version`, so that
# the page says word for word what the program prints.
#
#   bash scripts/man-page.sh PROGRAM SUMMARY OUT           writes OUT
#   bash scripts/man-page.sh --check PROGRAM SUMMARY PAGE  changes nothing;
#       fails when PAGE is not what PROGRAM prints now, when groff warns about
#       it, or when an option of --help is missing from the rendered page
#
# SUMMARY is the NAME line's text after the program's name. A cross build
# runs PROGRAM under the words in MIRNAK_EMULATOR.
#
# The usage text is read as the tools lay it out: a first line
# "usage: NAME ...", the description up to the first blank line, then
# headings (a line of its own ending in ":"), options ("  --NAME VALUE" and
# their help from column 26, or two spaces after a longer label), and
# paragraphs; a paragraph "Exit status: ..." becomes the EXIT STATUS section.
set -euo pipefail
check=0
if [ "${1:-}" = --check ]; then
    check=1
    shift
fi
program="$1" summary="$2" page="$3"
read -ra emulator <<< "${MIRNAK_EMULATOR:-}"
name="$(basename "$program")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"${emulator[@]}" "$program" --help >"$work/help"
version="$("${emulator[@]}" "$program" --version)"

# The page from the usage text.
awk -v name="$name" -v summary="$summary" -v version="$version" '
    # Text as roff takes it: backslashes escaped, a leading dot or quote kept
    # from reading as a request, and hyphens as the minus signs options have.
    function roff(text) {
        gsub(/\\/, "\\e", text)
        gsub(/-/, "\\-", text)
        if (text ~ /^[.'\''"]/)
            text = "\\&" text
        return text
    }
    function trim(text) {
        sub(/^ +/, "", text)
        sub(/ +$/, "", text)
        return text
    }
    function options_section() {
        if (!in_options) {
            print ".SH OPTIONS"
            in_options = 1
        }
    }
    BEGIN {
        upper = toupper(name)
        print ".TH " upper " 1 \"\" \"" version "\" \"User Commands\""
        print ".nh"
        print ".SH NAME"
        print name " \\- " roff(summary)
    }
    NR == 1 {
        sub(/^usage: [^ ]+ ?/, "")
        print ".SH SYNOPSIS"
        print ".B " name
        if ($0 != "")
            print roff($0)
        print ".SH DESCRIPTION"
        part = "description"
        next
    }
    /^$/ {
        part = "none"
        next
    }
    /^[^ ].*:$/ && part == "none" {
        options_section()
        print ".SS " roff(substr($0, 1, length($0) - 1))
        next
    }
    /^  -/ {
        options_section()
        line = substr($0, 3)
        gap = index(line, "  ")
        label = gap > 0 ? substr(line, 1, gap - 1) : line
        print ".TP"
        print ".B " roff(label)
        if (gap > 0)
            print roff(trim(substr(line, gap)))
        part = "option"
        next
    }
    /^                         / && part == "option" {
        print roff(trim($0))
        next
    }
    part == "description" && !/^  -/ {
        print roff($0)
        next
    }
    part == "none" && /^Exit status: / {
        print ".SH \"EXIT STATUS\""
        sub(/^Exit status: /, "")
        print roff($0)
        part = "paragraph"
        next
    }
    part == "none" {
        print ".PP"
        print roff($0)
        part = "paragraph"
        next
    }
    { print roff($0) }
' "$work/help" >"$work/page"

if [ "$check" = 0 ]; then
    cp "$work/page" "$page"
    exit 0
fi
if ! diff -u "$page" "$work/page"; then
    echo "$page is not what $name --help says: rebuild it (the build writes it)" >&2
    exit 1
fi
# groff reads it without a warning.
warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)"
if [ -n "$warnings" ]; then
    printf '%s: groff warns:\n%s\n' "$page" "$warnings" >&2
    exit 1
fi
# Every option of --help is on the rendered page.
groff -man -Tutf8 -P-cbou "$page" 2>/dev/null | sed 's/‐/-/g; s/−/-/g' >"$work/rendered"
missing=""
for option in $(grep -o -- '--[a-z][a-z-]*' "$work/help" | sort -u); do
    grep -qF -- "$option" "$work/rendered" || missing="$missing $option"
done
if [ -n "$missing" ]; then
    echo "$page shows no$missing" >&2
    exit 1
fi
