#!/usr/bin/env python3
"""Speed of karvesh builds against stockfish, measured interleaved in one run.

usage: tools/dev/speed_vs_stockfish.py ROUNDS NAME=BUILD_DIR [NAME=BUILD_DIR ...]
       (ONLY=bench,p6,k5 selects the measurements)

Each round runs stockfish and every build on the bench (karvesh-bench against
"stockfish bench 16 1 13"), perft 6 from the start position and perft 5 on
Kiwipete, in alternating order. A rate is nodes per CPU second of the process
(user + system) less the CPU time of a trivial run of the same program (its
start-up), so that waiting for a core on a busy machine does not count.
Printed: per build the median, minimum and maximum rate and ratio to stockfish,
and the node counts seen (which must not vary)."""
import os
import re
import statistics
import subprocess
import sys

SF = "/usr/games/stockfish"
KIWI = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
rounds = int(sys.argv[1]); builds = [a.split("=", 1) for a in sys.argv[2:]]
only = os.environ.get("ONLY", "bench,p6,k5").split(",")

def run(cmd, inp=None, cwd=None):
    r0 = os.times()
    out = subprocess.run(cmd, input=inp, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=cwd).stdout
    r1 = os.times()
    return (r1.children_user - r0.children_user) + (r1.children_system - r0.children_system), out

def sf_perft(fen, d):
    t, o = run([SF], f"position fen {fen}\ngo perft {d}\nquit\n")
    t0, _ = run([SF], f"position fen {fen}\ngo perft 1\nquit\n")
    n = int(re.search(r"Nodes searched: (\d+)", o).group(1))
    return n / (t - t0), n

def kv_perft(bdir, fen, d):
    t, o = run([bdir + "/karvesh-perft", str(d), fen])
    t0, _ = run([bdir + "/karvesh-perft", "1", fen])
    n = int(o.strip().split()[-1])
    return n / (t - t0), n

def sf_bench():
    t, o = run([SF, "bench", "16", "1", "13"])
    t0, _ = run([SF], "quit\n")
    n = int(re.search(r"Nodes searched\s*:\s*(\d+)", o).group(1))
    return n / (t - t0), n

def kv_bench(bdir):
    t, o = run([bdir + "/karvesh-bench"], cwd=bdir)
    t0, _ = run([bdir + "/karvesh-bench", "1"], cwd=bdir)
    n = int(re.search(r"^nodes (\d+)$", o, re.M).group(1))
    return n / (t - t0), n

tests = {"bench": (sf_bench, kv_bench), "p6": (lambda: sf_perft(START, 6), lambda b: kv_perft(b, START, 6)),
         "k5": (lambda: sf_perft(KIWI, 5), lambda b: kv_perft(b, KIWI, 5))}
res = {}
for r in range(rounds):
    for t in only:
        sf, kv = tests[t]
        order = [("stockfish", None)] + builds
        if r % 2: order = order[::-1]
        for name, b in order:
            v, n = sf() if b is None else kv(b)
            res.setdefault((t, name), []).append((v, n))
    print(f"round {r+1} done", file=sys.stderr, flush=True)
for t in only:
    sfv = [v for v, _ in res[(t, "stockfish")]]
    print(f"{t}: stockfish median {statistics.median(sfv)/1e6:.3f} M/s (min {min(sfv)/1e6:.3f} max {max(sfv)/1e6:.3f})")
    for name, _ in builds:
        vs = [v for v, _ in res[(t, name)]]
        ns = set(n for _, n in res[(t, name)])
        ratios = [v / s for v, s in zip(vs, sfv)]
        print(f"  {name:12s} median {statistics.median(vs)/1e6:.3f} M/s (min {min(vs)/1e6:.3f} max {max(vs)/1e6:.3f})"
              f"  ratio median {statistics.median(ratios):.3f} (min {min(ratios):.3f} max {max(ratios):.3f})  nodes {sorted(ns)}")
