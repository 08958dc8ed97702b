// karvesh-eval, the evaluation tool: its output forms, whole positions
// evaluated term by term, and properties of the evaluation over a few
// thousand positions from random play and from the bench set.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_positions.h"
#include "temp_dir.h"
#include "eval_tool_support.h"
#include "test_support.h"

namespace {

// Runs the tool with the given arguments and standard input (one line per
// entry), in a directory without kpk.bin, so that the tool must find the
// bitbase beside itself.
ToolRun run_tool(const std::string& args, const std::vector<std::string>& input) {
  static const std::string dir = make_temp_dir();
  return run_eval_tool(dir, args, input);
}

// One trace line: every "name":integer pair, the colour records' fields
// under "white." and "black.", and the exit and rule texts.
struct Trace {
  std::map<std::string, int> values;
  std::string exit, rule;
  bool ok = false;
};

Trace parse_trace(const std::string& line) {
  Trace t;
  std::string prefix;
  size_t i = 0;
  if (line.empty() || line[0] != '{') return t;
  for (i = 1; i < line.size();) {
    if (line[i] == '}') {
      prefix.clear();
      i++;
      continue;
    }
    if (line[i] == ',') {
      i++;
      continue;
    }
    if (line[i] != '"') return t;
    const size_t end = line.find('"', i + 1);
    const std::string name = line.substr(i + 1, end - i - 1);
    i = end + 2;  // past the closing quote and the colon
    if (line[i] == '{') {
      prefix = name + ".";
      i++;
    } else if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      (name == "exit" ? t.exit : t.rule) = line.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (line.compare(i, 4, "null") == 0) {
      i += 4;
    } else {
      size_t used = 0;
      t.values[prefix + name] = std::stoi(line.substr(i), &used);
      i += used;
    }
  }
  t.ok = true;
  return t;
}

const char* const side_fields[] = {
    "pawn_mg", "pawn_eg", "passed_score", "mobility_mg", "mobility_eg", "development_score",
    "low_mobility", "shelter", "shelter_king_side", "shelter_queen_side", "king_attack",
    "king_activity", "piece_bonus", "extra_mg", "extra_eg", "pawns", "knights", "bishops", "rooks",
    "queens", "non_pawn_material", "bishop_colours", "seventh_rank", "storm", "space_score", "scale",
    "unstoppable_count", "unstoppable_moves"};

// ---------------------------------------------------------------------------
// Output forms
// ---------------------------------------------------------------------------

TEST(EvalTool, OneFenOnTheCommandLine) {
  ToolRun run = run_tool("'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1'", {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines, std::vector<std::string>{"0"});
  // The FEN may also come as separate words, as a shell splits it.
  run = run_tool("8/8/1p1k4/1P6/4K3/8/8/8 w - - 0 1", {});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  run = run_tool("'8/8/8/8 w - - 0 1'", {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{"error"});
  run = run_tool("--no-such-option", {});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.lines.empty());
}

TEST(EvalTool, LinesFromStandardInputInOrder) {
  const std::vector<std::string> input = {
      "8/8/1p1k4/1P6/4K3/8/8/8 w - - 0 1",
      "not a position",
      "",
      "8/8/1p1k4/1P6/4K3/8/8/8 b - - 0 1",
      "  8/8/1p1k4/1P6/4K3/8/8/8 w - - 0 1\r",  // leading blanks and a carriage return
      "4k3/8/8/8/8/8/8/4K2K w - - 0 1",         // two white kings
      "8/8/1p1k4/1P6/4K3/8/8/8 w - - 0 1",
  };
  const ToolRun run = run_tool("", input);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), input.size());
  EXPECT_EQ(run.lines[1], "error");
  EXPECT_EQ(run.lines[2], "error");
  EXPECT_EQ(run.lines[5], "error");
  // A refused line leaves nothing behind: the same FEN gives the same value.
  EXPECT_EQ(run.lines[0], run.lines[4]);
  EXPECT_EQ(run.lines[0], run.lines[6]);
  EXPECT_NE(run.lines[0], "error");
  EXPECT_NE(run.lines[3], "error");
}

