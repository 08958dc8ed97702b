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
//                   | 21 mate threat | 22-29 generation | 32-47 score | 48-63 depth
// (both signed 16-bit; bits 17-18 and 30-31 stay 0)
constexpr uint64_t DATA_MOVE = MOVE_IDENTITY_MASK;
constexpr int LOWER_BIT = 19, UPPER_BIT = 20, THREAT_BIT = 21, GENERATION_SHIFT = 22;
constexpr int SCORE_SHIFT = 32, DEPTH_SHIFT = 48;

static inline TTEntry* bucket_of_position() {
  return tt_table + (size_t)(pos.hash_key & (bucket_count - 1)) * TT_BUCKET_ENTRIES;
}

// Hash tables are read at random, one bucket per node: on 4 KiB pages nearly
// every probe misses the TLB. Blocks of at least one huge page are therefore
// 2 MiB-aligned and marked for transparent huge pages; where that is refused
// (or the block is small) a block aligned to a cache line does the same job.
constexpr size_t HUGE_PAGE_BYTES = 2097152;

static void* aligned_block(size_t alignment, size_t bytes) {
  void* block = nullptr;
  return posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
}

static void* zeroed(void* block, size_t bytes) {
  if (block) memset(block, 0, bytes);
  return block;
}

// A small block, or a large one where no huge-page alignment is to be had.
static void* zeroed_line_block(size_t bytes) {
  return zeroed(aligned_block(CACHE_LINE_BYTES, bytes), bytes);
}

// The advice comes before the zeroing: the zeroing touches the pages first, and
// only pages first touched after the advice are huge ones (with transparent huge
// pages on request, the common setting, those touched before stay small).
void* allocate_hash_memory(size_t bytes) {
  if (bytes < HUGE_PAGE_BYTES) return zeroed_line_block(bytes);
  const size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  void* block = aligned_block(HUGE_PAGE_BYTES, rounded);
  if (!block) return zeroed_line_block(bytes);
#ifdef MADV_HUGEPAGE
  madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return zeroed(block, bytes);
}

void tt_clear() {
  memset(tt_table, 0, (size_t)bucket_count * TT_BUCKET_BYTES);
  tt_generation = 0;
}

// One entry as read at one moment: its key (when its two words belong together) and data.
struct EntryCopy {
  uint64_t key, data;
};

static inline EntryCopy read_entry(const TTEntry& e) {
  const uint64_t data = __atomic_load_n(&e.data, __ATOMIC_RELAXED);
  return EntryCopy{__atomic_load_n(&e.check, __ATOMIC_RELAXED) ^ data, data};
}

static inline void write_entry(TTEntry& e, uint64_t key, uint64_t data) {
  __atomic_store_n(&e.data, data, __ATOMIC_RELAXED);
  __atomic_store_n(&e.check, key ^ data, __ATOMIC_RELAXED);
}

static inline int entry_generation(uint64_t data) { return (int)((data >> GENERATION_SHIFT) & 255); }
static inline int entry_score(uint64_t data) { return (int16_t)(data >> SCORE_SHIFT); }
static inline int entry_depth(uint64_t data) { return (int16_t)(data >> DEPTH_SHIFT); }
// The score and depth narrowed to 16 bits, in their places of the data word.
static inline uint64_t score_depth_bits(int score, int depth) {
  return (uint64_t)(uint16_t)score << SCORE_SHIFT | (uint64_t)(uint16_t)depth << DEPTH_SHIFT;
}

int tt_probe(int* alpha, int* beta, int depth, Move* move_out, int* threat_out, int* null_ok) {
  const TTEntry* bucket = bucket_of_position();
  for (int i = 0; i < TT_BUCKET_ENTRIES; i++) {
    const EntryCopy e = read_entry(bucket[i]);
    if (e.key != pos.hash_key) continue;
    const bool lower = (e.data >> LOWER_BIT) & 1, upper = (e.data >> UPPER_BIT) & 1;
    const int score = entry_score(e.data);
    if (upper && score < *beta) *null_ok = 0;
    if (entry_depth(e.data) >= depth && entry_generation(e.data) == tt_generation) {
      if (lower && *alpha < score) *alpha = score;
      if (upper && *beta > score) *beta = score;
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
                         ((uint64_t)tt_generation << GENERATION_SHIFT) | score_depth_bits(score, depth);
  uint64_t data[TT_BUCKET_ENTRIES];
  for (int i = 0; i < TT_BUCKET_ENTRIES; i++) {
    const EntryCopy e = read_entry(bucket[i]);
    data[i] = e.data;
    if (e.key != pos.hash_key) continue;
    const uint64_t kept = move ? (move & DATA_MOVE) : (e.data & DATA_MOVE);
    write_entry(bucket[i], pos.hash_key, kept | flags);
    return;
  }
  // The slot to replace, by the data read above (should another thread write the bucket
  // meanwhile, the choice is merely less good).
  int candidate = 0;
  for (int i = 1; i < TT_BUCKET_ENTRIES; i++) {
    const bool candidate_current = entry_generation(data[candidate]) == tt_generation;
    const bool other_current = entry_generation(data[i]) == tt_generation;
    if (candidate_current != other_current) {
      if (candidate_current) candidate = i;
    } else if (entry_depth(data[i]) < entry_depth(data[candidate])) {
      candidate = i;
    }
  }
  write_entry(bucket[candidate], pos.hash_key, (move & DATA_MOVE) | flags);
}
