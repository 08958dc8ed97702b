// In-process tests of the search layer over the global engine state: the
// transposition table, move ordering, exchange evaluation, extensions, score
// text, the time plan, the evaluation driver and the searches themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// googletest runs an environment's SetUp once before the first test of the program, so standard
// input is silenced for all tests and no fixture has to do it.
class SilentStdin : public ::testing::Environment {
 public:
  void SetUp() override { silence_standard_input(); }
};
// The environment is registered while globals are initialised, which comes before main starts the
// tests. googletest takes ownership of the object and deletes it, so nothing here frees it. The
// pointer exists only for the side effect of its initialiser, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const silent_stdin = ::testing::AddGlobalTestEnvironment(new SilentStdin);

// The move of the current ply's list whose text is `text`, or 0.
Move listed_move(const std::string& text) {
  // A ply's list has no length field: it ends where the list of the next ply begins. Generation
  // must therefore have run at this ply, or the end pointer is left over from something else.
  for (ScoredMove* s = ply_state[ply].move_list; s < ply_state[ply + 1].move_list; s++)
    if (text_of(s->move) == text) return s->move;
  return 0;
}

// Same walk as listed_move, but it hands out the entry itself so that a test can read the score
// that score_moves wrote into it. The pointer refers to the live list and goes stale as soon as
// moves are generated again at this ply.
ScoredMove* listed_entry(const std::string& text) {
  for (ScoredMove* s = ply_state[ply].move_list; s < ply_state[ply + 1].move_list; s++)
    if (text_of(s->move) == text) return s;
  return nullptr;
}

// Only the to, from and promotion fields, as the table stores a move.
Move squares_only(const char* text) {
  // The destination goes into bits 0-6, the origin into bits 7-13 and a promotion piece into bits
  // 14-16. For "e2e4", text + 2 points at "e4", while the origin is read from the start of the
  // same string. Mover and captured piece stay 0, which is why such a word differs from a
  // generated move.
  Move m = (Move)square_of(text + 2) | ((Move)square_of(text) << 7);
  // For a move of four characters text[4] is the terminating zero, so the default case leaves the
  // promotion field 0.
  switch (text[4]) {
    case 'q': m |= (Move)QUEEN << 14; break;
    case 'r': m |= (Move)ROOK << 14; break;
    case 'b': m |= (Move)BISHOP << 14; break;
    case 'n': m |= (Move)KNIGHT << 14; break;
    default: break;
  }
  return m;
}

// Splits on white space. A null pointer counts as empty text, so table rows without lead-in moves
// simply play nothing.
std::vector<std::string> words(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text ? text : "");
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Every test starts from a known engine state: no search limits pending and
// no periodic check due.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    set_option_defaults();
    // Moves made by play() raise ply and many tests end without unmaking them, so the next test
    // has to start again at ply_state[0].
    ply = 0;
    nodes_since_poll = 0;
    search_state = 1;
    iteration = 0;
    infinite = 0;
    node_limit = 0;
    ordering_node_limit = 0;
  }

  // Plays a move as the search would (text matched against the generated
  // moves); false when the move is not there.
  static bool play(const char* text) {
    // text_to_move answers 0 when no generated move has this text; the position is then left alone
    // and the caller gets false.
    Move m = text_to_move(text);
    if (!m) return false;
    // make_move advances ply by one, so after a single PLAY the node under test is ply_state[1]
    // and the side to move has changed.
    make_move(m);
    return true;
  }
};

// This is a macro because a failed ASSERT returns from the function it stands in. Written here it
// ends the test itself, whereas inside a helper it would end only the helper and the test would go
// on from a wrong position.
#define PLAY(text) ASSERT_TRUE(play(text)) << "move " << (text)

// ---------------------------------------------------------------------------
// Transposition table
// ---------------------------------------------------------------------------

class TranspositionTable : public EngineTest {
 protected:
  // Setting the size replaces the table, so each test begins with an empty one of 262144 buckets.
  // Generation 7 is a known non-zero value that tests can look for in the stored bits and can make
  // older by moving on to 8.
  void SetUp() override {
    EngineTest::SetUp();
    set_hash_size(32);
    tt_generation = 7;
  }
  // Several tests leave another table size behind, and store() and probe() overwrite pos.hash_key
  // so that it no longer belongs to the board. Both are put back for whatever test runs next.
  void TearDown() override {
    set_hash_size(32);
    set_position_from_fen(START_FEN);
  }

  // Keys that differ only above the index bits share one bucket.
  static uint64_t key(int i) { return 0x00000000002A5F31ull + ((uint64_t)(i + 1) << 40); }
  // The bucket count is a power of two, so masking with count - 1 picks the bucket, and each
  // bucket is four consecutive entries. With 262144 buckets the mask keeps 18 bits, which makes
  // 0x2A5F31 land in bucket 0x25F31. The keys of key() differ only from bit 40 up, so they meet in
  // one bucket at every table size used here.
  static TTEntry* bucket_of(uint64_t k) { return tt_table + (size_t)(k & (bucket_count - 1)) * 4; }
  // tt_store takes its key from the current position and not as an argument, so the wanted key is
  // planted in pos.hash_key first. The board is not changed to match.
  static void store(uint64_t k, int score, int depth, Move move, int bound, int threat) {
    pos.hash_key = k;
    tt_store(score, depth, move, bound, threat);
  }
  // Holds what goes into and comes out of one tt_probe call: alpha, beta and null_ok are set
  // beforehand and may be changed by it, while move and threat are pure results.
  struct Probe {
    int found, alpha, beta, null_ok, threat;
    Move move;
  };
  static Probe probe(uint64_t k, int alpha, int beta, int depth) {
    // The threat of -1 and the move of all ones are values that no test stores. If a probe left
    // either untouched the marker would show, so a miss has to write 0 to both.
    Probe p{0, alpha, beta, 1, -1, 0xFFFFFFFF};
    pos.hash_key = k;
    p.found = tt_probe(&p.alpha, &p.beta, depth, &p.move, &p.threat, &p.null_ok);
    return p;
  }
  // Returns the first slot from 0 to 3 whose entry belongs to the key, or -1 when the bucket does
  // not hold it. It reads the table directly and so does not depend on tt_probe being right.
  static int slot_holding(uint64_t k) {
    const TTEntry* b = bucket_of(k);
    for (int i = 0; i < 4; i++)
      if (tt_entry_key(b[i]) == k) return i;
    return -1;
  }
};

TEST_F(TranspositionTable, BucketCountIsLargestPowerOfTwoThatFits) {
  const struct {
    int megabytes;
    // Counts are powers of two, so they move in doublings: 8192 at 1 MB, 16384 at 2 MB and 32768
    // at 3 MB. At 0 MB there is still a table, with the floor of 512 buckets, so that masking a
    // key gives a usable index.
    uint32_t buckets;
  } cases[] = {{0, 512}, {1, 8192}, {2, 16384}, {3, 32768}, {32, 262144}, {1024, 8388608}};
  for (const auto& c : cases) EXPECT_EQ(tt_bucket_count_for(c.megabytes), c.buckets) << c.megabytes << " MB";
}

TEST_F(TranspositionTable, SettingHashReplacesTableAndClampsSize) {
  const Move m = encode_move(square_of("e2"), square_of("e4"), PAWN);
  store(key(0), 33, 120, m, TT_EXACT, 0);
  // Shows that the entry can be found before the size changes, so that the later miss can only
  // come from the new table.
  ASSERT_EQ(probe(key(0), -100, 100, 60).found, 1);

  set_hash_size(1);
  EXPECT_EQ(bucket_count, 8192u);
  // The same key now uses a shorter mask, 13 bits for 8192 buckets. Neither the entry nor its move
  // may survive the change.
  const Probe after = probe(key(0), -100, 100, 60);
  EXPECT_EQ(after.found, 0) << "contents must be gone after a new Hash size";
  EXPECT_EQ(after.move, 0u);

  set_hash_size(0);  // the smallest table
  EXPECT_EQ(bucket_count, 512u);
  set_hash_size(-7);  // counts as 0
  EXPECT_EQ(bucket_count, 512u);
  set_hash_size(5000);  // above the range: clamped to 1024 MB (deliberate)
  EXPECT_EQ(bucket_count, 8388608u);
  set_hash_size(32);
  EXPECT_EQ(bucket_count, 262144u);
}

