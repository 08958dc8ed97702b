// In-process tests of the evaluation driver: the blend of the middle-game and
// endgame sums, the rounding, colour symmetry.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Evaluation driver
// ---------------------------------------------------------------------------

// The sums of the current board from the tables: balance, the non-pawn
// material T and the king values, seen from the side to move.
struct Sums {
  int balance, total_non_pawn, middle_game, endgame;
};

Sums board_sums() {
  int material[2] = {0, 0}, placement[2] = {0, 0}, non_pawn[2] = {0, 0}, kmg[2] = {0, 0}, keg[2] = {0, 0};
  for (int sq = 0; sq < 128; sq++) {
    if (sq & 0x88) continue;
    const int c = board[sq];
    if (c == EMPTY) continue;
    const int s = c >> 3, type = c & 7;
    placement[s] += piece_square_table[c][sq];
    if (type == KING) {
      kmg[s] = piece_square_table[c][sq];
      keg[s] = king_endgame_table[sq];
      continue;
    }
    material[s] += piece_value[c];
    if (type != PAWN) non_pawn[s] += piece_value[c];
  }
  const int s = pos.side_to_move, o = 1 - s;
  Sums r;
  r.balance = material[s] + placement[s] - material[o] - placement[o];
  r.total_non_pawn = non_pawn[0] + non_pawn[1];
  r.middle_game = r.balance;
  r.endgame = r.balance + (keg[s] - keg[o]) - (kmg[s] - kmg[o]);
  return r;
}

// evaluate() with its trace: the middle-game and endgame sums before the
// blend and the scale of each colour.
struct TracedEval {
  int value, mg, eg, phase, scale[2];
};
TracedEval traced_evaluate() {
  eval_trace_enabled = true;
  TracedEval t;
  t.value = evaluate();
  eval_trace_enabled = false;
  t.mg = eval_trace.mg;
  t.eg = eval_trace.eg;
  t.phase = eval_trace.phase;
  t.scale[0] = eval_trace.side[0].scale;
  t.scale[1] = eval_trace.side[1].scale;
  return t;
}

// The blend of the two sums by the non-pawn material T, before rounding; the
// endgame sum takes the scale of the colour it favours.
int blended(const TracedEval& t) {
  const int T = t.phase;
  const int e = t.eg > 0 ? t.eg * t.scale[pos.side_to_move] / 128 : t.eg * t.scale[1 - pos.side_to_move] / 128;
  return T >= 11000 ? t.mg : T <= 6832 ? e : e * (11000 - T) / 4168 + t.mg * (T - 6832) / 4168;
}

class Evaluation : public ::testing::Test {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    set_option_defaults();
    ply = 0;
  }
};

TEST_F(Evaluation, StartPositionIsZero) {
  SET_FEN(START_FEN);
  EXPECT_EQ(evaluate(), 0);
}

TEST_F(Evaluation, BlendOfMiddleGameAndEndgameSums) {
  enum Phase { MIDDLE, BLEND, END };
  const struct {
    const char* name;
    const char* fen;
    int total_non_pawn;
    Phase phase;
  } cases[] = {
      {"full material", "rnbqkbnr/pppppppp/8/8/8/5K2/PPPPPPPP/RNBQ1BNR w kq - 0 1", 16912, MIDDLE},
      {"full material, black to move", "rnbqkbnr/pppppppp/8/8/8/5K2/PPPPPPPP/RNBQ1BNR b kq - 0 1", 16912,
       MIDDLE},
      {"T = 11000", "2rqk3/pp3ppp/2nn4/8/8/3K4/PPNN1PPP/2RQ4 w - - 0 1", 11000, MIDDLE},
      {"T = 9336", "2rqk3/pp3ppp/2n5/8/8/6K1/PPN2PPP/2RQ4 b - - 0 1", 9336, BLEND},
      {"T = 9336, other side", "2rqk3/pp3ppp/2n5/8/8/6K1/PPN2PPP/2RQ4 w - - 0 1", 9336, BLEND},
      {"T = 7672, two divisions round differently from one",
       "3qk2r/pp3ppp/8/8/8/1K6/PP3PPP/3Q3R b - - 0 1", 7672, BLEND},
      {"T = 6832", "rn2k2r/pp3ppp/8/8/8/3K4/PP3PPP/RN5R w - - 0 1", 6832, END},
      {"rook ending, king on h2", "3rk3/pp3ppp/8/8/8/8/PP3P1K/3R4 b - - 0 1", 2584, END},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SET_FEN(c.fen);
    const Sums s = board_sums();
    ASSERT_EQ(s.total_non_pawn, c.total_non_pawn) << "precondition";
    ASSERT_EQ(ply_state[0].balance, s.balance) << "precondition: balance of the set-up";
    // The sums with every term come from the trace; the blend is checked here.
    const TracedEval t = traced_evaluate();
    EXPECT_EQ(t.phase, s.total_non_pawn);
    if (eval_trace.exit != EXIT_NONE) {  // an early exit: nothing was blended
      EXPECT_EQ(eval_trace.exit, EXIT_NO_WIN) << "only the bare kings end early here";
      EXPECT_EQ(t.value, 0);
      continue;
    }
    ASSERT_NE(t.mg, t.eg) << "precondition: the two sums must differ";
    const int T = s.total_non_pawn;
    const int e = t.eg > 0 ? t.eg * t.scale[pos.side_to_move] / 128 : t.eg * t.scale[1 - pos.side_to_move] / 128;
    int raw = c.phase == MIDDLE ? t.mg
              : c.phase == END  ? e
                                : e * (11000 - T) / 4168 + t.mg * (T - 6832) / 4168;
    EXPECT_EQ(t.value, raw & ~3) << "raw " << raw << " mg " << t.mg << " eg " << t.eg;
  }
  // Two bare kings: neither colour can win, so the sums do not count at all.
  SET_FEN("8/8/8/3k4/8/8/8/K7 w - - 0 1");
  const Sums bare = board_sums();
  ASSERT_NE(bare.endgame, 0) << "precondition: the king tables alone give a value";
  EXPECT_EQ(evaluate(), 0);
}

