// Short games against Stockfish at its lowest skill, standard chess and
// Chess960. Stockfish also referees: its "go perft 1" lists the legal moves
// of every position and "d" gives the FEN for repetition and the 50-move rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

// Limit for each wait on a reply, except for the engine's own moves, where the remaining clock
// sets the limit.
constexpr int kReplyMs = 10000;
// Counted in plies, so 150 is 75 moves by each side. The outcome text in PlayGame spells the
// number out and must change with it.
constexpr int kMaxPlies = 150;
constexpr long long kClockMs = 10000;  // the engine's clock at the start
constexpr long long kIncrementMs = 100;

// The steady clock never jumps when the system time is adjusted, so the difference of two readings
// is a true thinking time.
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Splits on runs of whitespace and never yields an empty word; blank text gives an empty vector,
// which Describe reads as "no checkers".
std::vector<std::string> split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

struct GameSetup {
  const char* name;
  const char* fen;
  bool chess960;
  bool engine_white;
};

// Filled in while the game runs. lowest_clock_ms is taken before the increment is added, so it
// shows how near the engine came to losing on time.
struct GameResult {
  std::string outcome;
  int plies = 0;
  long long longest_move_ms = 0;
  long long lowest_clock_ms = kClockMs;
  std::string moves;
};

class MatchTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
  // possibly with dir_ empty.
  void SetUp() override {
    if (access(STOCKFISH_BIN, X_OK) != 0)
      GTEST_SKIP() << "Stockfish is not installed at " << STOCKFISH_BIN << "; no games played";
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(copy_file(KPK_BIN_PATH, dir_ + "/kpk.bin"));
  }
  // Also reached after a failed assertion in mid-game, when both processes may still be running;
  // they are stopped before their working folder is removed.
  void TearDown() override {
    stop_child(&engine_);
    stop_child(&stockfish_);
    if (!dir_.empty()) remove_tree(dir_);
  }

  // An ASSERT in a helper returns from that helper only, so callers have to test HasFatalFailure
  // before they go on.
  void StartBoth(bool chess960) {
    ChildOptions options;
    options.workdir = dir_;
    ASSERT_TRUE(start_child(&engine_, {KARVESH_BIN}, options));
    ASSERT_TRUE(start_child(&stockfish_, {STOCKFISH_BIN}, options));
    // Both programs need the same setting: with UCI_Chess960 on, castling is written as the king
    // taking its own rook, and moves are compared as plain text.
    const std::string flag = chess960 ? "true" : "false";
    for (ChildProcess* c : {&engine_, &stockfish_}) {
      ASSERT_TRUE(send_line(c, "uci"));
      ASSERT_TRUE(read_until(c, "uciok", nullptr, kReplyMs));
      ASSERT_TRUE(send_line(c, "setoption name UCI_Chess960 value " + flag));
    }
    for (const char* option : {"setoption name Threads value 1", "setoption name Hash value 16",
                               "setoption name Skill Level value 0"})
      ASSERT_TRUE(send_line(&stockfish_, option));
    // The readyok shows that the options sent before it have been processed, so the game cannot
    // start on old settings.
    for (ChildProcess* c : {&engine_, &stockfish_}) {
      ASSERT_TRUE(send_line(c, "ucinewgame"));
      ASSERT_TRUE(send_line(c, "isready"));
      ASSERT_TRUE(read_until(c, "readyok", nullptr, kReplyMs));
    }
  }

  // The legal moves of a position, as the referee lists them.
  void LegalMoves(const std::string& position, std::set<std::string>* moves) {
    // At depth 1 each root move has a count of 1, as in "e2e4: 1". The whole line must match, so
    // the node total and other output are ignored.
    static const std::regex entry("([a-h][1-8][a-h][1-8][nbrq]?): 1");
    ASSERT_TRUE(send_line(&stockfish_, position));
    ASSERT_TRUE(send_line(&stockfish_, "go perft 1"));
    std::vector<std::string> lines;
    ASSERT_TRUE(read_until(&stockfish_, "Nodes searched", &lines, kReplyMs));
    moves->clear();
    for (const std::string& l : lines) {
      std::smatch m;
      if (std::regex_match(l, m, entry)) moves->insert(m[1]);
    }
  }

  // The referee's FEN of a position and whether the side to move is in check.
  void Describe(const std::string& position, std::string* fen, bool* in_check) {
    ASSERT_TRUE(send_line(&stockfish_, position));
    ASSERT_TRUE(send_line(&stockfish_, "d"));
    std::vector<std::string> lines;
    std::string checkers;
    // The "Fen: " line comes before "Checkers:", so it is already in lines. The 9 skips the word
    // "Checkers:"; "Checkers: h4" leaves one word, meaning check, and nothing after the colon
    // means no check.
    ASSERT_TRUE(read_until(&stockfish_, "Checkers:", &lines, kReplyMs, &checkers));
    fen->clear();
    for (const std::string& l : lines)
      if (l.rfind("Fen: ", 0) == 0) *fen = l.substr(5);
    ASSERT_FALSE(fen->empty());
    *in_check = !split(checkers.substr(9)).empty();
  }

  void StockfishMove(const std::string& position, std::string* move) {
    ASSERT_TRUE(send_line(&stockfish_, position));
    ASSERT_TRUE(send_line(&stockfish_, "go movetime 20"));
    std::string line;
    ASSERT_TRUE(read_until(&stockfish_, "bestmove ", nullptr, kReplyMs, &line));
    *move = split(line)[1];
  }

  // Each turn of the loop asks the referee about the position first, tests for the end of the
  // game, and only then gets a move. The position is always sent as the starting FEN plus all
  // moves, so the engine also sees the history it needs for repetitions.
  void PlayGame(const GameSetup& setup, GameResult* result) {
    StartBoth(setup.chess960);
    if (HasFatalFailure()) return;
    // Group 1 is the move and group 3 the ponder move, empty when there is none. The space at the
    // end of the line is required in both forms.
    static const std::regex bestmove_format(
        "bestmove ([a-h][1-8][a-h][1-8][nbrq]?) (ponder ([a-h][1-8][a-h][1-8][nbrq]?) )?");
    long long clock = kClockMs;
    std::vector<std::string> moves;
    // The move counters are left out of the key, since they would make every position look new.
    std::map<std::string, int> seen;  // positions by the first four FEN fields
    std::string expected_reply;       // the engine's ponder move, checked next ply
    std::set<std::string> legal;
    for (;;) {
      std::string position = std::string("position fen ") + setup.fen;
      if (!moves.empty()) position += " moves";
      for (const std::string& m : moves) position += " " + m;
      LegalMoves(position, &legal);
      if (HasFatalFailure()) return;
      // The ponder move answers the engine's last move, so it can be tested only now, against the
      // opponent's legal moves.
      if (!expected_reply.empty()) {
        EXPECT_TRUE(legal.count(expected_reply))
            << "ponder move " << expected_reply << " is not legal after ply " << moves.size();
      }
      expected_reply.clear();
      std::string fen;
      bool in_check = false;
      Describe(position, &fen, &in_check);
      if (HasFatalFailure()) return;
      const std::vector<std::string> fields = split(fen);
      ASSERT_GE(fields.size(), 6u) << fen;
      const bool white_to_move = fields[1] == "w";
      const bool engine_to_move = white_to_move == setup.engine_white;
      // Tested before the draw rules, so a mate on the hundredth quiet ply counts as mate.
      if (legal.empty()) {
        result->outcome = in_check ? (engine_to_move ? "engine mated" : "engine mates")
                                   : "stalemate";
        break;
      }
      if (++seen[fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3]] >= 3) {
        result->outcome = "threefold repetition";
        break;
      }
      // The fifth FEN field counts plies since the last capture or pawn move, so 100 means 50
      // moves by each side.
      if (std::stoi(fields[4]) >= 100) {
        result->outcome = "50-move rule";
        break;
      }
      if ((int)moves.size() >= kMaxPlies) {
        result->outcome = "unfinished after 150 plies";
        break;
      }
      std::string move;
      if (engine_to_move) {
        ASSERT_TRUE(send_line(&engine_, position));
        // The opponent's clock is always given as full. An engine playing Black with 9500 ms left
        // gets "go wtime 10000 btime 9500 winc 100 binc 100".
        const std::string own = std::to_string(clock), other = std::to_string(kClockMs);
        const std::string go = "go wtime " + (white_to_move ? own : other) + " btime " +
                               (white_to_move ? other : own) + " winc " +
                               std::to_string(kIncrementMs) + " binc " +
                               std::to_string(kIncrementMs);
        const long long started = now_ms();
        ASSERT_TRUE(send_line(&engine_, go));
        std::vector<std::string> lines;
        std::string line;
        // The extra second lets a slightly late answer arrive and be reported as a loss on time
        // instead of a missing bestmove.
        const bool answered = read_until(&engine_, "bestmove", &lines, (int)clock + 1000, &line);
        const long long used = now_ms() - started;
        ASSERT_TRUE(answered) << (engine_.eof ? "the engine died" : "no bestmove in time")
                              << " at ply " << moves.size() << " with " << clock << " ms left";
        // The last line is the bestmove itself; everything before it must be an info line.
        lines.pop_back();
        for (const std::string& l : lines) EXPECT_EQ(l.rfind("info ", 0), 0u) << l;
        result->longest_move_ms = std::max(result->longest_move_ms, used);
        // With 10000 ms left and 400 used, 9600 is recorded as the low point and the next move
        // starts with 9700.
        clock -= used;
        ASSERT_GE(clock, 0) << "lost on time at ply " << moves.size();
        result->lowest_clock_ms = std::min(result->lowest_clock_ms, clock);
        clock += kIncrementMs;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, bestmove_format)) << "[" << line << "]";
        move = m[1];
        ASSERT_TRUE(legal.count(move))
            << "illegal move " << move << " at ply " << moves.size() << "\n" << position;
        expected_reply = m[3];
      } else {
        StockfishMove(position, &move);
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
    // EXPECT rather than ASSERT, so a bad exit status still lets both processes be stopped and the
    // game be printed.
    EXPECT_EQ(wait_child(&engine_, kReplyMs), 0);
    stop_child(&engine_);
    stop_child(&stockfish_);
    std::cout << "[ game     ] " << setup.name << ": " << result->outcome << " after "
              << result->plies << " plies; longest move " << result->longest_move_ms
              << " ms; lowest clock " << result->lowest_clock_ms << " ms\n"
              << "[ moves    ] " << result->moves << "\n";
  }

  // Stops at the first fatal failure, which stays set for the whole test and would end every later
  // game right after StartBoth.
  void PlayAll(const std::vector<GameSetup>& games) {
    for (const GameSetup& g : games) {
      SCOPED_TRACE(g.name);
      GameResult result;
      PlayGame(g, &result);
      if (HasFatalFailure()) return;
      EXPECT_GT(result.plies, 0);
      RecordProperty(g.name, result.outcome + " after " + std::to_string(result.plies) + " plies");
    }
  }

  std::string dir_;
  // Both process objects are reused from game to game, so PlayGame stops them before the next
  // StartBoth.
  ChildProcess engine_;
  ChildProcess stockfish_;
};

TEST_F(MatchTest, StandardChessWithBothColours) {
  const char* start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  PlayAll({{"standard, engine white", start, false, true},
           {"standard, engine black", start, false, false}});
}

// The castling fields name the rooks' files: "ECec" means rooks on e and c, "CAca" rooks on c and
// a.
TEST_F(MatchTest, Chess960FromFixedStarts) {
  // King between adjacent rooks on d1; king on b1 with its king-side rook on c1.
  PlayAll({{"chess960 BNRKRQNB, engine white",
            "bnrkrqnb/pppppppp/8/8/8/8/PPPPPPPP/BNRKRQNB w ECec - 0 1", true, true},
           {"chess960 RKRBBQNN, engine black",
            "rkrbbqnn/pppppppp/8/8/8/8/PPPPPPPP/RKRBBQNN w CAca - 0 1", true, false}});
}

}  // namespace