// Every block starts on a cache line, so that a table bucket is one line; blocks of a huge
// page or more start on a huge page. Large blocks are first touched by as many threads as
// the Threads option has, in parts that must meet without a gap.
TEST_F(TranspositionTable, HashBlocksAreZeroedAndAligned) {
  constexpr size_t HUGE_PAGE = 2097152;
  // a small block, the tables of Hash 0, 1 and 32, the pawn hash, blocks that are not a
  // whole number of huge pages (one large enough to be touched by several threads)
  const size_t sizes[] = {1000,    512 * TT_BUCKET_BYTES, 8192 * TT_BUCKET_BYTES, 262144 * TT_BUCKET_BYTES,
                          4194304, 3 * 1048576 + 96,      37 * 1048576 + 4100};
  // Seven does not divide the block sizes evenly, so the parts touched by the threads have uneven
  // borders where a gap or a forgotten tail would show. One thread gives the plain case for
  // comparison.
  for (int threads : {1, 7}) {
    set_thread_count(threads);
    for (size_t bytes : sizes) {
      SCOPED_TRACE(testing::Message() << bytes << " bytes, " << threads << " threads");
      // The second round may get back the block the first one dirtied.
      for (int round = 0; round < 2; round++) {
        unsigned char* block = (unsigned char*)allocate_hash_memory(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ((uintptr_t)block % CACHE_LINE_BYTES, 0u);
        // Only blocks of at least 2 MB have to start on a huge page. The block of 3 MB and 96
        // bytes is included although its length is not a multiple of one.
        if (bytes >= HUGE_PAGE) {
          EXPECT_EQ((uintptr_t)block % HUGE_PAGE, 0u);
        }
        size_t nonzero = 0;
        // The non-zero bytes are counted and checked once, because an expectation for each byte
        // would mean tens of millions of checks and as many messages on failure.
        for (size_t i = 0; i < bytes; i++) nonzero += block[i] != 0;
        EXPECT_EQ(nonzero, 0u) << "round " << round;
        // Dirties the whole block before giving it back. If the allocator returns the same memory
        // in round 1 without clearing it, the count above finds 0xA5 bytes; freshly mapped memory
        // would be zero by itself and prove little.
        memset(block, 0xA5, bytes);
        release_hash_memory(block, bytes);
      }
    }
  }
  // The loop ended with seven threads, and the thread count is not tied to this test's lifetime.
  set_thread_count(1);
}

// The kilobytes of huge pages behind the mapping that holds address a, from
// /proc/self/smaps; -1 when the mapping is not found.
static long huge_page_kilobytes_at(const void* a) {
  // In smaps each mapping has a header line starting with its address range, followed by attribute
  // lines. The loop remembers whether the latest header covers the address and takes the huge page
  // figure from the lines below it.
  FILE* f = fopen("/proc/self/smaps", "r");
  if (!f) return -1;
  char line[512];
  bool inside = false;
  long found = -1;
  while (fgets(line, sizeof line, f)) {
    unsigned long begin, end;
    // A header starts with two hexadecimal numbers joined by a dash that stands before the first
    // blank. An attribute name can begin with letters that also read as hexadecimal digits, so one
    // parsed number would not be enough to tell the two kinds of line apart.
    if (sscanf(line, "%lx-%lx ", &begin, &end) == 2 && strchr(line, '-') < strchr(line, ' ')) {
      // The range in a header is half open: its end address already belongs to whatever follows.
      inside = (uintptr_t)a >= begin && (uintptr_t)a < end;
      continue;
    }
    long kb;
    // The figure covers the whole mapping, which may be larger than the block asked about. If the
    // mapping has no such line the result stays -1, as it does when the file cannot be opened.
    if (inside && sscanf(line, "AnonHugePages: %ld kB", &kb) == 1) found = kb;
  }
  fclose(f);
  return found;
}

// Where the kernel gives huge pages on request, a table block gets them: the
// advice has to come before the block's pages are first touched (by its
// zeroing), or they stay small and nearly every probe misses the TLB.
TEST_F(TranspositionTable, LargeHashBlocksSitOnHugePages) {
  // The kernel lists all modes and puts the active one in brackets, as in "always [madvise]
  // never". If the file is missing the text stays empty, no bracketed mode is found and the test
  // is skipped.
  char mode[128] = "";
  if (FILE* f = fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
    if (!fgets(mode, sizeof mode, f)) mode[0] = 0;
    fclose(f);
  }
  if (!strstr(mode, "[madvise]") && !strstr(mode, "[always]"))
    GTEST_SKIP() << "no transparent huge pages on request here: " << mode;
  // 8 MiB has room for four huge pages of 2 MiB. The test asks for only one of them, 2048 kB,
  // since the kernel may fail to find enough contiguous memory for the rest.
  constexpr size_t BYTES = 8 * 1048576;
  void* block = allocate_hash_memory(BYTES);
  ASSERT_NE(block, nullptr);
  // The figure has to be read while the block is still mapped; after the release the address may
  // belong to no mapping and the result would be -1.
  const long kb = huge_page_kilobytes_at(block);
  release_hash_memory(block, BYTES);
  EXPECT_GE(kb, 2048) << "an 8 MiB table block has no huge page behind it";
}

TEST_F(TranspositionTable, ProbeOfMissingPositionReportsNothing) {
  // Nothing was stored in this fresh table. The miss must clear the markers that probe() put into
  // move and threat, and leave the window and null_ok as they were given.
  const Probe p = probe(key(3), -50, 50, 60);
  EXPECT_EQ(p.found, 0);
  EXPECT_EQ(p.move, 0u);
  EXPECT_EQ(p.threat, 0);
  EXPECT_EQ(p.alpha, -50);
  EXPECT_EQ(p.beta, 50);
  EXPECT_EQ(p.null_ok, 1);
}

TEST_F(TranspositionTable, ProbeNarrowsWindowOnlyForCurrentDeepEntries) {
  // A row gives what is stored, whether the entry still belongs to the current generation, the
  // window and depth of the probe, and what must come out. null_ok drops to 0 when an upper bound
  // or exact score lies below beta, however old or shallow the entry is: the position is then not
  // expected to reach beta, so trying a null move is not worthwhile.
  struct Case {
    const char* name;
    int bound, score, stored_depth;
    bool current;
    int alpha, beta, depth;
    int alpha_out, beta_out, null_ok_out;
  };
  // The window changes only when the entry is current and its depth is at least the depth asked
  // for: 300 serves a probe at 300, 299 does not. A bound can only tighten, so a lower bound of 50
  // leaves alpha at 99. An exact 500 against (-100, 100) raises alpha to 500 and leaves beta at
  // 100, and the crossed window tells the caller that the node is settled.
  const Case cases[] = {
      {"old lower bound above beta", TT_LOWER, 500, 600, false, 99, 100, 300, 99, 100, 1},
      {"current lower bound above beta", TT_LOWER, 500, 600, true, 99, 100, 300, 500, 100, 1},
      {"current lower bound below alpha", TT_LOWER, 50, 600, true, 99, 100, 300, 99, 100, 1},
      {"lower bound one unit too shallow", TT_LOWER, 500, 299, true, 99, 100, 300, 99, 100, 1},
      {"lower bound exactly deep enough", TT_LOWER, 500, 300, true, 99, 100, 300, 500, 100, 1},
      {"old shallow upper bound below beta", TT_UPPER, 50, 60, false, 99, 100, 300, 99, 100, 0},
      {"current upper bound below beta", TT_UPPER, 50, 600, true, -200, 100, 300, -200, 50, 0},
      {"upper bound equal to beta", TT_UPPER, 100, 600, true, 99, 100, 300, 99, 100, 1},
      {"exact inside the window", TT_EXACT, 40, 600, true, -100, 100, 300, 40, 40, 0},
      {"exact above beta", TT_EXACT, 500, 600, true, -100, 100, 300, 500, 100, 1},
      {"exact below alpha", TT_EXACT, -500, 600, true, -100, 100, 300, -100, -500, 0},
      {"old exact", TT_EXACT, 40, 600, false, -100, 100, 300, -100, 100, 0},
  };
  const Move m = squares_only("g1f3");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case number goes into bits 52 and up, so each row has its own key, while the low bits
    // and therefore the bucket stay the same.
    const uint64_t k = key(n % 4) + ((uint64_t)n << 52);
    // Alternates between 0 and 1 from row to row, so both values of the flag travel through the
    // table.
    const int threat = n & 1;
    n++;
    // Rows with an old entry moved the generation on, so it is set back before the next store.
    tt_generation = 7;
    store(k, c.score, c.stored_depth, m, c.bound, threat);
    if (!c.current) {
      prepare_search_state();  // a new search: the entry is now of an older generation
    }
    const Probe p = probe(k, c.alpha, c.beta, c.depth);
    EXPECT_EQ(p.found, 1);
    EXPECT_EQ(p.alpha, c.alpha_out);
    EXPECT_EQ(p.beta, c.beta_out);
    EXPECT_EQ(p.null_ok, c.null_ok_out);
    EXPECT_EQ(p.move, m) << "the move is supplied whatever the generation";
    EXPECT_EQ(p.threat, threat) << "the threat flag is supplied whatever the generation";
    set_hash_size(32);
  }
}

