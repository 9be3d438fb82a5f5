#!/bin/sh
# The expression shapes that earlier faster constructions made slow, as whole
# processes side by side: every construction (tamexpr), the defined steps
# (regex_compile ... 0; left out of rows marked so, which they cannot finish)
# and, when OTHER (and OTHER2) name other builds' tamexpr, those builds; each
# run in turn, the median of RUNS (3) of the CPU time (user and system) and
# of the peak resident memory (GNU time). The last column compares this build's file with
# the defined steps' (or, where they were left out or cut, with the first
# other build's that finished). Run from the top folder after a Release build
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
W='ba|ba|b|gbbe|ahhf|bbba|bab|ccbb|bc|aad|dhae|b|dac|a|g|baab|dhb|a|bfgb|d|ab|a|bhc|cg|bab|b|ccb|dahe|abb|bab|a|aaa|bbc|a|ccba|ccfe|bc|cbda|g|bb|ab|abab|dae|bea|b|babd|fcd|hh|abab|ba|f|a|dhef|aehc|hehh|acc|fbg|hbh|ba|cge'
# One measurement: "CPU-seconds peak-KB" of the command, "cut" past the
# limit, or "refused" when it ends with an error.
measure() {
  status=0
  /usr/bin/time -f '%U %S %M' -o "$dir/time" timeout "$LIMIT" "$@" >/dev/null 2>"$dir/err" ||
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
    "$BIN/regex_compile" "$dir/t.lab" 4095 "$text" "$dir/f.aut" > /dev/null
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
echo "| expression | every construction | defined steps | other build | third build | file |"
echo "|---|---|---|---|---|---|"
row '((W)?)^16' "(($W)?)^16"
row '((W)?)^20' "(($W)?)^20"
row '((W)|((a)^0))^16' "(($W)|((a)^0))^16"
row '(((a)*)^10000)&(a|b)' '(((a)*)^10000)&(a|b)' no
row '(((a)*)^100000)&(a|b)' '(((a)*)^100000)&(a|b)' no
row '(((a|b)*)^20000)&((a|b)^3)' '(((a|b)*)^20000)&((a|b)^3)' no
row '(((a)*)^1073741824)&(a|b)' '(((a)*)^1073741824)&(a|b)' no
row '([<epsilon>])^1073741824' '([<epsilon>])^1073741824' no
# Powers of optional machines alone, after a prefix, nested; intersections
# and differences of powers of optional unions (U and V word unions).
row '((a)?)^2000' '((a)?)^2000'
row '((a)?)^30000' '((a)?)^30000' no
row '((a|b)?)^3000' '((a|b)?)^3000'
row '(((a)?)^100)^200' '(((a)?)^100)^200' no
row '(((a|b)?)^10)^300' '(((a|b)?)^10)^300' no
row '(c)(((a|b)?)^3000)' '(c)(((a|b)?)^3000)'
row '(a b)(((c)?)^5000)' '(a b)(((c)?)^5000)' no
row '(((a)(b)*)?)^3000' '(((a)(b)*)?)^3000'
row '((((((a)*(b)?)^12))^2(((((a)*(b)?)^12))?)^4)^4)^2' \
  '((((((a)*(b)?)^12))^2(((((a)*(b)?)^12))?)^4)^4)^2'
U='abad|acdd|b|cd|hchb|b|ac|fbbb|fbhgb|bcbc|bacb|cc|f|ccbdc|cc|dc|cgf|dd|bbaac|ffba|addc|b|hgc|c|fegg|a|hhea|h|d|d|gbe|b|ee|aahg|b|dba|acgg|ddcb|c|ae'
V='edc|ab|daabd|dghec|dbage|chfd|d|bbffd|ccdb|eehhh|ecebe|gdaeg|fga|daca|gcd|hf|bf|c|d|dg|gdhde|ad|dddd|dbb|ba|ccad|adb|bddcd|ffhhg|bahg|bhh|bbadc|bbac|d|ccdc|aab|abbe|bbada|dfef|eeg|bdcba|b|abfff|baadd|h|bdac|ec|ddc|acdba|ceacb|cc|ccb|abdcb|cbaad|cdadc|eb|dhab|b|aadf|gcbf|ccgda|b|cbacd|b|db|dca|bb|bbc|bcc|dbb|gd|bb|ccbc|dbeeh|ab|b|dbacc|b|cce|hehc|bf|ccbd|d'
row '(((U)?)^9)&(((V)?)^11)' "((($U)?)^9)&((($V)?)^11)" no
row '(((U)?)^7)&(((V)?)^7)' "((($U)?)^7)&((($V)?)^7)"
row '(((U)?)^6)-(((V)?)^6)' "((($U)?)^6)-((($V)?)^6)"
row '(((U)?)^9)-(((V)?)^3)' "((($U)?)^9)-((($V)?)^3)" no
# Nested powers of optional machines, one after a prefix of two strings, and
# a difference of powers of optional word unions (U53 and U211: 53 and 211
# random words of 1 to 5 letters over a .. h).
printf 'cons 2\ncons 3\ncons 4\ncons 6\n' > "$dir/t.scl"
row '((((a)?)^12)^12)^12' '((((a)?)^12)^12)^12' no
row '(((((a)?)^6)^6)^6)^6' '(((((a)?)^6)^6)^6)^6' no
row '((((a)?)^40)?)^40' '((((a)?)^40)?)^40' no
EXTRA="-S $dir/t.scl"
row '(((([cons])?)^22)^37) (superclass cons = b c d f)' '(((([cons])?)^22)^37)' no
EXTRA=""
row '(((ab|c)?)^40)^30' '(((ab|c)?)^40)^30' no
row '(((c)?)^114)^70' '(((c)?)^114)^70' no
U53='bcgd|adb|abceg|gffbf|cbb|befbe|f|bhhd|ce|aa|affh|cdhh|aec|d|e|dgb|fbd|agahb|ca|ebeba|ecda|heb|fhbeh|gge|hbfec|cb|gfhb|cef|ad|hbegc|ecdf|bffhc|b|gghd|cc|f|adc|da|b|g|aegce|bf|feaad|d|c|c|bcgeg|dec|egc|hc|hhh|ehh|hhbe'
U211=$(tr -d '\n' <<'EOW'
dedhc|afd|geae|gbade|c|ff|haae|df|f|ah|b|gbc|eada|baa|f|bfhd|haaag|b|d|gaghd|g|c|be|edf|g|afdga|
gcag|dd|fgfgf|g|hef|ah|beed|dha|bdhed|dfcea|b|hddd|efcg|gfa|eba|f|aghfc|c|hga|baf|eacb|edea|c|gge|
beag|bh|hddf|gac|heg|d|geagb|chb|bac|babac|ce|g|ada|dgaac|h|hdf|cbh|a|defg|hea|cfcf|fe|d|a|egga|
cbhd|b|df|a|agb|fedcc|gbc|e|bdc|g|g|e|ad|e|fddc|aec|dhaf|bd|a|fag|gggg|gag|g|hggg|dgch|d|cc|hbhae|
hgafd|a|fg|fc|fbab|eg|geddb|fgg|bhh|chcdf|h|d|eahd|hfc|gf|ch|aeec|gabh|f|acd|dcb|edgcf|a|d|chfc|
daf|f|eb|eabgf|e|ga|hcff|hb|deehc|gecd|aha|gbff|cgece|bfab|cf|g|cadhb|h|bbc|faadh|c|dc|ehcfg|fabeh|
afc|ebbdh|hgebe|a|dgab|dfa|haa|caf|e|e|fcg|bb|f|bega|hgcbe|af|hehag|b|g|dfdb|dfdbh|ddhb|faa|fda|h|
efgd|cgb|b|gc|cachf|bee|dae|a|b|d|cd|hc|dee|d|bbhea|fah|ef|ecc|ffhf|h|h|def|hegfd|bh|haddb|egea|
aebca|egh|bcef|ecbeg|cddc|f|fcgbc|f
EOW
)
row '((U53)?)^4-((U211)?)^8' "(($U53)?)^4-(($U211)?)^8" no
row '(c|d)(((a|b)?)^3000)' '(c|d)(((a|b)?)^3000)' no
