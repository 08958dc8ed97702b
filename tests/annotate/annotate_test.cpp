// karvesh-annotate's library part in-process: SAN written from moves, the scale that marks
// moves, the comment text, and one game written out as PGN.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "annotate.h"
#include "san.h"
#include "test_support.h"

namespace {

Move move_of(const char* uci) {
  const Move m = text_to_move(uci);
  Move legal[256];
  const int n = legal_moves(legal);
  for (int i = 0; i < n; i++)
    if (is_same_move(legal[i], m)) return legal[i];
  return 0;
}

void set_up(const char* fen) {
  ASSERT_TRUE(set_position_from_fen(fen)) << fen;
  ply = 0;
  ply_state[0].move_list = move_stack;
  ply_state[0].checkers_count = find_checkers(ply_state[0].checkers);
}

// Every case is also read back by the book builder's SAN reader, which must find the move.
TEST(AnnotateSan, WrittenAsPgnReadersExpect) {
  init_engine_for_tests();
  const struct {
    const char* fen;
    const char* uci;
    const char* san;
  } cases[] = {
      {START_FEN, "e2e4", "e4"},
      {START_FEN, "g1f3", "Nf3"},
      {"4k3/8/8/8/4p3/3P4/8/4K3 w - - 0 1", "d3e4", "dxe4"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", "exd6"},  // en passant
      {"4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "a1d1", "Rad1"},
      {"4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "h1d1", "Rhd1"},
      {"4k3/8/8/R7/8/8/8/R3K3 w - - 0 1", "a1a3", "R1a3"},
      {"4k3/8/8/R7/8/8/8/R3K3 w - - 0 1", "a5a3", "R5a3"},
      {"4k3/8/8/8/8/Q1Q5/8/Q3K3 w - - 0 1", "a3b2", "Qa3b2"},  // file and rank both shared
      {"4k3/8/8/8/8/Q1Q5/8/Q3K3 w - - 0 1", "c3b2", "Qcb2"},
      // The knight on c3 is pinned: the other knight needs no disambiguation.
      {"4k3/8/8/8/1b6/2N5/8/4K1N1 w - - 0 1", "g1e2", "Ne2"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1c1", "O-O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", "O-O-O"},
      {"r3k2r/8/8/8/8/8/8/3K4 b kq - 0 1", "e8c8", "O-O-O+"},  // the rook gives check
      // Chess960: the king on b1 castles queen side to c1, where it can also step.
      {"4k3/8/8/8/8/8/8/RK5R w HA - 0 1", "b1a1", "O-O-O"},
      {"4k3/8/8/8/8/8/8/RK5R w HA - 0 1", "b1c1", "Kc1"},
      {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", "a8=Q+"},
      {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8n", "a8=N"},
      {"1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7b8r", "axb8=R+"},
      {"6k1/5ppp/8/8/8/8/8/R3K3 w - - 0 1", "a1a8", "Ra8#"},
  };
  for (const auto& c : cases) {
    set_up(c.fen);
    const Move m = move_of(c.uci);
    ASSERT_NE(m, 0u) << c.fen << " " << c.uci;
    EXPECT_EQ(move_to_san(m), c.san) << c.fen << " " << c.uci;
    EXPECT_TRUE(is_same_move(san_to_move(c.san), m)) << c.fen << " " << c.san;
  }
}

TEST(AnnotateMarks, ByTheExpectedScoreLost) {
  const Evaluation level{0, 0, 10};
  const struct {
    Evaluation best, after;  // the mover's point of view
    MoveMark mark;
  } cases[] = {
      {level, {0, -30, 10}, MARK_NONE},
      {level, {0, -50, 10}, MARK_INACCURACY},
      {level, {0, -100, 10}, MARK_MISTAKE},       // a clear pawn dropped from level
      {{0, 20, 10}, {0, -80, 10}, MARK_MISTAKE},  // ... from nearly level
      {level, {0, -300, 10}, MARK_BLUNDER},       // a piece
      {{0, 500, 10}, {0, 350, 10}, MARK_INACCURACY},  // still winning
      {{0, 500, 10}, {0, 450, 10}, MARK_NONE},
      {{0, -600, 10}, {0, -900, 10}, MARK_NONE},      // lost either way
      {{1, 3, 10}, {0, 900, 10}, MARK_NONE},          // a slower win
      {level, {-1, 2, 10}, MARK_BLUNDER},             // walks into a mate
      {{0, 300, 10}, {0, 0, 0}, MARK_BLUNDER},        // a won game stalemated
  };
  for (const auto& c : cases) {
    const double loss = expected_score(c.best) - expected_score(c.after);
    EXPECT_EQ(mark_of_loss(loss), c.mark) << c.best.value << " -> " << c.after.value;
  }
  // The other side's point of view of the same positions.
  EXPECT_DOUBLE_EQ(expected_score(flipped(Evaluation{0, 120, 5})), 1 - expected_score({0, 120, 5}));
  EXPECT_EQ(expected_score(flipped(Evaluation{-1, 0, 0})), 1.0);
}

TEST(AnnotateMarks, CommentText) {
  const struct {
    Evaluation white_view;
    const char* text;
  } cases[] = {
      {{0, 35, 12}, "+0.35/12"}, {{0, -5, 3}, "-0.05/3"},   {{0, 0, 1}, "+0.00/1"},
      {{0, -1234, 20}, "-12.34/20"}, {{1, 3, 9}, "+M3/9"}, {{-1, 1, 4}, "-M1/4"},
      {{-1, 0, 0}, "-M0/0"},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluation_text(c.white_view), c.text);
}

// The same evaluations as [%eval] commands: no sign for White's advantage, "#" for a mate in
// moves, and the side of a mate on the board kept.
TEST(AnnotateMarks, EvalCommandText) {
  const struct {
    Evaluation white_view;
    const char* text;
  } cases[] = {
      {{0, 35, 12}, "[%eval 0.35,12]"},    {{0, -5, 3}, "[%eval -0.05,3]"},
      {{0, 0, 1}, "[%eval 0.00,1]"},       {{0, -1234, 20}, "[%eval -12.34,20]"},
      {{1, 3, 14}, "[%eval #3,14]"},       {{-1, 2, 9}, "[%eval #-2,9]"},
      {{1, 0, 0}, "[%eval #+0,0]"},        {{-1, 0, 0}, "[%eval #-0,0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluation_command(c.white_view), c.text);
}

// The winning chance and a move's accuracy at points worked out by hand from the published
// curves: 59.10 % at +1 pawn, 63.58 % accuracy for a drop of 10 points, about 100 for none.
TEST(AnnotateMarks, AccuracyCurves) {
  const struct {
    Evaluation eval;
    double win;
  } wins[] = {{{0, 0, 5}, 50.0},  {{0, 100, 5}, 59.10},  {{0, -100, 5}, 40.90},
              {{1, 3, 5}, 97.54}, {{0, 5000, 5}, 97.54}, {{-1, 0, 0}, 2.46}};
  for (const auto& c : wins) EXPECT_NEAR(win_percent(c.eval), c.win, 0.01) << c.eval.value;
  EXPECT_NEAR(move_accuracy(0), 100.0, 0.001);
  EXPECT_NEAR(move_accuracy(10), 63.58, 0.01);
  EXPECT_EQ(move_accuracy(100), 0.0);  // the curve falls below 0 and is held there
}

// A two-move game built by hand: 1. e4 loses against the engine's 1. d4 and is marked with the
// engine's line; 1... e5 is the engine's own move and is not marked, however the next
// position is judged.
struct TwoMoveGame {
  AnnotatedGame g;
  TwoMoveGame(int black_view_after_e4) {
    init_engine_for_tests();
    g.game.path = "test";
    g.game.first_line = 1;
    g.game.status = PGN_GAME_USABLE;
    g.game.tags = {{"Event", "two \"moves\""}, {"Result", "*"}};
    g.game.chess960 = false;
    g.game.result = "*";
    g.annotator = "karvesh test";
    set_up_game_start(g.game);
    const Move e4 = move_of("e2e4"), d4 = move_of("d2d4");
    play_move(d4);
    const Move d5 = move_of("d7d5");
    take_back_move(d4);
    advance_main_line(e4);
    const Move e5 = move_of("e7e5");
    advance_main_line(e5);
    const Move nf3 = move_of("g1f3");
    g.game.moves = {e4, e5};
    g.positions = {{{0, 30, 5}, d4, {d4, d5}},
                   {{0, black_view_after_e4, 5}, e5, {e5}},
                   {{0, -900, 5}, nf3, {nf3}}};
  }
};

TEST(AnnotatePgn, MarksCommentsAndVariation) {
  TwoMoveGame t(300);
  EXPECT_EQ(annotated_pgn(t.g),
            "[Event \"two \\\"moves\\\"\"]\n"
            "[Result \"*\"]\n"
            "[Annotator \"karvesh test\"]\n"
            "\n"
            "1. e4 $4 {-3.00/5} (1. d4 d5 {+0.30/5}) 1... e5 {-9.00/5} *\n"
            "\n");
  const std::vector<MoveVerdict> v = judge_moves(t.g);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].mark, MARK_BLUNDER);
  EXPECT_EQ(v[0].loss_cp, 330);
  EXPECT_EQ(v[1].mark, MARK_NONE);
  EXPECT_EQ(v[1].loss_cp, 0);
}

TEST(AnnotatePgn, AMoveAsGoodAsTheEnginesIsNotMarked) {
  TwoMoveGame t(-40);  // after 1. e4 White is better than the engine thought
  const std::vector<MoveVerdict> v = judge_moves(t.g);
  EXPECT_EQ(v[0].mark, MARK_NONE);
  EXPECT_EQ(v[0].loss_cp, 0);
  EXPECT_EQ(annotated_pgn(t.g).find("(1. d4"), std::string::npos);
}

TEST(AnnotatePgn, AnExistingAnnotatorTagIsReplacedInPlace) {
  TwoMoveGame t(300);
  t.g.game.tags.insert(t.g.game.tags.begin(), PgnTag{"Annotator", "someone"});
  const std::string pgn = annotated_pgn(t.g);
  EXPECT_EQ(pgn.find("[Annotator \"karvesh test\"]\n[Event"), 0u) << pgn;
  EXPECT_EQ(pgn.find("someone"), std::string::npos);
}

}  // namespace

// A command in a kept comment is never broken over two lines, wherever the line ends: also
// commands written against each other, or against a word.
TEST(AnnotatePgn, CommandsInCommentsAreNeverSplit) {
  const char* const comments[] = {
      "[%clk 0:09:55.0][%timestamp 21]",
      "[%clk 0:09:55.0] [%emt 0:00:05]",
      "well played[%cal Ge2e4,Rd7d5][%csl Ge4] indeed",
      "[%evp 12,30,45,60,80,91,102,115,120,131,140,151,160]",
  };
  for (const char* comment : comments) {
    for (size_t filler = 0; filler < 90; filler++) {
      TwoMoveGame t(300);
      t.g.game.texts.assign(3, PgnMoveText{});
      t.g.game.texts[1].comment = std::string(filler, 'x') + " " + comment;
      const std::string pgn = annotated_pgn(t.g);
      std::istringstream lines(pgn);
      std::string joined;
      for (std::string line; std::getline(lines, line);) {
        int open = 0;
        for (size_t p = 0; p < line.size(); p++) {
          if (!line.compare(p, 2, "[%")) open++;
          if (line[p] == ']' && open) open--;
        }
        EXPECT_EQ(open, 0) << comment << " after " << filler << ": " << line;
        joined += line + " ";
      }
      EXPECT_NE(joined.find(comment), std::string::npos) << filler << ": " << pgn;
    }
  }
}