TEST_F(TranspositionTable, ReplacementPrefersOlderGenerationThenShallowerDepth) {
  // depths are those of the four filled slots, and old marks the slots that are not refreshed in
  // the newer generation. An empty list for old means that all four are current. replaced is the
  // slot that a fifth key must take.
  struct Case {
    const char* name;
    int depths[4];
    bool old[4];
    int replaced;
  };
  const Case cases[] = {
      {"all current, first of the two shallowest", {120, 60, 60, 180}, {}, 1},
      {"one older slot wins whatever the depths", {0, 0, 900, 0}, {false, false, true, false}, 2},
      {"all older, first of the two shallowest", {120, 60, 60, 180}, {true, true, true, true}, 1},
      {"shallower of two older slots", {900, 0, 0, 60}, {true, false, false, true}, 3},
      {"equal depths keep slot 0", {60, 60, 60, 60}, {}, 0},
      {"negative depth is shallower", {0, -60, 60, 0}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_hash_size(32);
    tt_generation = 7;
    // The bucket starts zeroed, so against generation 7 its empty slots count as older and are
    // taken one after another. Even the row with depth -60 in slot 1 fills in order, because age
    // is weighed before depth.
    for (int i = 0; i < 4; i++) store(key(i), 10 * i, c.depths[i], 0, TT_LOWER, 0);
    for (int i = 0; i < 4; i++) ASSERT_EQ(slot_holding(key(i)), i) << "fill order";
    // With the generation moved to 8, storing the same key again rewrites its own slot and makes
    // it current. The slots skipped below keep generation 7 and become the older ones.
    tt_generation = 8;
    for (int i = 0; i < 4; i++)
      if (!c.old[i]) store(key(i), 10 * i, c.depths[i], 0, TT_LOWER, 0);  // refreshed in place
    for (int i = 0; i < 4; i++) ASSERT_EQ(slot_holding(key(i)), i) << "refresh keeps the slot";

    // A fifth key for a full bucket has to displace something. Its own depth of 30 does not
    // protect the others: in the row where all four have depth 60 it still goes in and takes slot
    // 0.
    store(key(4), 1, 30, 0, TT_EXACT, 0);
    EXPECT_EQ(slot_holding(key(4)), c.replaced);
    for (int i = 0; i < 4; i++) {
      if (i == c.replaced)
        EXPECT_EQ(probe(key(i), -1, 1, 0).found, 0) << "slot " << i << " was replaced";
      else
        EXPECT_EQ(slot_holding(key(i)), i) << "slot " << i << " must be kept";
    }
  }
}

TEST_F(TranspositionTable, StoringKnownPositionUpdatesItsSlotInPlace) {
  const Move first = squares_only("e2e4");
  const Move second = squares_only("d7d8q");
  // Fills all four slots first, so that a wrong search for the known key would have to displace a
  // neighbour instead of quietly using an empty slot.
  for (int i = 0; i < 4; i++) store(key(i), 0, 0, 0, TT_LOWER, 0);
  store(key(2), 300, 600, first, TT_LOWER, 1);
  ASSERT_EQ(slot_holding(key(2)), 2);

  // Shallower and without a move: still overwrites the deep entry, keeps the move.
  store(key(2), -7, 60, 0, TT_UPPER, 0);
  EXPECT_EQ(slot_holding(key(2)), 2);
  int copies = 0;
  // Two entries with one key would make the answer of a probe depend on which slot it looks at
  // first, so exactly one must remain.
  for (int i = 0; i < 4; i++) copies += tt_entry_key(bucket_of(key(2))[i]) == key(2);
  EXPECT_EQ(copies, 1);
  Probe p = probe(key(2), -100, 100, 60);
  EXPECT_EQ(p.move, first) << "move 0 keeps the previous move";
  EXPECT_EQ(p.threat, 0);
  EXPECT_EQ(p.alpha, -100);
  EXPECT_EQ(p.beta, -7) << "the new bound and score replaced the old ones";
  EXPECT_EQ(p.null_ok, 0);
  // The entry now has depth 60. The probe at 60 could use its bound of -7, while this one asks for
  // 120 and must get the window back unchanged.
  p = probe(key(2), -100, 100, 120);
  EXPECT_EQ(p.beta, 100) << "the new, smaller depth replaced the old one";

  store(key(2), 5, 60, second, TT_EXACT, 1);
  p = probe(key(2), -100, 100, 60);
  EXPECT_EQ(p.move, second) << "a given move replaces the stored one";
  EXPECT_EQ(p.threat, 1);
  EXPECT_EQ(p.alpha, 5);
  EXPECT_EQ(p.beta, 5);
}

TEST_F(TranspositionTable, OnlyTheSquaresAndPromotionOfTheMoveAreStored) {
  // Mover king and captured queen put bits into 17..22, where the bound,
  // threat and generation live; none of them may leak into the entry.
  const Move word = encode_move(square_of("b7"), square_of("a8"), KING, QUEEN, QUEEN) | MOVE_EN_PASSANT |
                    MOVE_CASTLING;
  store(key(1), -20, 120, word, TT_UPPER, 0);
  const TTEntry& e = bucket_of(key(1))[slot_holding(key(1))];
  // 17 bits are kept: seven for the destination, seven for the origin and three for the promotion
  // piece. The mover, the captured piece and the special-move flags of the word lie above them.
  EXPECT_EQ(e.data & 0x1FFFF, word & 0x1FFFF);
  EXPECT_EQ((e.data >> 17) & 3, 0u) << "bits 17-18 stay 0";
  EXPECT_EQ((e.data >> 30) & 3, 0u) << "bits 30-31 stay 0";
  EXPECT_EQ((e.data >> 22) & 255, 7u) << "generation";
  // The cast to a signed 16-bit type brings the sign back: -20 is held as 0xFFEC and would
  // otherwise read as 65516. The depth is read the same way, since negative depths are stored too.
  EXPECT_EQ((int16_t)(e.data >> 32), -20) << "score in bits 32-47";
  EXPECT_EQ((int16_t)(e.data >> 48), 120) << "depth in bits 48-63";
  // With the key mixed with the data, an entry whose two words come from different writes yields
  // some other key. Threads can therefore share the table without locks: such a torn entry is
  // simply not found.
  EXPECT_EQ(e.check ^ e.data, key(1)) << "the key word is the key xor the data";
  const Probe p = probe(key(1), -100, 100, 60);
  EXPECT_EQ(p.move, word & 0x1FFFF);
  EXPECT_EQ(p.threat, 0);
  EXPECT_EQ(p.alpha, -100) << "an upper bound must not act as a lower bound";
  EXPECT_EQ(p.beta, -20);
}

// The table does not convert mate scores between plies. An entry stored at ply 3 and read at ply 9
// must give the same number, at the extremes of the score range as well.
TEST_F(TranspositionTable, ScoresComeBackUnchangedAtAnyPly) {
  const int scores[] = {29990, -29990, 29999, -30001, 0, -1};
  int i = 0;
  for (int s : scores) {
    SCOPED_TRACE(s);
    // i % 4 repeats for the last two scores, so the running number in the top byte keeps the six
    // keys apart.
    const uint64_t k = key(i % 4) + ((uint64_t)i << 56);
    i++;
    ply = 3;
    store(k, s, 240, 0, TT_EXACT, 0);
    ply = 9;
    const Probe p = probe(k, -30001, 30001, 60);
    EXPECT_EQ(p.alpha, s);
    EXPECT_EQ(p.beta, s);
    ply = 0;
  }
}

// ---------------------------------------------------------------------------
// Move ordering
// ---------------------------------------------------------------------------

class MoveOrdering : public EngineTest {};

TEST_F(MoveOrdering, ScoreTable) {
  // Defaults for every member let a row name just the fields it needs. A killer left out becomes
  // move 0, a hash move left out is passed as 0, and history and winning_capture are 0.
  struct Case {
    const char* name = nullptr;
    const char* fen = nullptr;
    const char* lead_in = nullptr;  // moves played before the scored ply
    const char* move = nullptr;
    const char* hash = nullptr;           // given with its squares only
    const char* killer1 = nullptr;        // full move words of the scored ply
    const char* killer2 = nullptr;
    const char* grand_killer1 = nullptr;  // killers of ply - 2
    const char* grand_killer2 = nullptr;
    const char* mate_killer = nullptr;
    uint64_t history = 0;  // history counter of the scored move
    int32_t score = 0;
    int winning_capture = 0;
  };
  const char* PROMO = "r3k3/1P4P1/8/8/8/8/8/4K3 w - - 0 1";
  const char* DEFENDED_PAWN = "4k3/8/4p3/3p4/8/2N5/8/4K3 w - - 0 1";
  // The lead-in move puts a black pawn on d5, so that c3d5 captures the piece that has just
  // arrived there. The pawn on b5 gives a second capture of equal gain that is not a recapture.
  const char* JUST_ARRIVED = "7k/8/3p4/1p6/8/2N5/8/7K b - - 0 1";
  const char* ARRIVED_DEFENDED = "7k/8/3pp3/8/8/2N5/8/7K b - - 0 1";
  const char* QUIET = "7k/8/8/1p1p4/8/2N5/8/7K b - - 0 1";
  const char* KINGS = "4k3/8/8/8/8/8/8/R3K3 w - - 0 1";
  // The scores form bands: the hash move at 100000000, the mate killer one below it, and from
  // 10000000 up queen promotions that hold and recaptures that gain. Other captures get 9000000
  // plus their exchange result, so a loss of 576 gives 8999424. That falls just below the four
  // killer scores 9000000 to 8999997 and far above the history counts shown here.
  const Case cases[] = {
      {.name = "hash move by squares only", .fen = PROMO, .move = "e1d2", .hash = "e1d2", .score = 100000000},
      {.name = "hash move is matched with its promotion", .fen = PROMO, .move = "g7g8q", .hash = "g7g8n",
       .score = 10000000},
      {.name = "hash under-promotion", .fen = PROMO, .move = "g7g8n", .hash = "g7g8n", .score = 100000000},
      {.name = "mate killer", .fen = PROMO, .move = "e1f2", .mate_killer = "e1f2", .score = 99999999},
      {.name = "hash move beats mate killer", .fen = PROMO, .move = "e1f2", .hash = "e1f2", .mate_killer = "e1f2",
       .score = 100000000},
      {.name = "queen promotion capturing a rook", .fen = PROMO, .move = "b7a8q", .score = 10000004},
      {.name = "safe queen promotion", .fen = PROMO, .move = "g7g8q", .score = 10000000},
      {.name = "queen promotion that loses the pawn goes by history", .fen = PROMO, .move = "b7b8q",
       .history = 77, .score = 77},
      {.name = "losing queen promotion as killer", .fen = PROMO, .move = "b7b8q", .killer1 = "b7b8q",
       .score = 9000000},
      {.name = "under-promotion with capture is a capture", .fen = PROMO, .move = "b7a8n", .score = 9001292},
      {.name = "under-promotion without capture goes by history", .fen = PROMO, .move = "g7g8r", .history = 5,
       .score = 5},
      {.name = "capture losing 576", .fen = DEFENDED_PAWN, .move = "c3d5", .score = 8999424},
      {.name = "capture named as killer keeps its exchange score", .fen = DEFENDED_PAWN, .move = "c3d5",
       .killer1 = "c3d5", .score = 8999424},
      {.name = "killer1", .fen = DEFENDED_PAWN, .move = "e1d2", .killer1 = "e1d2", .killer2 = "e1f2",
       .score = 9000000},
      {.name = "killer2", .fen = DEFENDED_PAWN, .move = "e1f2", .killer1 = "e1d2", .killer2 = "e1f2",
       .score = 8999999},
      {.name = "quiet move by history", .fen = DEFENDED_PAWN, .move = "c3b5", .history = 1234, .score = 1234},
      {.name = "history taken as its low 32 bits", .fen = DEFENDED_PAWN, .move = "c3b5",
       .history = (1ull << 32) + 9, .score = 9},
      {.name = "recapture with positive exchange", .fen = JUST_ARRIVED, .lead_in = "d6d5", .move = "c3d5",
       .score = 10000256, .winning_capture = 1},
      {.name = "same capture elsewhere", .fen = JUST_ARRIVED, .lead_in = "d6d5", .move = "c3b5",
       .score = 9000256, .winning_capture = 1},
      {.name = "capture not on the last destination", .fen = QUIET, .lead_in = "h8g8", .move = "c3d5",
       .score = 9000256, .winning_capture = 0},
      {.name = "even recapture", .fen = "7k/8/4pn2/8/8/2N5/8/7K b - - 0 1", .lead_in = "f6d5", .move = "c3d5",
       .score = 9000000, .winning_capture = 0},
      {.name = "losing recapture", .fen = ARRIVED_DEFENDED, .lead_in = "d6d5", .move = "c3d5", .score = 8999424,
       .winning_capture = 0},
      {.name = "hash move that recaptures with gain", .fen = JUST_ARRIVED, .lead_in = "d6d5", .move = "c3d5",
       .hash = "c3d5", .score = 100000000, .winning_capture = 1},
      {.name = "hash move that recaptures at a loss", .fen = ARRIVED_DEFENDED, .lead_in = "d6d5",
       .move = "c3d5", .hash = "c3d5", .score = 100000000, .winning_capture = 0},
      {.name = "killer1 of ply - 2", .fen = KINGS, .lead_in = "e1f1 e8d8", .move = "a1a7",
       .grand_killer1 = "a1a7", .grand_killer2 = "a1a6", .score = 8999998},
      {.name = "killer2 of ply - 2", .fen = KINGS, .lead_in = "e1f1 e8d8", .move = "a1a6",
       .grand_killer1 = "a1a7", .grand_killer2 = "a1a6", .score = 8999997},
      {.name = "own killers before those of ply - 2", .fen = KINGS, .lead_in = "e1f1 e8d8", .move = "a1a7",
       .killer2 = "a1a7", .grand_killer1 = "a1a7", .score = 8999999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SET_FEN(c.fen);
    // Each lead-in move raises ply, so a row with two of them is scored at ply 2. Only there do
    // killers from two plies earlier exist, in ply_state[0].
    for (const std::string& w : words(c.lead_in)) PLAY(w.c_str());
    new_node();
    generate_moves();
    PlyState& st = ply_state[ply];
    // Fetches the complete generated word for a move text, because killers are compared as whole
    // words. It depends on the list just generated. The killers of ply - 2 can come from the same
    // list, since the same side is to move there.
    auto full = [](const char* t) -> Move {
      if (!t) return 0;
      Move m = listed_move(t);
      EXPECT_NE(m, 0u) << t;
      return m;
    };
    st.killer1 = full(c.killer1);
    st.killer2 = full(c.killer2);
    st.mate_killer = full(c.mate_killer);
    // At ply 0 or 1 the index ply - 2 would lie before the start of the array.
    if (ply >= 2) {
      ply_state[ply - 2].killer1 = full(c.grand_killer1);
      ply_state[ply - 2].killer2 = full(c.grand_killer2);
    }
    const Move m = full(c.move);
    ASSERT_NE(m, 0u);
    // The counters are kept by side and by origin and destination on a 64-square board, while
    // moves carry the engine's own square numbers, so both squares go through sq64.
    history[pos.side_to_move][sq64(move_from(m))][sq64(move_to(m))] = c.history;
    // A position in the middle of the list, so the check for 0 below proves that scoring rewinds
    // the picker.
    st.next_move_index = 5;
    score_moves(c.hash ? squares_only(c.hash) : 0);
    EXPECT_EQ(listed_entry(c.move)->score, c.score);
    // The flag describes the whole node and not the scored move: it is set when any capture on the
    // last move's destination gains material. That is why the row scoring c3b5 also expects 1,
    // thanks to c3d5 in the same list.
    EXPECT_EQ(st.winning_capture, c.winning_capture);
    EXPECT_EQ(st.next_move_index, 0);
  }
}

TEST_F(MoveOrdering, KillerAndMateKillerMatchTheWholeMoveWord) {
  SET_FEN("4k3/8/4p3/3p4/8/2N5/8/4K3 w - - 0 1");
  new_node();
  generate_moves();
  PlyState& st = ply_state[ply];
  // These words have the right squares but lack the mover's bits, so none of them equals a
  // generated move. The three moves must then fall back to their history counts.
  st.killer1 = squares_only("e1d2");
  st.killer2 = squares_only("e1f2");
  st.mate_killer = squares_only("c3b5");
  st.winning_capture = 0;
  // A count of 3 shows that the score of e1d2 really was read from the history and is not merely a
  // zero left in the entry.
  history[WHITE][sq64(square_of("e1"))][sq64(square_of("d2"))] = 3;
  score_moves(0);
  EXPECT_EQ(listed_entry("e1d2")->score, 3);
  EXPECT_EQ(listed_entry("e1f2")->score, 0);
  EXPECT_EQ(listed_entry("c3b5")->score, 0);
}

TEST_F(MoveOrdering, LosingCaptureComesAfterKillersBeforeQuietMoves) {
  SET_FEN("4k3/8/4p3/3p4/8/2N5/8/4K3 w - - 0 1");
  new_node();
  generate_moves();
  PlyState& st = ply_state[ply];
  st.killer1 = listed_move("c3e4");
  st.killer2 = listed_move("c3a4");
  st.mate_killer = 0;
  // Lifts one quiet king move above the other quiet moves, so that the fourth place is settled
  // too. The places after it are left open, and only the presence of a fifth move is checked.
  history[WHITE][sq64(square_of("e1"))][sq64(square_of("d1"))] = 40;
  score_moves(0);
  std::vector<std::string> order;
  for (Move m; (m = pick_next_move());) order.push_back(text_of(m));
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ(order[0], "c3e4");
  EXPECT_EQ(order[1], "c3a4");
  EXPECT_EQ(order[2], "c3d5");
  EXPECT_EQ(order[3], "e1d1");
}

class MovePicker : public EngineTest {
 protected:
  // A hand-made list at ply 0: entry i holds move 1000 + i.
  void fill(const std::vector<int>& scores) {
    ply = 0;
    ScoredMove* list = ply_state[0].move_list;
    // Moves are numbered from 1000 because 0 as a move means the end of the list. picks()
    // subtracts the 1000 again, so the tests compare plain positions in the original list.
    for (size_t i = 0; i < scores.size(); i++) list[i] = ScoredMove{(Move)(1000 + i), scores[i]};
    // The start of the next ply's list serves as the end of this one, as it does after real
    // generation.
    ply_state[1].move_list = list + scores.size();
    ply_state[0].next_move_index = 0;
  }
  std::vector<int> picks() {
    std::vector<int> out;
    for (Move m; (m = pick_next_move());) out.push_back((int)m - 1000);
    return out;
  }
};

TEST_F(MovePicker, SelectsBestForSixteenPicksThenTakesStoredOrder) {
  std::vector<int> scores(40);
  for (int i = 0; i < 40; i++) scores[i] = i;
  scores[20] = -20000000;  // never chosen by a scan, still handed out without one
  fill(scores);
  // Picks 1..16 take 39, 38, .., 24 and swap them with entries 0..15, which
  // leaves entries 16..23 in place and entries 24..39 holding 15, 14, .., 0.
  std::vector<int> expected;
  for (int i = 39; i >= 24; i--) expected.push_back(i);
  // Entry 20 with its very low score is among these. From the seventeenth pick on scores are no
  // longer compared, so it comes out in its place between 19 and 21.
  for (int i = 16; i <= 23; i++) expected.push_back(i);
  for (int i = 15; i >= 0; i--) expected.push_back(i);
  EXPECT_EQ(picks(), expected);
  EXPECT_EQ(ply_state[0].next_move_index, 40);
  EXPECT_EQ(pick_next_move(), 0u) << "an exhausted list stays exhausted";
}

TEST_F(MovePicker, TiesGoToTheFirstAndTheSentinelEndsSelection) {
  // The first scan takes the earlier 9 and swaps it to the front, leaving the order 1, 0, 2, 3.
  // The second scan takes the other 9, which gives 1, 2, 0, 3.
  fill({5, 9, 9, 1});
  EXPECT_EQ(picks(), (std::vector<int>{1, 2, 0, 3}));

  // The scan starts from -10000000 and accepts only something higher, so a score equal to it is
  // passed over as well. After 7 and 3 nothing qualifies, and the list ends with two moves left
  // inside.
  fill({3, -10000000, 7, -10000001});
  EXPECT_EQ(picks(), (std::vector<int>{2, 0})) << "no entry above -10000000 is left";

  fill({});
  EXPECT_EQ(pick_next_move(), 0u);
}

// Lists of every length up to 70 with many equal scores and some at or below
// the sentinel, against a plain picker: the first of the highest wins, wherever
// in the list the ties and the best fall.
TEST_F(MovePicker, LongListsWithTiesPickAsAPlainScan) {
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed gives the same lists on every run. The
  // unsigned arithmetic wraps by definition. The upper half is used because the low bits of such
  // generators repeat quickly, and the shifted value fits an int without turning negative.
  auto next_random = [&seed] { return seed = seed * 1103515245u + 12345u, (int)(seed >> 16); };
  for (int length = 0; length <= 70; length++) {
    for (int round = 0; round < 20; round++) {
      std::vector<int> scores(length);
      for (int& v : scores) {
        const int r = next_random() % 10;
        // One draw in ten gives the sentinel itself, one a value just below it and one a very high
        // score. The remaining seven draws fall on 0 to 3, so ties occur in nearly every longer
        // list.
        v = r == 0 ? -10000000 : r == 1 ? -10000001 : r == 2 ? 100000000 : next_random() % 4;
      }
      fill(scores);
      std::vector<int> expected, list = scores, ids(length);
      for (int i = 0; i < length; i++) ids[i] = i;
      for (int i = 0; i < length; i++) {
        // The reference picker scans for the first sixteen picks and then follows the stored
        // order. Finding nothing above the sentinel ends the list if it happens during the scans;
        // later on even entries below the sentinel are handed out.
        if (i < 16) {
          int best = -1, best_score = -10000000;
          for (int j = i; j < length; j++)
            if (list[j] > best_score) best = j, best_score = list[j];
          if (best < 0) break;
          // The chosen entry changes places with entry i instead of pushing the others along. This
          // has to match the engine, because the swaps decide in what order the unscanned rest
          // comes out.
          std::swap(list[i], list[best]);
          std::swap(ids[i], ids[best]);
        }
        expected.push_back(ids[i]);
      }
      ASSERT_EQ(picks(), expected) << "length " << length << ", round " << round;
    }
  }
}

TEST_F(MovePicker, MoveZeroEndsTheList) {
  fill({1, 8, 4});
  ply_state[0].move_list[2].move = 0;
  EXPECT_EQ(picks(), (std::vector<int>{1})) << "the zero move scored 4 is picked second and ends the list";
}

// The position offers White quiet moves, a pawn capture, a plain promotion and a capturing
// promotion. Killers are cleared because they are not tied to a position and could come from an
// earlier search.
class RecordCutoff : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    set_position_from_fen("r3k3/1P6/8/3p4/4P3/8/8/R3K1N1 w - - 0 1");
    PlyState& st = ply_state[0];
    st.killer1 = st.killer2 = st.mate_killer = 0;
  }
  // Regenerates the list at the current ply before looking the text up, so it also works for Black
  // after a PLAY. It returns a value, so it can only use EXPECT and hands back 0 when the move is
  // absent.
  static Move move(const char* text) {
    generate_moves();
    Move m = listed_move(text);
    EXPECT_NE(m, 0u) << text;
    return m;
  }
  static uint64_t history_of(Side s, Move m) { return history[s][sq64(move_from(m))][sq64(move_to(m))]; }
};

