#!/bin/sh
# The end-to-end example, a small text normaliser; $1 is the folder of the
# built programs (build/bin by default).
#
# One label set serves every machine (tamsymbols). A number grammar written
# as an arc list (tamarcs) becomes the transducer from digit strings to
# number names (tamnumerals); with a currency line it reads amounts of money
# (tammoney); a rule file spells out abbreviations (tamcascade). Each input
# string is compiled as a plain string (tamexpr -x), composed with a machine
# (autop compose) and its cheapest path printed (autprint -n 1): the input,
# what the machine makes of it, and the cost.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-build/bin}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tamsel-example.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# tamnumerals compiles its number fragments into temporary files here.
TMPDIR=$work
export TMPDIR
cp "$here/norm.sym" "$here/numbers.arcs" "$here/money.txt" "$here/rules.txt" .

# apply MACHINE STRING...: what the machine makes of each string.
apply() {
  machine=$1
  shift
  for text in "$@"; do
    "$bin/tamexpr" -l norm.lab -x -s "$text" -F in.aut
    "$bin/autop" compose -F out.aut in.aut "$machine"
    reading=$("$bin/autprint" -n 1 -i norm.lab out.aut)
    printf '%s\n' "${reading:-$text	(no reading)}"
  done
}

echo "== the label set: norm.sym to norm.lab and norm.scl (tamsymbols -L)"
cat norm.sym
"$bin/tamsymbols" -L norm
echo "-- $(wc -l < norm.lab) labels; the first ones and the value symbols of -L:"
head -n 4 norm.lab
grep -E '^(1\*|10\^2)	' norm.lab

echo
echo "== numbers: the grammar numbers.arcs (tamarcs), then digits to words (tamnumerals)"
cat numbers.arcs
"$bin/tamarcs" -l norm.lab -S norm.scl -F grammar.aut numbers.arcs
"$bin/tamnumerals" -l norm.lab -S norm.scl -F numbers.aut grammar.aut
apply numbers.aut 7 13 40 105 999 1000

echo
echo "== amounts of money: money.txt with the numbers (tammoney -n numbers.aut)"
cat money.txt
"$bin/tammoney" -l norm.lab -S norm.scl -n numbers.aut -F money.aut money.txt
apply money.aut '$21' '$3.50' '$3.05' '$12.00' '$5[thousand]'

echo
echo "== abbreviations: the rules of rules.txt composed in order (tamcascade)"
cat rules.txt
"$bin/tamcascade" -l norm.lab -S norm.scl -F rules.aut rules.txt
apply rules.aut 'Dr.Who' 'No.5' 'No.' 'Q&A'

echo
echo "== a compiled machine as text (autprint): \"No.\" to \"number\" (tamexpr)"
"$bin/tamexpr" -l norm.lab -s '(N o .):([number])' -F no.aut
"$bin/autprint" -i norm.lab no.aut