// Space: (non-pawn material - 4668) x centre / 256, never below 0, and only
// while the non-pawn material of both colours is above 6832.
TEST_F(Evaluation, SpaceTerm) {
  const struct {
    const char* name;
    const char* fen;
    int space[2];
  } cases[] = {
      // White Q R R = 5128, centre d4 4 + 4 and e4 4 + 4 (side by side): 460 x 16
      // / 256 = 28. Black Q R = 3836, d6 2: negative, so 0. T = 8964.
      {"above the limit", "r2q2k1/8/3p4/8/3PP3/8/6K1/R2Q3R w - - 0 1", {28, 0}},
      // The same white army alone: T = 5128.
      {"at or below the limit", "6k1/8/3p4/8/3PP3/8/6K1/R2Q3R w - - 0 1", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SET_FEN(c.fen);
    traced_evaluate();
    ASSERT_EQ(eval_trace.exit, EXIT_NONE);
    EXPECT_EQ(eval_trace.side[WHITE].space_score, c.space[WHITE]);
    EXPECT_EQ(eval_trace.side[BLACK].space_score, c.space[BLACK]);
  }
}

// The pawn-structure weight scales the pawn scores of both phases by W / 128;
// the passed-pawn weight counts P = difference x W at P / 256 in the middle
// game and P / 128 in the endgame. White: a4 isolated -4, d4 connected +10,
// e4 a candidate beside d4 (+16 / +33): 22 / 39; black d6 isolated -20. The
// a4 passer: 60 + 15 for the rook behind it.
TEST_F(Evaluation, PawnWeightsEnterBothSums) {
  const char* fen = "r2q2k1/8/3p4/8/P2PP3/8/6K1/R2Q3R w - - 0 1";
  const struct {
    const char* name;
    int EngineOptions::*weight;
    int mg_gain, eg_gain;
  } cases[] = {
      {"pawn structure", &EngineOptions::pawn_structure, 22 + 20, 39 + 20},
      {"passed pawns", &EngineOptions::passed_pawns, 75 * 128 / 256, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SET_FEN(fen);
    set_option_defaults();
    engine_options.*c.weight = 0;
    const TracedEval off = traced_evaluate();
    ASSERT_EQ(eval_trace.exit, EXIT_NONE);
    engine_options.*c.weight = 128;
    const TracedEval on = traced_evaluate();
    EXPECT_EQ(on.mg - off.mg, c.mg_gain);
    EXPECT_EQ(on.eg - off.eg, c.eg_gain);
    EXPECT_EQ(eval_trace.side[WHITE].passed_score, 75);
    // The ply record keeps the middle-game pawn scores.
    EXPECT_EQ(ply_state[ply].pawn_structure_mg[WHITE], 22);
    EXPECT_EQ(ply_state[ply].pawn_structure_mg[BLACK], -20);
  }
  set_option_defaults();
}

TEST_F(Evaluation, ResultIsMultipleOfFourRoundedDown) {
  const char* fens[] = {
      "rnbqkbnr/pppppppp/8/8/8/5K2/PPPPPPPP/RNBQ1BNR w kq - 0 1",
      "rnbqkbnr/pppppppp/8/8/8/5K2/PPPPPPPP/RNBQ1BNR b kq - 0 1",
      "2rqk3/pp3ppp/2n5/8/8/6K1/PPN2PPP/2RQ4 b - - 0 1",
      "3rk3/pp3ppp/8/8/8/8/PP3P1K/3R4 b - - 0 1",
      "3rk3/pp3ppp/8/8/8/8/PP3P1K/3R4 w - - 0 1",
      "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
      "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 4 4",
  };
  bool saw_negative_off_grid = false, saw_positive_off_grid = false;
  for (const char* fen : fens) {
    SCOPED_TRACE(fen);
    SET_FEN(fen);
    const TracedEval t = traced_evaluate();
    const int v = t.value;
    EXPECT_EQ(v & 3, 0) << v;
    // Where the blended sum is off the grid of 4 the result must be the next
    // multiple of 4 below it.
    const int raw = blended(t);
    if (raw % 4 != 0) (raw < 0 ? saw_negative_off_grid : saw_positive_off_grid) = true;
    EXPECT_LE(v, raw);
    EXPECT_GT(v, raw - 4);
  }
  EXPECT_TRUE(saw_negative_off_grid) << "the set must include a negative raw value off the grid";
  EXPECT_TRUE(saw_positive_off_grid) << "the set must include a positive raw value off the grid";
}

TEST_F(Evaluation, ColourFlippedPositionHasTheSameValue) {
  const char* fens[] = {
      START_FEN,
      "rnbqkbnr/pppppppp/8/8/8/5K2/PPPPPPPP/RNBQ1BNR w kq - 0 1",
      "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
      "2rqk3/pp3ppp/2n5/8/8/6K1/PPN2PPP/2RQ4 b - - 0 1",
      "rn2k2r/pp3ppp/8/8/8/3K4/PP3PPP/RN5R w - - 0 1",
      "8/8/8/3k4/8/8/8/K7 w - - 0 1",
      "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1",
  };
  for (const char* fen : fens) {
    const std::string flipped = mirror_fen(fen);
    SCOPED_TRACE(std::string(fen) + "  <->  " + flipped);
    SET_FEN(fen);
    const int v = evaluate();
    SET_FEN(flipped.c_str());
    EXPECT_EQ(evaluate(), v);
  }
}

TEST_F(Evaluation, OtherSideToMoveNegatesBeforeRounding) {
  const char* placements[] = {
      "rnbqkbnr/pppppppp/8/8/8/5K2/PPPPPPPP/RNBQ1BNR",
      "2rqk3/pp3ppp/2n5/8/8/6K1/PPN2PPP/2RQ4",
      "3rk3/pp3ppp/8/8/8/8/PP3P2/3R2K1",
      "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R",
  };
  for (const char* p : placements) {
    SCOPED_TRACE(p);
    SET_FEN((std::string(p) + " w - - 0 1").c_str());
    const int white = evaluate();
    SET_FEN((std::string(p) + " b - - 0 1").c_str());
    const int black = evaluate();
    // x & ~3 plus (-x) & ~3 is 0 on the grid of 4 and -4 off it.
    EXPECT_TRUE(white + black == 0 || white + black == -4) << white << " / " << black;
  }
}

// Opposite-coloured bishops in the final combination: exactly one bishop a
// colour on squares of different colours, both scales still full. Each side
// also has a pawn, so the minor-piece-and-pawn rule of the recognition (a lone
// defending bishop) does not apply and only the driver's rule can scale.
TEST_F(Evaluation, OppositeColouredBishopsScaleTheEndgameSum) {
  const struct {
    const char* name;
    const char* fen;
    int scale;          // both colours
    bool rule_applies;  // the trace names the rule
  } cases[] = {
      // Be5 and bb1 on different colours; T = 1664.
      {"bishop and pawn each, nothing else", "8/8/8/3PB3/6p1/8/1K6/1b5k w - - 0 1", 64, true},
      {"the same, black to move", "8/8/8/3PB3/6p1/8/1K6/1b5k b - - 0 1", 64, true},
      {"a black rook more: 96", "r7/8/8/3PB3/6p1/8/1K6/1b5k w - - 0 1", 96, true},
      {"bishops on the same colour", "8/8/8/3PB3/6p1/8/1K6/2b4k w - - 0 1", 128, false},
      // Colours 1 | 2 against 2: they differ, but white has two bishops.
      {"two bishops against one", "8/8/8/3PB3/6p1/8/1KB5/1b5k w - - 0 1", 128, false},
  };
  for (const auto& c : cases)
    for (bool flipped : {false, true}) {
      const std::string fen = flipped ? mirror_fen(c.fen) : c.fen;
      SCOPED_TRACE(std::string(c.name) + ": " + fen);
      SET_FEN(fen.c_str());
      const TracedEval t = traced_evaluate();
      ASSERT_EQ(eval_trace.exit, EXIT_NONE);
      EXPECT_EQ(t.scale[WHITE], c.scale);
      EXPECT_EQ(t.scale[BLACK], c.scale);
      EXPECT_EQ(eval_trace.rule != nullptr && std::string(eval_trace.rule) == "opposite_bishops", c.rule_applies);
      ASSERT_NE(t.eg, 0) << "precondition: the scale must matter";
      EXPECT_EQ(t.value, blended(t) & ~3);
    }
  // A lone defending bishop: the recognition has already lowered the
  // defender's scale, so the driver's rule leaves both scales alone.
  SET_FEN("8/8/3P4/4B3/8/8/1K6/1b5k w - - 0 1");
  const TracedEval t = traced_evaluate();
  EXPECT_EQ(t.scale[WHITE], 128);
  EXPECT_EQ(t.scale[BLACK], 0);
}

// The passed-pawn terms read the defender's piece counts of the same
// evaluation: the free path of a pawn on the seventh only against no queen,
// half as much again against a lone knight. White e7, the square in front
// free and not attacked: B = 256, + 200 with white to move, + 100 with black.
TEST_F(Evaluation, PassedPawnTermsReadTheDefendersPieces) {
  const struct {
    const char* name;
    const char* placement;
    int white_to_move, black_to_move;  // white's passed_score
  } cases[] = {
      {"queen: no free-path bonus", "8/4P3/8/8/8/8/k6q/4K3", 256, 256},
      {"lone knight: times 3/2", "8/4P3/8/8/8/8/k6n/4K3", 456 * 3 / 2, 356 * 3 / 2},
      {"knight and bishop", "8/4P3/8/8/8/8/k5bn/4K3", 456, 356},
      {"two knights", "8/4P3/8/8/8/7n/k6n/4K3", 456, 356},
      {"rook and pawn", "8/4P3/8/8/8/p7/k6r/4K3", 456, 356},
  };
  for (const auto& c : cases)
    for (bool white_to_move : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (white_to_move ? ", white to move" : ", black to move"));
      SET_FEN((std::string(c.placement) + (white_to_move ? " w" : " b") + " - - 0 1").c_str());
      traced_evaluate();
      ASSERT_EQ(eval_trace.exit, EXIT_NONE);
      EXPECT_EQ(eval_trace.side[WHITE].passed_score, white_to_move ? c.white_to_move : c.black_to_move);
    }
}

// The shelter counts the mean of the king's own square and the better of the
// squares it may still castle to. Ke1 with f2 g2 h2: e1 4, g1 12, c1 0; the
// middle-game sum moves by 8 per point of shelter.
TEST_F(Evaluation, ShelterTakesTheBetterCastlingSquare) {
  const struct {
    const char* rights;
    int shelter;  // (4 + max(king side, queen side)) / 2
  } cases[] = {{"KQ", 8}, {"K", 8}, {"Q", 4}, {"-", 4}};
  SET_FEN("r3k2r/8/8/8/8/8/5PPP/R3K2R w - - 0 1");
  const int none = traced_evaluate().mg;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rights);
    SET_FEN((std::string("r3k2r/8/8/8/8/8/5PPP/R3K2R w ") + c.rights + " - 0 1").c_str());
    const TracedEval t = traced_evaluate();
    ASSERT_EQ(eval_trace.exit, EXIT_NONE);
    EXPECT_EQ(t.mg - none, 8 * (c.shelter - 4));
  }
}