TEST_F(RecordCutoff, HistoryGrowsByDepthOverThirtyTwo) {
  const struct {
    // The amount added is the depth divided by 32 with the remainder dropped: 150 gives 4 and 31
    // gives nothing.
    int depth;
    uint64_t added;
  } cases[] = {{60, 1}, {120, 3}, {150, 4}, {180, 5}, {240, 7}, {31, 0}, {32, 1}};
  const Move m = move("g1f3");
  for (const auto& c : cases) {
    // All rows use the same move and its counter keeps growing, so the difference is checked
    // instead of the total.
    const uint64_t before = history_of(WHITE, m);
    record_cutoff(m, WHITE, c.depth, 0);
    EXPECT_EQ(history_of(WHITE, m) - before, c.added) << "depth " << c.depth;
  }
}

TEST_F(RecordCutoff, QuietMoveShiftsKillersAndCountsForPieceOnFromSquare) {
  const Move knight = move("g1f3"), rook = move("a1a4");
  const int f3 = sq64(square_of("f3"));
  // The move is recorded while the knight still stands on g1. The statistics row comes from the
  // piece on the origin square, so the call belongs to the position before the move or after it
  // has been taken back.
  record_cutoff(knight, WHITE, 60, 0);
  EXPECT_EQ(ply_state[0].killer1, knight);
  EXPECT_EQ(ply_state[0].killer2, 0u);
  // Rows are numbered side * 8 + piece - 1 and columns are the destination on the 64-square board.
  EXPECT_EQ(cutoff_stats[WHITE * 8 + KNIGHT - 1][f3].cutoffs, 1u);
  EXPECT_EQ(cutoff_stats[WHITE * 8 + KNIGHT - 1][f3].tried, 0u) << "tried is the search's count";

  record_cutoff(rook, WHITE, 60, 0);
  EXPECT_EQ(ply_state[0].killer1, rook);
  EXPECT_EQ(ply_state[0].killer2, knight);
  EXPECT_EQ(cutoff_stats[WHITE * 8 + ROOK - 1][sq64(square_of("a4"))].cutoffs, 1u);

  // Recording does not compare with the killer already there. The old killer1 moves down in any
  // case, so a repeated move pushes the knight out of the second place.
  record_cutoff(rook, WHITE, 60, 0);
  EXPECT_EQ(ply_state[0].killer1, rook) << "two cut-offs by one move fill both killers";
  EXPECT_EQ(ply_state[0].killer2, rook);
  EXPECT_EQ(ply_state[0].mate_killer, 0u);
}

// Checks that the side passed in selects the history and statistics rows, and that killers go to
// the ply where the cut-off happened.
TEST_F(RecordCutoff, BlackMoveAtPlyOneUsesBlackRows) {
  SET_FEN("4k1n1/8/8/8/8/8/8/4K3 w - - 0 1");
  PLAY("e1d1");
  PlyState& st = ply_state[1];
  st.killer1 = st.killer2 = st.mate_killer = 0;
  const Move m = move("g8f6");
  record_cutoff(m, BLACK, 120, 0);
  EXPECT_EQ(history_of(BLACK, m), 3u);
  EXPECT_EQ(history_of(WHITE, m), 0u);
  EXPECT_EQ(cutoff_stats[BLACK * 8 + KNIGHT - 1][sq64(square_of("f6"))].cutoffs, 1u);
  EXPECT_EQ(cutoff_stats[WHITE * 8 + KNIGHT - 1][sq64(square_of("f6"))].cutoffs, 0u);
  EXPECT_EQ(st.killer1, m);
  EXPECT_EQ(ply_state[0].killer1, 0u) << "the killers of the cut-off ply only";

  record_cutoff(m, BLACK, 60, 29999);  // 29999 is no mate at ply 1
  EXPECT_EQ(st.mate_killer, 0u);
  // A move made at ply p that mates at once scores 30000 - (p + 1), which is 29999 at ply 0 and
  // 29998 at ply 1. The 29999 tried before is therefore not this ply's mating score.
  record_cutoff(m, BLACK, 60, 29998);
  EXPECT_EQ(st.mate_killer, m);
}