TEST(EvalTool, TraceHasEveryFieldAndTheSameScore) {
  const std::vector<std::string> input = {
      START_FEN,
      "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
      "8/8/1p1k4/1P6/4K3/8/8/8 w - - 0 1",
      "8/8/8/3k4/8/8/8/K7 w - - 0 1",
      "nonsense",
  };
  const ToolRun plain = run_tool("", input), traced = run_tool("--trace", input);
  ASSERT_EQ(plain.lines.size(), input.size());
  ASSERT_EQ(traced.lines.size(), input.size());
  EXPECT_EQ(traced.lines.back(), "error");
  for (size_t i = 0; i + 1 < input.size(); i++) {
    SCOPED_TRACE(input[i]);
    const Trace t = parse_trace(traced.lines[i]);
    ASSERT_TRUE(t.ok) << traced.lines[i];
    EXPECT_EQ(std::to_string(t.values.at("score")), plain.lines[i]);
    for (const char* key : {"mg", "eg", "phase"}) EXPECT_TRUE(t.values.count(key)) << key;
    EXPECT_TRUE(traced.lines[i].find("\"exit\":") != std::string::npos);
    EXPECT_TRUE(traced.lines[i].find("\"rule\":") != std::string::npos);
    for (const char* colour : {"white.", "black."})
      for (const char* field : side_fields)
        EXPECT_TRUE(t.values.count(std::string(colour) + field)) << colour << field;
    EXPECT_EQ(t.values.size(), 4 + 2 * (sizeof side_fields / sizeof side_fields[0]));
  }
  const Trace start = parse_trace(traced.lines[0]);
  EXPECT_EQ(start.values.at("phase"), 16912);
  EXPECT_EQ(start.values.at("white.pawns"), 8);
  EXPECT_EQ(start.values.at("black.non_pawn_material"), 8456);
}

// ---------------------------------------------------------------------------
// Whole positions, term by term
// ---------------------------------------------------------------------------

// Pawn endings (T = 0: the endgame sum alone, scale 128), with default
// weights: pawn structure 192/128, passed pawns 167/128 (endgame P / 128).
TEST(EvalTool, PawnEndingsWorkedOutTermByTerm) {
  const struct {
    const char* name;
    const char* fen;
    int value;
  } cases[] = {
      // White Ke4 Pb5, black Kd6 Pb6, white to move.
      // Balance: pawns b5 9, b6 4; kings e4 -36, d6 -24: (256 - 27) - (256 - 20) = -7.
      // Kings' endgame values e4 56, d6 40; middle-game values traded: -(-36 + 24) = +12.
      // Pawn structure: both pawns isolated (-8), neither passed: 0 after weighting.
      // King activity, base only: Ke4 to b5 (dr -1, df +3) 5, to b6 (black pawn,
      // dr +2, df -3) 10: 15/2 = 7 -> 7 - 1 = 6. Kd6 to b5 25, to b6 20: 45/2 = 22 -> 17.
      // EG = -7 + (6 - 17) + (56 - 40) + 12 = 10 -> 8.
      {"blocked knight's pawns", "8/8/1p1k4/1P6/4K3/8/8/8 w - - 0 1", 8},
      // White Kg2 Pa5 Pf2, black Kf7, black to move.
      // Balance: pawns a5 2, f2 10; kings g2 8, f7 -4: (0 - 4) - (512 + 20) = -536.
      // Kings' endgame values f7 16, g2 10: +6; middle-game traded: -(-4 - 8) = +12.
      // Pawn structure: a5 isolated -4, f2 isolated -14, two weaknesses -3: -21
      // for white; (0 + 21) x 192 / 128 = 31.
      // Passed: a5 100 (unstoppable: 3 + 1 - 5 < 0, in 3 moves); f2 30 less 7
      // for the king in front = 23; bonus 1292 - 3 x 64 = 1100: 1223 for white;
      // (0 - 1223) x 167 / 128 = -1595.
      // King activity: Kg2 beside f2 30, base 30/2 = 15, plus 2 x 30 for the passed
      // f2: 75 -> 75 - 18 = 57; Kf7 is near no pawn: 0.
      // EG = -536 + (0 - 57) + 6 + 12 + 31 - 1595 = -2139 -> -2140.
      {"runaway a-pawn", "8/5k2/8/P7/8/8/5PK1/8 b - - 0 1", -2140},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = run_tool(std::string("'") + c.fen + "'", {});
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0], std::to_string(c.value));
  }
}

// ---------------------------------------------------------------------------
// Properties over many positions
// ---------------------------------------------------------------------------

// FENs along random games from the start position and from the bench set.
std::vector<std::string> sample_positions(int games, unsigned seed) {
  init_engine_for_tests();
  std::vector<std::string> out;
  for (int game = 0; game < games; game++) {
    std::mt19937 rng(seed + game);
    const char* start = game % 3 == 0 ? START_FEN : BENCH_POSITIONS[rng() % BENCH_POSITION_COUNT];
    if (!set_position_from_fen(start)) continue;
    out.push_back(current_fen(false));
    const int length = 20 + (int)(rng() % 100);
    for (int i = 0; i < length; i++) {
      std::vector<Move> moves = legal_root_moves();
      if (moves.empty() || pos.rule50 >= 100) break;
      make_move(moves[rng() % moves.size()]);
      ply = 0;
      prepare_search_state();
      out.push_back(current_fen(false));
    }
  }
  for (const char* fen : BENCH_POSITIONS) out.push_back(fen);
  return out;
}