// Each colour's king attack takes that colour's own weight (Cowardice for the
// engine's king, Aggressiveness for the other), in one division of the
// difference. Raw attacks here: white -26, black -4.
TEST_F(Evaluation, KingSafetyWeightBelongsToTheKingsColour) {
  const char* placement = "2kr1b1r/B1pq1ppp/1p3n2/4p2Q/4P3/3N4/PPPP1PPP/RN2KB1R";
  const struct {
    int white, black;  // king_safety_weight of each colour
  } weights[] = {{128, 128}, {0, 256}, {256, 0}, {200, 50}, {77, 301}};
  for (const char* to_move : {" w", " b"}) {
    SET_FEN((std::string(placement) + to_move + " KQ - 0 1").c_str());
    engine_options.king_safety_weight[WHITE] = engine_options.king_safety_weight[BLACK] = 0;
    const int base = traced_evaluate().mg;
    const int attack[2] = {eval_trace.side[WHITE].king_attack, eval_trace.side[BLACK].king_attack};
    ASSERT_EQ(attack[WHITE], -26) << "precondition";
    ASSERT_EQ(attack[BLACK], -4) << "precondition";
    for (const auto& w : weights) {
      SCOPED_TRACE(std::string(to_move) + " " + std::to_string(w.white) + "/" + std::to_string(w.black));
      engine_options.king_safety_weight[WHITE] = w.white;
      engine_options.king_safety_weight[BLACK] = w.black;
      const int mg = traced_evaluate().mg;
      const int s = pos.side_to_move, o = 1 - s;
      const int weight[2] = {w.white, w.black};
      EXPECT_EQ(mg - base, (weight[s] * attack[s] - weight[o] * attack[o]) / 128);
    }
  }
  set_option_defaults();
}

