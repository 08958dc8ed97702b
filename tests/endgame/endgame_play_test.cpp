// Endings played out against Stockfish at full strength under a real game loop: the
// engine on a clock with a node budget per move, the referee (Stockfish's "go perft 1"
// and "d") listing the legal moves and the FEN of every position. From won positions the
// engine must mate before the fifty-move rule ends the game; from drawn ones it must not
// lose.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "stockfish_game.h"
#include "test_support.h"

namespace {

constexpr int kMaxPlies = 300;
// The engine plays on a clock, but a node budget per move ends its searches long before
// the clock would: the games then come out the same on a fast or a loaded machine.
constexpr long long kClockMs = 600000;
constexpr long long kIncrementMs = 1000;
const char* const kEngineGoNodes = " nodes 150000";
const char* const kStockfishGo = "go nodes 30000";

// Material of each colour from the placement field of a FEN (pawn 1, minor 3, rook 5,
// queen 9) and whether the colour still has a pawn.
struct FenMaterial {
  int value[2] = {0, 0};
  int pawns[2] = {0, 0};
};
FenMaterial fen_material(const std::string& placement) {
  FenMaterial m;
  for (char ch : placement) {
    const int side = islower(ch) ? BLACK : WHITE;
    switch (tolower(ch)) {
      case 'p':
        m.value[side] += 1, m.pawns[side]++;
        break;
      case 'n':
      case 'b':
        m.value[side] += 3;
        break;
      case 'r':
        m.value[side] += 5;
        break;
      case 'q':
        m.value[side] += 9;
        break;
    }
  }
  return m;
}

enum Goal { MATE, HOLD };

struct Game {
  std::string name, fen;
  bool engine_white;
  Goal goal;
};

struct Outcome {
  std::string result;
  int plies = 0;
  int highest_rule50 = 0;  // the fifty-move counter's peak, in plies
  std::string moves;
};

class EndgamePlay : public StockfishGame {
 protected:
  void EngineMove(const std::string& position, bool white_to_move, long long* clock,
                  std::string* move) {
    ASSERT_TRUE(send_line(&engine_, position));
    const long long started = steady_ms();
    ASSERT_TRUE(send_line(&engine_, clock_go(white_to_move, *clock, kClockMs, kIncrementMs) +
                                        kEngineGoNodes));
    std::string line;
    ASSERT_TRUE(read_until(&engine_, "bestmove", nullptr, (int)*clock + 1000, &line))
        << (engine_.eof ? "the engine died" : "no bestmove in time");
    *clock -= steady_ms() - started;
    ASSERT_GE(*clock, 0) << "lost on time";
    *clock += kIncrementMs;
    const std::vector<std::string> words = split(line);
    ASSERT_GE(words.size(), 2u) << line;
    *move = words[1];
  }

  void Play(const Game& game, Outcome* out) {
    StartBoth({}, {"setoption name Threads value 1", "setoption name Hash value 16"});
    if (HasFatalFailure()) return;
    long long clock = kClockMs;
    std::vector<std::string> moves;
    std::map<std::string, int> seen;  // positions by the first four FEN fields
    for (;;) {
      const std::string position = position_command(game.fen, moves);
      std::set<std::string> legal;
      std::string fen;
      bool in_check = false;
      LegalMoves(position, &legal);
      if (HasFatalFailure()) return;
      Describe(position, &fen, &in_check);
      if (HasFatalFailure()) return;
      const std::vector<std::string> f = split(fen);
      ASSERT_GE(f.size(), 6u) << fen;
      const bool white_to_move = f[1] == "w";
      const bool engine_to_move = white_to_move == game.engine_white;
      const int rule50 = std::stoi(f[4]);
      out->highest_rule50 = std::max(out->highest_rule50, rule50);
      const FenMaterial material = fen_material(f[0]);
      const int engine = game.engine_white ? WHITE : BLACK, opponent = 1 - engine;
      out->result = referee_verdict(legal, in_check, engine_to_move, f, &seen);
      if (!out->result.empty()) break;
      // A defence is over once the attacker has no pawn left and no more material.
      if (game.goal == HOLD && material.pawns[opponent] == 0 &&
          material.value[opponent] <= material.value[engine]) {
        out->result = "attacker's winning material gone";
        break;
      }
      if (game.goal == MATE && material.value[engine] == 0) {
        out->result = "engine lost its material";
        break;
      }
      if ((int)moves.size() >= kMaxPlies) {
        out->result = "unfinished";
        break;
      }
      std::string move;
      if (engine_to_move) {
        EngineMove(position, white_to_move, &clock, &move);
      } else {
        StockfishMove(position, kStockfishGo, &move);
      }
      if (HasFatalFailure()) return;
      ASSERT_TRUE(legal.count(move))
          << "illegal move " << move << " at ply " << moves.size() << "\n"
          << position;
      moves.push_back(move);
      out->moves += move + " ";
    }
    out->plies = (int)moves.size();
    std::cout << "[ game     ] " << game.name << ": " << out->result << " after " << out->plies
              << " plies, fifty-move counter at most " << out->highest_rule50 << "\n"
              << "[ moves    ] " << out->moves << "\n";
  }

