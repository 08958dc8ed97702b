// The parallel search in process: the shared table under threads that write and read one
// bucket at once, hash moves that name no legal move, node budgets over all threads, and
// the Threads and Hash settings between searches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

class ParallelSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    silence_standard_input();
    init_engine_for_tests();
    set_option_defaults();
    set_hash_size(32);
  }
  void TearDown() override {
    set_thread_count(1);
    engine_options.chess960 = 0;
    set_hash_size(32);
    set_position_from_fen(START_FEN);
  }

  // A search with the given limits from the position on the board, as "go" runs it.
  static void Search(int depth, int nodes = 0) {
    SearchLimits limits = {};
    limits.depth = depth;
    limits.nodes = nodes;
    root_search(&limits);
  }

  static bool IsLegalHere(Move m) {
    for (Move legal : legal_root_moves())
      if (legal == m) return true;
    return false;
  }
};

// Keys that differ only above the index bits share one bucket; each writer stores, for its
// key, a move, score, depth and threat flag derived from that key alone, so that a probe
// can tell whether what it got belongs to the key it asked for.
struct KeyedEntry {
  uint64_t key;
  Move move;
  int score, depth, threat;
};
KeyedEntry keyed_entry(int i) {
  const uint64_t key = 0x0000000000137A5Dull + ((uint64_t)(i * 2654435761u + 1) << 36);
  const Move move = (Move)(0x10000 | (i * 7919 % 0xFFFF));
  return {key, move, 1000 + 37 * i, 60 * (1 + i % 5), i & 1};
}

TEST_F(ParallelSearch, TornEntriesNeverLendAnotherPositionsMoveOrScore) {
  constexpr int KEYS = 12;  // three times the slots of the bucket: constant replacement
  constexpr int WRITERS = 4, ROUNDS = 200000;
  tt_generation = 9;
  std::atomic<long> wrong{0}, hits{0};
  auto worker = [&](int seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < ROUNDS; round++) {
      const KeyedEntry e = keyed_entry((int)(random() % KEYS));
      pos.hash_key = e.key;
      if (random() & 1) {
        tt_store(e.score, e.depth, e.move, TT_EXACT, e.threat);
        continue;
      }
      int alpha = -SCORE_INFINITE, beta = SCORE_INFINITE, null_ok = 1, threat = -1;
      Move move = 0;
      if (!tt_probe(&alpha, &beta, 0, &move, &threat, &null_ok)) continue;
      hits++;
      // An exact entry of this generation deep enough sets both bounds to its score.
      if (move != e.move || threat != e.threat || alpha != e.score || beta != e.score) wrong++;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < WRITERS; t++) threads.emplace_back(worker, t + 1);
  for (std::thread& t : threads) t.join();
  EXPECT_GT(hits.load(), ROUNDS / 10) << "the probes must find entries to check";
  EXPECT_EQ(wrong.load(), 0) << "probes that returned another key's move, flag or score";
}