// The storm counts in the middle-game sum only, unweighted; the piece bonus
// (here an outpost knight) in both sums. The pawn entry of the position is
// changed after its first computation, so that only these terms move.
TEST_F(Evaluation, StormAndPieceBonusEnterTheirSums) {
  // Kc1 against Kg8: white's king-side pawns storm. Nd5 stands on no outpost yet.
  SET_FEN("r2q1rk1/pp3ppp/8/3N4/8/8/PPP5/2KR3R w - - 0 1");
  const TracedEval before = traced_evaluate();
  ASSERT_EQ(eval_trace.exit, EXIT_NONE);
  ASSERT_GT(eval_trace.phase, 6832) << "precondition: the storm is computed";
  const int bonus_before = eval_trace.side[WHITE].piece_bonus;
  PawnHashEntry& pe = pawn_hash_slot();
  ASSERT_TRUE(pawn_entry_current(pe));
  pe.storm_king_side[WHITE] = (int8_t)(pe.storm_king_side[WHITE] + 40);
  memset(pe.outposts[WHITE], 0, sizeof pe.outposts[WHITE]);
  pe.outposts[WHITE][0] = (uint8_t)square_of("d5");
  const TracedEval after = traced_evaluate();
  const int bonus = eval_trace.side[WHITE].piece_bonus - bonus_before;
  ASSERT_GT(bonus, 0) << "precondition: the outpost counts";
  EXPECT_EQ(after.mg - before.mg, 40 + bonus);
  EXPECT_EQ(after.eg - before.eg, bonus);
}

