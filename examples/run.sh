#!/bin/sh
# The end-to-end example; $1 is the folder of the built programs.
#
# A symbol file becomes label files (tamsymbols), a small transducer is
# written with them (autcompile), and the labels it uses on each side are
# cut out of the label files (tamsubset); then regular expressions over the
# same labels are compiled (tamexpr).
set -eu
bin=$(cd "${1:-build/bin}" && pwd)
echo "== building a weighted transducer and reversing it"
"$bin/tamsel_demo"

work=$(mktemp -d "${TMPDIR:-/tmp}/tamsel-example.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo
echo "== tamsymbols demo: demo.sym to demo.lab and demo.scl"
cat > demo.sym <<'SYM'
letters a c d g o s t
Category: number sg pl
SYM
echo "-- demo.sym"
cat demo.sym
"$bin/tamsymbols" demo
echo "-- demo.lab"
cat demo.lab
echo "-- demo.scl"
cat demo.scl

echo
echo "== autcompile: a transducer from cat+pl to cats (cost 0.5) and dog+sg to dog"
cat > plural.txt <<'TXT'
# SRC DST IN OUT [COST]; a line "STATE [COST]" makes a final state
0 1 c c
1 2 a a
2 3 t t
3 4 _pl s 0.5
0 5 d d
5 6 o o
6 7 g g
7 4 _sg <epsilon>
4
TXT
cat plural.txt
"$bin/autcompile" -t -i demo.lab -o demo.lab -F plural.aut plural.txt
echo "-- plural.aut: $(wc -c < plural.aut) bytes, header: $(head -c 3 plural.aut)"

echo
echo "== tamsubset: the labels of the output side (-o, the default)"
"$bin/tamsubset" -l demo.lab -S demo.scl -f plural.aut -n out
echo "-- out.lab"
cat out.lab
echo "-- out.scl"
cat out.scl

echo
echo "== tamsubset -i: the labels of the input side"
"$bin/tamsubset" -l demo.lab -S demo.scl -f plural.aut -n in -i
echo "-- in.lab"
cat in.lab
echo "-- in.scl"
cat in.scl

echo
echo "== tamexpr: regular expressions over the same labels"
echo '-- "(c a t|d o g)(s)?": the two nouns with or without s'
"$bin/tamexpr" -l demo.lab -S demo.scl -s '(c a t|d o g)(s)?' -F nouns.aut
echo "-- nouns.aut: $(wc -c < nouns.aut) bytes; the labels it uses (tamsubset):"
"$bin/tamsubset" -l demo.lab -S demo.scl -f nouns.aut -n nouns
cut -f1 nouns.lab | tr '\n' ' '
echo
echo '-- "(d o g):(c a t<0.5>)": a weighted transducer from dog to cat'
"$bin/tamexpr" -l demo.lab -s '(d o g):(c a t<0.5>)' -F swap.aut
"$bin/tamsubset" -l demo.lab -S demo.scl -f swap.aut -n swap -i
echo "-- swap.aut: $(wc -c < swap.aut) bytes; input labels: $(cut -f1 swap.lab | tr '\n' ' ')"
echo '-- -x "dog|cat": a plain string, in which "|" is just a character'
"$bin/tamexpr" -l demo.lab -x -s 'dog|cat' -F plain.aut 2>&1
echo '-- "c||a": a syntax error ends the run with status 1'
"$bin/tamexpr" -l demo.lab -s 'c||a' -F bad.aut 2>&1 || echo "(exit status $?)"
