// Mutated FEN text: whatever the parser accepts must be a position that the
// move generator, make/unmake, the evaluation and the search can work on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "test_support.h"

namespace {

// The sane shape of an accepted position, checked from the board alone.
::testing::AssertionResult position_is_searchable() {
  int kings[2] = {0, 0}, men[2] = {0, 0};
  // Covers all 256 bytes of board memory, 64 of them before square 0. The mask 0x88 picks out the
  // border: bit 8 is set on files beyond the eighth, bit 128 for negative indices and for those
  // from 128 up.
  for (int s = -64; s < 192; s++) {
    int c = board[s];
    if (s & 0x88) {
      if (c != OFF_BOARD) return ::testing::AssertionFailure() << "border byte changed at " << s;
      continue;
    }
    if (c == EMPTY) continue;
    men[c >> 3]++;
    if ((c & 7) == KING) kings[c >> 3]++;
    if ((c & 7) == PAWN && (rank_of(s) == 0 || rank_of(s) == 7))
      return ::testing::AssertionFailure() << "pawn on a back rank";
  }
  if (kings[0] != 1 || kings[1] != 1) return ::testing::AssertionFailure() << "king count";
  if (men[0] > 16 || men[1] > 16) return ::testing::AssertionFailure() << "too many men";
  // If the king of the side that has just moved stood in check, the opponent could capture it, and
  // the search would work on a position without a king.
  if (square_attacked(king_square(pos.other_side), pos.side_to_move))
    return ::testing::AssertionFailure() << "side not to move in check";
  if (pos.king_start_file < 0 || pos.king_start_file > 7 || pos.king_rook_file < 0 || pos.king_rook_file > 7 ||
      pos.queen_rook_file < 0 || pos.queen_rook_file > 7)
    return ::testing::AssertionFailure() << "castling file out of range";
  uint64_t h, p;
  compute_keys(&h, &p);
  if (h != pos.hash_key || p != pos.pawn_key) return ::testing::AssertionFailure() << "keys";
  return ::testing::AssertionSuccess();
}

class MutatedFen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_engine_for_tests();
    // The search polls standard input; give it one that never becomes readable.
    int never[2];
    // The write end stays open on purpose: closing it would signal end of file, which makes the
    // read end readable.
    if (pipe(never) == 0) dup2(never[0], 0);
  }
};

TEST_F(MutatedFen, AcceptedPositionsCanBeSearched) {
  const char* const seeds[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
  };
  const char alphabet[] = "pnbrqkPNBRQK0123456789/ -wbKQkqABCDEFGHabcdefgh";
  // The fixed seed gives the same sequence of mutations on each run, so a reported FEN can be
  // reproduced.
  std::mt19937 rng(12345);
  int accepted = 0, searched = 0;
  for (int i = 0; i < 30000; i++) {
    std::string fen = seeds[rng() % 5];
    for (int k = 1 + (int)(rng() % 4); k > 0; k--) {
      // The range includes the position just past the end, which only an insertion can use;
      // replacing and erasing skip it. It also keeps the modulus above zero if the text has become
      // empty.
      size_t at = rng() % (fen.size() + 1);
      char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
        case 0:
          if (at < fen.size()) fen[at] = c;
          break;
        case 1:
          fen.insert(fen.begin() + (long)at, c);
          break;
        default:
          if (at < fen.size()) fen.erase(at, 1);
      }
    }
    testing::internal::CaptureStdout();
    bool ok = set_position_from_fen(fen.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    if (!ok) {
      ASSERT_EQ(printed, "Error!\n") << fen;
      // A refused FEN must leave a usable position behind too, not a half-filled board.
      ASSERT_TRUE(position_is_searchable()) << "refusal left a broken position after " << fen;
      continue;
    }
    accepted++;
    ASSERT_TRUE(position_is_searchable()) << fen;
    perft(2);
    ASSERT_TRUE(position_is_searchable()) << "after perft: " << fen;
    if (accepted % 100 == 0) {
      SearchLimits limits = {};
      // The clocks are set very high so that the limit of 2000 nodes, not the time, is what ends
      // the search.
      limits.wtime = limits.btime = 100000000;
      limits.nodes = 2000;
      testing::internal::CaptureStdout();
      root_search(&limits);
      testing::internal::GetCapturedStdout();
      searched++;
      ASSERT_TRUE(position_is_searchable()) << "after search: " << fen;
    }
  }
  // The mutations must exercise both outcomes to mean anything.
  EXPECT_GT(accepted, 3000);
  // One accepted position in a hundred is searched, so more than 30 searches take at least 3100
  // accepted positions, slightly stricter than the bound above.
  EXPECT_GT(searched, 30);
}

}  // namespace