// A pawn ending with no passed pawn: the endgame sum is the board's balance
// with the king values swapped, the weighted pawn scores, and three quarters
// of each king's activity (truncated on its own).
TEST_F(Evaluation, PawnEndingSumTakesThreeQuartersOfTheKingActivity) {
  for (const char* fen : {"8/5k2/8/3p4/3P4/2K5/8/8 w - - 0 1", "8/5k2/8/3p4/3P4/2K5/8/8 b - - 0 1"}) {
    SCOPED_TRACE(fen);
    SET_FEN(fen);
    const Sums sums = board_sums();
    const TracedEval t = traced_evaluate();
    ASSERT_EQ(eval_trace.exit, EXIT_NONE);
    const EvalSide* e = eval_trace.side;
    const int s = pos.side_to_move, o = 1 - s;
    ASSERT_EQ(e[0].passed_score + e[1].passed_score, 0) << "precondition: no passed pawn";
    ASSERT_NE(e[s].king_activity % 4, 0) << "precondition: the quarter truncates";
    const int activity = (e[s].king_activity - e[s].king_activity / 4) - (e[o].king_activity - e[o].king_activity / 4);
    const int pawns = (e[s].pawn_eg - e[o].pawn_eg) * engine_options.pawn_structure / 128;
    EXPECT_EQ(t.eg, sums.endgame + activity + pawns);
  }
}

// ---------------------------------------------------------------------------
// Evaluation cache
// ---------------------------------------------------------------------------

// The terms an evaluation leaves in the ply record.
struct RecordTerms {
  int king_attack[2], pawn_structure_mg[2], passed_pawn[2];
  bool operator==(const RecordTerms&) const = default;
};
RecordTerms record_terms() {
  const PlyState& r = ply_state[ply];
  return {{r.king_attack[0], r.king_attack[1]},
          {r.pawn_structure_mg[0], r.pawn_structure_mg[1]},
          {r.passed_pawn[0], r.passed_pawn[1]}};
}
// Marks that no evaluation writes, new for every call, so that an early exit
// shows as this call's terms left alone.
int marks_made;
RecordTerms mark_record_terms() {
  PlyState& r = ply_state[ply];
  const int mark = 30000 + ++marks_made % 1000;
  r.king_attack[0] = r.pawn_structure_mg[0] = r.passed_pawn[0] = mark;
  r.king_attack[1] = r.pawn_structure_mg[1] = r.passed_pawn[1] = -mark;
  return record_terms();
}

