#!/usr/bin/env python3
"""Rule cascades side by side with foma, as whole processes.

    bench/cascade_vs_foma.py BIN [options]      (BIN: the folder of the built
                                                  programs, e.g. build/bin)

Writes, from fixed seeds, cascades of rewrite rules for tamcascade (26
letters, costless) and the same rules as a foma script (`define Ri [...];`
for every rule, then `regex R0 .o. R1 .o. ...;` and `save stack`), runs
each program RUNS times in turn under /usr/bin/time and prints one table
line per cascade: the median CPU time (user + system; user alone beside it)
and the median peak memory of each, the ratios ours / foma of both times,
and the states of each result. (foma's system time, the kernel filling the
pages it asks for, can be larger than its user time on a virtual machine;
the ratio of user times is the one that it does not sway.)

Kinds (the rules of one cascade all of one kind):
  left   x -> y / l _        right  x -> y / _ r        both  x -> y / l _ r
  two    x z -> y / l _
  mixed  one of the four above, or three letters to one with a right
         context; one rule in five optional
  insert over eight letters: half of the rules write two letters for one
         in a two-sided context (`o -> s g / x _ r`), a quarter swap two
         letters in a context (`g r -> r g / x r _`), a quarter write one
         letter for another after a letter (`t -> s / x _`)
  mixed8 mixed rules over eight letters, insertions among them: one rule
         in four as insert's, the others as mixed's (not in the default
         kinds: its machine grows about fivefold every 100 rules)
  free8  over eight letters, rules with no context among them: one rule in
         twenty writes two letters for one anywhere (`o -> s g`), a quarter
         write one letter for another anywhere (`t -> s`), the others (seven
         in ten) as insert's; about two rules in five insert

--growth N  instead: the first STEP, 2 STEP, 3 STEP, ... N rules of one
            cascade (--step, default 250; of the one kind --kinds names,
            default "insert"), with the CPU time per rule between two sizes
            beside the cascade's size (states and arcs of the written
            result); once foma takes longer than --timeout seconds, ours goes
            on alone, until ours does.
--w3 DATA   instead: the shared workload W3 (DATA/w3, as the peer harness
            generates it): the lexicon composed with its five rules, the
            result minimized through codes after every composition
            (`autcompile`, then `autop compose` and `autop minimize-encoded`
            in turn, untimed compiling left out) beside foma's one process.
"""
import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile

LETTERS = "abcdefghijklmnopqrstuvwxyz"
EIGHT = "abcdefgh"


def rule(rng, kind, letters):
    """One rule as (pattern, replacement, left, right, optional)."""
    pick = lambda: rng.choice(letters)
    if kind == "mixed":
        kind = rng.choice(["left", "right", "both", "two", "three"])
        optional = rng.randrange(5) == 0
    else:
        optional = False
    if kind == "left":
        return [pick()], [pick()], [pick()], [], optional
    if kind == "right":
        return [pick()], [pick()], [], [pick()], optional
    if kind == "both":
        return [pick()], [pick()], [pick()], [pick()], optional
    if kind == "two":
        return [pick(), pick()], [pick()], [pick()], [], optional
    if kind == "three":
        return [pick(), pick(), pick()], [pick()], [], [pick()], optional
    raise ValueError(kind)


def insert_rule(rng):
    pick = lambda: rng.choice(EIGHT)
    r = rng.randrange(4)
    if r <= 1:
        return [pick()], [pick(), pick()], [pick()], [pick()], False
    if r == 2:
        x, y = pick(), pick()
        return [x, y], [y, x], [pick(), y], [], False
    return [pick()], [pick()], [pick()], [], False


def free8_rule(rng):
    pick = lambda: rng.choice(EIGHT)
    r = rng.randrange(20)
    if r == 0:
        return [pick()], [pick(), pick()], [], [], False
    if r <= 5:
        return [pick()], [pick()], [], [], False
    return insert_rule(rng)


def cascade(kind, n, seed):
    rng = random.Random(f"{kind}-{seed}")
    if kind == "insert":
        return [insert_rule(rng) for _ in range(n)]
    if kind == "free8":
        return [free8_rule(rng) for _ in range(n)]
    if kind == "mixed8":
        return [insert_rule(rng) if rng.randrange(4) == 0 else rule(rng, "mixed", EIGHT)
                for _ in range(n)]
    return [rule(rng, kind, LETTERS) for _ in range(n)]


def ours_text(rules):
    out = []
    for phi, psi, left, right, optional in rules:
        line = " ".join(phi) + " -> " + " ".join(psi)
        if left or right:
            line += " / " + " ".join(left) + " _ " + " ".join(right)
        out += ["optional", line, "obligatory"] if optional else [line]
    return "\n".join(out) + "\n"


