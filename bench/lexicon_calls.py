#!/usr/bin/env python3
"""One lexicon applied to many words, through several builds and OpenFst,
side by side in one run (bench/RESULTS.md, "Applying one machine to many").

    bench/lexicon_calls.py [--sizes 20000,60000] [--runs 3] [--openfst PATH]
                           [--work DIR] PROGRAMS NAME=DRIVER...

PROGRAMS is a bin folder of the tree (tamsymbols, tamwords, autprint). Each
NAME=DRIVER is a build of bench/library_calls.cc (scripts/regress keeps one
for each base in its cache: <cache>/<sha>/drivers/library_calls-*).
--openfst names a build of bench/openfst_lexicon.cc, whose lexicon is the
same machine compiled by fstcompile (OpenFst's tools) from autprint's text.

The lexicon of N words is tamwords -m over the pairs (w):(w reversed) of
the first N of the dictionary's lowercase words shuffled with a fixed seed
(/usr/share/dict/american-english, Debian package wamerican); the 1,000
words: half from the smallest lexicon (so in every one), half one letter
off. Each row runs every driver once a run, the order rotating, and shows
the median of the runs' per-word medians (each driver composes the list
three times in a process); the results' checksums of the library builds
must agree.
"""
import argparse
import hashlib
import os
import random
import statistics
import subprocess
import sys

DICTIONARY = "/usr/share/dict/american-english"
LETTERS = "abcdefghijklmnopqrstuvwxyz"


def words():
    with open(DICTIONARY, encoding="utf-8", errors="replace") as f:
        w = sorted({x.strip() for x in f
                    if x.strip().isascii() and x.strip().isalpha() and x.strip().islower()})
    random.Random(1).shuffle(w)
    return w


def run(argv, cwd):
    r = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed:\n{r.stderr[-2000:]}")
    return r.stdout


def main():
    p = argparse.ArgumentParser(usage=__doc__)
    p.add_argument("programs")
    p.add_argument("drivers", nargs="+")
    p.add_argument("--sizes", default="20000,60000")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--openfst")
    p.add_argument("--work", default="/tmp/lexicon-calls")
    args = p.parse_args()
    sizes = [int(x) for x in args.sizes.split(",")]
    drivers = [[name, os.path.abspath(path)] for name, path in
               (d.split("=", 1) for d in args.drivers)]
    if args.openfst:
        drivers.append(["OpenFst", os.path.abspath(args.openfst)])
    work = args.work
    os.makedirs(work, exist_ok=True)
    prog = lambda name: os.path.join(os.path.abspath(args.programs), name)
    with open(os.path.join(work, "t.sym"), "w") as f:
        f.write("letters " + " ".join(LETTERS) + "\n")
    run([prog("tamsymbols"), "t"], work)
    w = words()
    rng = random.Random(2)
    calls = rng.sample(w[:min(sizes)], 500)
    for x in rng.sample(w[:min(sizes)], 500):
        i = rng.randrange(len(x))
        calls.append(x[:i] + rng.choice(LETTERS) + x[i + 1:])
    rng.shuffle(calls)
    with open(os.path.join(work, "calls.txt"), "w") as f:
        f.write("".join(f"{x}\t{x[::-1]}\n" for x in calls))
    print("| lexicon | way | " + " | ".join(name for name, _ in drivers) + " |")
    print("|---|---|" + "---|" * len(drivers))
    for n in sizes:
        with open(os.path.join(work, f"p{n}.txt"), "w") as f:
            f.write("".join(f"({' '.join(x)}):({' '.join(reversed(x))})\n" for x in sorted(w[:n])))
        lex = f"L{n}.aut"
        run([prog("tamwords"), "-m", "-l", "t.lab", "-F", lex, f"p{n}.txt"], work)
        states = None
        if args.openfst:
            text = run([prog("autprint"), lex], work)
            with open(os.path.join(work, f"L{n}.txt"), "w") as f:
                f.write("".join(line + "\n" for line in text.splitlines()
                                if not line.startswith("#")))
            run(["fstcompile", f"L{n}.txt", f"L{n}.fst"], work)
        times = {name: ([], []) for name, _ in drivers}
        sums = {}
        for k in range(args.runs):
            order = drivers[k % len(drivers):] + drivers[:k % len(drivers)]
            for name, path in order:
                out = os.path.join(work, f"out-{name}.txt")
                lexicon = f"L{n}.fst" if name == "OpenFst" else lex
                argv = [path] if name == "OpenFst" else [path, "lexicon"]
                text = run(argv + [lexicon, "t.lab", "calls.txt", out, "3"], work)
                # "... word o L X ms a word ...; L o word' Y ms a word ..."
                parts = text.split()
                a = float(parts[parts.index("L") + 1])
                g = float(parts[parts.index("word'") + 1])
                times[name][0].append(a)
                times[name][1].append(g)
                if name != "OpenFst":
                    with open(out, "rb") as f:
                        sums.setdefault(hashlib.sha256(f.read()).hexdigest(), []).append(name)
                    states = parts[2]
        if len(sums) > 1:
            print(f"results differ at {n} words: {sums}", file=sys.stderr)
        for way, label in ((0, "word o L"), (1, "L o word'")):
            cells = [f"{statistics.median(times[name][way]):.4f}" for name, _ in drivers]
            print(f"| {n} words, {states} states | {label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