struct Evaluated {
  int value;
  RecordTerms terms;
  bool left_alone;  // the terms are still this call's marks
};
template <typename F>
Evaluated evaluated_by(F evaluation) {
  const RecordTerms marks = mark_record_terms();
  const int value = evaluation();
  const RecordTerms terms = record_terms();
  return {value, terms, terms == marks};
}

// Pseudo-random games from positions of every phase: at every position the
// first (stored) and the second (cached) evaluation give the value and the
// record terms of a fresh one, early exits included; positions that share a
// cache set do not take each other's values.
// Sets one weight option as the command loop does.
void set_weight(const std::string& option, const std::string& value) {
  std::string line = "setoption name " + option + " value " + value + "\n";
  handle_command(line.data());
}

// A weight is taken beyond its declared range 0..200 (300 % is 300 %, not 200) up to a
// thousand times its normal value; further values count as that limit. Up to the limit the
// value grows linearly with the weight: E(L) - E(L/2) is twice E(L/2) - E(L/4) but for the
// rounding of each evaluation. A product or blend that left 32 bits would break that by far
// (and abort the sanitizer build); the positions are of every phase and lopsided.
TEST_F(Evaluation, WeightsAreTakenLinearlyUpToTheirLimit) {
  const char* const options[] = {"Aggressiveness",         "Cowardice",
                                 "Passed pawns",           "Pawn structure",
                                 "Mobility (middle game)", "Mobility (endgame)",
                                 "Space",                  "Development"};
  const char* const fens[] = {
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "rnbqkbnr/pp3ppp/4p3/2pp4/3PP3/2N5/PPP2PPP/R1BQKBNR w KQkq - 0 4",
      "r1b2rk1/pp1nqppp/2p1p3/3pP3/1P1P1P2/P1N2N2/2PQ2PP/R4RK1 b - - 0 14",
      "6k1/1p3ppp/8/1PP5/8/5K2/5PPP/8 w - - 0 1",
      "2r3k1/5pp1/1p2p2p/pP1nP3/P2P4/3B1N2/5PPP/2R3K1 w - - 0 30",
      "r4rk1/pp3ppp/8/3P4/8/8/PP3PPP/R4RK1 w - - 0 1",
      "8/5pk1/6p1/1P6/8/6P1/5PK1/8 w - - 0 1",
      "3qk3/8/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1",
      "6k1/PPPP4/8/8/8/8/7r/1Q2K3 w - - 0 1",
      "1k6/1pp5/8/8/8/8/1Q1Q1Q2/1R2K2R b K - 0 1",
      // Passed pawns far advanced with pieces left to blend: the 32-bit blend overflows.
      "1r1q1bk1/PPP5/8/8/8/8/5PPP/1R1Q1BK1 w - - 0 1",
      "3q1rk1/PP3ppp/8/8/8/8/5PPP/3Q1RK1 w - - 0 1",
      "r2q2k1/1P3ppp/8/8/8/2N5/5PPP/3Q1RK1 b - - 0 1",
      "6k1/1q3ppp/8/1r6/PPPPN3/8/5PPP/1R1Q2K1 w - - 0 1",
  };
  const struct {
    const char* given;
    const char* limit;
  } beyond[] = {{"100001", "100000"},       {"1000000", "100000"},
                {"2147483647", "100000"},   {"99999999999", "100000"},
                {"-100001", "-100000"},     {"-1000000", "-100000"},
                {"-2147483648", "-100000"}, {"-99999999999", "-100000"}};
  const auto value_at = [](const char* option, const std::string& percent, const char* fen) {
    set_weight(option, percent);
    // The set-up hands the king-safety weights to the sides.
    EXPECT_TRUE(set_position_from_fen(fen)) << fen;
    return (int64_t)evaluate_uncached();
  };
  constexpr int64_t ROUNDING = 64;
  for (const char* option : options) {
    SCOPED_TRACE(option);
    bool grows = false;
    for (const char* fen : fens) {
      SCOPED_TRACE(fen);
      set_option_defaults();
      for (const int sign : {1, -1}) {
        const int64_t quarter = value_at(option, std::to_string(sign * 25000), fen);
        const int64_t half = value_at(option, std::to_string(sign * 50000), fen);
        const int64_t whole = value_at(option, std::to_string(sign * 100000), fen);
        EXPECT_NEAR((double)(whole - half), (double)(2 * (half - quarter)), (double)ROUNDING)
            << quarter << " " << half << " " << whole;
        grows |= std::abs(whole - half) > 16 * ROUNDING;
      }
      for (const auto& v : beyond) {
        SCOPED_TRACE(v.given);
        EXPECT_EQ(value_at(option, v.given, fen), value_at(option, v.limit, fen));
      }
    }
    // Otherwise the option's term is zero in every position and nothing was shown.
    EXPECT_TRUE(grows) << "precondition: the weight changes some position's value";
  }
  set_option_defaults();
}

