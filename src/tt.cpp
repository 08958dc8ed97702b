// The transposition table: buckets of four entries, replacement by
// generation first and depth second.
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>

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
// mapped on their own, 2 MiB-aligned, and marked for transparent huge pages;
// a small block is one aligned to a cache line from the C library. A mapped
// block is unmapped when it is released, so that the memory of a retired
// helper or of a smaller table goes back to the system at once (given back to
// the C library, blocks of a few megabytes would stay with the process).
constexpr size_t HUGE_PAGE_BYTES = 2097152;
constexpr size_t PAGE_BYTES = 4096;
// A block this large is first touched by several threads (as many as the Threads option
// has): the page faults that give it its memory, not the writes, take the time.
constexpr size_t SHARED_TOUCH_BYTES = 64u << 20;
// Room for a touching thread: its copy of the per-thread globals and a few calls.
constexpr size_t TOUCH_STACK_BYTES = 1u << 20;

static size_t mapped_bytes(size_t bytes) { return (bytes + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1); }

// A block from the system that starts on a huge page: mapped one huge page longer, then
// trimmed at both ends.
static char* map_huge_aligned(size_t rounded) {
  const size_t length = rounded + HUGE_PAGE_BYTES;
  char* mapped = (char*)mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  char* block = (char*)(((uintptr_t)mapped + HUGE_PAGE_BYTES - 1) & ~(uintptr_t)(HUGE_PAGE_BYTES - 1));
  if (block > mapped) munmap(mapped, (size_t)(block - mapped));
  const size_t tail = (size_t)(mapped + length - (block + rounded));
  if (tail) munmap(block + rounded, tail);
  return block;
}

// One write to every page of a part of a block: the system gives the part its (zeroed)
// memory now rather than during a search.
struct TouchedPart {
  char* begin;
  size_t bytes;
};

static void* touch_part(void* arg) {
  const TouchedPart* part = (const TouchedPart*)arg;
  for (size_t i = 0; i < part->bytes; i += PAGE_BYTES) part->begin[i] = 0;
  return nullptr;
}

static void touch_pages(char* block, size_t bytes) {
  int workers = bytes >= SHARED_TOUCH_BYTES ? thread_count : 1;
  if (workers > MAX_THREADS) workers = MAX_THREADS;
  TouchedPart parts[MAX_THREADS];
  pthread_t threads[MAX_THREADS];
  bool started[MAX_THREADS] = {};
  // Parts of whole huge pages, so that no two threads fault the same one.
  const size_t share = mapped_bytes(bytes / (size_t)workers + 1);
  for (int i = 0; i < workers; i++) {
    const size_t begin = std::min(bytes, share * (size_t)i);
    parts[i] = TouchedPart{block + begin, std::min(bytes - begin, share)};
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, TOUCH_STACK_BYTES);
  for (int i = 1; i < workers; i++) started[i] = pthread_create(&threads[i], &attributes, touch_part, &parts[i]) == 0;
  pthread_attr_destroy(&attributes);
  touch_part(&parts[0]);
  for (int i = 1; i < workers; i++) {
    if (started[i])
      pthread_join(threads[i], nullptr);
    else
      touch_part(&parts[i]);  // no thread to be had: the caller does its part too
  }
}

// The advice comes before the first touch: only pages first touched after the advice are
// huge ones (with transparent huge pages on request, the common setting, those touched
// before stay small).
void* allocate_hash_memory(size_t bytes) {
  if (bytes < HUGE_PAGE_BYTES) {
    void* block = nullptr;
    if (posix_memalign(&block, CACHE_LINE_BYTES, bytes) != 0) return nullptr;
    return memset(block, 0, bytes);
  }
  const size_t rounded = mapped_bytes(bytes);
  char* block = map_huge_aligned(rounded);
  if (!block) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(block, rounded, MADV_HUGEPAGE);
#endif
  touch_pages(block, bytes);
  return block;
}

void release_hash_memory(void* block, size_t bytes) {
  if (!block) return;
  if (bytes < HUGE_PAGE_BYTES)
    free(block);
  else
    munmap(block, mapped_bytes(bytes));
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