  // Each position is played with the engine on the side given and again with colours
  // swapped (the board turned over).
  void PlayBothColours(const char* name, const std::vector<std::string>& fens, bool engine_white,
                       Goal goal) {
    for (const std::string& fen : fens)
      for (bool swapped : {false, true}) {
        const Game game{std::string(name) + (swapped ? " (colours swapped) " : " ") + fen,
                        swapped ? mirror_fen(fen) : fen, swapped ? !engine_white : engine_white,
                        goal};
        SCOPED_TRACE(game.name);
        Outcome out;
        Play(game, &out);
        if (HasFatalFailure()) return;
        stop_child(&engine_);
        stop_child(&stockfish_);
        if (goal == MATE) {
          EXPECT_EQ(out.result, "engine mates") << out.moves;
          EXPECT_LT(out.highest_rule50, 100);
        } else {
          EXPECT_NE(out.result, "engine mated") << out.moves;
          EXPECT_NE(out.result, "unfinished") << out.moves;
        }
      }
  }

};

TEST_F(EndgamePlay, QueenMatesABareKing) {
  PlayBothColours("KQK", {"8/8/8/4k3/8/8/8/3QK3 w - - 0 1", "8/8/2k5/8/8/5K2/8/7Q w - - 0 1"}, true,
                  MATE);
}

TEST_F(EndgamePlay, RookMatesABareKing) {
  PlayBothColours("KRK", {"8/8/8/3k4/8/8/8/R3K3 w - - 0 1", "8/8/4k3/8/8/8/8/4K2R w - - 0 1"}, true,
                  MATE);
}

TEST_F(EndgamePlay, BishopAndKnightMateABareKing) {
  // The bare king in the corner the bishop cannot use (a8 for a dark-squared bishop, a1 for
  // a light-squared one) has to be driven along the edge to the other corner; the third
  // starts next to the right one.
  PlayBothColours("KBNK",
                  {"k7/8/1K6/8/8/8/8/4BN2 w - - 0 1", "8/8/8/8/8/8/8/k1K2BN1 w - - 0 1",
                   "8/8/8/8/8/8/1k6/3KBN2 w - - 0 1"},
                  true, MATE);
}

TEST_F(EndgamePlay, WonPawnEndingIsPromotedAndMated) {
  // The second position starts with the defender to move.
  PlayBothColours("KPK", {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "8/8/8/4k3/8/4K3/4P3/8 b - - 0 1"},
                  true, MATE);
}

TEST_F(EndgamePlay, DrawnPawnEndingIsHeld) {
  PlayBothColours("KPK defence",
                  {"8/4k3/8/4P3/4K3/8/8/8 b - - 0 1", "8/8/8/8/4k3/8/4P3/4K3 b - - 0 1"}, false,
                  HOLD);
}

TEST_F(EndgamePlay, PhilidorPositionIsHeld) {
  // Rook on the sixth until the pawn advances, then checks from behind.
  PlayBothColours("KRPKR Philidor", {"4k3/R7/7r/3PK3/8/8/8/8 b - - 0 1"}, false, HOLD);
}

}  // namespace
