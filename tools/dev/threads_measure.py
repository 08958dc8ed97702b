#!/usr/bin/env python3
"""Measurements of the parallel search (a developer's tool, not a test).

  threads_measure.py nps  BUILD_DIR [THREADS...]   bench nps, 3 runs each, medians
  threads_measure.py ttd  ENGINE DEPTH [THREADS...] time to depth over 10 middle games
  threads_measure.py hash ENGINE [THREADS]          Hash 1024 resize and Clear Hash times

Every figure is printed with the load average of the moment it was taken, as the
machine is shared.
"""
import os
import statistics
import subprocess
import sys
import time

# Ten middle games after well-known opening lines (closed Spanish, Najdorf, Queen's
# Gambit Declined, King's Indian, French Winawer, Caro-Kann, English, Nimzo-Indian,
# Italian, Slav).
MIDDLE_GAMES = [
    "r1bq1rk1/2p1bppp/p1np1n2/1p2p3/4P3/1BP2N1P/PP1P1PP1/RNBQR1K1 b - - 0 9",
    "rn1q1rk1/1p2bppp/p2pbn2/4p3/4P3/1NN1BP2/PPPQ2PP/R3KB1R w KQ - 3 10",
    "rnbq1rk1/p1p1bpp1/1p2pn1p/3p4/2PP3B/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8",
    "r1bq1rk1/ppp1npbp/3p1np1/3Pp3/2P1P3/2N2N2/PP2BPPP/R1BQ1RK1 w - - 1 9",
    "rnbq1rk1/pp2nppp/4p3/2ppP3/3P2Q1/P1P5/2P2PPP/R1B1KBNR w KQ - 3 8",
    "r2qkbnr/pp1n1pp1/2p1p2p/7P/3P4/3Q1NN1/PPP2PP1/R1B1K2R w KQkq - 0 11",
    "r1bq1rk1/ppp1bppp/1nn5/4p3/8/2NP1NP1/PP2PPBP/R1BQ1RK1 w - - 1 9",
    "rn1q1rk1/pbp2ppp/1p1ppn2/6B1/2PP4/P1Q1P3/1P3PPP/R3KBNR w KQ - 0 9",
    "r1bq1rk1/bpp2ppp/p1np1n2/4p3/4P3/1BPP1N1P/PP3PP1/RNBQR1K1 b - - 0 9",
    "rn1q1rk1/pp3ppp/2p1pn2/5b2/PbBP4/2N1PN2/1P2QPPP/R1B2RK1 b - - 4 9",
]


def load():
    return os.getloadavg()[0]


class Engine:
    def __init__(self, path):
        self.p = subprocess.Popen([path], cwd=os.path.dirname(os.path.abspath(path)),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def until(self, prefix):
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError("engine exited")
            if line.startswith(prefix):
                return line.strip()

    def sync(self):
        self.send("isready")
        self.until("readyok")

    def quit(self):
        self.send("quit")
        self.p.wait()


def nps(build, threads):
    build = os.path.abspath(build)
    bench = os.path.join(build, "karvesh-bench")
    for t in threads:
        runs = []
        loads = []
        for _ in range(3):
            loads.append(load())
            out = subprocess.run([bench, str(500000 * t), str(t)], cwd=build, capture_output=True,
                                 text=True).stdout
            runs.append(int([l for l in out.splitlines() if l.startswith("nps ")][0].split()[1]))
        print(f"threads {t:2d} nps median {statistics.median(runs):>10.0f} runs {runs} "
              f"load {min(loads):.1f}-{max(loads):.1f}", flush=True)


def ttd(path, depth, threads):
    # The speed-up of a thread count is the median over the positions of the first count's
    # time divided by its own (each position is its own measure; their times differ tenfold).
    first = None
    for t in threads:
        e = Engine(path)
        e.send("setoption name OwnBook value false")
        e.send(f"setoption name Threads value {t}")
        e.send("setoption name Hash value 128")
        e.sync()
        times = []
        loads = []
        for fen in MIDDLE_GAMES:
            e.send("setoption name Clear Hash")
            e.send(f"position fen {fen}")
            e.sync()
            loads.append(load())
            start = time.monotonic()
            e.send(f"go depth {depth}")
            e.until("bestmove")
            times.append(time.monotonic() - start)
        e.quit()
        first = first or times
        speedup = statistics.median(a / b for a, b in zip(first, times))
        print(f"threads {t:2d} depth {depth} median {statistics.median(times):.3f} s "
              f"speed-up {speedup:.2f}x times {' '.join(f'{x:.2f}' for x in times)} "
              f"load {min(loads):.1f}-{max(loads):.1f}", flush=True)


def hash_times(path, threads):
    e = Engine(path)
    e.send(f"setoption name Threads value {threads}")
    e.sync()
    for step in ["setoption name Hash value 1024", "setoption name Clear Hash",
                 "setoption name Hash value 16", "setoption name Hash value 1024"]:
        l0 = load()
        start = time.monotonic()
        e.send(step)
        e.sync()
        print(f"threads {threads} {step:34s} {time.monotonic() - start:.3f} s load {l0:.1f}", flush=True)
    e.quit()


def main():
    what = sys.argv[1]
    if what == "nps":
        nps(sys.argv[2], [int(x) for x in sys.argv[3:]] or [1, 2, 4, 8, 12, 14])
    elif what == "ttd":
        ttd(sys.argv[2], int(sys.argv[3]), [int(x) for x in sys.argv[4:]] or [1, 4, 8])
    elif what == "hash":
        hash_times(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 8)


if __name__ == "__main__":
    main()
