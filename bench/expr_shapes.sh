#!/bin/sh
# The expression shapes that earlier faster constructions made slow, as whole
# processes side by side: every construction (tamexpr), the defined steps
# (regex_compile ... 0) and, when OTHER names another build's tamexpr, that
# build; each run in turn, the median of RUNS (3) of the wall time and of the
# peak resident memory (GNU time). Run from the top folder after a Release
# build with the benchmarks:
#   OTHER=/path/to/other/tamexpr sh bench/expr_shapes.sh
# A run over LIMIT seconds (30) is cut and shown as such.
set -eu
BIN=${BIN:-build/bin}
RUNS=${RUNS:-3}
LIMIT=${LIMIT:-30}
OTHER=${OTHER:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '<epsilon> 0\na 1\nb 2\nc 3\nd 4\ne 5\nf 6\ng 7\nh 8\n' > "$dir/t.lab"
W='ba|ba|b|gbbe|ahhf|bbba|bab|ccbb|bc|aad|dhae|b|dac|a|g|baab|dhb|a|bfgb|d|ab|a|bhc|cg|bab|b|ccb|dahe|abb|bab|a|aaa|bbc|a|ccba|ccfe|bc|cbda|g|bb|ab|abab|dae|bea|b|babd|fcd|hh|abab|ba|f|a|dhef|aehc|hehh|acc|fbg|hbh|ba|cge'
# One measurement: "seconds peak-KB" of the command, "cut" past the limit,
# or "refused" when it ends with an error.
measure() {
  status=0
  /usr/bin/time -f '%e %M' -o "$dir/time" timeout "$LIMIT" "$@" >/dev/null 2>"$dir/err" ||
    status=$?
  if [ $status -eq 0 ]; then
    tail -n 1 "$dir/time"
  elif [ $status -eq 124 ]; then
    echo "cut"
  else
    echo "refused"
  fi
}
median() { sort -n | awk '{v[NR]=$1} END {print (NR ? v[int((NR+1)/2)] : "-")}'; }
row() {
  name=$1 text=$2
  : > "$dir/a"; : > "$dir/d"; : > "$dir/o"
  i=0
  while [ $i -lt "$RUNS" ]; do
    measure "$BIN/tamexpr" -l "$dir/t.lab" -s "$text" -F "$dir/a.aut" >> "$dir/a"
    measure "$BIN/regex_compile" "$dir/t.lab" 0 "$text" >> "$dir/d"
    [ -n "$OTHER" ] && measure "$OTHER" -l "$dir/t.lab" -s "$text" -F "$dir/o.aut" >> "$dir/o"
    i=$((i + 1))
  done
  fig() {
    if grep -q cut "$1"; then echo "over ${LIMIT} s"; return; fi
    if grep -q refused "$1"; then echo "refused"; return; fi
    t=$(awk '{print $1}' "$1" | median); m=$(awk '{print $2}' "$1" | median)
    echo "$t s, $((m / 1024)) MB"
  }
  same=""
  if [ -n "$OTHER" ] && ! grep -q 'cut\|refused' "$dir/o" && ! grep -q 'cut\|refused' "$dir/a"; then
    if cmp -s "$dir/a.aut" "$dir/o.aut"; then same="same file"; else same="numbered otherwise"; fi
  fi
  printf '| `%s` | %s | %s | %s | %s |\n' "$name" "$(fig "$dir/a")" "$(fig "$dir/d")" \
    "$( [ -n "$OTHER" ] && fig "$dir/o" || echo -)" "$same"
}
echo "| expression | every construction | defined steps | other build | against the other |"
echo "|---|---|---|---|---|"
row '((W)?)^16' "(($W)?)^16"
row '((W)?)^20' "(($W)?)^20"
row '((W)|((a)^0))^16' "(($W)|((a)^0))^16"
row '(((a)*)^10000)&(a|b)' '(((a)*)^10000)&(a|b)'
row '(((a)*)^100000)&(a|b)' '(((a)*)^100000)&(a|b)'
row '(((a|b)*)^20000)&((a|b)^3)' '(((a|b)*)^20000)&((a|b)^3)'
row '(((a)*)^1073741824)&(a|b)' '(((a)*)^1073741824)&(a|b)'
row '([<epsilon>])^1073741824' '([<epsilon>])^1073741824'