TEST_F(RecordCutoff, CapturesAndPromotionsOnlyBecomeMateKillers) {
  struct Case {
    const char* move;
    int score;
    bool mate_killer;
  };
  const Case cases[] = {
      {"e4d5", 29999, true},    // capture that mates
      {"e4d5", 500, false},     // plain capture
      {"b7b8q", 29999, true},   // promotion that mates
      {"b7a8n", 100, false},    // capturing under-promotion
      {"b7b8r", 29998, false},  // 29998 is no mate at ply 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    // Each row needs killers and counters untouched by the row before, so the fixture's own
    // preparation is run again.
    SetUp();
    const Move m = move(c.move);
    record_cutoff(m, WHITE, 240, c.score);
    EXPECT_EQ(history_of(WHITE, m), 0u);
    EXPECT_EQ(ply_state[0].killer1, 0u);
    EXPECT_EQ(ply_state[0].killer2, 0u);
    // Every move in the table is made by a pawn, so the pawn row is the one that would show a
    // wrongly counted cut-off.
    EXPECT_EQ(cutoff_stats[WHITE * 8 + PAWN - 1][sq64(move_to(m))].cutoffs, 0u);
    EXPECT_EQ(ply_state[0].mate_killer, c.mate_killer ? m : 0u);
  }
  SetUp();
  const Move quiet = move("g1f3");
  record_cutoff(quiet, WHITE, 60, 29999);
  EXPECT_EQ(ply_state[0].mate_killer, quiet) << "a quiet mating move is killer and mate killer";
  EXPECT_EQ(ply_state[0].killer1, quiet);
}

// ---------------------------------------------------------------------------
// Extensions
// ---------------------------------------------------------------------------

class Extensions : public EngineTest {};

