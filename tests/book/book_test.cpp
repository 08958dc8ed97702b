// The opening book lookup in-process: book files written byte by byte by the test, looked up
// in real positions, with the random generator re-seeded so that every draw is known.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "book_support.h"
#include "temp_dir.h"

namespace {

const char* const kPromotionFen = "8/4P3/8/8/8/8/8/k3K3 w - - 0 1";

class BookProbe : public TempDirTest {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    TempDirTest::SetUp();
    path_ = dir_ + "/book.bin";
  }
  void TearDown() override {
    book_close();
    engine_options.chess960 = 0;
    set_position_from_fen(START_FEN);
    TempDirTest::TearDown();
  }
  // Writes the bytes as book.bin, opens it and re-seeds the generator (the keys stay).
  void OpenBytes(const std::string& bytes) {
    book_close();
    ASSERT_TRUE(write_bytes(path_, bytes));
    book_open(path_.c_str());
    ASSERT_EQ(opening_book.available, 1);
    mt_seed();
  }
  // Entries in key order, as a book holds them (the order within a key is kept).
  void Open(std::vector<TestBookEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const TestBookEntry& a, const TestBookEntry& b) {
      return (a.key >> 16) < (b.key >> 16);
    });
    OpenBytes(book_bytes(entries));
  }
  static std::string Probe() {
    char text[8];
    const Move m = book_probe();
    return m ? move_to_text(m, text) : "";
  }
  std::string path_;
};

uint64_t start_key() { return key_after(START_FEN, {}); }