TEST_F(Evaluation, CacheGivesWhatAFreshEvaluationGives) {
  const char* const starts[] = {
      START_FEN,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8",
      "8/5k2/8/3p4/3P4/2K5/8/8 w - - 0 1",
      "8/8/8/4k3/8/8/3QK3/8 w - - 0 1",
      "1r6/8/8/5k2/8/2PK4/1R6/8 b - - 0 1",
      "8/2b5/8/3k4/8/3KB3/4P3/8 w - - 0 1",
  };
  constexpr int WALKS = 8, PLIES = 40;
  uint32_t seed = 12345;
  int early_exits = 0, clashes = 0;
  std::map<int, std::pair<uint64_t, std::string>> by_slot;  // slot -> a key and FEN seen there
  for (const char* fen : starts) {
    for (int walk = 0; walk < WALKS; walk++) {
      SET_FEN(fen);
      for (int step = 0; step < PLIES; step++) {
        const std::string here = current_fen(false);
        SCOPED_TRACE(here);
        const Evaluated fresh = evaluated_by(evaluate_uncached);
        const Evaluated stored = evaluated_by(evaluate);
        const Evaluated cached = evaluated_by(evaluate);
        ASSERT_EQ(stored.value, fresh.value);
        ASSERT_EQ(cached.value, fresh.value);
        // An early exit leaves each call's own marks; otherwise all write the same terms.
        const bool early = fresh.left_alone;
        early_exits += early;
        ASSERT_EQ(stored.left_alone, early);
        ASSERT_EQ(cached.left_alone, early);
        if (!early) {
          ASSERT_TRUE(stored.terms == fresh.terms);
          ASSERT_TRUE(cached.terms == fresh.terms);
        }
        ASSERT_EQ(eval_cache_set(pos.hash_key)[0].key, pos.hash_key) << "the value was kept";

        // Another position seen in this set: evaluating it may evict this one, and
        // each gives its own value afterwards.
        const int slot = (int)(pos.hash_key & (EVAL_CACHE_SETS - 1));
        const auto other = by_slot.find(slot);
        if (other != by_slot.end() && other->second.first != pos.hash_key) {
          clashes++;
          const uint64_t key = pos.hash_key;
          ply = 0;
          ASSERT_TRUE(set_position_from_fen(other->second.second.c_str()));
          EXPECT_EQ(evaluated_by(evaluate).value, evaluated_by(evaluate_uncached).value);
          // Back to this position, set up afresh (the walk goes on from there).
          ASSERT_TRUE(set_position_from_fen(here.c_str()));
          ASSERT_EQ(pos.hash_key, key);
          EXPECT_EQ(evaluated_by(evaluate).value, fresh.value);
        }
        by_slot[slot] = {pos.hash_key, here};

        const std::vector<Move> moves = legal_root_moves();
        if (moves.empty()) break;
        seed = seed * 1103515245 + 12345;
        make_move(moves[(seed >> 16) % moves.size()]);
      }
    }
  }
  EXPECT_GT(early_exits, 0) << "precondition: an early exit was visited";
  EXPECT_GT(clashes, 0) << "precondition: two positions shared a set";
}