bool king_on(const std::string& fen, char king, const char* square) {
  if (!set_position_from_fen(fen.c_str())) return false;
  const Square s = square_of(square);
  return board[s] == (king == 'K' ? WHITE * 8 + KING : BLACK * 8 + KING);
}

// A position and its colour flip (ranks mirrored, colours and side to move
// swapped) have the same value and the same terms, colour for colour. The
// terms tied to the side to move (the free step of a passed pawn, the
// defender's extra move against an unstoppable pawn, the king-safety weight
// of the colour to move at the root) flip with it. Three things do not:
//   - king_attack: the base danger of a king's square is not the same table
//     mirrored for the two colours;
//   - the endgame king table, used unmirrored, has 1 on h2 and 4 on h7, so a
//     king on h2 or h7 changes the endgame sum;
//   - with equal material the recognition takes white as the stronger colour,
//     so the scale rules may treat the two colours differently.
// And bishop_colours names square colours, which the mirror swaps: a bishop on
// a1's colour (1) is one on a8's colour (2) in the flip.
TEST(EvalProperties, ColourFlipGivesTheSameValue) {
  const std::vector<std::string> fens = sample_positions(45, 77);
  std::vector<std::string> flipped;
  for (const std::string& fen : fens) flipped.push_back(mirror_fen(fen));
  const ToolRun a = run_tool("--trace", fens), b = run_tool("--trace", flipped);
  ASSERT_EQ(a.lines.size(), fens.size());
  ASSERT_EQ(b.lines.size(), fens.size());
  int compared = 0, scores_compared = 0;
  for (size_t i = 0; i < fens.size(); i++) {
    SCOPED_TRACE(fens[i] + "  <->  " + flipped[i]);
    const Trace x = parse_trace(a.lines[i]), y = parse_trace(b.lines[i]);
    ASSERT_TRUE(x.ok && y.ok) << a.lines[i] << "\n" << b.lines[i];
    compared++;
    bool same_scale = true, same_attack = true;
    for (const char* field : side_fields) {
      const std::string f = field;
      const int xw = x.values.at("white." + f), xb = x.values.at("black." + f);
      const int yw = y.values.at("white." + f), yb = y.values.at("black." + f);
      if (f == "king_attack") {
        same_attack = xw == yb && xb == yw;
        continue;
      }
      if (f == "scale") {
        same_scale = xw == yb && xb == yw;
        if (x.values.at("white.non_pawn_material") + 256 * x.values.at("white.pawns") !=
            x.values.at("black.non_pawn_material") + 256 * x.values.at("black.pawns")) {
          EXPECT_TRUE(same_scale) << "scale differs with unequal material";
        }
        continue;
      }
      if (f == "bishop_colours") {
        auto swapped = [](int v) { return ((v & 1) << 1) | ((v & 2) >> 1); };
        EXPECT_EQ(swapped(xw), yb) << f << " of white / black";
        EXPECT_EQ(swapped(xb), yw) << f << " of black / white";
        continue;
      }
      EXPECT_EQ(xw, yb) << f << " of white / black";
      EXPECT_EQ(xb, yw) << f << " of black / white";
    }
    EXPECT_EQ(x.exit, y.exit);
    EXPECT_EQ(x.values.at("phase"), y.values.at("phase"));
    if (!same_attack) continue;
    EXPECT_EQ(x.values.at("mg"), y.values.at("mg"));
    const bool corner_king = king_on(fens[i], 'K', "h2") || king_on(fens[i], 'K', "h7") ||
                             king_on(fens[i], 'k', "h2") || king_on(fens[i], 'k', "h7");
    if (corner_king || !same_scale) continue;
    EXPECT_EQ(x.values.at("eg"), y.values.at("eg"));
    EXPECT_EQ(x.values.at("score"), y.values.at("score"));
    scores_compared++;
  }
  printf("%d positions, %d with the whole value compared\n", compared, scores_compared);
  EXPECT_GT(compared, 2000);
  EXPECT_GT(scores_compared, compared / 2);
}

