#!/bin/sh
# The expression shapes that earlier faster constructions made slow, as whole
# processes side by side: every construction (tamexpr), the defined steps
# (regex_compile ... 0; left out of rows marked so, which they cannot finish)
# and, when OTHER (and OTHER2) name other builds' tamexpr, those builds; each
# run in turn, the median of RUNS (3) of the CPU time (user and system) and
# of the peak resident memory (GNU time). The last column compares this
# build's file with the defined steps' (or, where they were left out or cut,
# with the first other build's that finished). The rows are those of
# bench/expr_shapes.txt, one a line: its name, a tab, "defined" or
# "undefined" (the defined steps cannot finish it), ",classes" where it
# needs the superclass file, a tab, the expression; scripts/regress runs
# the same rows as its family expr-shapes. Run from the top folder after a Release build
# with the benchmarks:
#   OTHER=/path/to/other/tamexpr OTHER2=/path/to/third/tamexpr sh bench/expr_shapes.sh
# A run over LIMIT seconds (30) is cut and shown as such; ONLY=text runs the
# rows whose name holds text.
set -eu
BIN=${BIN:-build/bin}
RUNS=${RUNS:-3}
LIMIT=${LIMIT:-30}
OTHER=${OTHER:-}
OTHER2=${OTHER2:-}
ONLY=${ONLY:-}
EXTRA=""
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '<epsilon> 0\na 1\nb 2\nc 3\nd 4\ne 5\nf 6\ng 7\nh 8\n' > "$dir/t.lab"
# One measurement: "CPU-seconds peak-KB" of the command, "cut" past the
# limit, or "refused" when it ends with an error.
measure() {
  status=0
  /usr/bin/time -f '%U %S %M' -o "$dir/time" timeout "$LIMIT" "$@" </dev/null >/dev/null 2>"$dir/err" ||
    status=$?
  if [ $status -eq 0 ]; then
    tail -n 1 "$dir/time" | awk '{printf "%.2f %s\n", $1 + $2, $3}'
  elif [ $status -eq 124 ]; then
    echo "cut"
  else
    echo "refused"
  fi
}
median() { sort -n | awk '{v[NR]=$1} END {print (NR ? v[int((NR+1)/2)] : "-")}'; }
row() {
  name=$1 text=$2 defined=${3:-yes}
  case "$name" in *"$ONLY"*) ;; *) return ;; esac
  : > "$dir/a"; : > "$dir/d"; : > "$dir/o"; : > "$dir/p"
  rm -f "$dir/a.aut" "$dir/d.aut" "$dir/f.aut" "$dir/o.aut" "$dir/p.aut"
  i=0
  while [ $i -lt "$RUNS" ]; do
    measure "$BIN/tamexpr" -l "$dir/t.lab" $EXTRA -s "$text" -F "$dir/a.aut" >> "$dir/a"
    [ "$defined" = yes ] &&
      measure "$BIN/regex_compile" "$dir/t.lab" 0 "$text" "$dir/d.aut" >> "$dir/d"
    [ -n "$OTHER" ] && measure "$OTHER" -l "$dir/t.lab" $EXTRA -s "$text" -F "$dir/o.aut" >> "$dir/o"
    [ -n "$OTHER2" ] && measure "$OTHER2" -l "$dir/t.lab" $EXTRA -s "$text" -F "$dir/p.aut" >> "$dir/p"
    i=$((i + 1))
  done
  fig() {
    if [ ! -s "$1" ]; then echo "-"; return; fi
    if grep -q cut "$1"; then echo "over ${LIMIT} s"; return; fi
    if grep -q refused "$1"; then echo "refused"; return; fi
    t=$(awk '{print $1}' "$1" | median); m=$(awk '{print $2}' "$1" | median)
    echo "$t s, $((m / 1024)) MB"
  }
  ok() { [ -s "$1" ] && ! grep -q 'cut\|refused' "$1"; }
  same=""
  if ok "$dir/d"; then
    # This build's file, written as the defined steps' was.
    "$BIN/regex_compile" "$dir/t.lab" 4095 "$text" "$dir/f.aut" </dev/null > /dev/null
    if cmp -s "$dir/f.aut" "$dir/d.aut"; then same="same file as defined"
    else same="numbered otherwise than defined"; fi
  elif ok "$dir/a"; then
    for x in o p; do
      if ok "$dir/$x" && [ -f "$dir/$x.aut" ]; then
        against=$( [ $x = o ] && echo "other" || echo "third" )
        if cmp -s "$dir/a.aut" "$dir/$x.aut"; then same="same file as $against"
        else same="numbered otherwise than $against"; fi
        break
      fi
    done
  fi
  printf '| `%s` | %s | %s | %s | %s | %s |\n' "$name" "$(fig "$dir/a")" "$(fig "$dir/d")" \
    "$(fig "$dir/o")" "$(fig "$dir/p")" "$same"
}
printf 'cons 2\ncons 3\ncons 4\ncons 6\n' > "$dir/t.scl"
echo "| expression | every construction | defined steps | other build | third build | file |"
echo "|---|---|---|---|---|---|"
tab=$(printf '\t')
while IFS="$tab" read -r name flags text; do
  case "$flags" in *classes*) EXTRA="-S $dir/t.scl" ;; *) EXTRA="" ;; esac
  case "$flags" in undefined*) defined=no ;; *) defined=yes ;; esac
  row "$name" "$text" "$defined"
done < "$(dirname "$0")/expr_shapes.txt"
