// Passed pawns, unstoppable passers and king activity: the term functions on
// positions worked out by hand, and the driver's unstoppable bonus.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

namespace {

class PassedPawns : public ::testing::Test {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    set_option_defaults();
  }
  void TearDown() override { eval_trace_enabled = false; }

  // The colour records as the driver has them when it reaches the passed
  // pawns: the pawn entry probed, the piece counts and the non-pawn material
  // filled (here from a board scan).
  static void prepare(EvalSide* e) {
    memset(e, 0, 2 * sizeof(EvalSide));
    for (int c = 0; c < 2; c++) e[c].unstoppable_moves = 9;
    probe_pawn_structure();
    for (int s = 0; s < 128; s++) {
      if (!on_board(s) || board[s] == EMPTY) continue;
      EvalSide& x = e[board[s] >> 3];
      switch (board[s] & 7) {
        case KNIGHT: x.knights++, x.non_pawn_material += 832; break;
        case BISHOP: x.bishops++, x.non_pawn_material += 832; break;
        case ROOK: x.rooks++, x.non_pawn_material += 1292; break;
        case QUEEN: x.queens++, x.non_pawn_material += 2544; break;
        default: break;
      }
    }
  }
};

// passed_score, unstoppable_count and unstoppable_moves of one colour.
// Working: B by relative rank 0 30 30 60 100 160 256 0; half when an enemy
// piece blocks; +200/+100 (seventh) or +40/+16 (sixth) for a free step with
// the pawn's side / the other side to move; +B beside, +B or +B/2 per
// defender behind; -B/4 for the enemy king in front; +-B/4 for a rook behind;
// +v/2 against a lone knight. Unstoppable when the king distance to the
// promotion square, +1 with the defender to move, +1 per man on the way,
// stays below the defending king's.
TEST_F(PassedPawns, Values) {
  const struct {
    const char* name;
    const char* fen;
    Side colour;
    int score, unstoppable, moves;
  } cases[] = {
      {"seventh rank, free, its side to move", "8/4P3/8/8/8/8/k7/4K3 w - - 0 1", WHITE, 256 + 200, 1, 1},
      {"seventh rank, free, the other side to move", "8/4P3/8/8/8/8/k7/4K3 b - - 0 1", WHITE, 256 + 100,
       1, 1},
      {"seventh rank, the defender has a queen", "8/4P3/8/8/8/8/k6q/4K3 w - - 0 1", WHITE, 256, 0, 9},
      {"blocked by a knight, a rook elsewhere", "4n2r/4P3/8/8/8/8/k7/4K3 w - - 0 1", WHITE, 128, 0, 9},
      {"blocked by a lone knight: + v/2", "4n3/4P3/8/8/8/8/k7/4K3 w - - 0 1", WHITE, 128 + 64, 0, 9},
      {"side by side on the fifth rank", "7r/8/8/3PP3/8/8/k7/6K1 w - - 0 1", WHITE, 200 + 200, 0, 9},
      // e5: 100 + 50 (its defender d4 is blocked by the bishop); d4 blocked: 30.
      {"defender blocked by a bishop", "8/8/8/3bP3/3P4/8/k7/6K1 w - - 0 1", WHITE, 150 + 30, 0, 9},
      // e5: 100 + 50 (its defender f4 is blocked by the knight on f5); f4
      // blocked by the knight: 30, its own defenders absent. The rook on h8
      // keeps the knight from being black's only piece.
      {"defender on the h-file side blocked", "7r/8/8/4Pn2/5P2/8/k7/6K1 w - - 0 1", WHITE, 150 + 30, 0,
       9},
      // The black king on f5 blocks the defender f4 (e5: 100 + 50) and stands in
      // front of both pawns, one file over from e5 (-25) and on f4's file
      // (-15); f4 is blocked by it: 30. Neither pawn outruns the king.
      {"the enemy king blocks a defender", "8/8/8/4Pk2/5P2/8/8/6K1 w - - 0 1", WHITE, 125 + 15, 0, 9},
      // Against two knights, a knight and a bishop or a knight and a queen the
      // blocked pawn keeps B/2 = 128.
      {"blocked by one of two knights", "n3n3/4P3/8/8/8/8/k7/4K3 w - - 0 1", WHITE, 128, 0, 9},
      {"blocked by a knight, a bishop elsewhere", "4nb2/4P3/8/8/8/8/k7/4K3 w - - 0 1", WHITE, 128, 0, 9},
      {"blocked by a knight, a queen elsewhere", "4n2q/4P3/8/8/8/8/k7/4K3 w - - 0 1", WHITE, 128, 0, 9},
      // e5 blocked by the knight: 50, and its defender d4 adds only 50; d4 60.
      {"blocked by a knight, defender behind", "k6r/8/4n3/4P3/3P4/8/8/6K1 w - - 0 1", WHITE, 100 + 60,
       0, 9},
      // e5: 100 + 100; d4 60. Both out of the king's reach (e5 in 3 moves,
      // the king 6 away from e8; d4 in 4 against 6).
      {"defender free", "8/8/8/4P3/3P4/8/k7/6K1 w - - 0 1", WHITE, 200 + 60, 2, 3},
      {"enemy king in front on a neighbouring file", "8/3k4/8/4P3/8/8/8/6K1 w - - 0 1", WHITE, 75, 0, 9},
      {"enemy king beside it", "8/8/8/3kP3/8/8/8/6K1 w - - 0 1", WHITE, 75, 0, 9},
      {"enemy king behind", "8/8/8/4P3/3k4/8/8/6K1 w - - 0 1", WHITE, 100, 1, 3},
      {"own rook behind", "8/8/8/4P3/8/8/k7/4R1K1 w - - 0 1", WHITE, 125, 1, 3},
      {"enemy rook behind", "8/8/8/4P3/8/8/k6K/4r3 w - - 0 1", WHITE, 75, 0, 9},
      {"a knight between the pawn and the rook", "8/8/8/4P3/8/4N3/k6K/4R3 w - - 0 1", WHITE, 100, 1, 3},
      // e6 160; the step to e7 loses the pawn to the rook on a7: no bonus.
      {"sixth rank, the step loses the pawn", "8/r7/4P3/8/8/7k/2K5/8 w - - 0 1", WHITE, 160, 0, 9},
      // With the rook on e1 behind it the step is safe: +40, and +40 for the rook.
      {"sixth rank, the step is covered", "8/r7/4P3/8/8/7k/2K5/4R3 w - - 0 1", WHITE, 240, 0, 9},
      {"sixth rank, its side to move", "8/8/4P3/8/8/7k/2K5/8 w - - 0 1", WHITE, 200, 1, 2},
      {"sixth rank, the other side to move", "8/8/4P3/8/8/7k/2K5/8 b - - 0 1", WHITE, 176, 1, 2},
      {"a black pawn on its seventh rank", "4K3/8/8/8/8/8/4p3/k7 b - - 0 1", BLACK, 456, 1, 1},
      // a5 -> a8 in 3, +1 with black to move, against the king's 7.
      {"pawn ending, the king too far", "7k/8/8/P7/8/8/8/4K3 b - - 0 1", WHITE, 100, 1, 3},
      {"a piece on the way adds a move", "7k/N7/8/P7/8/8/8/4K3 b - - 0 1", WHITE, 100, 1, 4},
      {"three pieces on the way: caught", "B6k/N7/N7/P7/8/8/8/4K3 b - - 0 1", WHITE, 100, 0, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SET_FEN(c.fen);
    EvalSide e[2];
    prepare(e);
    evaluate_passed_pawns(c.colour, e);
    EXPECT_EQ(e[c.colour].passed_score, c.score);
    EXPECT_EQ(e[c.colour].unstoppable_count, c.unstoppable);
    EXPECT_EQ(e[c.colour].unstoppable_moves, c.moves);
    EXPECT_EQ(e[1 - c.colour].passed_score, 0) << "the other colour's record is not touched";
  }
}

// Working: king_pawn_proximity at k - p + 128 for white pawns and p - k + 128
// for black ones; the base sums both colours' pawns and halves; every passed
// pawn adds twice its proximity to each king.
TEST_F(PassedPawns, KingActivity) {
  const struct {
    const char* name;
    const char* fen;
    bool base;
    int white, black;
  } cases[] = {
      // White king e4: in front of e3 (+1 rank) 40, in front of the black e5
      // 40: 80 / 2. Black king e6: three ranks in front of e3 22, behind e5
      // 25: 47 / 2. Neither pawn is passed.
      {"blocked centre pawns", "8/8/4k3/4p3/4K3/4P3/8/8 w - - 0 1", true, 40, 23},
      // a2 passed. White king b1: one rank behind, one file over: 22, base 11,
      // plus 2 x 22. Black king c3: one rank in front, two files over: 25,
      // base 12, plus 2 x 25.
      {"a passed pawn counts twice more", "8/8/8/8/8/2k5/P7/1K6 w - - 0 1", true, 11 + 44, 12 + 50},
      // Black d4 passed. White king e2, two ranks in front, one file over: 33,
      // base 16, plus 2 x 33. Black king c6, two ranks behind, one file over:
      // 10, base 5, plus 2 x 10.
      {"a black passed pawn", "8/8/2k5/8/3p4/8/4K3/8 w - - 0 1", true, 16 + 66, 5 + 20},
      {"without the base only the passed pawn counts", "8/8/8/8/8/2k5/P7/1K6 w - - 0 1", false, 44, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SET_FEN(c.fen);
    EvalSide e[2];
    prepare(e);
    if (c.base) evaluate_king_activity(e);
    evaluate_passed_pawns(WHITE, e);
    evaluate_passed_pawns(BLACK, e);
    EXPECT_EQ(e[WHITE].king_activity, c.white);
    EXPECT_EQ(e[BLACK].king_activity, c.black);
  }
}

// The driver: the king-activity base only below 11000 of non-pawn material,
// the passed-pawn part always; the unstoppable bonus of 1292 - 64 x moves
// only for a colour whose opponent has no unstoppable pawn.
TEST_F(PassedPawns, DriverAddsTheUnstoppableBonusAndGatesTheBase) {
  const struct {
    const char* name;
    const char* fen;
    int passed[2], activity[2];
  } cases[] = {
      // a5 unstoppable in 3: 100 + 1292 - 192; h7 (30) is caught. Black king
      // h8 behind h7: 25, base 12, plus 2 x 25.
      {"one unstoppable pawn", "7k/7p/8/P7/8/8/8/4K3 b - - 0 1", {100 + 1100, 30}, {0, 12 + 50}},
      // a5 and h4 both unstoppable in 3 moves: no bonus for either.
      {"both colours have one", "7k/8/8/P7/7p/8/8/K7 w - - 0 1", {100, 100}, {0, 0}},
      // T = 11000 exactly: no base, and no passed pawn on the board.
      {"T = 11000: no base", "2rqk3/pp3ppp/2nn4/8/8/3K4/PPNN1PPP/2RQ4 w - - 0 1", {0, 0}, {0, 0}},
      // T = 13956: no base; the passed a2 still counts twice (b1: 22).
      {"full material: no base", "rnbqkbnr/8/8/8/8/8/P7/1K1Q1BNR w - - 0 1", {30, 0}, {44, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SET_FEN(c.fen);
    eval_trace_enabled = true;
    evaluate();
    eval_trace_enabled = false;
    ASSERT_EQ(eval_trace.exit, EXIT_NONE);
    for (int side = 0; side < 2; side++) {
      EXPECT_EQ(eval_trace.side[side].passed_score, c.passed[side]) << "colour " << side;
      EXPECT_EQ(eval_trace.side[side].king_activity, c.activity[side]) << "colour " << side;
      EXPECT_EQ(ply_state[0].passed_pawn[side], c.passed[side]) << "the ply record keeps it";
    }
  }
}

}  // namespace