// The pawn hash only caches: a position evaluated right after set-up in a
// fresh process (cold), first in a long run, again at the end of that run
// (warm) and in a run in the reverse order gives the same value.
TEST(EvalProperties, ColdAndWarmPawnHashGiveTheSameValue) {
  std::vector<std::string> fens = sample_positions(45, 991);
  std::vector<std::string> twice = fens;
  twice.insert(twice.end(), fens.begin(), fens.end());
  std::vector<std::string> reversed(fens.rbegin(), fens.rend());
  const ToolRun run_twice = run_tool("", twice), run_reversed = run_tool("", reversed);
  ASSERT_EQ(run_twice.lines.size(), twice.size());
  ASSERT_EQ(run_reversed.lines.size(), fens.size());
  const size_t n = fens.size();
  for (size_t i = 0; i < n; i++) {
    SCOPED_TRACE(fens[i]);
    ASSERT_NE(run_twice.lines[i], "error");
    EXPECT_EQ(run_twice.lines[i], run_twice.lines[n + i]) << "warm";
    EXPECT_EQ(run_twice.lines[i], run_reversed.lines[n - 1 - i]) << "other order";
  }
  // A sample in processes of their own, each with an empty pawn hash.
  for (size_t i = 0; i < n; i += n / 40) {
    SCOPED_TRACE(fens[i]);
    const ToolRun cold = run_tool("'" + fens[i] + "'", {});
    ASSERT_EQ(cold.lines.size(), 1u);
    EXPECT_EQ(cold.lines[0], run_twice.lines[i]) << "cold";
  }
  EXPECT_GT(n, 2000u);
}

// Every value that goes through the final combination is rounded to a
// multiple of 4; only an endgame evaluator's value is returned as it is.
TEST(EvalProperties, ValuesAreMultiplesOfFourWhereTheDriverRounds) {
  const std::vector<std::string> fens = sample_positions(45, 4242);
  const ToolRun run = run_tool("--trace", fens);
  ASSERT_EQ(run.lines.size(), fens.size());
  int rounded = 0;
  for (size_t i = 0; i < fens.size(); i++) {
    const Trace t = parse_trace(run.lines[i]);
    ASSERT_TRUE(t.ok) << run.lines[i];
    if (t.exit == "evaluator") continue;
    rounded++;
    EXPECT_EQ(t.values.at("score") % 4, 0) << fens[i] << " " << t.values.at("score");
  }
  EXPECT_GT(rounded, 2000);
}

// Many promoted pieces and pawns (up to sixteen men a side, as the set-up
// accepts): counts run past the ends of several tables (weaknesses, mobility,
// undeveloped pieces, seventh rank, king attack) and must stay inside them.
// The tool answers every line; a sanitizer build also checks the memory.
TEST(EvalTool, CrowdedPositionsStayInsideTheTables) {
  std::mt19937 rng(31337);
  const char white_men[] = "QQQQRRNNBBPPPPPP", black_men[] = "qqqqrrnnbbpppppp";
  std::vector<std::string> fens;
  for (int round = 0; round < 3000; round++) {
    char cells[64] = {};
    auto place = [&](char piece) {
      const bool pawn = piece == 'P' || piece == 'p';
      for (int tries = 0; tries < 200; tries++) {
        const int s = pawn ? 8 + (int)(rng() % 48) : (int)(rng() % 64);
        if (!cells[s]) {
          cells[s] = piece;
          return;
        }
      }
    };
    place('K');
    place('k');
    const int w = 1 + (int)(rng() % 15), b = 1 + (int)(rng() % 15);
    for (int i = 0; i < w; i++) place(white_men[rng() % 16]);
    for (int i = 0; i < b; i++) place(black_men[rng() % 16]);
    fens.push_back(fen_placement(cells, 8) + (rng() % 2 ? " w - - 0 1" : " b - - 0 1"));
  }
  const ToolRun run = run_tool("--trace", fens);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), fens.size());
  int evaluated = 0;
  for (size_t i = 0; i < fens.size(); i++) {
    if (run.lines[i] == "error") continue;  // the side not to move in check
    const Trace t = parse_trace(run.lines[i]);
    ASSERT_TRUE(t.ok) << fens[i] << "\n" << run.lines[i];
    EXPECT_LT(std::abs(t.values.at("score")), 30000) << fens[i];
    evaluated++;
  }
  EXPECT_GT(evaluated, 1000);
}

TEST(EvalTool, HundredThousandPositionsInAFewSeconds) {
  const std::vector<std::string> sample = sample_positions(20, 5);
  std::vector<std::string> input;
  while (input.size() < 100000) input.push_back(sample[input.size() % sample.size()]);
  const auto start = std::chrono::steady_clock::now();
  const ToolRun run = run_tool("", input);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(run.lines.size(), input.size());
  EXPECT_EQ(run.lines[0], run.lines[sample.size()]);
  printf("100000 positions in %.2f s\n", seconds);
#ifndef __SANITIZE_ADDRESS__  // a sanitizer build is many times slower
  EXPECT_LT(seconds, 10.0);
#endif
}

}  // namespace