TEST_F(ParallelSearch, HashMovesThatNameNoLegalMoveAreNeverPlayed) {
  // A table full of entries for the positions a search visits, every one with its move
  // replaced by noise (squares off the board, empty or enemy squares, promotions of any
  // kind): the next searches must neither play nor crash on any of them.
  const struct {
    const char* name;
    const char* fen;
    bool chess960;
  } cases[] = {
      {"start position", START_FEN, false},
      {"both castlings, pins", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
      {"en passant and promotions", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false},
      {"in check", "r1bqk2r/pppp1Npp/2n2n2/2b1p3/2B1P3/8/PPPP1PPP/RNBQK2R b KQkq - 0 5", false},
      {"Chess960 castling", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
  };
  std::mt19937 random(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      set_thread_count(threads);
      set_hash_size(1);
      engine_options.chess960 = c.chess960;
      SET_FEN(c.fen);
      Search(5);
      int corrupted = 0;
      for (size_t i = 0; i < (size_t)bucket_count * TT_BUCKET_ENTRIES; i++) {
        TTEntry& e = tt_table[i];
        const uint64_t key = tt_entry_key(e);
        if (!key) continue;
        e.data = (e.data & ~(uint64_t)MOVE_IDENTITY_MASK) | (random() & MOVE_IDENTITY_MASK);
        e.check = key ^ e.data;
        corrupted++;
      }
      ASSERT_GT(corrupted, 100);
      // (byte copies, so that any padding compares as it stands in memory)
      Position before, after;
      memcpy(&before, &pos, sizeof pos);
      Search(6);
      memcpy(&after, &pos, sizeof pos);
      EXPECT_EQ(memcmp(&before, &after, sizeof before), 0) << "the position is restored";
      EXPECT_TRUE(IsLegalHere(best_move)) << text_of(best_move);
    }
  }
}

TEST_F(ParallelSearch, NodeBudgetCountsEveryThreadsNodes) {
  constexpr int BUDGET = 300000;
  for (int threads : {1, 4, 8}) {
    SCOPED_TRACE(threads);
    set_thread_count(threads);
    ASSERT_EQ(thread_count, threads);
    set_hash_size(32);
    SET_FEN("r1bq1rk1/pp2nppp/2n1p3/2ppP3/3P4/P1PB1N2/2P2PPP/R1BQK2R w KQ - 1 9");
    Search(0, BUDGET);
    const uint64_t total = searched_nodes();
    EXPECT_GE(total, (uint64_t)BUDGET);
    // Counting the main thread's nodes alone would let the helpers run the total to
    // about `threads` times the budget.
    EXPECT_LT(total, (uint64_t)BUDGET * 3 / 2);
    if (threads == 1) {
      EXPECT_EQ(total, node_count);
    } else {
      EXPECT_LT(node_count, total * 3 / 4) << "the helpers searched a share of the nodes";
    }
    EXPECT_TRUE(IsLegalHere(best_move)) << text_of(best_move);
  }
}

// The helpers keep to a node budget by themselves: here the main thread does not search at
// all (as one kept off the processor would not), and the helpers must still stop near the
// budget instead of running on until a "stop".
TEST_F(ParallelSearch, HelpersStopAtTheNodeBudgetWithoutTheMainThread) {
  constexpr int BUDGET = 200000;
  set_thread_count(4);
  ASSERT_EQ(thread_count, 4);
  SET_FEN("r1bq1rk1/pp2nppp/2n1p3/2ppP3/3P4/P1PB1N2/2P2PPP/R1BQK2R w KQ - 1 9");
  Search(0, 1000);  // leaves the root list the helpers take over
  node_limit = BUDGET;
  start_helpers();
  // Until the count stands still for a while (or long after the budget would be spent).
  const int deadline = now_ms() + 5000;
  uint64_t last = 0, total = 0;
  while (now_ms() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    total = searched_nodes();
    if (total == last) break;
    last = total;
  }
  stop_helpers();
  EXPECT_GE(total, (uint64_t)BUDGET);
  EXPECT_LT(total, (uint64_t)BUDGET * 3 / 2) << "the helpers ran on past the budget";
}

// With helpers beside it the answer must still be a move of the root list (also one cut down
// by searchmoves), with a ponder move legal after it, whatever the node budget stopped.
TEST_F(ParallelSearch, AnswersWithHelpersAreRootMovesWithLegalReplies) {
  const struct {
    const char* name;
    const char* fen;
    std::vector<std::string> only;  // searchmoves (none: every move)
  } cases[] = {
      {"middle game", "r1bq1rk1/pp2nppp/2n1p3/2ppP3/3P4/P1PB1N2/2P2PPP/R1BQK2R w KQ - 1 9", {}},
      {"sharp", "r2q1rk1/1b1nbppp/p2ppn2/1p6/3NP3/1BN1B3/PPP1QPPP/2KR3R w - - 4 11", {}},
      {"in check", "r1bqk2r/pppp1Npp/2n2n2/2b1p3/2B1P3/8/PPPP1PPP/RNBQK2R b KQkq - 0 5", {}},
      {"endgame", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", {}},
      {"searchmoves", "r1bq1rk1/pp2nppp/2n1p3/2ppP3/3P4/P1PB1N2/2P2PPP/R1BQK2R w KQ - 1 9", {"h2h3", "a3a4"}},
  };
  for (int threads : {3, 8}) {
    set_thread_count(threads);
    for (const auto& c : cases) {
      for (int budget = 10000; budget < 400000; budget = budget * 3 / 2) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads, " << budget << " nodes");
        SET_FEN(c.fen);
        SearchLimits limits = {};
        limits.nodes = budget;
        for (const std::string& m : c.only) limits.searchmoves[limits.searchmove_count++] = text_to_move(m.c_str());
        limits.searchmoves_given = !c.only.empty();
        root_search(&limits);
        ASSERT_TRUE(IsLegalHere(best_move)) << text_of(best_move);
        if (!c.only.empty()) {
          EXPECT_TRUE(text_of(best_move) == c.only[0] || text_of(best_move) == c.only[1]) << text_of(best_move);
        }
        if (ponder_move) {
          make_move(best_move);
          ply = 0;
          EXPECT_TRUE(IsLegalHere(ponder_move)) << text_of(best_move) << " " << text_of(ponder_move);
        }
      }
    }
  }
}

TEST_F(ParallelSearch, ThreadsAndHashChangeBetweenSearches) {
  const struct {
    int threads, megabytes;
  } steps[] = {{4, 32}, {4, 1}, {8, 1}, {1, 16}, {2, 64}, {8, 2}, {1, 32}};
  SET_FEN("r2q1rk1/1b1nbppp/p2ppn2/1p6/3NP3/1BN1B3/PPP1QPPP/2KR3R w - - 4 11");
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << s.threads << " threads, " << s.megabytes << " MB");
    set_thread_count(s.threads);
    set_hash_size(s.megabytes);
    EXPECT_EQ(thread_count, s.threads);
    EXPECT_EQ(bucket_count, tt_bucket_count_for(s.megabytes));
    Search(6);
    EXPECT_TRUE(IsLegalHere(best_move)) << text_of(best_move);
    EXPECT_EQ(iteration, 6) << "the main thread stops at the depth asked for";
  }
}

