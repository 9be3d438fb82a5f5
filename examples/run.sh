#!/bin/sh
# The end-to-end example; $1 is the folder of the built programs.
set -eu
bin=${1:-build/bin}
echo "== building a weighted transducer and reversing it"
"$bin/tamsel_demo"

work=$(mktemp -d "${TMPDIR:-/tmp}/tamsel-example.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo
echo "== tamsymbols: a symbol file to label files"
cat > "$work/demo.sym" <<'SYM'
letters a b c d o g t
Category: number sg pl
SYM
echo "-- demo.sym"
cat "$work/demo.sym"
"$bin/tamsymbols" "$work/demo"
echo "-- demo.lab"
cat "$work/demo.lab"
echo "-- demo.scl"
cat "$work/demo.scl"