TEST(BookWeight, GamesAndScoreBands) {
  const struct {
    int wins, draws, losses, weight;
  } cases[] = {
      {0, 0, 0, 0},                            // no games: never chosen
      {20, 0, 0, 160},  {71, 0, 29, 800},      // 20+ games, above 70 %
      {70, 0, 30, 500}, {66, 0, 34, 500},      // 66..70
      {65, 0, 35, 300}, {61, 0, 39, 300},      // 61..65
      {60, 0, 40, 200}, {57, 0, 43, 200},      // 57..60
      {56, 0, 44, 150}, {53, 0, 47, 150},      // 53..56
      {52, 0, 48, 100}, {0, 100, 0, 100},      // 48..52
      {48, 0, 52, 100}, {47, 0, 53, 67},       // 47 and below: n - n/3
      {19, 0, 0, 38},   {7, 0, 3, 20},         // 10..19 games, above 60 %
      {6, 0, 4, 15},    {8, 0, 6, 21},         // 57..60: n + n/2
      {9, 0, 7, 16},    {4, 1, 5, 10},         // 45..56: n
      {8, 0, 10, 12},                          // 44 and below
      {9, 0, 0, 13},    {1, 0, 0, 1},          // 1..9 games, above 60 %
      {3, 0, 2, 5},     {5, 0, 4, 9},          // 60 and below
      {0, 0, 9, 9},
      // The largest counts the fields hold still fit the 32-bit arithmetic.
      {0xFFFFFF, 0, 0, 8 * 0xFFFFFF},
      {0xFFFFFF, 0xFFFFF, 0xFFFFF, 8 * (0xFFFFFF + 2 * 0xFFFFF)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(book_weight(c.wins, c.draws, c.losses), c.weight)
        << c.wins << "/" << c.draws << "/" << c.losses;
}

TEST_F(BookProbe, PromotionCodes) {
  SET_FEN(kPromotionFen);
  const uint64_t key = pos.hash_key;
  const Move e7e8 = 0x74 | 0x64 << 7;
  const struct {
    uint32_t code;
    const char* expected;
  } cases[] = {{1, "e7e8q"}, {2, "e7e8n"}, {3, "e7e8b"},
               // Without a promotion the pawn has no move to e8: the entry is ignored.
               {0, ""}};
  for (const auto& c : cases) {
    Open({{key, e7e8 | c.code << 14, 0, 5, 0}});
    SET_FEN(kPromotionFen);
    EXPECT_EQ(Probe(), c.expected) << "code " << c.code;
  }
}

TEST_F(BookProbe, OneCandidateIsAlwaysChosen) {
  SET_FEN(START_FEN);
  Open({{start_key(), stored_move("g1f3"), 1, 1, 1}});
  for (int i = 0; i < 20; i++) EXPECT_EQ(Probe(), "g1f3");
}

// Weights 30 and 10: r = x mod 40 picks the heavier move for 0..29 and the other for 30..39,
// and each lookup draws exactly one number.
TEST_F(BookProbe, WeightsThirtyAndTenSplitTheRandomRange) {
  SET_FEN(START_FEN);
  const uint64_t key = start_key();
  // The lighter move first in the file: the sort must put the heavier first.
  Open({{key, stored_move("e2e4"), 0, 10, 0}, {key, stored_move("d2d4"), 0, 30, 0}});
  std::vector<uint32_t> outputs;
  mt_seed();
  for (int i = 0; i < 4000; i++) outputs.push_back(mt_next());
  for (uint32_t r = 0; r < 40; r++) {
    size_t k = 0;
    while (k < outputs.size() && outputs[k] % 40 != r) k++;
    ASSERT_LT(k + 1, outputs.size()) << "no output with remainder " << r;
    mt_seed();
    for (size_t i = 0; i < k; i++) mt_next();
    EXPECT_EQ(Probe(), r < 30 ? "d2d4" : "e2e4") << "r = " << r;
    EXPECT_EQ(mt_next(), outputs[k + 1]) << "the lookup drew more than one number";
  }
}

// Knights out and back four half-moves at a time: the start position again, with pos.game_ply
// counting on. Positions are looked up only below 60 half-moves.
TEST_F(BookProbe, SixtyPlyLimit) {
  const std::vector<std::string> cycle = {"g1f3", "g8f6", "f3g1", "f6g8"};
  const uint64_t key = start_key();
  const uint64_t after_three = key_after(START_FEN, {"g1f3", "g8f6", "f3g1"});
  const uint32_t f6g8 = 0x76 | 0x55 << 7;
  SET_FEN(START_FEN);
  Open({{key, stored_move("e2e4"), 1, 0, 0}, {after_three, f6g8, 1, 0, 0}});
  const struct {
    int cycles, extra;
    const char* expected;
  } cases[] = {{0, 0, "e2e4"}, {14, 0, "e2e4"}, {14, 3, "f6g8"}, {15, 0, ""}, {15, 3, ""}};
  for (const auto& c : cases) {
    std::vector<std::string> line;
    for (int i = 0; i < c.cycles; i++) line.insert(line.end(), cycle.begin(), cycle.end());
    line.insert(line.end(), cycle.begin(), cycle.begin() + c.extra);
    ASSERT_TRUE(play_line(START_FEN, line));
    prepare_search_state();
    ASSERT_EQ(pos.game_ply, 4 * c.cycles + c.extra);
    EXPECT_EQ(Probe(), c.expected) << "pos.game_ply " << pos.game_ply;
  }
}

TEST_F(BookProbe, ShortFilesHaveNoEntries) {
  SET_FEN(START_FEN);
  const std::string entry = book_bytes({{start_key(), stored_move("e2e4"), 1, 0, 0}});
  for (size_t size : {0, 1, 8, 15}) {
    OpenBytes(entry.substr(0, size));
    EXPECT_EQ(Probe(), "") << size << " bytes";
  }
  // A trailing partial entry is ignored; the whole one before it is used.
  OpenBytes(entry + entry.substr(0, 7));
  EXPECT_EQ(Probe(), "e2e4");
}

// Only a regular file is a book; a size past 2 GiB is cut to what 32-bit offsets reach.
TEST_F(BookProbe, WhatCountsAsABookFile) {
  SET_FEN(START_FEN);
  const std::string folder = dir_ + "/folder.bin";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  book_open(folder.c_str());
  EXPECT_EQ(opening_book.available, 0);
  EXPECT_EQ(Probe(), "");
  // A sparse file of 3 GiB holds only zero keys: the lookup stays inside the first 2 GiB.
  const std::string big = dir_ + "/big.bin";
  ASSERT_TRUE(write_bytes(big, ""));
  ASSERT_EQ(truncate(big.c_str(), 3LL << 30), 0);
  book_open(big.c_str());
  ASSERT_EQ(opening_book.available, 1);
  EXPECT_EQ(opening_book.size, 0x7FFFFFFF);
  EXPECT_EQ(Probe(), "");
  book_close();
  unlink(big.c_str());
}

TEST_F(BookProbe, OwnBookOffAndOnAgain) {
  SET_FEN(START_FEN);
  Open({{start_key(), stored_move("e2e4"), 1, 0, 0}});
  opening_book.enabled = 0;
  EXPECT_EQ(Probe(), "");
  opening_book.enabled = 1;
  EXPECT_EQ(Probe(), "e2e4");
  // Without a book file nothing is available, enabled or not.
  book_close();
  book_open((dir_ + "/missing.bin").c_str());
  EXPECT_EQ(opening_book.available, 0);
  opening_book.enabled = 1;
  EXPECT_EQ(Probe(), "");
}

// The chosen move is matched against the legal moves: what is not legal is ignored, and the
// move handed back is the position's own move word, printed like every other move.
TEST_F(BookProbe, OnlyLegalMovesComeOut) {
  const char* const castle_fen = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  const char* const pinned_fen = "4r1k1/8/8/8/8/8/4B3/4K3 w - - 0 1";
  const struct {
    const char* fen;
    uint32_t move;  // 0x88 squares: to | from << 7
    const char* expected;
  } cases[] = {
      {START_FEN, 0x44 | 0x14 << 7, ""},      // e2e5 is no move
      {START_FEN, 0x44 | 0x64 << 7, ""},      // e7e5: the other side's move (a shared key)
      {START_FEN, 0x23 | 0x01 << 7, ""},      // b1d3: no knight move
      {pinned_fen, 0x23 | 0x14 << 7, ""},     // the pinned bishop may not leave the file
      {pinned_fen, 0x13 | 0x04 << 7, "e1d2"}, // the king may step aside
      {castle_fen, 0x06 | 0x04 << 7, "e1g1"}, // stored as the king's two-square move
      {castle_fen, 0x02 | 0x04 << 7, "e1c1"},
      {"r3k2r/8/8/8/8/8/4q3/R3K2R w KQkq - 0 1", 0x06 | 0x04 << 7, ""},  // no castling out of check
      {START_FEN, 0, ""},                     // move 0
  };
  for (const auto& c : cases) {
    SET_FEN(c.fen);
    Open({{pos.hash_key, c.move, 1, 0, 0}});
    SET_FEN(c.fen);
    // Nothing depends on the check status the caller left (castling never starts in check).
    ply_state[0].checkers_count = 0;
    EXPECT_EQ(Probe(), c.expected) << c.fen << " " << std::hex << c.move;
  }
}

TEST_F(BookProbe, CastlingComesOutAsTheCastlingMove) {
  const char* const fen = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  SET_FEN(fen);
  Open({{pos.hash_key, 0x06 | 0x04 << 7, 1, 0, 0}});
  SET_FEN(fen);
  const Move m = book_probe();
  ASSERT_TRUE(move_is_castling(m));
  char text[8];
  EXPECT_STREQ(move_to_text(m, text), "e1g1");
  engine_options.chess960 = 1;
  EXPECT_STREQ(move_to_text(m, text), "e1h1");
}

TEST_F(BookProbe, EntriesWithoutGamesAreNeverChosen) {
  SET_FEN(START_FEN);
  const uint64_t key = start_key();
  Open({{key, stored_move("e2e4"), 0, 0, 0}});
  EXPECT_EQ(Probe(), "");
  Open({{key, stored_move("e2e4"), 0, 0, 0}, {key, stored_move("c2c4"), 0, 0, 1},
        {key, stored_move("a2a3"), 0, 0, 0}});
  for (int i = 0; i < 10; i++) EXPECT_EQ(Probe(), "c2c4");
}

// More entries than the candidate list holds: the heaviest ones are kept.
TEST_F(BookProbe, MoreThanSixtyFourEntriesKeepTheHeaviest) {
  SET_FEN(START_FEN);
  const uint64_t key = start_key();
  std::vector<TestBookEntry> entries;
  for (int i = 0; i < 69; i++) entries.push_back({key, stored_move("a2a3"), 0, 1, 0});
  entries.push_back({key, stored_move("g1f3"), 0, 1000, 0});
  Open(entries);
  BookCandidate list[BOOK_MAX_CANDIDATES + 1];
  list[BOOK_MAX_CANDIDATES].weight = -12345;  // a guard just past the list
  ASSERT_EQ(book_collect(key, 0, list), BOOK_MAX_CANDIDATES);
  EXPECT_EQ(list[BOOK_MAX_CANDIDATES].weight, -12345);
  int heavy = 0;
  for (int i = 0; i < BOOK_MAX_CANDIDATES; i++) heavy += list[i].move == stored_move("g1f3");
  EXPECT_EQ(heavy, 1);
  // The sum is 1000 + 63: g1f3 comes out for r below 1000.
  int g1f3 = 0;
  for (int i = 0; i < 200; i++) g1f3 += Probe() == "g1f3";
  EXPECT_GT(g1f3, 170);
}

// Weight sums past 31 bits: every candidate stays reachable in proportion, none is lost.
TEST(BookChoose, WeightSumsBeyondThirtyOneBits) {
  init_engine_for_tests();
  BookCandidate two[2];
  int first = 0, samples = 0;
  for (uint64_t x = 0; x <= 0xFFFFFFFFull; x += 0xFFFFFFFFull / 4000) {
    two[0] = BookCandidate{0x10, 0, 0, 0, 700000000};
    two[1] = BookCandidate{0x20, 0, 0, 0, 2100000000};
    const Move m = book_choose(two, 2, (uint32_t)x);
    ASSERT_TRUE(m == 0x10 || m == 0x20);
    first += m == 0x20;
    samples++;
  }
  EXPECT_NEAR((double)first / samples, 0.75, 0.02);

  BookCandidate many[BOOK_MAX_CANDIDATES];
  for (uint32_t x : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    for (int i = 0; i < BOOK_MAX_CANDIDATES; i++)
      many[i] = BookCandidate{(Move)(i + 1), 0, 0, 0, book_weight(0xFFFFFF, 0xFFFFF, 0xFFFFF)};
    const Move m = book_choose(many, BOOK_MAX_CANDIDATES, x);
    EXPECT_GE(m, 1u);
    EXPECT_LE(m, (Move)BOOK_MAX_CANDIDATES);
  }
}

TEST(BookChoose, HighestWeightFirst) {
  BookCandidate list[4] = {{1, 0, 0, 0, 5}, {2, 0, 0, 0, 50}, {3, 0, 0, 0, 5}, {4, 0, 0, 0, 20}};
  EXPECT_EQ(book_choose(list, 4, 0), 2u);   // r 0 falls on the heaviest
  EXPECT_EQ(list[0].weight, 50);
  EXPECT_EQ(list[1].weight, 20);
  EXPECT_EQ(book_choose(list, 4, 79), 3u);  // the last 5 of the 80 belong to the last
  EXPECT_EQ(book_choose(list, 0, 7), 0u);
}

// A book truncated after start-up: every read past its end fails and no move comes out.
TEST_F(BookProbe, FileTruncatedAfterOpening) {
  SET_FEN(START_FEN);
  std::vector<TestBookEntry> entries;
  for (uint64_t i = 0; i < 100; i++) entries.push_back({i << 16, 1, 1, 0, 0});
  entries.push_back({start_key(), stored_move("e2e4"), 1, 0, 0});
  Open(entries);
  for (off_t size : {800, 40, 0}) {
    ASSERT_EQ(truncate(path_.c_str(), size), 0);
    EXPECT_EQ(Probe(), "") << size;
  }
}

// Books of many entries around the position's key (neighbours one step away in the 48 bits,
// keys with the top bit flipped, keys of other positions, noise), read back against a plain
// reading of the same entries: scan for the position's 48-bit key, weigh, heaviest first,
// r = x mod total with x the generator's next output. Exactly one number is drawn when the
// position is in the book and none when it is not.
TEST_F(BookProbe, LookupAgreesWithAPlainReading) {
  std::mt19937 rng(7041);
  const char* const fens[] = {START_FEN,
                              "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
                              kPromotionFen,
                              "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq c6 0 2",
                              "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
                              "rnbqkb1r/pppppppp/5n2/8/3P4/8/PPP1PPPP/RNBQKBNR w KQkq - 1 2",
                              "8/2k5/8/3pP3/8/8/8/4K3 w - d6 0 1"};
  std::vector<uint64_t> keys;
  for (const char* fen : fens) {
    SET_FEN(fen);
    keys.push_back(pos.hash_key & ~(uint64_t)0xFFFF);
  }
  int high_bit_targets = 0, low_bit_targets = 0, hits = 0, misses = 0;
  for (int round = 0; round < 400; round++) {
    const int which = (int)(rng() % (sizeof fens / sizeof fens[0]));
    SET_FEN(fens[which]);
    const uint64_t target = keys[which];
    std::vector<Move> storable;
    for (Move m : legal_moves())
      if (move_promotion(m) != ROOK) storable.push_back(m);

    std::vector<TestBookEntry> entries;
    std::vector<Move> played;  // the legal move behind each entry of the position, in file order
    std::set<int> weights;
    const int own = round % 5 == 0 ? 0 : 1 + (int)(rng() % 40);
    for (int i = 0; i < own; i++) {
      const Move m = storable[rng() % storable.size()];
      const uint32_t code = move_promotion(m) == QUEEN ? 1 : move_promotion(m);
      // Distinct weights, so that the heaviest-first order is the only one.
      uint32_t w, d, l;
      do {
        const uint32_t scale = rng() % 2 ? 10 : 60000;
        w = rng() % scale, d = rng() % scale, l = rng() % scale;
      } while (w + d + l == 0 || weights.count(book_weight((int)w, (int)d, (int)l)));
      weights.insert(book_weight((int)w, (int)d, (int)l));
      entries.push_back({target | (rng() & 0xFFFF), (m & 0x3FFF) | code << 14, w, d, l});
      played.push_back(m);
    }
    const int others = (int)(rng() % 200);
    for (int i = 0; i < others; i++) {
      uint64_t k;
      switch (rng() % 5) {
        case 0: k = target + ((uint64_t)(1 + rng() % 3) << 16); break;
        case 1: k = target - ((uint64_t)(1 + rng() % 3) << 16); break;
        case 2: k = target ^ (1ull << 63); break;
        case 3: k = keys[rng() % keys.size()]; break;
        default: k = (uint64_t)rng() << 32 | rng(); break;
      }
      if ((k >> 16) == (target >> 16)) continue;
      entries.push_back({k, (uint32_t)rng() & 0xFFFF, (uint32_t)(rng() % 50), (uint32_t)(rng() % 50),
                         (uint32_t)(rng() % 50)});
    }
    // Sorted by the 48-bit key; the position's own entries keep their order among themselves.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return (entries[a].key >> 16) < (entries[b].key >> 16);
    });
    std::vector<TestBookEntry> sorted;
    for (size_t i : order) sorted.push_back(entries[i]);
    OpenBytes(book_bytes(sorted));
    SET_FEN(fens[which]);

    mt_seed();
    const uint32_t x = mt_next(), after_one = mt_next();
    mt_seed();
    std::string expected;
    if (own > 0) {
      std::vector<std::pair<int, Move>> by_weight;
      for (int i = 0; i < own; i++)
        by_weight.push_back({book_weight((int)entries[i].wins, (int)entries[i].draws,
                                         (int)entries[i].losses),
                             played[i]});
      std::sort(by_weight.begin(), by_weight.end(),
                [](const auto& a, const auto& b) { return a.first > b.first; });
      uint32_t total = 0;
      for (const auto& c : by_weight) total += (uint32_t)c.first;
      const uint32_t r = x % total;
      uint32_t sum = 0;
      for (const auto& c : by_weight) {
        sum += (uint32_t)c.first;
        if (r < sum) {
          char text[8];
          expected = move_to_text(c.second, text);
          break;
        }
      }
    }
    EXPECT_EQ(Probe(), expected) << fens[which] << " round " << round;
    EXPECT_EQ(mt_next(), own > 0 ? after_one : x) << "numbers drawn, round " << round;
    (target >> 63 ? high_bit_targets : low_bit_targets)++;
    (own > 0 ? hits : misses)++;
  }
  // Both halves of the unsigned key order and both outcomes were exercised.
  EXPECT_GT(high_bit_targets, 0);
  EXPECT_GT(low_bit_targets, 0);
  EXPECT_GT(hits, 0);
  EXPECT_GT(misses, 0);
}