// The depths the threads search: the main thread every one (its ordering of the root list
// is depth 1); for every thread count the helpers between them every depth from 3 on with
// no gap, each one going deeper every iteration, and from 3 threads on they start on two
// depths, 2 and 3 (a lone helper starts one ahead of the main thread).
TEST_F(ParallelSearch, HelperDepthsCoverEveryDepth) {
  constexpr int DEEPEST = 40;
  for (int threads = 2; threads <= MAX_THREADS; threads++) {
    SCOPED_TRACE(threads);
    bool searched[DEEPEST + 1] = {};
    int first_depths = 0;
    for (int helper = 1; helper < threads; helper++) {
      search_thread = helper;
      int depth = next_iteration(1);
      first_depths |= 1 << depth;
      ASSERT_GE(depth, 2);
      while (depth <= DEEPEST) {
        searched[depth] = true;
        const int next = next_iteration(depth);
        ASSERT_GT(next, depth) << "helper " << helper;
        depth = next;
      }
    }
    search_thread = 0;
    EXPECT_EQ(next_iteration(1), 2) << "the main thread goes one depth at a time";
    for (int depth = 3; depth <= DEEPEST; depth++) EXPECT_TRUE(searched[depth]) << "depth " << depth;
    EXPECT_EQ(first_depths, threads >= 3 ? 1 << 2 | 1 << 3 : 1 << 3);
  }
}

TEST_F(ParallelSearch, ThreadCountIsClamped) {
  const struct {
    int asked, got;
  } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {3, 3}, {MAX_THREADS, MAX_THREADS}, {MAX_THREADS + 1, MAX_THREADS}};
  for (const auto& c : cases) {
    set_thread_count(c.asked);
    EXPECT_EQ(thread_count, c.got) << c.asked;
  }
}

}  // namespace
