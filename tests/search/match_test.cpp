// Short games against Stockfish at its lowest skill, standard chess and
// Chess960. Stockfish also referees: its "go perft 1" lists the legal moves
// of every position and "d" gives the FEN for repetition and the 50-move rule.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "stockfish_game.h"

namespace {

// The message in PlayGame spells out 150 by hand, so change both together.
constexpr int kMaxPlies = 150;
constexpr long long kClockMs = 10000;  // the engine's clock at the start
constexpr long long kIncrementMs = 100;

struct GameSetup {
  const char* name;
  const char* fen;
  bool chess960;
  bool engine_white;
};

struct GameResult {
  // Empty while the game goes on; PlayGame's loop ends as soon as the referee fills it.
  std::string outcome;
  int plies = 0;
  long long longest_move_ms = 0;
  // Sampled after the time used is taken off and before the increment is added, so it shows how
  // close the engine came to losing on time.
  long long lowest_clock_ms = kClockMs;
  std::string moves;
};

class MatchTest : public StockfishGame {
 protected:
  // Returns void and fills *result because gtest's ASSERT macros can only return from a void
  // function. After a fatal failure the result is incomplete, with plies still 0.
  void PlayGame(const GameSetup& setup, GameResult* result) {
    StartBoth({std::string("setoption name UCI_Chess960 value ") +
                   (setup.chess960 ? "true" : "false")},
              {"setoption name Threads value 1", "setoption name Hash value 16",
               "setoption name Skill Level value 0"});
    // A fatal failure inside a helper leaves only that helper, so it has to be tested for here and
    // after the later helper calls.
    if (HasFatalFailure()) return;
    // The whole line has to match, including the blank after the last move, as in "bestmove e2e4
    // ponder e7e5 ". Group 1 is the move and group 3 the ponder move.
    static const std::regex bestmove_format(
        "bestmove ([a-h][1-8][a-h][1-8][nbrq]?) (ponder ([a-h][1-8][a-h][1-8][nbrq]?) )?");
    long long clock = kClockMs;
    std::vector<std::string> moves;
    std::map<std::string, int> seen;  // positions by the first four FEN fields
    std::string expected_reply;       // the engine's ponder move, checked next ply
    std::set<std::string> legal;
    for (;;) {
      const std::string position = position_command(setup.fen, moves);
      LegalMoves(position, &legal);
      if (HasFatalFailure()) return;
      // By now the engine's move is in the list, so legal holds the opponent's replies. A wrong
      // ponder move is reported without ending the game.
      if (!expected_reply.empty()) {
        EXPECT_TRUE(legal.count(expected_reply))
            << "ponder move " << expected_reply << " is not legal after ply " << moves.size();
      }
      // Stockfish's plies set no ponder move, so an old one left here would be tested against the
      // wrong position.
      expected_reply.clear();
      std::string fen;
      bool in_check = false;
      Describe(position, &fen, &in_check);
      if (HasFatalFailure()) return;
      const std::vector<std::string> fields = split(fen);
      ASSERT_GE(fields.size(), 6u) << fen;
      const bool white_to_move = fields[1] == "w";
      // True when both sides of the comparison agree: with engine_white false and Black to move,
      // false == false gives the engine the turn.
      const bool engine_to_move = white_to_move == setup.engine_white;
      result->outcome = referee_verdict(legal, in_check, engine_to_move, fields, &seen);
      if (!result->outcome.empty()) break;
      // Tested after the verdict, so a mate delivered on ply 150 still counts as a mate.
      if ((int)moves.size() >= kMaxPlies) {
        result->outcome = "unfinished after 150 plies";
        break;
      }
      std::string move;
      if (engine_to_move) {
        ASSERT_TRUE(send_line(&engine_, position));
        const long long started = steady_ms();
        ASSERT_TRUE(send_line(&engine_, clock_go(white_to_move, clock, kClockMs, kIncrementMs)));
        std::vector<std::string> lines;
        std::string line;
        // Waits a second beyond the clock so that a slightly late answer fails as a loss on time,
        // not as a missing one: with 400 ms left and 900 used, the clock becomes -500.
        const bool answered = read_until(&engine_, "bestmove", &lines, (int)clock + 1000, &line);
        const long long used = steady_ms() - started;
        ASSERT_TRUE(answered) << (engine_.eof ? "the engine died" : "no bestmove in time")
                              << " at ply " << moves.size() << " with " << clock << " ms left";
        // The last line collected is the bestmove line itself; what remains must all be info
        // lines.
        lines.pop_back();
        for (const std::string& l : lines) EXPECT_EQ(l.rfind("info ", 0), 0u) << l;
        result->longest_move_ms = std::max(result->longest_move_ms, used);
        clock -= used;
        // Checked before the increment, which cannot rescue an overrun. Using exactly all the time
        // passes.
        ASSERT_GE(clock, 0) << "lost on time at ply " << moves.size();
        result->lowest_clock_ms = std::min(result->lowest_clock_ms, clock);
        clock += kIncrementMs;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, bestmove_format)) << "[" << line << "]";
        move = m[1];
        ASSERT_TRUE(legal.count(move))
            << "illegal move " << move << " at ply " << moves.size() << "\n" << position;
        // Group 3 is empty when no ponder move was given, which skips the check on the next ply.
        expected_reply = m[3];
      } else {
        // Stockfish thinks for a fixed 20 ms, and its time is not charged to any clock.
        StockfishMove(position, "go movetime 20", &move);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(legal.count(move)) << "referee disagrees with itself: " << move;
      }
      moves.push_back(move);
      result->moves += move + " ";
    }
    result->plies = (int)moves.size();
    // Still alive and answering after the game, and a clean exit.
    ASSERT_TRUE(send_line(&engine_, "isready"));
    ASSERT_TRUE(read_until(&engine_, "readyok", nullptr, kReplyMs)) << "engine not answering";
    ASSERT_TRUE(send_line(&engine_, "quit"));
    // The exit status is collected before stop_child, so that it reflects the engine's own
    // response to quit.
    EXPECT_EQ(wait_child(&engine_, kReplyMs), 0);
    stop_child(&engine_);
    stop_child(&stockfish_);
    std::cout << "[ game     ] " << setup.name << ": " << result->outcome << " after "
              << result->plies << " plies; longest move " << result->longest_move_ms
              << " ms; lowest clock " << result->lowest_clock_ms << " ms\n"
              << "[ moves    ] " << result->moves << "\n";
  }

  void PlayAll(const std::vector<GameSetup>& games) {
    for (const GameSetup& g : games) {
      SCOPED_TRACE(g.name);
      GameResult result;
      PlayGame(g, &result);
      // A fatal failure in one game skips the remaining ones.
      if (HasFatalFailure()) return;
      EXPECT_GT(result.plies, 0);
      RecordProperty(g.name, result.outcome + " after " + std::to_string(result.plies) + " plies");
    }
  }

};

TEST_F(MatchTest, StandardChessWithBothColours) {
  const char* start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  PlayAll({{"standard, engine white", start, false, true},
           {"standard, engine black", start, false, false}});
}

// The castling fields name the rooks' files: ECec means rooks on e and c for both sides, CAca
// rooks on c and a.
TEST_F(MatchTest, Chess960FromFixedStarts) {
  // King between adjacent rooks on d1; king on b1 with its king-side rook on c1.
  PlayAll({{"chess960 BNRKRQNB, engine white",
            "bnrkrqnb/pppppppp/8/8/8/8/PPPPPPPP/BNRKRQNB w ECec - 0 1", true, true},
           {"chess960 RKRBBQNN, engine black",
            "rkrbbqnn/pppppppp/8/8/8/8/PPPPPPPP/RKRBBQNN w CAca - 0 1", true, false}});
}

}  // namespace