TEST_F(Extensions, Table) {
  // king_attack_change, mate_threat and winning_capture are supplied by hand, since no search runs
  // here. The evasion count is only a check that the position has the intended number of replies
  // to the check.
  struct Case {
    const char* name;
    const char* fen;  // the opponent moves first, so the tested move is made from ply 1
    const char* lead_in;
    const char* move;
    int king_attack_change;
    int mate_threat;
    int winning_capture;
    int evasions;  // expected evasion count of the mover (0: not in check)
    int amount;
    bool check;       // the move gives check
    bool no_pruning;  // the child is kept from futility pruning
  };
  const char* SINGLE_CHECKING_EVASION = "3rk3/8/8/Q7/8/8/6PP/7K b - - 0 1";
  const char* SINGLE_EVASION = "3rk3/8/8/8/8/7N/6PP/7K b - - 0 1";
  const char* TWO_EVASIONS = "k2r4/8/8/8/8/2B4N/6PP/7K b - - 0 1";
  const char* THREE_EVASIONS = "k2r4/5R2/8/8/8/2B4N/6PP/7K b - - 0 1";
  const char* ROOK_AND_KINGS = "k7/8/8/8/8/8/8/R3K3 b - - 0 1";
  // Bonuses add up and are then capped at 60, apart from captures of the last piece, which reach
  // 90 for a rook and 150 for a queen. Two evasions with a mate threat would make 20 + 45 = 65 and
  // give 60. The king attack bonus of 30 needs a change below -256, so -256 itself earns nothing,
  // and it is withheld when the mover is in check or a winning capture exists.
  const Case cases[] = {
      {"check", "4k3/8/8/8/8/8/8/R3K3 b - - 0 1", "e8d8", "a1a8", 0, 0, 0, 0, 60, true, false},
      {"only evasion that checks", SINGLE_CHECKING_EVASION, "d8d1", "a5e1", 0, 0, 0, 1, 60, true, false},
      {"only evasion", SINGLE_EVASION, "d8d1", "h3g1", 0, 0, 0, 1, 45, false, false},
      {"one of two evasions", TWO_EVASIONS, "d8d1", "c3e1", 0, 0, 0, 2, 20, false, false},
      {"one of three evasions", THREE_EVASIONS, "d8d1", "c3e1", 0, 0, 0, 3, 0, false, false},
      {"pawn to the sixth", "k7/8/8/3P4/8/8/8/4K3 b - - 0 1", "a8b8", "d5d6", 0, 0, 0, 0, 30, false, false},
      {"pawn to the seventh", "k7/8/3P4/8/8/8/8/4K3 b - - 0 1", "a8b8", "d6d7", 0, 0, 0, 0, 45, false, false},
      {"pawn to the seventh with check", "1k6/8/3P4/8/8/8/8/4K3 b - - 0 1", "b8c8", "d6d7", 0, 0, 0, 0, 60,
       true, false},
      {"black pawn to its seventh", "4k3/8/8/8/8/3p4/8/K7 w - - 0 1", "a1a2", "d3d2", 0, 0, 0, 0, 45,
       false, false},
      {"promotion gets no pawn bonus", "k7/3P4/8/8/8/8/8/4K3 b - - 0 1", "a8a7", "d7d8q", 0, 0, 0, 0, 0,
       false, false},
      {"pawn takes last queen with check", "4k3/3q3p/4P3/8/8/8/P7/4K3 b - - 0 1", "h7h6", "e6d7", 0, 0, 0, 0,
       150, true, false},
      {"king takes last queen after its check", "4k3/7p/8/8/8/3q4/P7/4K3 b - - 0 1", "d3d2", "e1d2", 0, 0,
       0, 2,
       150, false, false},
      {"king takes last rook", "4k3/7p/8/8/8/8/P2r4/4K3 b - - 0 1", "h7h6", "e1d2", 0, 0, 0, 0, 90, false,
       false},
      {"king takes last knight", "4k3/7p/8/8/8/8/P2n4/4K3 b - - 0 1", "h7h6", "e1d2", 0, 0, 0, 0, 60,
       false, false},
      {"pawn takes last bishop", "4k3/7p/8/8/3b4/4P3/8/4K3 b - - 0 1", "h7h6", "e3d4", 0, 0, 0, 0, 60,
       false, false},
      {"rook capture leaving a knight", "4k3/7p/8/8/8/8/P2r4/4K1N1 b - - 0 1", "h7h6", "e1d2", 0, 0, 0, 0,
       0, false, false},
      {"mate threat", ROOK_AND_KINGS, "a8b8", "e1e2", 0, 1, 0, 0, 45, false, true},
      {"mate threat and check are capped", ROOK_AND_KINGS, "a8b8", "a1b1", 0, 1, 0, 0, 60, true, true},
      {"two evasions and mate threat are capped", TWO_EVASIONS, "d8d1", "c3e1", 0, 1, 0, 2, 60, false, true},
      {"king attack grew", ROOK_AND_KINGS, "a8b8", "e1e2", -257, 0, 0, 0, 30, false, false},
      {"king attack grew by exactly 256", ROOK_AND_KINGS, "a8b8", "e1e2", -256, 0, 0, 0, 0, false, false},
      {"king attack grew, winning capture available", ROOK_AND_KINGS, "a8b8", "e1e2", -257, 0, 1, 0, 0,
       false, false},
      {"king attack grew, mover in check", THREE_EVASIONS, "d8d1", "c3e1", -257, 0, 0, 3, 0, false, false},
      {"king attack and pawn to seventh are capped", "k7/8/3P4/8/8/8/8/4K3 b - - 0 1", "a8b8", "d6d7",
       -300, 0,
       0, 0, 60, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SET_FEN(c.fen);
    PLAY(c.lead_in);
    new_node();
    // The lead-in was made at ply 0, so the tested move starts from ply 1, and its node is the one
    // that receives the extension.
    PlyState& parent = ply_state[1];
    ASSERT_EQ(parent.checkers_count != 0, c.evasions != 0) << "precondition: mover in check";
    // A side in check uses the evasion generator, which also provides the count that the
    // single-reply bonuses depend on.
    if (parent.checkers_count) {
      generate_evasions();
      ASSERT_EQ(parent.evasion_count, c.evasions) << "precondition: evasion count";
    } else {
      generate_moves();
    }
    parent.winning_capture = c.winning_capture;
    // Impossible values are put in first, so rows that expect 0 show that move_extension wrote the
    // fields and did not just leave them.
    parent.extension = 999;
    parent.extension_flags = 999;
    const Move m = listed_move(c.move);
    ASSERT_NE(m, 0u) << c.move;
    // move_extension is called with the move already on the board: it looks at the resulting
    // position for check, but writes its result to the parent ply.
    make_move(m);
    const int amount = move_extension(m, c.king_attack_change, c.mate_threat);
    EXPECT_EQ(amount, c.amount);
    EXPECT_EQ(parent.extension, c.amount);
    EXPECT_EQ(parent.extension_flags, c.no_pruning ? EXTENSION_FLAG_NO_PRUNING : 0);
    // No new_node has run for the child, so the count read here is the one that the extension step
    // found.
    EXPECT_EQ(ply_state[2].checkers_count != 0, c.check) << "check status of the child";
    unmake_move(m);
  }
}

// The extension step finds the child's checkers; the node entry that follows
// reuses them, but only for the very position they were found in.
TEST_F(Extensions, NodeEntryReusesCheckersOnlyOfTheSamePosition) {
  struct Case {
    const char* name;
    const char* extended;  // made and extended first
    const char* entered;   // then the node entered: nullptr the same, "null" a null move
    int checkers;
  };
  const Case cases[] = {
      {"same position, check", "a1a8", nullptr, 1},
      {"same position, no check", "a1b1", nullptr, 0},
      {"other move after a checking one", "a1a8", "a1b1", 0},
      {"checking move after a quiet one", "a1b1", "a1a8", 1},
      {"null move after a checking one", "a1a8", "null", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SET_FEN("4k3/8/8/8/8/8/8/R3K3 b - - 0 1");
    PLAY("e8d8");
    new_node();
    generate_moves();
    const Move first = listed_move(c.extended);
    ASSERT_NE(first, 0u);
    make_move(first);
    // Leaves the checkers of this child in ply_state[2]. A different move made from the same
    // parent uses the same slot, which is where results of the wrong position could be picked up.
    move_extension(first, 0, 0);
    Move second = first;
    bool null_move = false;
    if (c.entered) {
      unmake_move(first);
      null_move = strcmp(c.entered, "null") == 0;
      if (null_move) {
        make_null_move();
      } else {
        second = listed_move(c.entered);
        ASSERT_NE(second, 0u);
        make_move(second);
      }
    }
    new_node();
    EXPECT_EQ(ply_state[2].checkers_count, c.checkers);
    if (c.checkers) {
      // In both checking rows the rook that moved gives the check itself, so the single checker
      // stands on the destination of the move.
      EXPECT_EQ(ply_state[2].checkers[0], move_to(second));
    }
    // A null move has its own way back and needs no move word, so the two kinds cannot share one
    // call.
    if (null_move)
      unmake_null_move();
    else
      unmake_move(second);
  }
}

// ---------------------------------------------------------------------------
// Score text and time plan
// ---------------------------------------------------------------------------

TEST(ScoreText, CentipawnAndMateConversion) {
  // Ordinary scores are in units of 1/256 pawn and are cut towards zero: 255 * 100 / 256 gives 99.
  // From 29700 up the distance to 30000 counts plies and is turned into moves. For the winner it
  // rounds up, so 29997 is 3 plies and mate 2; for the loser it rounds down, so -29997 is mate -1.
  const struct {
    int score;
    const char* text;
  } cases[] = {
      {0, "cp 0"},           {1, "cp 0"},           {-1, "cp 0"},          {100, "cp 39"},
      {-100, "cp -39"},      {255, "cp 99"},        {256, "cp 100"},       {-256, "cp -100"},
      {29699, "cp 11601"},   {-29699, "cp -11601"}, {29700, "mate 150"},   {-29700, "mate -150"},
      {29999, "mate 1"},     {29998, "mate 1"},     {29997, "mate 2"},     {29996, "mate 2"},
      {29995, "mate 3"},     {-29998, "mate -1"},   {-29997, "mate -1"},   {-29996, "mate -2"},
      {-29999, "mate 0"},
  };
  for (const auto& c : cases) {
    char buffer[32];
    score_to_text(c.score, buffer);
    EXPECT_STREQ(buffer, c.text) << c.score;
  }
}

class TimePlan : public EngineTest {
 protected:
  // The tests change the ponder and move overhead options, which are global and would otherwise
  // shift the plans of later searches.
  void TearDown() override { set_option_defaults(); }
  struct Clock {
    int wtime = 0, btime = 0, winc = 0, binc = 0, movestogo = 0, movetime = 0, depth = 0, nodes = 0,
        mate = 0;
  };
  // Plans a "go" with these parameters; target_time and max_time hold the plan.
  static void plan(const Clock& clock) {
    SearchLimits limits{};
    limits.wtime = clock.wtime;
    limits.btime = clock.btime;
    limits.winc = clock.winc;
    limits.binc = clock.binc;
    limits.movestogo = clock.movestogo;
    limits.movetime = clock.movetime;
    limits.depth = clock.depth;
    limits.nodes = clock.nodes;
    limits.mate = clock.mate;
    // Both results start from a value that no row expects, so a plan of 0 has to be written and
    // cannot be a leftover.
    target_time = max_time = -12345;
    plan_time(&limits);
  }
};

TEST_F(TimePlan, ClockFieldsGivenAsZeroAreAClock) {
  // A clock field on the line makes a clock plan, even at 0 (a clock that has
  // run out); only a line without any plans for a move time, depth or nodes.
  const int MOST = INT32_MAX;
  const struct {
    const char* go;
    int target, max;
  } cases[] = {
      {"go wtime 0 btime 0 depth 9", 0, 0},
      {"go wtime 0 btime 0 nodes 5000", 0, 0},
      {"go wtime 0 btime 0 movetime 2000", 0, 0},
      {"go winc 0 binc 0 depth 9", 0, 0},
      {"go btime 0 depth 9", 0, 0},  // White to move: its own time is 0 as well
      {"go movestogo 0 depth 9", 0, 0},
      {"go wtime 0 btime 0 mate 3", 0, 0},
      {"go wtime 60000 btime 0 depth 9", 1500, 7500},
      {"go depth 9", MOST, MOST},
      {"go movetime 2000 nodes 5000", MOST, 1970},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.go);
    SET_FEN(START_FEN);
    SearchLimits limits;
    // The limits come from the command text here, not from plan(), because a clock given as 0 and
    // a clock not given at all are the same number and differ only in whether the word was on the
    // line.
    parse_go(c.go, &limits);
    target_time = max_time = -12345;
    plan_time(&limits);
    EXPECT_EQ(target_time, c.target);
    EXPECT_EQ(max_time, c.max);
  }
}

TEST_F(TimePlan, Table) {
  const char* WHITE_TO_MOVE = START_FEN;
  const char* BLACK_TO_MOVE = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
  const int MOST = INT32_MAX, LEAST = INT32_MIN;
  const struct {
    const char* name;
    const char* fen;
    Clock clock;
    int ponder;
    int target, max;
  } cases[] = {
      {"sudden death", WHITE_TO_MOVE, {.wtime = 60000, .btime = 1}, 0, 1500, 7500},
      {"sudden death, ponder on", WHITE_TO_MOVE, {.wtime = 60000}, 1, 1875, 7500},
      {"increment", WHITE_TO_MOVE, {.wtime = 60000, .winc = 2000}, 0, 4000, 15000},
      {"increment above a quarter of the time", WHITE_TO_MOVE, {.wtime = 1000, .winc = 2000}, 0, 2033, 1900},
      {"one move to go", WHITE_TO_MOVE, {.wtime = 60000, .movestogo = 1}, 0, 30000, 30000},
      {"one move to go, little time", WHITE_TO_MOVE, {.wtime = 800, .movestogo = 1}, 0, 400, 300},
      {"ponder bonus capped by max", WHITE_TO_MOVE, {.wtime = 800, .movestogo = 1}, 1, 300, 300},
      {"forty moves to go", WHITE_TO_MOVE, {.wtime = 60000, .movestogo = 40}, 0, 3000, 6000},
      {"ten moves to go", WHITE_TO_MOVE, {.wtime = 60000, .movestogo = 10}, 0, 6000, 20000},
      {"no clock", WHITE_TO_MOVE, {.btime = 60000, .binc = 500}, 0, 0, 0},
      {"black uses its own clock", BLACK_TO_MOVE, {.wtime = 60000, .btime = 20000, .winc = 900}, 0, 500, 2500},
      {"black uses its own increment", BLACK_TO_MOVE,
       {.wtime = 5000, .btime = 30000, .winc = 9000, .binc = 1000}, 0, 2000, 7500},
      // Values no clock has: negative times count as 0, a move count below 1 as none.
      {"least time, negative moves to go", WHITE_TO_MOVE, {.wtime = LEAST, .movestogo = -1}, 0, 0, 0},
      {"least increment", WHITE_TO_MOVE, {.wtime = 1000, .winc = LEAST}, 0, 25, 125},
      {"one move to go, least time", WHITE_TO_MOVE, {.wtime = LEAST, .movestogo = 1}, 0, 0, -500},
      {"negative moves to go", WHITE_TO_MOVE, {.wtime = 60000, .movestogo = -40}, 0, 1500, 7500},
      // Clocks whose plans overflow 32-bit products; results stay within the field.
      {"16.7 hours for one move", WHITE_TO_MOVE, {.wtime = 60000000, .movestogo = 1}, 0, 30000000, 30000000},
      {"largest increment", WHITE_TO_MOVE, {.wtime = 1000, .winc = MOST}, 0, MOST, MOST - 100},
      {"largest clock, ten to go", WHITE_TO_MOVE, {.wtime = MOST, .movestogo = 10}, 0, 214748364, 715827882},
      {"largest clock, ponder on", WHITE_TO_MOVE, {.wtime = MOST}, 1, 67108863, 268435455},
      // Without a clock: a move time is a hard limit only; depth and nodes have none.
      {"move time", WHITE_TO_MOVE, {.movetime = 2000}, 0, MOST, 1970},
      {"move time, ponder on", WHITE_TO_MOVE, {.movetime = 2000}, 1, MOST, 1970},
      {"short move time", WHITE_TO_MOVE, {.movetime = 40}, 0, MOST, 20},
      {"depth", WHITE_TO_MOVE, {.depth = 9}, 0, MOST, MOST},
      {"nodes", BLACK_TO_MOVE, {.nodes = 5000}, 0, MOST, MOST},
      {"negative move time is none", WHITE_TO_MOVE, {.movetime = -5}, 0, 0, 0},
      // With a clock the clock plans; a depth or a node budget only adds a limit.
      {"move time beside a clock", WHITE_TO_MOVE, {.wtime = 60000, .movetime = 2000}, 0, 1500, 7500},
      {"depth beside a clock", WHITE_TO_MOVE, {.wtime = 60000, .depth = 5}, 0, 1500, 7500},
      {"nodes beside an increment alone", BLACK_TO_MOVE, {.binc = 1000, .nodes = 5000}, 0, 1000, 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SET_FEN(c.fen);
    // Set directly and before planning, because plan_time reads the option while it computes the
    // target.
    engine_options.ponder = c.ponder;
    plan(c.clock);
    EXPECT_EQ(target_time, c.target);
    EXPECT_EQ(max_time, c.max);
  }
}

TEST_F(TimePlan, MoveOverheadComesOffTheClockFirst) {
  const char* WHITE_TO_MOVE = START_FEN;
  const char* BLACK_TO_MOVE = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
  const int MOST = INT32_MAX;
  const struct {
    const char* name;
    const char* fen;
    int overhead;
    Clock clock;
    int target, max;
  } cases[] = {
      {"none", WHITE_TO_MOVE, 0, {.wtime = 60000}, 1500, 7500},
      {"a second", WHITE_TO_MOVE, 1000, {.wtime = 60000}, 1475, 7375},
      {"black's clock", BLACK_TO_MOVE, 4000, {.wtime = 1000, .btime = 20000}, 400, 2000},
      {"white's clock, not black's", WHITE_TO_MOVE, 4000, {.wtime = 20000, .btime = 1000}, 400, 2000},
      // The increment is not touched.
      {"with an increment", WHITE_TO_MOVE, 900, {.wtime = 1000, .winc = 2000}, 2003, 1900},
      {"one move to go", WHITE_TO_MOVE, 5000, {.wtime = 60000, .movestogo = 1}, 27500, 27500},
      {"ten to go", WHITE_TO_MOVE, 100, {.wtime = 10100, .movestogo = 10}, 1000, 3333},
      // Never below 10 ms; a clock already below stays as it is.
      {"more than the clock", WHITE_TO_MOVE, 5000, {.wtime = 1000}, 0, 1},
      {"down to the floor", WHITE_TO_MOVE, 4000, {.wtime = 4010}, 0, 1},
      {"a clock below the floor", WHITE_TO_MOVE, 5000, {.wtime = 8, .movestogo = 1}, 4, -492},
      // Without a clock nothing is taken: a move time keeps its own margin.
      {"move time", WHITE_TO_MOVE, 5000, {.movetime = 2000}, MOST, 1970},
      {"a mate hunt alone has no limit", WHITE_TO_MOVE, 5000, {.mate = 3}, MOST, MOST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SET_FEN(c.fen);
    engine_options.move_overhead = c.overhead;
    plan(c.clock);
    EXPECT_EQ(target_time, c.target);
    EXPECT_EQ(max_time, c.max);
  }
}

// ---------------------------------------------------------------------------
// Quiescence and main search, called directly
// ---------------------------------------------------------------------------

class DirectSearch : public EngineTest {
 protected:
  // An empty table keeps results of other tests from answering these direct calls. max_ply starts
  // at 0 so that a test can see how deep its own calls went.
  void SetUp() override {
    EngineTest::SetUp();
    set_hash_size(32);
    max_ply = 0;
  }
};

// The quiescence generator must list exactly the captures and queen
// promotions of the main generator, in the same order, at every node of a
// small tree (the order decides among equally scored moves).
class QuiescenceMoves : public EngineTest {
 protected:
  // Copies the moves out, because the next generation at this ply writes over the list.
  static std::vector<Move> listed() {
    std::vector<Move> out;
    for (ScoredMove* s = ply_state[ply].move_list; s < ply_state[ply + 1].move_list; s++)
      out.push_back(s->move);
    return out;
  }
  // A capture that promotes to a rook, bishop or knight does not count as tactical: once a
  // promotion piece is present, only the queen qualifies.
  static bool tactical(Move m) {
    const PieceType promotion = move_promotion(m);
    return promotion == QUEEN || (promotion == 0 && move_captured(m));
  }
  // The first node where the lists differ, as the line leading to it, or "".
  static std::string first_difference(int depth) {
    // Compares the two generators at this node and then follows every legal move one level deeper.
    // The full list is kept as a copy, since both generate_captures and the deeper calls overwrite
    // the shared list memory.
    generate_moves();
    const std::vector<Move> all = listed();
    std::vector<Move> expected;
    for (Move m : all)
      if (tactical(m)) expected.push_back(m);
    generate_captures();
    if (listed() != expected) return "here";
    if (depth == 0) return "";
    for (Move m : all) {
      make_move(m);
      // The generators also give moves that leave the king attacked. After make_move the sides
      // have changed, so the mover is other_side and its king must not be attacked by the side now
      // to move.
      const bool legal = !square_attacked(king_square(pos.other_side), pos.side_to_move);
      std::string below = legal ? first_difference(depth - 1) : "";
      // The move is taken back before the result is examined, so the board is also restored on the
      // early return.
      unmake_move(m);
      // Each level puts its own move in front, so the innermost "here" grows into the full line
      // leading to the differing node.
      if (!below.empty()) return text_of(m) + " " + below;
    }
    return "";
  }
};

TEST_F(QuiescenceMoves, CapturesInTheMainGeneratorsOrder) {
  const struct {
    const char* name;
    const char* fen;
    int depth;
  } cases[] = {
      {"Kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 2},
      {"promotions with and without capture", "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", 2},
      {"position 4", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 2},
      {"en passant on both wings", "4k3/8/8/pPp5/8/8/5pPp/4K3 w - c6 0 1", 2},
      {"open middle game", "r2q1rk1/1b1nbppp/p2ppn2/1p6/3NP3/1BN1B3/PPP1QPPP/2KR3R w - - 4 11", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.fen);
    SET_FEN(c.fen);
    EXPECT_EQ(first_difference(c.depth), "");
    // Every move made on the way must have been unmade, including when a difference cut the walk
    // short.
    EXPECT_EQ(ply, 0);
  }
}

TEST_F(DirectSearch, QsearchStandsPatAtOrAboveBetaWithoutGenerating) {
  // After the lead-in, white can win the queen on d5; standing pat ignores it.
  for (int check_ply : {0, 1}) {
    SCOPED_TRACE(check_ply ? "full mode" : "light mode");
    SET_FEN("4k3/8/8/3q4/4P3/8/8/4K3 b - - 0 1");
    PLAY("e8f8");
    const int static_eval = evaluate();
    // Generating at ply 1 would set the start of the list at ply 2, as that is the end of its own.
    // A planted pointer that survives the call shows that no generator ran.
    ScoredMove* const sentinel = ply_state[1].move_list + 77;
    // Tries beta equal to the static value and 300 below it, since standing pat must apply on
    // equality too and must return the value itself, not beta.
    for (int beta : {static_eval, static_eval - 300}) {
      ply_state[2].move_list = sentinel;
      // Cleared so that the value comes from a fresh evaluation and not from one remembered for
      // this ply.
      ply_state[1].eval_valid = 0;
      qsearch_nodes = 0;
      const uint64_t nodes = node_count;
      EXPECT_EQ(qsearch(beta - 1, beta, 0, 0, check_ply), static_eval) << "beta " << beta;
      EXPECT_EQ(ply_state[2].move_list, sentinel) << "no move list was generated";
      EXPECT_EQ(node_count, nodes + 1);
    }
    Move move;
    int alpha = -30001, beta = 30001, threat, null_ok = 1;
    EXPECT_EQ(tt_probe(&alpha, &beta, 0, &move, &threat, &null_ok), 0) << "standing pat stores nothing";

    // With the window above the static value the capture is found.
    ply_state[1].eval_valid = 0;
    qsearch_nodes = 0;
    // The window now lies 1000 above the static value, so standing pat cannot reach it and only
    // winning the queen can.
    EXPECT_GT(qsearch(static_eval + 1000, static_eval + 3000, 0, 0, check_ply), static_eval + 1000);
  }
}

TEST_F(DirectSearch, PlySixtyReturnsStaticEvaluationEvenInADrawnPosition) {
  SET_FEN("4k1n1/pp6/8/8/8/8/PP6/1N1QK3 w - - 0 1");
  const char* cycle[] = {"b1c3", "g8f6", "c3b1", "f6g8"};
  // Four knight moves bring back the starting position, so 60 plies are fifteen full rounds with
  // White to move again. This reaches the ply limit and a repetition at the same time.
  for (int i = 0; i < 60; i++) PLAY(cycle[i % 4]);
  ASSERT_EQ(ply, 60);
  ASSERT_TRUE(is_draw()) << "precondition: the position repeats";
  const int static_eval = evaluate();
  ASSERT_NE(static_eval, 0) << "precondition: white is a queen up";

  const uint64_t nodes = node_count;
  EXPECT_EQ(search(-30001, 30001, 600, 0, 1), static_eval);
  EXPECT_EQ(qsearch(-30001, 30001, 0, 0, 0), static_eval);
  EXPECT_EQ(node_count, nodes) << "the ply limit answers before a node is counted";
  EXPECT_EQ(max_ply, 60);

  // Takes back the last two moves, newest first, to get below the limit. The cycle has run so
  // often that the position at ply 58 is a repetition as well.
  unmake_move(ply_state[59].current_move);
  unmake_move(ply_state[58].current_move);
  ASSERT_EQ(ply, 58);
  EXPECT_EQ(qsearch(-30001, 30001, 0, 0, 0), 0) << "below the limit the draw is seen";
  EXPECT_EQ(search(-30001, 30001, 120, 0, 1), 0);
  // The other 58 moves stay on the board, and only the ply counter is reset.
  ply = 0;
}

TEST_F(DirectSearch, MateDistanceCutAndMateAndStalemateScores) {
  SET_FEN("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
  PLAY("a1a8");  // checkmate
  uint64_t nodes = node_count;
  // At ply 1 the best score still possible is mate by the next move, 30000 - 2 = 29998. An alpha
  // of 29999 cannot be beaten, so it is returned before the node is counted, even though the side
  // to move is already mated.
  EXPECT_EQ(search(29999, 30001, 120, 0, 1), 29999) << "alpha 30000 - ply returns at once";
  EXPECT_EQ(node_count, nodes);
  // One unit lower the node is entered and finds that there are no replies. The result is the
  // mated score of ply 1, far below alpha, and is not raised to it.
  EXPECT_EQ(search(29998, 30001, 120, 0, 1), 1 - MATE_SCORE) << "alpha 29999 - ply is searched";
  EXPECT_GT(node_count, nodes);
  EXPECT_EQ(search(-30001, 30001, 120, 0, 1), 1 - MATE_SCORE);
  ply_state[1].eval_valid = 0;
  EXPECT_EQ(qsearch(-30001, 30001, 0, 0, 0), 1 - MATE_SCORE);

  SET_FEN("7k/5Q2/8/6K1/8/8/8/8 w - - 0 1");
  PLAY("g5g6");  // stalemate
  nodes = node_count;
  EXPECT_EQ(search(-30001, 30001, 120, 0, 1), 0);
  EXPECT_GT(node_count, nodes) << "the node was searched";
  Move move;
  int alpha = -30001, beta = 30001, threat, null_ok = 1;
  EXPECT_EQ(tt_probe(&alpha, &beta, 0, &move, &threat, &null_ok), 0) << "stalemate stores nothing";
  ply_state[1].eval_valid = 0;
  // Quiescence looks only at captures and queen promotions when not in check, so having no such
  // move says nothing about stalemate and the static value stands.
  EXPECT_EQ(qsearch(-30001, 30001, 0, 0, 0), evaluate()) << "quiescence does not see stalemate";
}

TEST_F(DirectSearch, TableEntrySettlesOnlyNullWindowNodes) {
  SET_FEN("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 4 4");
  PLAY("f8c5");
  // The result is alpha after the table has narrowed the window. A lower bound of 500 lifts it to
  // 500, and the exact 250 lifts it to 250. An upper bound of -500 moves only beta, so the answer
  // is the unchanged alpha, 99, and not -500.
  const struct {
    int bound, score, alpha, beta, result;
  } settling[] = {
      {TT_LOWER, 500, 99, 100, 500},
      {TT_UPPER, -500, 99, 100, 99},
      {TT_EXACT, 250, -1, 0, 250},
  };
  for (const auto& c : settling) {
    SCOPED_TRACE(c.score);
    // A new table for each row, so the entry stored for the same position by the row before cannot
    // take part.
    set_hash_size(32);
    tt_store(c.score, 600, 0, c.bound, 0);
    const uint64_t nodes = node_count;
    EXPECT_EQ(search(c.alpha, c.beta, 120, 0, 1), c.result);
    EXPECT_EQ(node_count, nodes) << "answered from the table before the node is entered";
  }
  // The same entries in a node with a wider window only supply their move.
  const struct {
    int bound, score, alpha, beta;
  } wide[] = {
      {TT_LOWER, 500, -1000, 100},
      {TT_UPPER, -500, 99, 1000},
      {TT_EXACT, 250, -30001, 30001},
  };
  for (const auto& c : wide) {
    SCOPED_TRACE(c.score);
    set_hash_size(32);
    tt_store(c.score, 600, 0, c.bound, 0);
    ply_state[1].eval_valid = 0;
    const uint64_t nodes = node_count;
    // Only the node count matters here. The value is left unchecked because it depends on the
    // evaluation.
    search(c.alpha, c.beta, 120, 0, 1);
    EXPECT_GT(node_count, nodes) << "a wide window is searched whatever the entry says";
  }
  ply = 0;
}

// ---------------------------------------------------------------------------
// Root search
// ---------------------------------------------------------------------------

class RootSearch : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    set_hash_size(32);
  }
  void TearDown() override { set_position_from_fen(START_FEN); }

  // Searches with a clock that never runs out; `nodes` is the budget.
  static std::string run(int nodes) {
    SearchLimits limits{};
    // At 100000000 ms per side the planned time is far longer than any of these searches, so the
    // node budget or the search's own rules end them. A budget of 0 means none.
    limits.wtime = limits.btime = 100000000;
    limits.nodes = nodes;
    ::testing::internal::CaptureStdout();
    root_search(&limits);
    return ::testing::internal::GetCapturedStdout();
  }
  // Killers and principal variations outlive a search; a clean slate makes
  // two searches comparable.
  static void forget_previous_searches() {
    for (PlyState& r : ply_state) {
      r.killer1 = r.killer2 = r.mate_killer = r.threat_move = 0;
      memset(r.pv, 0, sizeof r.pv);
      r.eval_valid = 0;
    }
  }
  // Search output has one such line for each reported variation, so the last one carries the final
  // score. Returns an empty string when nothing was reported.
  static std::string last_pv_line(const std::string& out) {
    std::string last;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.find(" pv ") != std::string::npos) last = line;
    return last;
  }
};

TEST_F(RootSearch, FindsMateInOne) {
  SET_FEN("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
  const std::string out = run(5000000);
  EXPECT_EQ(text_of(best_move), "a1a8");
  EXPECT_EQ(ponder_move, 0u);
  // The blank after the number belongs to the pattern: without it "mate 1" would also match "mate
  // 10" or "mate 15".
  EXPECT_NE(last_pv_line(out).find("score mate 1 "), std::string::npos) << out;
  // Found in iteration 2, confirmed in iteration 3, and then the search stops.
  EXPECT_EQ(iteration, 3);
  EXPECT_EQ(out.find("info depth 4"), std::string::npos) << out;
}

TEST_F(RootSearch, FindsMateInTwo) {
  SET_FEN("7k/8/8/8/8/8/R7/1R4K1 w - - 0 1");
  const std::string out = run(5000000);
  // Both a2a7 and b1b7 lead to mate on the following move, so only the score is fixed and either
  // move is accepted.
  EXPECT_NE(best_move, 0u);
  EXPECT_NE(last_pv_line(out).find("score mate 2 "), std::string::npos) << out;
}

TEST_F(RootSearch, NoLegalMoveGivesNoBestMove) {
  // The first position is stalemate and the second is mate on the back rank. Neither has a legal
  // move, and the search has to treat both alike.
  for (const char* fen : {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1"}) {
    SCOPED_TRACE(fen);
    SET_FEN(fen);
    // Arbitrary non-zero values, so that the zeros expected afterwards must have been written by
    // this search.
    best_move = ponder_move = 12345;
    const std::string out = run(5000000);
    EXPECT_EQ(best_move, 0u);
    EXPECT_EQ(ponder_move, 0u);
    EXPECT_EQ(root_move_count, 0);
    EXPECT_EQ(out.find(" pv "), std::string::npos) << out;
  }
}

TEST_F(RootSearch, SingleLegalMoveStopsAfterFirstIteration) {
  SET_FEN("7k/8/8/8/8/8/8/6RK b - - 0 1");
  const std::string out = run(5000000);
  EXPECT_EQ(text_of(best_move), "h8h7");
  EXPECT_EQ(root_move_count, 1);
  // The rook on g1 takes the whole g-file, which leaves h8h7 as the only move. Only the first
  // iteration, which is depth 2, may appear, and the newline directly after the figures shows that
  // the line carries no score.
  EXPECT_NE(out.find("info depth 2 seldepth 2\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("info depth 3"), std::string::npos) << out;
}

TEST_F(RootSearch, NodeBudgetStopsAtFirstCheckPastIt) {
  SET_FEN("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
  run(50000);
  // The checks at 20000 and 40000 nodes are still within the budget of 50000, so the one at 60000
  // is the first that can stop the search. The upper bound leaves room to finish the work in
  // progress.
  EXPECT_GE(node_count, 60000u) << "checks come every 20000 nodes";
  EXPECT_LT(node_count, 70000u);
  EXPECT_EQ(search_state, 4);
  EXPECT_NE(best_move, 0u);
}

TEST_F(RootSearch, NodeBudgetWithoutAClockIsKeptClosely) {
  SET_FEN("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
  for (int nodes : {1000, 20000, 54321, 300000}) {
    SCOPED_TRACE(nodes);
    SearchLimits limits{};
    limits.nodes = nodes;
    ::testing::internal::CaptureStdout();
    root_search(&limits);
    ::testing::internal::GetCapturedStdout();
    // The checks are spaced so that one falls on the budget; a stopped
    // search still finishes the quiescence search it is in.
    EXPECT_GE(node_count, (uint64_t)nodes);
    // The allowed overrun grows a little with the budget: 201 nodes for 1000 and 500 for 300000.
    EXPECT_LT(node_count, (uint64_t)nodes + 200 + nodes / 1000);
    EXPECT_NE(best_move, 0u);
  }
}

TEST_F(RootSearch, DepthEndsTheSearchAfterItsIteration) {
  SET_FEN("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
  for (int depth : {1, 2, 3, 6}) {
    SCOPED_TRACE(depth);
    SearchLimits limits{};
    limits.depth = depth;
    ::testing::internal::CaptureStdout();
    root_search(&limits);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const int last = depth < 2 ? 2 : depth;  // the first iteration searches 2 plies
    EXPECT_EQ(iteration, last);
    EXPECT_NE(out.find("info depth " + std::to_string(last) + " seldepth"), std::string::npos) << out;
    EXPECT_NE(search_state, SEARCH_STOP) << "ended by its depth, not stopped";
    EXPECT_NE(best_move, 0u);
  }
}

TEST_F(RootSearch, StoppedInsideTheFirstRootMovePlaysTheBestScoredMove) {
  // The first check (at 20000 nodes) falls inside the first root move of
  // the first iteration, and the budget of 1 node stops the search there.
  SET_FEN("rnbqkbnr/n6n/n6n/n6n/N6N/N6N/N6N/RNBQKBNR w - - 0 1");
  ponder_move = 12345;
  const std::string out = run(1);
  EXPECT_EQ(out.find(" pv "), std::string::npos) << "no root move was searched to its end";
  ASSERT_EQ(root_move_count, 49);
  ASSERT_NE(best_move, 0u);
  EXPECT_EQ(ponder_move, 0u);
  // The chosen score starts one below the lowest possible best score. If best_move were missing
  // from the root list, the two could not be equal by accident.
  int best_score = -SCORE_INFINITE, chosen_score = -SCORE_INFINITE - 1;
  for (int i = 0; i < root_move_count; i++) {
    best_score = std::max(best_score, root_moves[i].score);
    if (root_moves[i].move == best_move) chosen_score = root_moves[i].score;
  }
  // Scores are compared and not moves, so any of several equally scored root moves is an
  // acceptable answer.
  EXPECT_EQ(chosen_score, best_score) << text_of(best_move);
}

TEST_F(RootSearch, NodeBudgetWithoutAClockEndsTheFirstOrdering) {
  // Twenty knights: ordering the root moves by a quiescence search each takes
  // some ten thousand nodes. The budget ends the ordering at its first check,
  // before any iteration searched a move; the answer is the best-scored move.
  SET_FEN("rnbqkbnr/n6n/n6n/n6n/N6N/N6N/N6N/RNBQKBNR w - - 0 1");
  SearchLimits limits{};
  limits.nodes = 3000;
  ::testing::internal::CaptureStdout();
  root_search(&limits);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_GE(node_count, 3000u);
  EXPECT_LT(node_count, 3100u) << "the ordering ran on past its budget";
  EXPECT_EQ(out.find(" pv "), std::string::npos) << out;
  // rfind with position 0 matches only at the very start, so this asks that the output begins with
  // the line of the first iteration.
  EXPECT_EQ(out.rfind("info depth 2 seldepth ", 0), 0u) << out;
  ASSERT_GT(root_move_count, 1);
  ASSERT_NE(best_move, 0u);
  EXPECT_EQ(ponder_move, 0u);
  int scored = 0;
  const RootMove* first = &root_moves[0];
  for (int i = 0; i < root_move_count; i++) {
    // A root move the ordering did not reach still has -SCORE_INFINITE. Counting the others tells
    // how far the ordering got before the budget ran out.
    scored += root_moves[i].score > -SCORE_INFINITE;
    // Only a strictly higher score replaces the candidate, so among equals the first in the list
    // is kept, and that exact move is expected as the answer.
    if (root_moves[i].score > first->score) first = &root_moves[i];
  }
  ASSERT_GT(scored, 1) << "fixture: the budget must leave several moves scored";
  ASSERT_LT(scored, root_move_count) << "fixture: the budget must cut the ordering short";
  EXPECT_EQ(best_move, first->move) << text_of(best_move);
}

TEST_F(RootSearch, PositionIsRestoredExactly) {
  const struct {
    const char* name;
    int nodes;
  } runs[] = {{"stopped by the node budget", 30000}, {"stopped by the mate rule", 0}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    if (r.nodes) {
      SET_FEN(START_FEN);
      for (const char* m : {"e2e4", "c7c5", "g1f3", "d7d6", "e4e5", "f7f5"}) {
        PLAY(m);
        // Resets the ply after each move, as for moves of a game before a search. The game history
        // keeps growing while the search starts at ply 0.
        ply = 0;
      }
      // Runs before the copies are taken, so that whatever it changes is not counted against the
      // search.
      prepare_search_state();
      // f7f5 has just passed the white pawn on e5, so f6 is open to en passant. The search's own
      // moves change that square, and it has to come back at the end.
      ASSERT_NE(pos.ep_square, 0) << "precondition: en-passant square f6";
    } else {
      SET_FEN("6k1/5ppp/8/8/8/8/1P6/R5K1 w - - 0 1");
      PLAY("b2b3");
      ply = 0;
      PLAY("g8h8");
      ply = 0;
      prepare_search_state();
    }
    uint8_t board_before[256];
    PieceListNode list_before[144];
    // Static storage keeps an array as long as the whole key history off the stack.
    static uint64_t history_before[KEY_HISTORY_SIZE];
    memcpy(board_before, pos.board_memory, sizeof board_before);
    memcpy(list_before, pos.piece_list, sizeof list_before);
    memcpy(history_before, key_history, sizeof history_before);
    const int stm = pos.side_to_move, other = pos.other_side, castling = pos.castling_lost, ep = pos.ep_square, r50 = pos.rule50,
              gp = pos.game_ply;
    const uint64_t hk = pos.hash_key, pk = pos.pawn_key;

    run(r.nodes);
    EXPECT_NE(best_move, 0u);

    EXPECT_EQ(memcmp(board_before, pos.board_memory, sizeof board_before), 0);
    EXPECT_EQ(memcmp(list_before, pos.piece_list, sizeof list_before), 0);
    EXPECT_EQ(memcmp(history_before, key_history, sizeof history_before), 0);
    EXPECT_EQ(pos.side_to_move, stm);
    EXPECT_EQ(pos.other_side, other);
    EXPECT_EQ(pos.castling_lost, castling);
    EXPECT_EQ(pos.ep_square, ep);
    EXPECT_EQ(pos.rule50, r50);
    EXPECT_EQ(pos.game_ply, gp);
    EXPECT_EQ(pos.hash_key, hk);
    EXPECT_EQ(pos.pawn_key, pk);
    EXPECT_EQ(ply, 0);
    uint64_t h, p;
    // Computes both keys from the board alone. Matching the kept ones shows that the updates made
    // move by move cancelled out, which comparing old and new values could not show if both were
    // wrong.
    compute_keys(&h, &p);
    EXPECT_EQ(h, pos.hash_key);
    EXPECT_EQ(p, pos.pawn_key);
  }
}

TEST_F(RootSearch, IdenticalSearchesAreIdentical) {
  const char* fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
  uint64_t nodes[2];
  Move moves[2], replies[2];
  for (int i = 0; i < 2; i++) {
    // Killers, variations and remembered evaluations, and then the hash table, are cleared before
    // each run. Anything the second search still inherited from the first could change the move
    // order and with it the node count.
    forget_previous_searches();
    set_hash_size(32);
    SET_FEN(fen);
    run(150000);
    nodes[i] = node_count;
    moves[i] = best_move;
    replies[i] = ponder_move;
  }
  // The node count is the sharpest of the three comparisons: two searches can agree on the move
  // although they went through different trees.
  EXPECT_EQ(nodes[0], nodes[1]);
  EXPECT_EQ(moves[0], moves[1]);
  EXPECT_EQ(replies[0], replies[1]);
  EXPECT_NE(moves[0], 0u);
}

}  // namespace