// Every option that enters a value empties the cache when it changes: the value cached
// under the old setting is never given for the new one. One case per option, each in a
// position where the option moves the value; the corner bishop on a1 behind b2 counts
// only in Chess960.
TEST_F(Evaluation, ChangedWeightIsNotAnsweredFromTheCache) {
  const char* const middle_game = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8";
  const char* const attack = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
  const char* const passer = "8/5pk1/6p1/1P6/8/6P1/5PK1/8 w - - 0 1";
  const char* const ending = "2r3k1/5pp1/1p2p2p/pP1nP3/P2P4/3B1N2/5PPP/2R3K1 w - - 0 30";
  const struct {
    const char* option;
    const char* value;
    const char* fen;
  } cases[] = {
      {"Aggressiveness", "20", attack},
      {"Cowardice", "20", attack},
      {"Passed pawns", "20", passer},
      {"Pawn structure", "20", middle_game},
      {"Mobility (middle game)", "20", middle_game},
      {"Mobility (endgame)", "20", ending},
      {"Space", "20", middle_game},
      {"Development", "20", "rn1qkb1r/ppp1pppp/5n2/3p4/3P4/5N2/PPP1PPPP/RNBQKB1R w - - 0 1"},
      {"UCI_Chess960", "true", "4k3/pppppppp/8/8/8/8/1PPPPPPP/B3K3 w - - 0 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    set_option_defaults();
    SET_FEN(c.fen);
    const int before = evaluate();  // now in the cache, under the defaults
    ASSERT_EQ(evaluate(), before);
    set_weight(c.option, c.value);
    SET_FEN(c.fen);  // the set-up hands the king-safety weights to the sides
    const int fresh = evaluate_uncached();
    EXPECT_NE(fresh, before) << "precondition: the option moves this position's value";
    EXPECT_EQ(evaluate(), fresh);
  }
  set_option_defaults();
}

// A set holds two positions: the older entry is read too, and a new position
// moves the newer entry down and drops the older one. Entries of made-up keys
// in the position's set show which entry went where.
TEST_F(Evaluation, CacheSetKeepsTheTwoNewest) {
  SET_FEN("r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8");
  evaluate();  // the weights are the cache's now
  const int fresh = evaluate_uncached();
  const uint64_t key = pos.hash_key, other = key ^ ((uint64_t)1 << 40), older = key ^ ((uint64_t)1 << 41);
  EvalCacheEntry* set = eval_cache_set(key);
  ASSERT_EQ(eval_cache_set(other), set);
  auto entry = [](uint64_t k, int value) {
    EvalCacheEntry e{};
    e.key = k;
    e.value = value;
    e.filled = 1;
    return e;
  };

  // The position's own entry in the older place is found there.
  set[0] = entry(other, 400);
  set[1] = entry(key, fresh + 4);
  EXPECT_EQ(evaluate(), fresh + 4) << "the older entry of the set was read";

  // Not in the set: computed, put first; the newer entry moves down, the older leaves.
  set[0] = entry(other, 400);
  set[1] = entry(older, 800);
  EXPECT_EQ(evaluate(), fresh);
  EXPECT_EQ(set[0].key, key);
  EXPECT_EQ(set[0].value, fresh);
  EXPECT_EQ(set[1].key, other);
  EXPECT_EQ(set[1].value, 400);
  EXPECT_EQ(evaluate(), fresh);
}

// Changing a weight (or the Chess960 setting) makes every cached value stale.
TEST_F(Evaluation, CacheFollowsTheWeights) {
  const char* const fens[] = {
      "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8",
      "2r3k1/1p3ppp/p3p3/3qP3/1P1P4/P2Q2P1/5P1P/2R3K1 b - - 0 1",  // passed pawns, queens on
      "r4rk1/ppp2ppp/8/3Nq3/8/3Q4/PPP2PPP/R4RK1 w - - 0 1",      // an attack on the king
      "1nrkqrnb/pppppppp/8/8/1b6/8/PPPPPPPP/BNRKQRNB w - - 0 1",  // a Chess960 corner bishop
      "3r2k1/5ppp/8/1P6/8/2N5/5PPP/R5K1 w - - 0 1",                // an endgame with a passer
  };
  int* const weights[] = {&engine_options.king_safety_weight[WHITE], &engine_options.king_safety_weight[BLACK],
                          &engine_options.passed_pawns, &engine_options.pawn_structure,
                          &engine_options.mobility_middlegame, &engine_options.mobility_endgame,
                          &engine_options.space, &engine_options.development, &engine_options.chess960};
  bool changed[std::size(weights)] = {};
  for (const char* fen : fens) {
    SET_FEN(fen);
    for (size_t i = 0; i < std::size(weights); i++) {
      int* const w = weights[i];
      const int before = evaluate();
      const int old = *w;
      *w = w == &engine_options.chess960 ? 1 : 3 * old + 64;
      const int fresh = evaluate_uncached();
      EXPECT_EQ(evaluate(), fresh) << fen << " weight #" << i;
      changed[i] |= fresh != before;
      *w = old;
      EXPECT_EQ(evaluate(), before) << fen << " weight #" << i;
    }
  }
  for (size_t i = 0; i < std::size(weights); i++)
    EXPECT_TRUE(changed[i]) << "precondition: weight #" << i << " changes a value";
}

}  // namespace
