// karvesh-bench [NODES] [THREADS]: searches a fixed set of positions with a node
// budget each and prints the total node count, the engine's search fingerprint
// (with one thread; more threads share the budget and count differently each run).
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "bench_positions.h"
#include "karvesh.h"
#include "board.h"
#include "frontend.h"
#include "search.h"
#ifdef KARVESH_PAWN_HASH_STATS
#include "eval.h"
#endif

int main(int argc, char** argv) {
  const int budget = argc > 1 ? atoi(argv[1]) : 200000;
  const int threads = argc > 2 ? atoi(argv[2]) : 1;
  if (access("kpk.bin", R_OK) != 0) {
    fprintf(stderr, "karvesh-bench: kpk.bin must be in the working directory\n");
    return 1;
  }
  // The engine prints its own progress on standard output; keep it for the
  // summary only, and give the search an input that never becomes readable.
  int summary = dup(1);
  int quiet = open("/dev/null", O_WRONLY);
  if (quiet >= 0) dup2(quiet, 1);
  int never[2];
  if (pipe(never) == 0) dup2(never[0], 0);

  init();
  // The bench searches without a book: make run and make install leave a book.bin beside
  // the engine, where it would answer the opening positions and change the total.
  book_close();
  if (threads != 1) set_thread_count(threads);
  uint64_t total = 0;
  int start = now_ms();
  for (int i = 0; i < BENCH_POSITION_COUNT; i++) {
    engine_options.chess960 = 0;
    if (!set_position_from_fen(BENCH_POSITIONS[i])) {
      dprintf(summary, "bad position %s\n", BENCH_POSITIONS[i]);
      return 1;
    }
    SearchLimits limits = {};
    limits.wtime = limits.btime = 100000000;
    limits.nodes = budget;
    root_search(&limits);
    char text[8];
    const uint64_t nodes = searched_nodes();
    dprintf(summary, "%2d bestmove %-5s nodes %llu\n", i + 1, move_to_text(best_move, text),
            (unsigned long long)nodes);
    total += nodes;
  }
  int elapsed = now_ms() - start;
  if (elapsed < 1) elapsed = 1;
  dprintf(summary, "time %d ms\n", elapsed);
  dprintf(summary, "nps %llu\n", (unsigned long long)(total * 1000 / (uint64_t)elapsed));
#ifdef KARVESH_PAWN_HASH_STATS
  dprintf(summary, "pawn hash probes %llu misses %llu hit rate %.2f%%\n",
          (unsigned long long)pawn_hash_probes, (unsigned long long)pawn_hash_misses,
          pawn_hash_probes ? 100.0 * (double)(pawn_hash_probes - pawn_hash_misses) / (double)pawn_hash_probes : 0.0);
#endif
  dprintf(summary, "nodes %llu\n", (unsigned long long)total);
  return 0;
}
