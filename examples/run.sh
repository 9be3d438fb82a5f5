#!/bin/sh
# The end-to-end example; $1 is the folder of the built programs.
set -eu
bin=${1:-build/bin}
echo "== building a weighted transducer and reversing it"
"$bin/tamsel_demo"