// Damaged books (noise, unsorted entries, keys of the position with random moves) never give
// a move that is not legal in the position.
TEST_F(BookProbe, DamagedBooksGiveLegalMovesOrNone) {
  std::mt19937 rng(20261222);
  const char* const fens[] = {START_FEN, "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", kPromotionFen,
                              "4r1k1/8/8/8/8/8/4B3/4K3 w - - 0 1"};
  int found = 0;
  for (int round = 0; round < 300; round++) {
    const char* fen = fens[round % 4];
    SET_FEN(fen);
    const uint64_t key = pos.hash_key;
    std::vector<TestBookEntry> entries;
    const int n = (int)(rng() % 40);
    // Moves are noise, or the squares of a legal move with a noisy promotion code.
    const std::vector<Move> legal = legal_moves();
    for (int i = 0; i < n; i++) {
      const uint64_t k = rng() % 3 ? key : ((uint64_t)rng() << 32 | rng());
      uint32_t move = (uint32_t)rng() & 0xFFFF;
      if (rng() % 2) move = (legal[rng() % legal.size()] & 0x3FFF) | (uint32_t)(rng() % 4) << 14;
      entries.push_back({k, move, (uint32_t)(rng() % 0x1000000), (uint32_t)(rng() % 0x100000),
                         (uint32_t)(rng() % 0x100000)});
    }
    std::string bytes = book_bytes(entries);
    for (int i = 0; i < (int)(rng() % 4); i++) bytes += (char)rng();
    OpenBytes(bytes);
    SET_FEN(fen);
    const Move m = book_probe();
    if (!m) continue;
    found++;
    EXPECT_NE(std::find(legal.begin(), legal.end(), m), legal.end()) << fen << " " << m;
  }
  EXPECT_GT(found, 0);  // some rounds hit a legal move, so the check above ran
}

}  // namespace