def foma_text(rules, save):
    out = []
    for i, (phi, psi, left, right, optional) in enumerate(rules):
        arrow = "(->)" if optional else "->"
        body = f"{' '.join(phi)} {arrow} {' '.join(psi)}"
        if left or right:
            body += f" || {' '.join(left)} _ {' '.join(right)}"
        out.append(f"define R{i} [{body}];")
    out.append("regex " + " .o. ".join(f"R{i}" for i in range(len(rules))) + ";")
    out.append(f"save stack {save}")
    return "\n".join(out) + "\n"


class TimedOut(Exception):
    pass


TIMEOUT = 600


def timed(cmd, log):
    """User and system CPU seconds and peak MiB of one run."""
    r = subprocess.run(["timeout", str(TIMEOUT), "/usr/bin/time", "-f", "%U %S %M", *cmd],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    with open(log, "a") as f:
        f.write(" ".join(cmd) + "\n" + r.stdout + r.stderr)
    if r.returncode == 124:
        raise TimedOut(" ".join(cmd))
    if r.returncode != 0:
        sys.exit(f"failed ({r.returncode}): {' '.join(cmd)}\n{r.stderr[-2000:]}")
    u, s, m = r.stderr.strip().splitlines()[-1].split()
    return float(u), float(s), int(m) / 1024.0


def median_runs(cmds, runs, log):
    """Runs every command of cmds in turn, runs times; of each, the median
    CPU seconds (user + system), the median user seconds and the median peak
    MiB (a pipeline of processes: the sums of the times, the largest peak)."""
    got = [[] for _ in cmds]
    for _ in range(runs):
        for k, c in enumerate(cmds):
            parts = [timed(p, log) for p in c] if isinstance(c[0], list) else [timed(c, log)]
            got[k].append((sum(u + s for u, s, _ in parts), sum(u for u, _, _ in parts),
                           max(m for _, _, m in parts)))
    return [tuple(statistics.median(x[i] for x in g) for i in range(3)) for g in got]


def our_states(binary, path):
    out = subprocess.run([binary, "info", path], capture_output=True, text=True).stdout
    nums = re.findall(r"\d+", out)
    return (int(nums[0]), int(nums[1])) if len(nums) >= 2 else (0, 0)


def foma_states(path):
    out = subprocess.run(["foma", "-e", f"load stack {path}", "-e", "print size", "-s"],
                         capture_output=True, text=True).stdout
    m = re.search(r"(\d+) states, (\d+) arcs", out)
    return (int(m.group(1)), int(m.group(2))) if m else (0, 0)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def run_cascade(args, work, kind, n, rules=None, with_foma=True):
    """Ours and foma side by side; with_foma False: ours alone (foma's
    figures None)."""
    rules = rules or cascade(kind, n, 1)
    base = os.path.join(work, f"{kind}-{n}")
    write(base + ".txt", ours_text(rules))
    write(base + ".foma", foma_text(rules, base + ".out.foma"))
    ours = [os.path.join(args.bin, "tamcascade"), "-l", os.path.join(work, "letters.lab"),
            "-F", base + ".aut", base + ".txt"]
    foma = ["foma", "-f", base + ".foma", "-q"]
    log = os.path.join(work, "log.txt")
    states = lambda: our_states(os.path.join(args.bin, "autop"), base + ".aut")
    if not with_foma:
        (o,) = median_runs([ours], args.runs, log)
        return o, None, states(), None
    o, f = median_runs([ours, foma], args.runs, log)
    return o, f, states(), foma_states(base + ".out.foma")


def cells(o, f):
    """ours | foma | CPU ratio | user-time ratio"""
    show = lambda t: f"{t[0]:.2f} s ({t[1]:.2f} user), {t[2]:.0f} MiB"
    return f"{show(o)} | {show(f)} | {o[0] / f[0]:.2f} | {o[1] / f[1]:.2f}"


HEAD = "| ours | foma | ratio (CPU) | ratio (user) |"


def w3(args, work):
    d = os.path.join(args.w3, "w3")
    autop, autcompile = os.path.join(args.bin, "autop"), os.path.join(args.bin, "autcompile")
    log = os.path.join(work, "log.txt")
    for name in ["L"] + [f"R{i}" for i in range(1, 6)]:
        subprocess.run([autcompile, "-t", "-F", os.path.join(work, name + ".aut"),
                        os.path.join(d, name + ".txt")], check=True, capture_output=True)
    steps, prev = [], os.path.join(work, "L.aut")
    for i in range(1, 6):
        composed, minimized = os.path.join(work, f"C{i}.aut"), os.path.join(work, f"M{i}.aut")
        steps.append([autop, "compose", "-F", composed, prev, os.path.join(work, f"R{i}.aut")])
        steps.append([autop, "minimize-encoded", "-F", minimized, composed])
        prev = minimized
    foma = ["foma"]
    for name in ["L"] + [f"R{i}" for i in range(1, 6)]:
        foma += ["-e", f"read att {os.path.join(d, name + '.att')}", "-e", f"define {name}"]
    out = os.path.join(work, "LR.foma")
    foma += ["-e", "regex L .o. R1 .o. R2 .o. R3 .o. R4 .o. R5;", "-e", f"save stack {out}", "-s"]
    o, f = median_runs([steps, foma], args.runs, log)
    s, fs = our_states(autop, prev), foma_states(out)
    print("| workload " + HEAD + " states (ours / foma) |")
    print("|---|---|---|---|---|---|")
    print(f"| W3, five compositions, each minimized through codes | {cells(o, f)} | "
          f"{s[0]:,} / {fs[0]:,} |")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("bin")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--kinds", default=None,
                   help='default "left right both two mixed insert"; with --growth one kind, default "insert"')
    p.add_argument("--sizes", default="300 400 500")
    p.add_argument("--growth", type=int, default=0)
    p.add_argument("--step", type=int, default=250, help="with --growth: rules between two sizes")
    p.add_argument("--w3", default="")
    p.add_argument("--keep", default="", help="write the files here (default: a temporary folder)")
    p.add_argument("--timeout", type=int, default=600, help="seconds for one run of one program")
    args = p.parse_args()
    if args.growth:
        kinds = (args.kinds or "insert").split()
        if len(kinds) != 1:
            p.error("--growth takes one kind")
        if args.step < 1:
            p.error("--step must be at least 1")
        growth_kind = kinds[0]
    elif args.kinds is None:
        args.kinds = "left right both two mixed insert"
    global TIMEOUT
    TIMEOUT = args.timeout
    with tempfile.TemporaryDirectory(prefix="cascade-foma-") as tmp:
        work = args.keep or tmp
        os.makedirs(work, exist_ok=True)
        if args.w3:
            w3(args, work)
            return
        write(os.path.join(work, "letters.lab"),
              "<epsilon>\t0\n" + "".join(f"{c}\t{i + 1}\n" for i, c in enumerate(LETTERS)))
        print("| cascade | rules " + HEAD + " states (ours / foma) |")
        print("|---|---|---|---|---|---|---|")
        if args.growth:
            # Past the size where foma does not finish within the timeout,
            # ours goes on alone.
            kind = growth_kind
            rules = cascade(kind, args.growth, 1)
            prev, foma_on = None, True
            sizes = list(range(args.step, args.growth + 1, args.step))
            for n in sizes:
                try:
                    o, f, s, fs = run_cascade(args, work, kind, n, rules[:n], foma_on)
                except TimedOut as e:
                    if not foma_on or "tamcascade" in str(e):
                        print(f"| {kind} | {n} | not done in {args.timeout} s: {e} |", flush=True)
                        return
                    foma_on = False
                    print(f"| {kind} | {n} | foma not done in {args.timeout} s; ours alone from here |",
                          flush=True)
                    o, f, s, fs = run_cascade(args, work, kind, n, rules[:n], False)
                per = ""
                if prev:
                    k = n - prev[0]
                    per = f" CPU per rule from {prev[0]}: ours {1000 * (o[0] - prev[1]) / k:.1f} ms"
                    if f is not None and prev[2] is not None:
                        per += f", foma {1000 * (f[0] - prev[2]) / k:.1f} ms"
                if f is None:
                    shown = f"{o[0]:.2f} s ({o[1]:.2f} user), {o[2]:.0f} MiB | not done | | "
                    print(f"| {kind} | {n} | {shown} | {s[0]:,} states {s[1]:,} arcs;{per} |",
                          flush=True)
                else:
                    print(f"| {kind} | {n} | {cells(o, f)} | {s[0]:,} states {s[1]:,} arcs / "
                          f"{fs[0]:,} {fs[1]:,};{per} |", flush=True)
                prev = (n, o[0], f[0] if f is not None else None)
            return
        for kind in args.kinds.split():
            for n in map(int, args.sizes.split()):
                o, f, s, fs = run_cascade(args, work, kind, n)
                print(f"| {kind} | {n} | {cells(o, f)} | {s[0]:,} / {fs[0]:,} |", flush=True)


if __name__ == "__main__":
    main()
