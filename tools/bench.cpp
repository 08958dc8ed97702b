// karvesh-bench [NODES]: searches a fixed set of positions with a node budget
// each and prints the total node count, the engine's search fingerprint.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "karvesh.h"
#include "board.h"
#include "frontend.h"
#include "search.h"
#ifdef KARVESH_PAWN_HASH_STATS
#include "eval.h"
#endif

// Runs each FEN in this table through the engine in order, within one process. main first
// rearranges the standard descriptors so that engine output and input stay out of the way, then
// initialises the engine once and loops over set_position_from_fen and root_search. Results come
// back through the globals best_move and node_count, which are read after each search and before
// the next one. Changing, adding or removing an entry changes the final total, so totals compare
// only between runs with the same table and budget.
static const char* const positions[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "rnbqkb1r/pp1p1ppp/2p2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 0 4",
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
    "rnbqkb1r/ppp1pppp/5n2/3p4/3P4/2N5/PPP1PPPP/R1BQKBNR w KQkq - 2 3",
    "r1bq1rk1/pp2nppp/2n1p3/2ppP3/3P4/P1PB1N2/2P2PPP/R1BQK2R w KQ - 1 9",
    "r2q1rk1/1b1nbppp/p2ppn2/1p6/3NP3/1BN1B3/PPP1QPPP/2KR3R w - - 4 11",
    "2rq1rk1/pp1bppbp/3p1np1/4n3/3NP3/1BN1BP2/PPPQ2PP/2KR3R w - - 5 13",
    "r1b2rk1/2q1bppp/p2p1n2/np2p3/3PP3/5N1P/PPBN1PP1/R1BQR1K1 w - - 1 13",
    "3r1rk1/p4ppp/1pq1p3/2p1P3/2P2Q2/1P4P1/P4P1P/3RR1K1 w - - 0 22",
    "r4rk1/pp3ppp/2p5/3pPb2/3P4/2P2N2/P4PPP/R3R1K1 b - - 0 17",
    "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1",
    "r1bqk2r/pppp1Npp/2n2n2/2b1p3/2B1P3/8/PPPP1PPP/RNBQK2R b KQkq - 0 5",
    "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1",
    "8/8/4k3/8/2p5/8/1P2K3/8 w - - 0 1",
    "8/5k2/8/3K4/8/8/8/4Q3 w - - 0 1",
    "8/8/8/3k4/8/8/8/R3K3 w - - 0 1",
    "8/1p4p1/8/q1PK1P1r/3p1k2/8/4RQ2/8 b - - 0 1",
    "1k6/8/8/5pp1/4K3/8/8/8 w - - 0 1",
    "8/8/1p1k4/1P6/4K3/8/8/8 w - - 0 1",
    "5rk1/1ppb3p/p1pb4/6q1/3P1p1r/2P1R2P/PP1BQ1P1/5RKN w - - 0 1",
    "r1bq1r1k/b1p1npp1/p2p3p/1p6/3PP3/1B2NN2/PP3PPP/R2Q1RK1 w - - 1 16",
    "3qr2k/pbpp2pp/1p5N/3Q2b1/2P1P3/P7/1PP2PPP/R4RK1 w - - 0 1",
    "6k1/6p1/6Pp/ppp5/3pn2P/1P3K2/1PP2P2/3N4 b - - 0 1",
    "8/3p4/8/8/8/8/1k1P4/3K4 w - - 0 1",
    "2K5/p7/7P/5pR1/8/5k2/r7/8 w - - 0 1",
    "8/6pk/1p6/8/PP3p1p/5P2/4KP1q/3Q4 w - - 0 1",
    "7k/3p2pp/4q3/8/4Q3/5Kp1/P6b/8 w - - 0 1",
    "8/2p5/8/2kPKp1p/2p4P/2P5/3P4/8 w - - 0 1",
    "8/k7/3p4/p2P1p2/P2P1P2/8/8/K7 w - - 0 1",
    "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
    "1rqbkrbn/1ppppp1p/1n6/p1N3p1/8/2P4P/PP1PPPP1/1RQBKRBN w FBfb - 0 9",
    "k7/8/8/8/8/8/8/1K5R w - - 0 1",
};

int main(int argc, char** argv) {
  const int budget = argc > 1 ? atoi(argv[1]) : 200000;
  if (access("kpk.bin", R_OK) != 0) {
    fprintf(stderr, "karvesh-bench: kpk.bin must be in the working directory\n");
    return 1;
  }
  // The engine prints its own progress on standard output; keep it for the
  // summary only, and give the search an input that never becomes readable.
  int summary = dup(1);
  // The duplicate of descriptor 1 has to be taken before this redirection, or the summary would go
  // to /dev/null too. If the open fails, engine output simply mixes with the summary.
  int quiet = open("/dev/null", O_WRONLY);
  if (quiet >= 0) dup2(quiet, 1);
  int never[2];
  // The write end stays open and unused: closing it would make standard input report end of file,
  // which counts as readable.
  if (pipe(never) == 0) dup2(never[0], 0);

  init();
  uint64_t total = 0;
  int start = now_ms();
  int count = (int)(sizeof positions / sizeof positions[0]);
  for (int i = 0; i < count; i++) {
    // Set again on every pass, so each FEN is parsed from the same setting whatever the previous
    // pass left there.
    engine_options.chess960 = 0;
    if (!set_position_from_fen(positions[i])) {
      dprintf(summary, "bad position %s\n", positions[i]);
      return 1;
    }
    SearchLimits limits = {};
    // Equal, very large clocks leave the node budget to end the search, since a stop by time would
    // make the counts depend on machine speed.
    limits.wtime = limits.btime = 100000000;
    limits.nodes = budget;
    root_search(&limits);
    char text[8];
    // dprintf writes straight to the saved descriptor, bypassing the stdout stream that now leads
    // to /dev/null.
    dprintf(summary, "%2d bestmove %-5s nodes %llu\n", i + 1, move_to_text(best_move, text),
            (unsigned long long)node_count);
    total += node_count;
  }
  int elapsed = now_ms() - start;
  // Keeps the division below from dividing by zero.
  if (elapsed < 1) elapsed = 1;
  dprintf(summary, "time %d ms\n", elapsed);
  // Multiplying first keeps precision: 7600000 nodes in 4000 ms give 1900000.
  dprintf(summary, "nps %llu\n", (unsigned long long)(total * 1000 / (uint64_t)elapsed));
#ifdef KARVESH_PAWN_HASH_STATS
  // 1000 probes with 50 misses print 95.00%; no probes print 0.00%.
  dprintf(summary, "pawn hash probes %llu misses %llu hit rate %.2f%%\n",
          (unsigned long long)pawn_hash_probes, (unsigned long long)pawn_hash_misses,
          pawn_hash_probes ? 100.0 * (double)(pawn_hash_probes - pawn_hash_misses) / (double)pawn_hash_probes : 0.0);
#endif
  dprintf(summary, "nodes %llu\n", (unsigned long long)total);
  return 0;
}
