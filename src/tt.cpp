// The transposition table: buckets of four entries, replacement by
// generation first and depth second.
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "karvesh.h"
#include "search.h"

TTEntry* tt_table;
uint32_t bucket_count;
uint8_t tt_generation;

// Entry data word:  bits 0-16 move (to, from, promotion) | 19 lower bound | 20 upper bound
//                   | 21 mate threat | 22-29 generation
constexpr uint64_t DATA_MOVE = MOVE_IDENTITY_MASK;
constexpr int LOWER_BIT = 19, UPPER_BIT = 20, THREAT_BIT = 21, GENERATION_SHIFT = 22;

static inline int entry_generation(const TTEntry& e) { return (int)((e.data >> GENERATION_SHIFT) & 255); }

static inline TTEntry* bucket_of_position() {
  return tt_table + (size_t)(hash_key & (bucket_count - 1)) * TT_BUCKET_ENTRIES;
}

// Hash tables are read at random, one bucket per node: on 4 KiB pages nearly
// every probe misses the TLB. Blocks of at least one huge page are therefore
// 2 MiB-aligned and marked for transparent huge pages; where that is refused
// (or the block is small) a plain zeroed block does the same job.
constexpr size_t HUGE_PAGE_BYTES = 2097152;

void* allocate_hash_memory(size_t bytes) {
  if (bytes < HUGE_PAGE_BYTES) return calloc(1, bytes);
  const size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  void* block = nullptr;
  if (posix_memalign(&block, HUGE_PAGE_BYTES, rounded) != 0) return calloc(1, bytes);
#ifdef MADV_HUGEPAGE
  madvise(block, rounded, MADV_HUGEPAGE);
#endif
  memset(block, 0, bytes);
  return block;
}

void tt_clear() {
  memset(tt_table, 0, (size_t)bucket_count * TT_BUCKET_ENTRIES * sizeof(TTEntry));
  tt_generation = 0;
}

int tt_probe(int* alpha, int* beta, int depth, Move* move_out, int* threat_out, int* null_ok) {
  TTEntry* bucket = bucket_of_position();
  for (int i = 0; i < TT_BUCKET_ENTRIES; i++) {
    TTEntry& e = bucket[i];
    if (e.key != hash_key) continue;
    const bool lower = (e.data >> LOWER_BIT) & 1, upper = (e.data >> UPPER_BIT) & 1;
    if (upper && e.score < *beta) *null_ok = 0;
    if (e.depth >= depth && entry_generation(e) == tt_generation) {
      if (lower && *alpha < e.score) *alpha = e.score;
      if (upper && *beta > e.score) *beta = e.score;
    }
    *move_out = (Move)(e.data & DATA_MOVE);
    *threat_out = (int)((e.data >> THREAT_BIT) & 1);
    return 1;
  }
  *move_out = 0;
  *threat_out = 0;
  return 0;
}

void tt_store(int score, int depth, Move move, int bound, int threat) {
  TTEntry* bucket = bucket_of_position();
  const uint64_t flags = ((uint64_t)bound << LOWER_BIT) | ((uint64_t)(threat & 1) << THREAT_BIT) |
                         ((uint64_t)tt_generation << GENERATION_SHIFT);
  for (int i = 0; i < TT_BUCKET_ENTRIES; i++) {
    TTEntry& e = bucket[i];
    if (e.key != hash_key) continue;
    uint64_t kept = move ? (move & DATA_MOVE) : (e.data & DATA_MOVE);
    e.score = (int16_t)score;
    e.depth = (int16_t)depth;
    e.data = kept | flags;
    return;
  }
  TTEntry* candidate = &bucket[0];
  for (int i = 1; i < 4; i++) {
    TTEntry* other = &bucket[i];
    const bool candidate_current = entry_generation(*candidate) == tt_generation;
    const bool other_current = entry_generation(*other) == tt_generation;
    if (candidate_current != other_current) {
      if (candidate_current) candidate = other;
    } else if (other->depth < candidate->depth) {
      candidate = other;
    }
  }
  candidate->key = hash_key;
  candidate->score = (int16_t)score;
  candidate->depth = (int16_t)depth;
  candidate->data = (move & DATA_MOVE) | flags;
}
