// Searches through the real binary: time plans, stop, ponder, quit during a
// search, the "info" and "bestmove" lines, mates, repeatability and Chess960
// castling text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine_process.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

constexpr int kReplyMs = 5000;

void sleep_ms(int ms) { usleep((useconds_t)ms * 1000); }

// The twenty legal replies of Black to 1.e4.
std::set<std::string> replies_to_e4() {
  std::set<std::string> moves;
  for (char f = 'a'; f <= 'h'; f++) {
    moves.insert(std::string{f, '7', f, '6'});
    moves.insert(std::string{f, '7', f, '5'});
  }
  for (const char* m : {"b8a6", "b8c6", "g8f6", "g8h6"}) moves.insert(m);
  return moves;
}

const std::regex kBestmove(
    "bestmove ([a-h][1-8][a-h][1-8][nbrq]?|0000) (ponder ([a-h][1-8][a-h][1-8][nbrq]?) )?");
const std::regex kHeader("info depth (\\d+) seldepth (\\d+)");
const std::regex kPvLine(
    "info depth (\\d+) seldepth (\\d+) score (cp|mate) (-?\\d+) time (\\d+) nodes (\\d+) "
    "(nps (\\d+) )?pv ((?:[a-h][1-8][a-h][1-8][nbrq]? )+)");
const std::regex kCurrmove("info currmove ([a-h][1-8][a-h][1-8][nbrq]?) currmovenumber (\\d+)");
const std::regex kProgress("info nodes (\\d+) nps (\\d+) time (\\d+)");
const std::regex kCurrline("info currline ((?:(?:[a-h][1-8][a-h][1-8][nbrq]?|0000) )*)");

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

struct SearchOutput {
  std::vector<std::string> lines;  // everything before the bestmove line
  std::string bestmove_line;
  std::string move;    // the move after "bestmove "
  std::string ponder;  // the move after "ponder ", or empty
  long long ms = 0;    // from sending "go" to the bestmove line
};

class SearchTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(copy_file(KPK_BIN_PATH, dir_ + "/kpk.bin"));
    Start();
  }
  void TearDown() override {
    stop_child(&child_);
    TempDirTest::TearDown();
  }
  void Start() {
    ChildOptions options;
    options.workdir = dir_;
    ASSERT_TRUE(start_child(&child_, {KARVESH_BIN}, options));
  }
  void Restart() {
    stop_child(&child_);
    Start();
  }
  // Restarts the engine on a wall clock that advances step_us microseconds
  // at every reading, so that its timed searches repeat exactly.
  void RestartOnFakeClock(int step_us) {
    stop_child(&child_);
    ChildOptions options;
    options.workdir = dir_;
    options.env = {std::string("LD_PRELOAD=") + FAKE_CLOCK_LIB,
                   "KARVESH_FAKE_CLOCK_STEP_US=" + std::to_string(step_us),
                   // A sanitizer build wants its runtime first; the clock comes first here.
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
    ASSERT_TRUE(start_child(&child_, {KARVESH_BIN}, options));
  }

  void Send(const std::string& line) { ASSERT_TRUE(send_line(&child_, line)) << line; }

  // Sends isready; expects readyok as the very next line.
  void ExpectReadyNext() {
    std::string line;
    ASSERT_TRUE(send_line(&child_, "isready"));
    ASSERT_TRUE(read_line(&child_, &line, kReplyMs)) << "no reply to isready";
    EXPECT_EQ(line, "readyok");
  }

  // Reads the output of a search already started until its bestmove line.
  SearchOutput Finish(long long started, int timeout_ms) {
    SearchOutput out;
    std::string line;
    bool ok = read_until(&child_, "bestmove", &out.lines, timeout_ms, &line);
    out.ms = steady_ms() - started;
    if (!ok) {
      ADD_FAILURE() << "no bestmove within " << timeout_ms << " ms";
      return out;
    }
    out.lines.pop_back();
    out.bestmove_line = line;
    std::smatch m;
    // Every bestmove line ends with a blank, with or without a ponder move.
    if (!std::regex_match(line, m, kBestmove)) {
      ADD_FAILURE() << "malformed bestmove line [" << line << "]";
      return out;
    }
    out.move = m[1];
    out.ponder = m[3];
    return out;
  }

  SearchOutput Go(const std::string& command, int timeout_ms = 20000) {
    const long long started = steady_ms();
    EXPECT_TRUE(send_line(&child_, command));
    return Finish(started, timeout_ms);
  }

  // Expects no bestmove for ms milliseconds; returns what came meanwhile.
  std::vector<std::string> ExpectNoBestmove(int ms) {
    std::vector<std::string> lines;
    EXPECT_FALSE(read_until(&child_, "bestmove", &lines, ms)) << "bestmove came too early";
    EXPECT_FALSE(child_.eof) << "the engine closed its output";
    return lines;
  }

  // Starts a search that must not end by itself within quiet_ms, then stops it; the
  // output holds every line of the search.
  SearchOutput GoUntilStopped(const std::string& go, int quiet_ms) {
    const long long started = steady_ms();
    Send(go);
    const std::vector<std::string> before = ExpectNoBestmove(quiet_ms);
    Send("stop");
    SearchOutput out = Finish(started, kReplyMs);
    out.lines.insert(out.lines.begin(), before.begin(), before.end());
    return out;
  }

  ChildProcess child_;
};

TEST_F(SearchTest, AnswersWithinTheTimePlan) {
  const struct {
    const char* name;
    const char* position;
    const char* go;
    int min_ms, max_ms;
    bool white;
  } cases[] = {
      // Without a clock, a move time, a depth or a node budget the budget is zero.
      {"no clock", "position startpos", "go", 0, 1000, true},
      // A mate in 0 moves hunts nothing (go mate N itself: MateHunts).
      {"mate 0 is no limit", "position startpos", "go mate 0", 0, 1000, true},
      // Values no clock has: negative times and increments count as 0, a
      // move count below 1 as none.
      {"least time, negative moves to go", "position startpos",
       "go wtime -2147483648 btime -2147483648 movestogo -1", 0, 1000, true},
      {"least increment", "position startpos",
       "go wtime 1000 btime 1000 winc -2147483648 binc -2147483648", 0, 1500, true},
      {"one move to go, least time", "position startpos",
       "go movestogo 1 wtime -2147483648 btime -2147483648", 0, 1000, true},
      // max_time 500 ms.
      {"4 s each", "position startpos", "go wtime 4000 btime 4000", 0, 1500, true},
      // Black's clock counts when Black is to move: max_time 375 ms.
      {"black short", "position startpos moves e2e4", "go wtime 100000 btime 3000", 0, 1400, false},
      // movestogo 1: max_time the smaller of time - 500 and time / 2.
      {"last move", "position startpos", "go wtime 2000 btime 2000 movestogo 1", 0, 2000, true},
      {"last move, little time", "position startpos", "go wtime 800 btime 800 movestogo 1", 0,
       1300, true},
      // An increment: target 2033, max_time 1900.
      {"increment", "position startpos", "go wtime 1000 btime 1000 winc 2000 binc 2000", 0, 2900,
       true},
      // target 1500 ms: an iteration ends only after 937 ms, max_time 7500.
      {"a minute each", "position startpos", "go wtime 60000 btime 60000", 900, 8500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send(c.position);
    const SearchOutput out = Go(c.go, c.max_ms + 5000);
    EXPECT_GE(out.ms, c.min_ms);
    EXPECT_LT(out.ms, c.max_ms);
    const std::set<std::string> legal = c.white ? start_position_moves() : replies_to_e4();
    EXPECT_TRUE(legal.count(out.move)) << out.bestmove_line;
  }
}

TEST_F(SearchTest, InfiniteRunsUntilStop) {
  Send("position startpos");
  const long long started = steady_ms();
  // Neither the clock nor the node budget stop an infinite search.
  Send("go infinite wtime 100 btime 100 nodes 20000");
  ExpectNoBestmove(1000);
  // ponderhit is ignored by an infinite search; isready is answered during
  // it (one line per poll, so the readyok shows both were read) and the
  // search goes on.
  Send("ponderhit");
  Send("isready");
  std::vector<std::string> lines;
  ASSERT_TRUE(read_until(&child_, "readyok", &lines, kReplyMs)) << "isready unanswered";
  for (const std::string& l : lines) ASSERT_NE(l.rfind("bestmove", 0), 0u) << "stopped by ponderhit";
  const std::vector<std::string> more = ExpectNoBestmove(500);
  lines.insert(lines.end(), more.begin(), more.end());
  const long long stopped = steady_ms();
  Send("stop");
  const SearchOutput out = Finish(started, 5000);
  EXPECT_LT(steady_ms() - stopped, 500) << "stop took too long";
  lines.insert(lines.end(), out.lines.begin(), out.lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "readyok"), 1);
  EXPECT_TRUE(start_position_moves().count(out.move)) << out.bestmove_line;
  // The isready of the search was answered there: nothing more is owed.
  ExpectReadyNext();
  // The board is back at the start position.
  Send("position moves e2e4 e7e5 g1f3");
  ExpectReadyNext();
}

TEST_F(SearchTest, PonderWaitsForPonderhitOrStop) {
  const char* start = "position startpos";
  const struct {
    const char* name;
    const char* position;
    const char* go;
    int wait_ms;          // before the command
    const char* command;  // ponderhit or stop
    int min_after_ms;     // bestmove not before this many ms after the command
    int max_after_ms;
    const char* move;  // the answer expected, or null for any first move
  } cases[] = {
      // target_time 1500: past it, ponderhit stops at once.
      {"ponderhit past target", start, "go ponder wtime 60000 btime 60000", 2000, "ponderhit", 0,
       300, nullptr},
      // Pondering knows no time limit; past max_time ponderhit stops at once.
      {"ponderhit past max", start, "go ponder wtime 4000 btime 4000", 1500, "ponderhit", 0, 300,
       nullptr},
      // Early ponderhit: the search goes on under its time plan, which lets an
      // iteration end only after 937 ms and stops it by 7500 ms.
      {"early ponderhit", start, "go ponder wtime 60000 btime 60000", 200, "ponderhit", 500, 9000,
       nullptr},
      {"stop", start, "go ponder wtime 60000 btime 60000", 1000, "stop", 0, 300, nullptr},
      // Long before the target time, ponderhit stops at once with a single
      // legal move or a mate already confirmed.
      {"single legal move", "position fen 7k/8/8/8/8/8/6q1/7K w - - 0 1",
       "go ponder wtime 600000 btime 600000", 1000, "ponderhit", 0, 300, "h1g2"},
      {"mate found", "position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1",
       "go ponder wtime 600000 btime 600000", 1000, "ponderhit", 0, 300, "a1a8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send(c.position);
    const long long started = steady_ms();
    Send(c.go);
    ExpectNoBestmove(c.wait_ms);
    const long long sent = steady_ms();
    Send(c.command);
    if (c.min_after_ms > 0) ExpectNoBestmove(c.min_after_ms);
    const SearchOutput out = Finish(started, c.max_after_ms + 5000);
    const long long after = steady_ms() - sent;
    EXPECT_GE(after, c.min_after_ms);
    EXPECT_LT(after, c.max_after_ms);
    if (c.move) {
      EXPECT_EQ(out.move, c.move);
    } else {
      EXPECT_TRUE(start_position_moves().count(out.move)) << out.bestmove_line;
    }
    ExpectReadyNext();
  }
}

TEST_F(SearchTest, QuitOrEndOfInputDuringSearch) {
  const char* searches[] = {"go infinite", "go ponder wtime 60000 btime 60000",
                            "go wtime 600000 btime 600000"};
  // An empty command means end of input.
  for (const char* end : {"quit", "QUIT", ""}) {
    for (const char* go : searches) {
      SCOPED_TRACE(std::string(go) + ", " + (*end ? end : "end of input"));
      Restart();
      Send("position startpos");
      Send(go);
      std::vector<std::string> lines;
      ASSERT_TRUE(read_until(&child_, "info depth 4 ", &lines, kReplyMs));
      sleep_ms(200);
      if (*end) {
        Send(end);
      } else {
        close_input(&child_);
      }
      const std::string rest = read_rest(&child_, kReplyMs);
      EXPECT_EQ(rest.find("bestmove"), std::string::npos) << rest;
      EXPECT_EQ(wait_child(&child_, kReplyMs), 0);
    }
  }
}

TEST_F(SearchTest, InputDuringSearch) {
  const struct {
    const char* name;
    std::string sent;  // sent while the search runs
    bool stops;        // whether that alone stops the search
    int readyoks;      // replies owed at once
  } cases[] = {
      {"stop in capitals", "STOP\n", true, 0},
      // A line is read whole: only its start can name a command.
      {"a long line", std::string(1000, 'x') + "\n", false, 0},
      {"stop after 254 characters", std::string(254, 'x') + "stop\n", false, 0},
      {"stop starting a long line", "stop" + std::string(1000, 'x') + "\n", true, 0},
      // Dropped without a reply: the search goes on with its own position.
      {"position and go", "position startpos moves e2e4\ngo wtime 1000 btime 1000\n", false, 0},
      {"isready", "isready\n", false, 1},
      {"isready twice around noise", "isready\nxyz\nISREADY\n", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send("position startpos");
    const long long started = steady_ms();
    Send("go infinite");
    ASSERT_TRUE(read_until(&child_, "info depth 4 ", nullptr, kReplyMs));
    ASSERT_TRUE(send_raw(&child_, c.sent));
    long long sent = steady_ms();
    std::vector<std::string> during;
    if (!c.stops) {
      // The search reads one line per poll, in order: the readyok of an isready sent after
      // the lines comes once every one of them was read, however slow the polls are.
      Send("isready");
      for (int r = 0; r <= c.readyoks; r++)
        ASSERT_TRUE(read_until(&child_, "readyok", &during, kReplyMs)) << "isready unanswered";
      for (const std::string& l : during) ASSERT_NE(l.rfind("bestmove", 0), 0u) << "stopped by the lines";
      Send("stop");
      sent = steady_ms();
    }
    const SearchOutput out = Finish(started, kReplyMs);
    EXPECT_LT(steady_ms() - sent, 500) << "stop took too long";
    // Every reply came during the search, one for each isready and no more.
    during.insert(during.end(), out.lines.begin(), out.lines.end());
    EXPECT_EQ(std::count(during.begin(), during.end(), "readyok"), c.readyoks + (c.stops ? 0 : 1));
    EXPECT_TRUE(start_position_moves().count(out.move)) << out.bestmove_line;
    ExpectReadyNext();
  }
  // The position sent during the search never reached the board.
  const SearchOutput out = Go("go wtime 1000 btime 1000");
  EXPECT_TRUE(start_position_moves().count(out.move)) << out.bestmove_line;
}

TEST_F(SearchTest, NothingIsPrintedPastIteration60) {
  // Bare kings: an infinite search passes iteration 60 within milliseconds
  // and then iterates on without printing anything; only the progress line
  // of the monitor may come, once a second.
  Send("position fen 8/8/8/4k3/8/8/8/4K3 w - - 0 1");
  const long long started = steady_ms();
  Send("go infinite");
  static const std::regex depth_line("^info depth (\\d+) ");
  int lines = 0, currmove = 0, deepest = 0;
  std::string line;
  const long long deadline = started + 2500;
  while (steady_ms() < deadline && lines < 100000) {
    if (!read_line(&child_, &line, (int)(deadline - steady_ms()) + 1)) continue;
    lines++;
    std::smatch m;
    if (line.rfind("info currmove ", 0) == 0) currmove++;
    if (std::regex_search(line, m, depth_line)) {
      deepest = std::max(deepest, std::stoi(m[1]));
    }
    ASSERT_NE(line.rfind("bestmove", 0), 0u) << "an infinite search stopped on its own";
  }
  Send("stop");
  std::vector<std::string> rest;
  ASSERT_TRUE(read_until(&child_, "bestmove", &rest, 20000));
  EXPECT_EQ(deepest, 60);
  EXPECT_EQ(currmove, 0) << "currmove lines after iteration 60";
  EXPECT_LT(lines, 1000) << "lines in 2.5 s (" << rest.size() << " more after stop)";
  const std::set<std::string> king_moves = {"e1d1", "e1d2", "e1e2", "e1f2", "e1f1"};
  std::smatch m;
  ASSERT_TRUE(std::regex_match(rest.back(), m, kBestmove)) << rest.back();
  EXPECT_TRUE(king_moves.count(m[1])) << rest.back();
}

TEST_F(SearchTest, SingleLegalMoveAnswersAfterTheFirstIteration) {
  const struct {
    const char* fen;
    const char* move;
  } cases[] = {
      {"7k/8/8/8/8/8/6q1/7K w - - 0 1", "h1g2"},
      {"k7/2K5/8/8/8/8/8/1R6 b - - 0 1", "a8a7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fen);
    Send(std::string("position fen ") + c.fen);
    // A ten-minute clock, and still the answer comes at once.
    const SearchOutput out = Go("go wtime 600000 btime 600000", 10000);
    EXPECT_LT(out.ms, 2000);
    EXPECT_EQ(out.move, c.move);
    bool depth2 = false;
    for (const std::string& l : out.lines) {
      if (l.rfind("info depth 2 ", 0) == 0) depth2 = true;
      EXPECT_NE(l.rfind("info depth 3 ", 0), 0u) << l;
    }
    EXPECT_TRUE(depth2);
    // An infinite search does not stop on its own, even with one move.
    EXPECT_EQ(GoUntilStopped("go infinite", 1000).move, c.move);
  }
}

TEST_F(SearchTest, NoLegalMoveGivesNullMove) {
  const char* fens[] = {
      "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",  // stalemate
      "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1",  // checkmate
      "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",  // fool's mate
      // Stalemate: the only capture, en passant, would expose the king.
      "1R6/2B5/8/8/k2Pp2Q/4N3/1K6/8 b - d3 0 1",
      "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1",  // back-rank mate
  };
  for (const char* fen : fens) {
    // A mate hunt has nothing to find either: it answers at once, as a clock does.
    for (const char* go : {"go", "go wtime 60000 btime 60000", "go mate 1", "go mate 5"}) {
      SCOPED_TRACE(std::string(fen) + " / " + go);
      Send(std::string("position fen ") + fen);
      const SearchOutput out = Go(go, 10000);
      EXPECT_EQ(out.bestmove_line, "bestmove 0000 ");
      EXPECT_LT(out.ms, 2000);
    }
    SCOPED_TRACE(std::string(fen) + " / infinite");
    EXPECT_EQ(GoUntilStopped("go infinite", 500).bestmove_line, "bestmove 0000 ");
  }
}

TEST_F(SearchTest, FindsMates) {
  const struct {
    const char* fen;
    const char* score;
    const char* bestmove_line;
  } cases[] = {
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "mate 1", "bestmove a1a8 "},
      {"r5k1/8/8/8/8/8/5PPP/6K1 b - - 0 1", "mate 1", "bestmove a8a1 "},
      {"r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", "mate 1",
       "bestmove h5f7 "},
      {"k7/8/2K5/8/8/8/8/1R6 w - - 0 1", "mate 2", "bestmove c6c7 ponder a8a7 "},
      // The side to move is mated next move.
      {"k7/2K5/8/8/8/8/8/1R6 b - - 0 1", "mate -1", "bestmove a8a7 ponder b1a1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fen);
    Send(std::string("position fen ") + c.fen);
    // A mate confirmed in a second iteration ends the search long before
    // its time is used.
    const SearchOutput out = Go("go wtime 600000 btime 600000", 20000);
    EXPECT_EQ(out.bestmove_line, c.bestmove_line);
    EXPECT_LT(out.ms, 3000);
    std::string last_pv;
    for (const std::string& l : out.lines)
      if (std::regex_match(l, kPvLine)) last_pv = l;
    ASSERT_FALSE(last_pv.empty());
    EXPECT_NE(last_pv.find(std::string(" score ") + c.score + " time "), std::string::npos)
        << last_pv;
    EXPECT_NE(last_pv.find(std::string(" pv ") + out.move + " "), std::string::npos) << last_pv;
  }
}

TEST_F(SearchTest, FirstLineAndShapeOfTheSearchOutput) {
  Send("position startpos");
  const SearchOutput out = Go("go wtime 60000 btime 60000", 15000);
  ASSERT_FALSE(out.lines.empty());
  // The selective depth is never shown below the iteration.
  EXPECT_EQ(out.lines[0], "info depth 2 seldepth 2");
  int depth = 1;  // iterations start at 2
  long long last_time = -1, last_nodes = -1;
  std::vector<std::string> last_pv;
  int pv_lines = 0;
  for (const std::string& l : out.lines) {
    std::smatch m;
    if (std::regex_match(l, m, kHeader)) {
      EXPECT_EQ(std::stoi(m[1]), depth + 1) << l;  // iterations go up by one
      depth = std::stoi(m[1]);
      EXPECT_GE(std::stoi(m[2]), depth) << l;
    } else if (std::regex_match(l, m, kPvLine)) {
      pv_lines++;
      EXPECT_EQ(std::stoi(m[1]), depth) << "PV line outside its iteration: " << l;
      EXPECT_GE(std::stoi(m[2]), depth) << l;
      const long long time = std::stoll(m[5]), nodes = std::stoll(m[6]);
      EXPECT_GE(time, last_time) << l;
      EXPECT_GE(nodes, last_nodes) << l;
      last_time = time;
      last_nodes = nodes;
      // nps only when some time has passed, and then nodes * 1000 / time.
      if (time == 0) {
        EXPECT_FALSE(m[7].matched) << l;
      } else if (m[7].matched) {
        EXPECT_EQ(std::stoll(m[8]), nodes * 1000 / time) << l;
      } else {
        ADD_FAILURE() << "no nps: " << l;
      }
      last_pv = split(m[9]);
    } else if (std::regex_match(l, m, kCurrmove)) {
      EXPECT_TRUE(start_position_moves().count(m[1])) << l;
      const int number = std::stoi(m[2]);
      EXPECT_TRUE(number >= 1 && number <= 20) << l;
    } else if (!std::regex_match(l, kProgress)) {
      ADD_FAILURE() << "unexpected line [" << l << "]";
    }
  }
  EXPECT_GE(depth, 5);
  ASSERT_GT(pv_lines, 0);
  // The answer is the last line reported, its second move the ponder move.
  ASSERT_FALSE(last_pv.empty());
  EXPECT_EQ(out.move, last_pv[0]);
  EXPECT_EQ(out.ponder, last_pv.size() > 1 ? last_pv[1] : "");
  EXPECT_TRUE(start_position_moves().count(out.move)) << out.bestmove_line;
}

// The legal moves of a position as Stockfish lists them with "go perft 1";
// false when Stockfish cannot be run.
bool stockfish_legal_moves(const std::string& fen, std::set<std::string>* moves) {
  if (access(STOCKFISH_BIN, X_OK) != 0) return false;
  ChildProcess sf;
  if (!start_child(&sf, {STOCKFISH_BIN})) return false;
  send_line(&sf, "position fen " + fen);
  send_line(&sf, "go perft 1");
  std::vector<std::string> lines;
  const bool ok = read_until(&sf, "Nodes searched", &lines, kReplyMs);
  send_line(&sf, "quit");
  wait_child(&sf, kReplyMs);
  stop_child(&sf);
  static const std::regex entry("([a-h][1-8][a-h][1-8][nbrq]?): 1");
  moves->clear();
  for (const std::string& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, entry)) moves->insert(m[1]);
  }
  return ok;
}

TEST_F(SearchTest, CrowdedAndSpecialPositions) {
  const char* fens[] = {
      // 218 legal moves.
      "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1",
      // Promotions with and without capture on both sides.
      "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
      "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N w - - 0 1",
      // En passant available, and en passant that would expose the king.
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 b - - 0 1",
      "8/8/8/8/k2Pp2Q/8/8/3K4 b - d3 0 1",
      // En passant that takes away the shield of a diagonal: c4xd3 opens f2-b6.
      "8/8/1k6/8/2pP4/8/5BK1/8 b - d3 0 1",
      // Castling through and out of attacked squares.
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1",
  };
  for (const char* fen : fens) {
    SCOPED_TRACE(fen);
    std::set<std::string> legal;
    if (!stockfish_legal_moves(fen, &legal)) GTEST_SKIP() << "Stockfish is needed to judge legality";
    ASSERT_FALSE(legal.empty());
    Send(std::string("position fen ") + fen);
    const SearchOutput out = Go("go wtime 4000 btime 4000", 10000);
    EXPECT_TRUE(legal.count(out.move)) << out.bestmove_line;
    for (const std::string& l : out.lines) {
      std::smatch m;
      if (std::regex_match(l, m, kPvLine)) {
        EXPECT_TRUE(legal.count(split(m[9])[0])) << l;
      }
    }
  }
}

// The search output without the parts that depend on the clock.
std::vector<std::string> without_timing(const std::vector<std::string>& lines) {
  static const std::regex timing(" (time|nps) \\d+");
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind("info nodes ", 0) == 0 || l.rfind("info currmove ", 0) == 0) continue;
    out.push_back(std::regex_replace(l, timing, ""));
  }
  return out;
}

TEST_F(SearchTest, NodeLimitedSearchIsRepeatable) {
  const char* go = "go wtime 100000000 btime 100000000 nodes 200000";
  std::vector<SearchOutput> runs;
  for (int run = 0; run < 2; run++) {
    Restart();
    Send("position startpos moves e2e4 e7e5 g1f3 b8c6");
    runs.push_back(Go(go, 30000));
    // With a clock of days only the node budget can have stopped it.
    EXPECT_LT(runs.back().ms, 30000);
  }
  EXPECT_EQ(runs[0].bestmove_line, runs[1].bestmove_line);
  EXPECT_EQ(without_timing(runs[0].lines), without_timing(runs[1].lines));
  int iterations = 0;
  for (const std::string& l : runs[0].lines) {
    std::smatch m;
    if (std::regex_match(l, kHeader)) iterations++;
    if (std::regex_match(l, m, kPvLine)) {
      EXPECT_LE(std::stoll(m[6]), 200000) << l;
    }
  }
  EXPECT_GE(iterations, 4);
}

TEST_F(SearchTest, ShortSearchPrintsNoProgressLine) {
  for (const char* show : {"false", "true"}) {
    SCOPED_TRACE(std::string("UCI_ShowCurrLine ") + show);
    Send(std::string("setoption name UCI_ShowCurrLine value ") + show);
    Send("position startpos");
    const SearchOutput out = Go("go wtime 4000 btime 4000", 5000);
    ASSERT_LT(out.ms, 900) << "the search was not short";
    for (const std::string& l : out.lines) {
      EXPECT_NE(l.rfind("info nodes", 0), 0u) << l;
      EXPECT_NE(l.rfind("info currline", 0), 0u) << l;
      EXPECT_NE(l.rfind("info currmove", 0), 0u) << l;
    }
  }
}

TEST_F(SearchTest, ProgressLinesOncePerSecond) {
  for (bool show : {false, true}) {
    SCOPED_TRACE(show ? "UCI_ShowCurrLine true" : "UCI_ShowCurrLine false");
    Send(std::string("setoption name UCI_ShowCurrLine value ") + (show ? "true" : "false"));
    Send("position startpos");
    const long long started = steady_ms();
    Send("go infinite");
    sleep_ms(2600);
    Send("stop");
    const SearchOutput out = Finish(started, kReplyMs);
    EXPECT_TRUE(start_position_moves().count(out.move)) << out.bestmove_line;
    int progress = 0, currlines = 0;
    long long last_time = 0, last_nodes = 0;
    for (size_t i = 0; i < out.lines.size(); i++) {
      const std::string& l = out.lines[i];
      std::smatch m;
      if (std::regex_match(l, m, kProgress)) {
        progress++;
        const long long nodes = std::stoll(m[1]), nps = std::stoll(m[2]), time = std::stoll(m[3]);
        EXPECT_GE(time, 1000) << l;
        EXPECT_GE(time - last_time, 1000) << "more than one a second: " << l;
        EXPECT_GT(nodes, last_nodes) << l;
        EXPECT_EQ(nps, nodes * 1000 / time) << l;
        last_time = time;
        last_nodes = nodes;
        // With the option on, the current line follows at once.
        if (show) {
          ASSERT_LT(i + 1, out.lines.size());
          EXPECT_TRUE(std::regex_match(out.lines[i + 1], kCurrline)) << out.lines[i + 1];
        }
      } else if (std::regex_match(l, m, kCurrline)) {
        currlines++;
        const std::vector<std::string> moves = split(m[1]);
        if (!moves.empty()) {
          EXPECT_TRUE(start_position_moves().count(moves[0])) << l;
        }
      } else if (l.rfind("info currline", 0) == 0) {
        ADD_FAILURE() << "malformed: [" << l << "]";
      }
    }
    EXPECT_GE(progress, 2);
    EXPECT_LE(progress, 3);
    EXPECT_EQ(currlines, show ? progress : 0);
  }
}

TEST_F(SearchTest, Chess960CastlingText) {
  const struct {
    const char* fen;
    bool chess960;
    const char* move;
  } cases[] = {
      // Castling mates: the king goes f1-g1, the rook h1-f1.
      {"4rkr1/4p1p1/6P1/8/8/8/8/5K1R w H - 0 1", true, "f1h1"},
      {"4rkr1/4p1p1/6P1/8/8/8/8/5K1R w H - 0 1", false, "f1g1"},
      // Castling is the only legal move, and the king stays on g1.
      {"k4r2/8/8/8/8/7p/7P/6KR w H - 0 1", true, "g1h1"},
      {"k4r2/8/8/8/8/7p/7P/6KR w H - 0 1", false, "g1g1"},
      // The same on the queen side for Black: king c8, rook b8 to d8.
      {"brk5/1p6/1P2N3/8/8/8/8/3R3K b b - 0 1", true, "c8b8"},
      {"brk5/1p6/1P2N3/8/8/8/8/3R3K b b - 0 1", false, "c8c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + (c.chess960 ? " (Chess960)" : ""));
    Send(std::string("setoption name UCI_Chess960 value ") + (c.chess960 ? "true" : "false"));
    Send(std::string("position fen ") + c.fen);
    const SearchOutput out = Go("go wtime 60000 btime 60000", 15000);
    EXPECT_EQ(out.move, c.move) << out.bestmove_line;
    // The reported line writes it the same way.
    std::vector<std::string> last_pv;
    for (const std::string& l : out.lines) {
      std::smatch m;
      if (std::regex_match(l, m, kPvLine)) last_pv = split(m[9]);
    }
    ASSERT_FALSE(last_pv.empty());
    EXPECT_EQ(last_pv[0], c.move);
  }
}

// The times of the "info nodes" progress lines of a search.
std::vector<int> progress_times(const std::vector<std::string>& lines) {
  std::vector<int> times;
  for (const std::string& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, kProgress)) times.push_back(std::stoi(m[3]));
  }
  return times;
}

// The largest header number among the lines of a search.
int deepest_header(const std::vector<std::string>& lines) {
  int deepest = 0;
  for (const std::string& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, kHeader)) deepest = std::max(deepest, std::stoi(m[1]));
  }
  return deepest;
}

TEST_F(SearchTest, LongClocksDoNotCutTheSearchShort) {
  // Plans far beyond 32-bit products of milliseconds: each must still be
  // thinking after a second, and stop must end it.
  const char* cases[] = {
      "go wtime 60000000 btime 60000000 movestogo 1",  // 16.7 hours for one move
      "go wtime 1200000000 btime 1200000000",          // 14 days, sudden death
      "go wtime 2147483647 btime 2147483647",          // the largest clock
      "go wtime 1000 btime 1000 winc 2147483647 binc 2147483647",
      "go nodes 2147483647",  // the largest node budget, no clock
  };
  for (const char* go : cases) {
    SCOPED_TRACE(go);
    Send("position startpos");
    const SearchOutput out = GoUntilStopped(go, 1200);
    EXPECT_TRUE(start_position_moves().count(out.move)) << out.bestmove_line;
  }
}

TEST_F(SearchTest, MoveTimeDepthAndNodesWithoutAClock) {
  const struct {
    const char* name;
    const char* go;
    int min_ms, max_ms;
    int min_depth, max_depth;  // of the last "info depth" header
  } cases[] = {
      {"move time", "go movetime 1500", 1300, 2300, 3, 999},
      {"depth", "go depth 5", 0, 5000, 5, 5},
      {"depth 1 is the first iteration", "go depth 1", 0, 1000, 2, 2},
      {"depth and move time, depth first", "go depth 3 movetime 20000", 0, 5000, 3, 3},
      {"depth and move time, time first", "go depth 50 movetime 800", 600, 1600, 3, 49},
      // A clock still bounds a depth, and a depth stops a long clock.
      {"depth within a short clock", "go depth 50 wtime 1000 btime 1000", 0, 1500, 2, 49},
      {"depth with a long clock", "go depth 4 wtime 600000 btime 600000", 0, 5000, 4, 4},
      // A node budget alone: far more than the first iteration.
      {"nodes", "go nodes 1000000", 0, 20000, 5, 999},
      // A depth of 0 or less is no depth: what is left is the zero budget of a
      // bare "go", which ends with the first iteration that takes a millisecond.
      {"depth 0", "go depth 0", 0, 1000, 2, 999},
      {"negative move time and nodes", "go movetime -5 nodes -5", 0, 1000, 2, 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send("position startpos");
    const SearchOutput out = Go(c.go, c.max_ms + 5000);
    EXPECT_GE(out.ms, c.min_ms);
    EXPECT_LT(out.ms, c.max_ms);
    const int depth = deepest_header(out.lines);
    EXPECT_GE(depth, c.min_depth);
    EXPECT_LE(depth, c.max_depth);
    EXPECT_TRUE(start_position_moves().count(out.move)) << out.bestmove_line;
  }
  // An infinite search and a ponder search do not end at their depth.
  for (const char* go : {"go infinite depth 2", "go ponder depth 2"}) {
    SCOPED_TRACE(go);
    Send("position startpos");
    const SearchOutput out = GoUntilStopped(go, 800);
    EXPECT_TRUE(start_position_moves().count(out.move)) << out.bestmove_line;
  }
}

TEST_F(SearchTest, EndlessSearchOfAMateStaysAlive) {
  // With the mate found at once, iterations follow each other by the
  // thousand; a small stack shows at once whether they are bounded.
  const char* mate_in_1 = "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1";
  const struct {
    const char* name;
    const char* go;
    const char* release;  // what ends the search
    const char* fen;
    const char* move;
  } cases[] = {
      {"infinite, stop", "go infinite", "stop", mate_in_1, "a1a8"},
      {"ponder, ponderhit", "go ponder", "ponderhit", mate_in_1, "a1a8"},
      {"ponder, stop", "go ponder", "stop", mate_in_1, "a1a8"},
      // A hunt for a mate the side to move cannot give.
      {"mate hunt, stop", "go mate 3", "stop", "k7/2K5/8/8/8/8/8/1R6 b - - 0 1", "a8a7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop_child(&child_);
    ChildOptions options;
    options.workdir = dir_;
    options.stack_limit = 1L << 20;
    ASSERT_TRUE(start_child(&child_, {KARVESH_BIN}, options));
    Send(std::string("position fen ") + c.fen);
    const long long started = steady_ms();
    Send(c.go);
    // Wait until the engine stops using the processor: it then only waits.
    bool idle = false;
    long before = cpu_time_ms(&child_);
    while (!idle && steady_ms() - started < 30000 && before >= 0) {
      sleep_ms(500);
      const long now = cpu_time_ms(&child_);
      idle = now >= 0 && now - before < 100;
      before = now;
    }
    ASSERT_TRUE(idle) << "still busy or gone after " << steady_ms() - started << " ms";
    std::vector<std::string> lines;
    ASSERT_TRUE(send_line(&child_, "isready"));
    ASSERT_TRUE(read_until(&child_, "readyok", &lines, kReplyMs)) << "the engine died";
    for (const std::string& l : lines) EXPECT_NE(l.rfind("bestmove", 0), 0u) << l;
    const long long released = steady_ms();
    Send(c.release);
    const SearchOutput out = Finish(started, kReplyMs);
    EXPECT_LT(steady_ms() - released, 1000);
    EXPECT_EQ(out.move, c.move) << out.bestmove_line;
    ExpectReadyNext();
  }
}

TEST_F(SearchTest, StoppedBeforeTheFirstMoveIsSearchedStillAnswersAMove) {
  // A node budget of 1 stops the search at its first check, here inside
  // the first root move of the first iteration.
  const char* fen = "rnbqkbnr/n6n/n6n/n6n/N6N/N6N/N6N/RNBQKBNR w - - 0 1";
  std::set<std::string> legal;
  if (!stockfish_legal_moves(fen, &legal)) GTEST_SKIP() << "Stockfish is needed to judge legality";
  ASSERT_EQ(legal.size(), 49u);
  Send(std::string("position fen ") + fen);
  const SearchOutput out = Go("go wtime 100000 btime 100000 nodes 1", kReplyMs);
  EXPECT_TRUE(legal.count(out.move)) << out.bestmove_line;
  EXPECT_EQ(out.ponder, "") << out.bestmove_line;
  // The same when the clock itself is used up at once.
  Send(std::string("position fen ") + fen);
  const SearchOutput flagged = Go("go wtime 1 btime 1", kReplyMs);
  EXPECT_TRUE(legal.count(flagged.move)) << flagged.bestmove_line;
}

TEST_F(SearchTest, InputWhileTheRootMovesAreScored) {
  // Sixteen queens: the quiescence search that orders the root moves would
  // run for many minutes.
  const char* fen = "k7/q1q1q1q1/8/q1q1q1q1/8/Q1Q1Q1Q1/8/Q1Q1Q1QK w - - 0 1";
  std::set<std::string> legal;
  if (!stockfish_legal_moves(fen, &legal)) GTEST_SKIP() << "Stockfish is needed to judge legality";
  const struct {
    const char* go;
    const char* release;
  } cases[] = {
      // A clock of 1000 s: a shorter clock's maximum time would end the ordering.
      {"go wtime 1000000 btime 1000000", "stop"},
      {"go infinite", "stop"},
      {"go ponder", "stop"},
      // The hit finds the clock's maximum time (125 ms) used up.
      {"go ponder wtime 1000 btime 1000", "ponderhit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.go);
    Send(std::string("position fen ") + fen);
    const long long started = steady_ms();
    Send(c.go);
    const std::vector<std::string> lines = ExpectNoBestmove(500);
    EXPECT_EQ(deepest_header(lines), 0) << "the root moves were scored already";
    std::vector<std::string> ready;
    ASSERT_TRUE(send_line(&child_, "isready"));
    EXPECT_TRUE(read_until(&child_, "readyok", &ready, 1000)) << "isready unanswered";
    const long long stopped = steady_ms();
    Send(c.release);
    const SearchOutput out = Finish(started, kReplyMs);
    EXPECT_LT(steady_ms() - stopped, 1000);
    EXPECT_TRUE(legal.count(out.move)) << out.bestmove_line;
    // The first iteration has begun (its header), and no move was searched.
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(out.lines[0], std::regex("info depth 2 seldepth \\d+"))) << out.lines[0];
    ExpectReadyNext();
  }
  // quit there ends the process at once, without an answer.
  Send(std::string("position fen ") + fen);
  Send("go wtime 1000000 btime 1000000");
  ExpectNoBestmove(300);
  Send("quit");
  const std::string rest = read_rest(&child_, 2000);
  EXPECT_EQ(rest.find("bestmove"), std::string::npos) << rest;
  EXPECT_EQ(wait_child(&child_, 2000), 0);
}


// ---------------------------------------------------------------------------
// Analysis: MultiPV, searchmoves, go mate, Clear Hash, Move Overhead
// ---------------------------------------------------------------------------

// "go depth 7" of a fresh engine with every option at its default, as recorded before the
// analysis options came: time and nps left out (without_timing), the bestmove line last.
struct RecordedSearch {
  const char* name;
  const char* position;
  std::vector<std::string> output;
};
const RecordedSearch kRecordedDepth7[] = {
    {"start position", "position startpos",
     {"info depth 2 seldepth 2",
      "info depth 2 seldepth 2 score cp 0 nodes 44 pv e2e4 e7e6 ",
      "info depth 3 seldepth 3",
      "info depth 3 seldepth 8 score cp 39 nodes 440 pv e2e4 d7d5 b1c3 d5e4 c3e4 ",
      "info depth 3 seldepth 8 score cp 45 nodes 593 pv e2e3 e7e5 d2d4 ",
      "info depth 3 seldepth 8 score cp 46 nodes 831 pv d2d4 d7d5 e2e3 ",
      "info depth 4 seldepth 8",
      "info depth 4 seldepth 8 score cp 0 nodes 1041 pv d2d4 d7d5 e2e3 e7e6 ",
      "info depth 4 seldepth 9 score cp 3 nodes 1648 pv e2e4 d7d5 f1b5 c7c6 b5d3 ",
      "info depth 5 seldepth 9",
      "info depth 5 seldepth 14 score cp 42 nodes 3713 pv e2e4 e7e5 d2d4 d7d5 e4d5 d8d5 d4e5 d5e5 f1e2 ",
      "info depth 6 seldepth 14",
      "info depth 6 seldepth 15 score cp 21 nodes 7985 pv e2e4 e7e5 g1f3 d7d5 d2d4 f8b4 b1c3 ",
      "info depth 7 seldepth 15",
      "info depth 7 seldepth 18 score cp 4 nodes 21548 pv e2e4 d7d5 e4d5 d8d5 b1c3 d5e5 f1e2 c8g4 ",
      "info depth 7 seldepth 18 score cp 21 nodes 24178 pv d2d4 d7d5 e2e3 e7e6 b1c3 b8c6 f1d3 ",
      "bestmove d2d4 ponder d7d5 "}},
    {"Kiwipete", "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
     {"info depth 2 seldepth 16",
      "info depth 2 seldepth 16 score cp 139 nodes 9314 pv e2a6 b4c3 ",
      "info depth 3 seldepth 18",
      "info depth 3 seldepth 18 score cp 57 nodes 12152 pv e2a6 b4c3 b2c3 e6d5 ",
      "info depth 4 seldepth 18",
      "info depth 4 seldepth 18 score cp 48 nodes 14775 pv e2a6 b4c3 d2c3 h3g2 f3g2 e6d5 ",
      "info depth 5 seldepth 19",
      "info depth 5 seldepth 19 score cp 48 nodes 25149 pv e2a6 b4c3 d2c3 h3g2 f3g2 e6d5 ",
      "info depth 6 seldepth 20",
      "info depth 6 seldepth 20 score cp 7 nodes 61946 pv e2a6 b4c3 d2c3 e6d5 e4d5 h3g2 f3g2 f6d5 ",
      "info depth 7 seldepth 23",
      "info depth 7 seldepth 23 score cp -26 nodes 167130 pv e2a6 b4c3 d2c3 e6d5 e5g4 h3g2 f3g2 d5e4 "
      "g4f6 g7f6 c3f6 e7f6 g2e4 e8f8 ",
      "info depth 7 seldepth 23 score cp -23 nodes 283554 pv d5e6 a6e2 c3e2 e7e6 d2f4 h3g2 f3g2 h8h3 ",
      "bestmove d5e6 ponder a6e2 "}},
    {"rook ending", "position fen 8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
     {"info depth 2 seldepth 2",
      "info depth 2 seldepth 5 score cp 48 nodes 118 pv b4f4 h4g3 f4f7 ",
      "info depth 3 seldepth 6",
      "info depth 3 seldepth 8 score cp 39 nodes 508 pv b4f4 h4g3 f4c4 h5h7 ",
      "info depth 4 seldepth 8",
      "info depth 4 seldepth 9 score cp 32 nodes 956 pv b4f4 h4g3 f4f7 c7c6 f7g7 g3f2 ",
      "info depth 5 seldepth 9",
      "info depth 5 seldepth 14 score cp 1 nodes 3906 pv b4f4 h4g3 f4c4 h5h7 b5b6 c7b6 a5b6 g3g2 ",
      "info depth 6 seldepth 14",
      "info depth 6 seldepth 14 score cp 1 nodes 6288 pv b4f4 h4g3 f4c4 h5h7 b5b6 c7b6 a5b6 g3g2 ",
      "info depth 7 seldepth 14",
      "info depth 7 seldepth 15 score cp 3 nodes 11973 pv b4f4 h4g3 f4f7 c7c6 f7g7 g3f2 a5b6 c6b5 g2g4 ",
      "bestmove b4f4 ponder h4g3 "}},
    {"castling mate", "position fen 4rkr1/4p1p1/6P1/8/8/8/8/5K1R w H - 0 1",
     {"info depth 2 seldepth 2",
      "info depth 2 seldepth 2 score mate 1 nodes 19 pv f1g1 ",
      "info depth 3 seldepth 3",
      "info depth 3 seldepth 3 score mate 1 nodes 34 pv f1g1 ",
      "bestmove f1g1 "}},
};

// The twenty legal moves of the start position, as a searchmoves list.
std::string every_start_move() {
  std::string list;
  for (const std::string& m : start_position_moves()) list += " " + m;
  return list;
}

TEST_F(SearchTest, OptionsAtTheirDefaultsLeaveTheSearchAsItWas) {
  // Each search in an engine of its own, so that no table carries over from another.
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string go_suffix;
    bool start_only;  // the suffix names the start position's moves
  } settings[] = {
      {"untouched", {}, "", false},
      {"set to their defaults",
       {"setoption name MultiPV value 1", "setoption name Move Overhead value 0",
        "setoption name UCI_AnalyseMode value false"},
       "", false},
      {"analyse mode", {"setoption name UCI_AnalyseMode value true"}, "", false},
      {"every move listed", {}, " searchmoves" + every_start_move(), true},
      {"a mate in 0 moves", {}, " mate 0", false},
  };
  for (const RecordedSearch& r : kRecordedDepth7) {
    for (const auto& s : settings) {
      if (s.start_only && std::string(r.position) != "position startpos") continue;
      SCOPED_TRACE(std::string(r.name) + ", " + s.name);
      Restart();
      for (const std::string& o : s.options) Send(o);
      Send(r.position);
      const SearchOutput out = Go("go depth 7" + s.go_suffix, 30000);
      std::vector<std::string> got = without_timing(out.lines);
      got.push_back(out.bestmove_line);
      EXPECT_EQ(got, r.output);
    }
  }
}

// One line of a report of several lines.
struct ReportedLine {
  int depth = 0, number = 0;
  long long score = 0;  // ordered as the engine orders scores: a mate beyond any pawn count
  std::vector<std::string> moves;
};
const std::regex kMultiPvLine(
    "info depth (\\d+) seldepth (\\d+) multipv (\\d+) score (cp|mate) (-?\\d+) time (\\d+) "
    "nodes (\\d+) (nps (\\d+) )?pv ((?:[a-h][1-8][a-h][1-8][nbrq]? )+)");

long long comparable_score(const std::string& kind, long long value) {
  if (kind == "cp") return value;
  return value > 0 ? 1000000 - value : -1000000 - value;
}

// The sets of lines reported, in order: a line numbered 1 starts a set. Lines of one line
// (no multipv field) and malformed multipv lines fail the test.
std::vector<std::vector<ReportedLine>> reported_sets(const std::vector<std::string>& lines) {
  std::vector<std::vector<ReportedLine>> sets;
  for (const std::string& l : lines) {
    EXPECT_FALSE(std::regex_match(l, kPvLine)) << "a line without its number: " << l;
    if (l.find(" multipv ") == std::string::npos) continue;
    std::smatch m;
    if (!std::regex_match(l, m, kMultiPvLine)) {
      ADD_FAILURE() << "malformed: [" << l << "]";
      continue;
    }
    ReportedLine r;
    r.depth = std::stoi(m[1]);
    r.number = std::stoi(m[3]);
    r.score = comparable_score(m[4], std::stoll(m[5]));
    r.moves = split(m[10]);
    if (r.number == 1 || sets.empty()) sets.emplace_back();
    sets.back().push_back(r);
  }
  return sets;
}

// Checks the sets of a search that wanted `lines` lines: each set numbered 1, 2, ... at one
// depth, one iteration deeper than the set before, best first, distinct first moves out of
// `allowed` (when not empty); every set complete but the last when the search was stopped;
// the answer is line 1 of the last set.
void expect_sound_sets(const SearchOutput& out, size_t lines, const std::set<std::string>& allowed,
                       bool stopped) {
  const std::vector<std::vector<ReportedLine>> sets = reported_sets(out.lines);
  ASSERT_FALSE(sets.empty());
  for (size_t i = 0; i < sets.size(); i++) {
    const std::vector<ReportedLine>& set = sets[i];
    SCOPED_TRACE("set " + std::to_string(i) + " at depth " + std::to_string(set[0].depth));
    if (i + 1 < sets.size() || !stopped) {
      EXPECT_EQ(set.size(), lines);
    } else {
      EXPECT_LE(set.size(), lines);
    }
    if (i > 0) {
      EXPECT_EQ(set[0].depth, sets[i - 1][0].depth + 1);
    }
    std::set<std::string> first_moves;
    for (size_t j = 0; j < set.size(); j++) {
      EXPECT_EQ(set[j].number, (int)j + 1);
      EXPECT_EQ(set[j].depth, set[0].depth);
      if (j > 0) {
        EXPECT_LE(set[j].score, set[j - 1].score) << "line " << j + 1 << " above line " << j;
      }
      first_moves.insert(set[j].moves[0]);
      if (!allowed.empty()) {
        EXPECT_TRUE(allowed.count(set[j].moves[0])) << set[j].moves[0];
      }
    }
    EXPECT_EQ(first_moves.size(), set.size()) << "a move reported twice";
  }
  const ReportedLine& best = sets.back()[0];
  EXPECT_EQ(out.move, best.moves[0]);
  EXPECT_EQ(out.ponder, best.moves.size() > 1 ? best.moves[1] : "");
}

TEST_F(SearchTest, MultiPvReportsTheBestMovesBestFirst) {
  const char* crowded = "position fen 1k6/8/8/8/8/2Q2Q2/8/RN1QK1NR w KQ - 0 1";  // 74 moves
  const struct {
    const char* name;
    const char* multipv;
    const char* position;
    const char* go;
    size_t lines;
    std::set<std::string> allowed;  // empty: any
    const char* first;              // line 1's move at the end, or null
    const char* first_score;        // its score, or null
  } cases[] = {
      {"three at the start", "3", "position startpos", "go depth 6", 3, start_position_moves(),
       nullptr, nullptr},
      {"more lines than legal moves", "64", "position fen k7/8/8/8/8/8/8/K7 w - - 0 1", "go depth 6",
       3, {"a1a2", "a1b1", "a1b2"}, nullptr, nullptr},
      {"beyond the most taken", "1000", crowded, "go depth 3", 64, {}, nullptr, nullptr},
      // A mate is line 1, and the search still ends once it is confirmed.
      {"a mate and two others", "3", "position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1",
       "go wtime 600000 btime 600000", 3, {}, "a1a8", "mate 1"},
      {"the side to move is mated", "2", "position fen k7/2K5/8/8/8/8/8/1R6 b - - 0 1",
       "go wtime 600000 btime 600000", 1, {"a8a7"}, "a8a7", "mate -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    Send(std::string("setoption name MultiPV value ") + c.multipv);
    Send(c.position);
    const SearchOutput out = Go(c.go, 30000);
    EXPECT_LT(out.ms, 10000);
    expect_sound_sets(out, c.lines, c.allowed, false);
    if (c.first) {
      EXPECT_EQ(out.move, c.first);
    }
    if (c.first_score) {
      std::string last;
      for (const std::string& l : out.lines)
        if (l.find(" multipv 1 ") != std::string::npos) last = l;
      EXPECT_NE(last.find(std::string(" score ") + c.first_score + " "), std::string::npos) << last;
    }
  }
  // MultiPV 0 counts as 1: one line, no number.
  Restart();
  Send("setoption name MultiPV value 0");
  Send("position startpos");
  const SearchOutput one = Go("go depth 5");
  for (const std::string& l : one.lines) EXPECT_EQ(l.find(" multipv "), std::string::npos) << l;
  EXPECT_GT(std::count_if(one.lines.begin(), one.lines.end(),
                          [](const std::string& l) { return std::regex_match(l, kPvLine); }),
            0);
}

TEST_F(SearchTest, MultiPvWithChess960CastlingAndPondering) {
  // Castling is written king takes rook in every line.
  Send("setoption name UCI_Chess960 value true");
  Send("setoption name MultiPV value 2");
  Send("position fen 4rkr1/4p1p1/6P1/8/8/8/8/5K1R w H - 0 1");
  const SearchOutput castling = Go("go depth 4");
  expect_sound_sets(castling, 2, {}, false);
  EXPECT_EQ(castling.move, "f1h1");
  Send("setoption name UCI_Chess960 value false");

  const struct {
    const char* name;
    const char* go;
    int wait_ms;
    const char* command;
    int max_after_ms;
  } cases[] = {
      // Past the target time of 1500 ms a ponderhit ends the search at once, or at the end
      // of the iteration when the first move's score dropped, within the limit of 7500 ms.
      {"ponderhit", "go ponder wtime 60000 btime 60000", 1800, "ponderhit", 6000},
      {"stop while pondering", "go ponder wtime 60000 btime 60000", 800, "stop", 500},
      {"stop an infinite search", "go infinite", 800, "stop", 500},
  };
  Send("setoption name MultiPV value 4");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send("position startpos moves e2e4");
    const long long started = steady_ms();
    Send(c.go);
    const std::vector<std::string> before = ExpectNoBestmove(c.wait_ms);
    const long long sent = steady_ms();
    Send(c.command);
    SearchOutput out = Finish(started, c.max_after_ms + kReplyMs);
    EXPECT_LT(steady_ms() - sent, c.max_after_ms);
    out.lines.insert(out.lines.begin(), before.begin(), before.end());
    expect_sound_sets(out, 4, replies_to_e4(), true);
  }
}

TEST_F(SearchTest, SearchmovesSearchesOnlyTheListedMoves) {
  const char* chess960 = "position fen 4rkr1/4p1p1/6P1/8/8/8/8/5K1R w H - 0 1";
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* position;
    const char* go;
    std::set<std::string> allowed;
    size_t lines;  // reported per iteration with MultiPV, 0 for one line
    int depth;     // of the last iteration, 0 for any
  } cases[] = {
      {"two moves", {}, "position startpos", "go depth 5 searchmoves a2a3 h2h4", {"a2a3", "h2h4"}, 0, 5},
      {"unknown and illegal ones left out", {}, "position startpos",
       "go depth 4 searchmoves zz e2e5 h2h4 e1e2 h2h4 a7a6", {"h2h4"}, 0, 0},
      {"a keyword ends the list", {}, "position startpos", "go searchmoves b1c3 g1f3 depth 3",
       {"b1c3", "g1f3"}, 0, 3},
      {"evasions", {}, "position fen 4k3/8/8/8/8/8/4r3/4K3 w - - 0 1",
       "go depth 4 searchmoves e1d1 e1f1", {"e1d1", "e1f1"}, 0, 4},
      {"with MultiPV", {"setoption name MultiPV value 3"}, "position startpos",
       "go depth 4 searchmoves a2a3 b2b3 c2c3 d2d4", {"a2a3", "b2b3", "c2c3", "d2d4"}, 3, 4},
      {"MultiPV beyond the list", {"setoption name MultiPV value 5"}, "position startpos",
       "go depth 4 searchmoves e2e4 d2d4", {"e2e4", "d2d4"}, 2, 4},
      // Castling named either way; the answer is written as UCI_Chess960 wants it.
      {"Chess960 castling as king takes rook", {"setoption name UCI_Chess960 value true"}, chess960,
       "go depth 4 searchmoves f1h1", {"f1h1"}, 0, 0},
      {"Chess960 castling as a king move", {"setoption name UCI_Chess960 value true"}, chess960,
       "go depth 4 searchmoves f1g1", {"f1h1"}, 0, 0},
      {"a move beside the mate", {"setoption name UCI_Chess960 value false"}, chess960,
       "go depth 4 searchmoves h1h2", {"h1h2"}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    for (const std::string& o : c.options) Send(o);
    Send(c.position);
    const SearchOutput out = Go(c.go);
    EXPECT_TRUE(c.allowed.count(out.move)) << out.bestmove_line;
    if (c.depth) {
      EXPECT_EQ(deepest_header(out.lines), c.depth);
    }
    if (c.lines) {
      expect_sound_sets(out, c.lines, c.allowed, false);
      continue;
    }
    int pv_lines = 0;
    for (const std::string& l : out.lines) {
      std::smatch m;
      EXPECT_NE(l.rfind("info string", 0), 0u) << l;
      if (!std::regex_match(l, m, kPvLine)) continue;
      pv_lines++;
      EXPECT_TRUE(c.allowed.count(split(m[9])[0])) << l;
    }
    EXPECT_GT(pv_lines, 0);
  }
  // Also without a limit until stop.
  Restart();
  Send("position startpos");
  EXPECT_EQ(GoUntilStopped("go infinite searchmoves g2g4", 800).move, "g2g4");
}

TEST_F(SearchTest, SearchmovesWithoutALegalMoveSearchesThemAll) {
  // The same search as with no list at all, said once; compared with a fresh engine's.
  const char* lists[] = {"e2e5 a1a2 zz", "", "e7e5"};
  Send("position startpos");
  const SearchOutput plain = Go("go depth 6");
  for (const char* list : lists) {
    SCOPED_TRACE(list);
    Restart();
    Send("position startpos");
    const SearchOutput out = Go(std::string("go depth 6 searchmoves ") + list);
    ASSERT_FALSE(out.lines.empty());
    EXPECT_EQ(out.lines[0], "info string no legal move after searchmoves, searching every move");
    EXPECT_EQ(without_timing({out.lines.begin() + 1, out.lines.end()}), without_timing(plain.lines));
    EXPECT_EQ(out.bestmove_line, plain.bestmove_line);
  }
}

TEST_F(SearchTest, MateHunts) {
  const char* mate_in_2 = "position fen k7/8/2K5/8/8/8/8/1R6 w - - 0 1";
  const char* mated = "position fen k7/2K5/8/8/8/8/8/1R6 b - - 0 1";
  const struct {
    const char* name;
    const char* multipv;
    const char* position;
    const char* go;
    bool ends;        // by itself (else it runs until stop)
    int min_ms, max_ms;  // when it ends by itself
    const char* move;    // the answer, or null for a move of the start position
    const char* score;   // of the last line 1, or null
  } cases[] = {
      {"mate in 2", "1", mate_in_2, "go mate 2", true, 0, 3000, "c6c7", "mate 2"},
      {"mate in 2 within 5", "1", mate_in_2, "go mate 5", true, 0, 3000, "c6c7", "mate 2"},
      {"mate in 1", "1", "position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "go mate 1", true, 0,
       3000, "a1a8", "mate 1"},
      {"mate in 2 with two lines", "2", mate_in_2, "go mate 2", true, 0, 3000, "c6c7", "mate 2"},
      // A longer mate than asked for, or none, or one against the side to move: until stop.
      {"no mate in 1", "1", mate_in_2, "go mate 1", false, 0, 0, "c6c7", "mate 2"},
      {"the side to move is mated", "1", mated, "go mate 3", false, 0, 0, "a8a7", "mate -1"},
      {"no mate at all", "1", "position startpos", "go mate 3", false, 0, 0, nullptr, nullptr},
      {"bare kings", "1", "position fen 8/8/8/4k3/8/8/8/4K3 w - - 0 1", "go mate 3", false, 0, 0,
       nullptr, nullptr},
      // Whichever limit comes first.
      {"a move time", "1", "position startpos", "go mate 3 movetime 800", true, 600, 1800, nullptr,
       nullptr},
      {"a depth", "1", "position startpos", "go mate 4 depth 4", true, 0, 5000, nullptr, nullptr},
      {"a clock", "1", "position startpos", "go mate 3 wtime 4000 btime 4000", true, 0, 1500,
       nullptr, nullptr},
      {"a mate before the depth", "1", mate_in_2, "go mate 2 depth 30", true, 0, 3000, "c6c7",
       "mate 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send(std::string("setoption name MultiPV value ") + c.multipv);
    Send(c.position);
    SearchOutput out;
    if (c.ends) {
      out = Go(c.go, c.max_ms + 5000);
      EXPECT_GE(out.ms, c.min_ms);
      EXPECT_LT(out.ms, c.max_ms);
    } else {
      out = GoUntilStopped(c.go, 1500);
    }
    if (c.move) {
      EXPECT_EQ(out.move, c.move) << out.bestmove_line;
    } else if (std::string(c.position) == "position startpos") {
      EXPECT_TRUE(start_position_moves().count(out.move)) << out.bestmove_line;
    }
    if (c.score) {
      std::string last;
      for (const std::string& l : out.lines)
        if (std::regex_match(l, kPvLine) || l.find(" multipv 1 ") != std::string::npos) last = l;
      EXPECT_NE(last.find(std::string(" score ") + c.score + " "), std::string::npos) << last;
    }
    if (std::string(c.go) == "go mate 4 depth 4") {
      EXPECT_EQ(deepest_header(out.lines), 4);
    }
    ExpectReadyNext();
  }
}

// A weight is taken beyond its declared range 0..200: with Passed pawns at 300 % this search
// takes the 10213 nodes of the engine before weights were held to the range (held at 200 %,
// it took 11764).
TEST_F(SearchTest, WeightBeyondItsDeclaredRangeSearchesAsGiven) {
  Send("setoption name Passed pawns value 300");
  Send("position fen 6k1/5ppp/8/1P6/8/8/5PPP/6K1 w - - 0 1");
  const SearchOutput out = Go("go depth 7");
  static const std::regex nodes(".* nodes (\\d+) .*");
  std::string last;
  for (const std::string& l : out.lines) {
    std::smatch m;
    if (l.rfind("info depth 7 ", 0) == 0 && std::regex_match(l, m, nodes)) last = m[1];
  }
  EXPECT_EQ(last, "10213");
  EXPECT_EQ(out.move, "b5b6");
}

// Weights of a million percent either way count as the limit, a thousand times the normal
// weight: the searches give legal moves (in the sanitizer build an overflow in the evaluation
// would end the process).
TEST_F(SearchTest, HugeWeightsGiveLegalMoves) {
  const char* const options[] = {"Aggressiveness",         "Cowardice",
                                 "Passed pawns",           "Pawn structure",
                                 "Mobility (middle game)", "Mobility (endgame)",
                                 "Space",                  "Development"};
  const char* const fens[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "2r3k1/5pp1/1p2p2p/pP1nP3/P2P4/3B1N2/5PPP/2R3K1 w - - 0 30",
      "6k1/PPPP4/8/8/8/8/7r/1Q2K3 w - - 0 1",
      "8/5pk1/6p1/1P6/8/6P1/5PK1/8 w - - 0 1",
  };
  init_engine_for_tests();
  for (const char* value : {"1000000", "-1000000"}) {
    SCOPED_TRACE(value);
    for (const char* option : options)
      Send(std::string("setoption name ") + option + " value " + value);
    for (const char* fen : fens) {
      SCOPED_TRACE(fen);
      ASSERT_TRUE(set_position_from_fen(fen));
      std::set<std::string> legal;
      for (Move m : legal_root_moves()) legal.insert(text_of(m));
      Send(std::string("position fen ") + fen);
      const SearchOutput out = Go("go depth 6", 60000);
      EXPECT_TRUE(legal.count(out.move)) << out.bestmove_line;
    }
  }
  ExpectReadyNext();
}

TEST_F(SearchTest, ClearHashMakesTheNextSearchAFreshEnginesSearch) {
  // The last of them with the same side to move, so that its killers would match.
  const char* earlier[] = {
      "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "go depth 6", "position startpos moves e2e4 e7e5 g1f3", "go depth 5",
      "position startpos moves e2e4 e7e5 g1f3 b8c6", "go depth 7"};
  const char* position = "position startpos moves e2e4 e7e5 g1f3 b8c6";
  const char* go = "go depth 8";
  Send(position);
  const SearchOutput fresh = Go(go, 60000);
  const struct {
    const char* name;
    bool clear_before_position;  // else after it, just before go
    bool clear;
  } cases[] = {
      {"cleared before the position", true, true},
      {"cleared after the position", false, true},
      // Without clearing the earlier searches show: the comparison can tell.
      {"not cleared", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    for (const char* command : earlier) {
      Send(command);
      if (strncmp(command, "go", 2) == 0) Finish(steady_ms(), 60000);
    }
    // The other options and the last line's own moves do not matter.
    Send("setoption name MultiPV value 1");
    if (c.clear && c.clear_before_position) Send("setoption name Clear Hash");
    Send(position);
    if (c.clear && !c.clear_before_position) Send("setoption name Clear Hash");
    const SearchOutput out = Go(go, 60000);
    if (c.clear) {
      EXPECT_EQ(without_timing(out.lines), without_timing(fresh.lines));
      EXPECT_EQ(out.bestmove_line, fresh.bestmove_line);
    } else {
      EXPECT_NE(without_timing(out.lines), without_timing(fresh.lines));
    }
  }
}

TEST_F(SearchTest, MoveOverheadShortensThePlannedTime) {
  const struct {
    const char* name;
    const char* overhead;  // null: not set
    const char* go;
    int min_ms, max_ms;
  } cases[] = {
      // One move to go with 5.5 s: target and limit 2750 ms, an iteration ends only past 1718 ms.
      {"none", nullptr, "go wtime 5500 btime 5500 movestogo 1", 1650, 4000},
      // 500 ms left to plan: the limit is 0, the search ends at its first check.
      {"5 s", "5000", "go wtime 5500 btime 5500 movestogo 1", 0, 700},
      {"beyond the most", "99999", "go wtime 5500 btime 5500 movestogo 1", 0, 700},
      {"set back to 0", "0", "go wtime 5500 btime 5500 movestogo 1", 1650, 4000},
      {"below the least", "-100", "go wtime 5500 btime 5500 movestogo 1", 1650, 4000},
      // Black's clock for Black.
      {"black", "5000", "go wtime 600000 btime 5500 movestogo 1", 0, 700},
      // A move time keeps its own margin.
      {"move time", "5000", "go movetime 1500", 1300, 2300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.overhead) Send(std::string("setoption name Move Overhead value ") + c.overhead);
    Send(std::string(c.name) == "black" ? "position startpos moves e2e4" : "position startpos");
    const SearchOutput out = Go(c.go, c.max_ms + 5000);
    EXPECT_GE(out.ms, c.min_ms);
    EXPECT_LT(out.ms, c.max_ms);
  }
}

TEST_F(SearchTest, ClockSearchWithNothingToFindUsesItsTime) {
  // With a bare king, or a king and a lone minor, on each side every
  // iteration takes a microsecond and the deepest iteration is reached at
  // once. A clock search still goes on until its stop rules end it: 60 s of
  // clock plan 1500 ms, and the search ends after the first iteration that
  // finishes past 1500 * 80 / 128 = 937 ms.
  const struct {
    const char* name;
    const char* fen;
    const char* go;
    const char* ponderhit;  // sent after 200 ms, or nullptr
  } cases[] = {
      {"bare kings", "8/8/8/4k3/8/8/8/4K3 w - - 0 1", "go wtime 60000 btime 60000", nullptr},
      {"a lone knight", "8/8/8/4k3/8/8/8/3NK3 w - - 0 1", "go wtime 60000 btime 60000", nullptr},
      {"a lone bishop, black", "4k3/3b4/8/8/8/8/8/4K3 b - - 0 1", "go wtime 60000 btime 60000",
       nullptr},
      // Pondering waits at the deepest iteration; after the hit the clock counts.
      {"ponder, then the hit", "8/8/8/4k3/8/8/8/4K3 w - - 0 1", "go ponder wtime 60000 btime 60000",
       "ponderhit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send(std::string("position fen ") + c.fen);
    const long long started = steady_ms();
    Send(c.go);
    if (c.ponderhit) {
      ExpectNoBestmove(200);
      Send(c.ponderhit);
    }
    const SearchOutput out = Finish(started, kReplyMs);
    EXPECT_GT(out.ms, 930) << out.bestmove_line;  // 937 less the two clocks' rounding
    EXPECT_LT(out.ms, 4000) << out.bestmove_line;
    EXPECT_NE(out.move, "") << out.bestmove_line;
  }
}

TEST_F(SearchTest, ClockSearchWithNothingToFindOnAFakeClock) {
  // 180 s of clock plan 4500 ms; the stop rule ends the search after the
  // iteration that finishes past 2812 ms, so progress lines come after the
  // first and the second second, and no later.
  RestartOnFakeClock(4);
  Send("position fen 8/8/8/4k3/8/8/8/4K3 w - - 0 1");
  const SearchOutput out = Go("go wtime 180000 btime 180000", 20000);
  const std::vector<int> times = progress_times(out.lines);
  ASSERT_EQ(times.size(), 2u) << "the search ended early or late";
  EXPECT_GE(times[0], 1000);
  EXPECT_LT(times[0], 2000);
  EXPECT_GE(times[1], 2000);
  EXPECT_LE(times[1], 2812);
  EXPECT_EQ(deepest_header(out.lines), 60) << "nothing is printed past the 60th iteration";
  EXPECT_EQ(out.bestmove_line, "bestmove e1f2 ");
}

TEST_F(SearchTest, NodeBudgetThatCannotEndTheSearchKeepsTheCheckSpacing) {
  // The checks come every 20000 nodes, and a progress line only at a check.
  // A budget of 30001 alone would space them 15001 apart; an infinite search
  // and a ponder search never end by it, so they keep the usual spacing.
  for (const char* go : {"go infinite nodes 30001", "go ponder nodes 30001"}) {
    SCOPED_TRACE(go);
    Send("position startpos");
    const long long started = steady_ms();
    Send(go);
    std::vector<std::string> lines = ExpectNoBestmove(1500);
    Send("stop");
    const SearchOutput out = Finish(started, kReplyMs);
    lines.insert(lines.end(), out.lines.begin(), out.lines.end());
    int progress = 0;
    for (const std::string& l : lines) {
      std::smatch m;
      if (!std::regex_match(l, m, kProgress)) continue;
      progress++;
      EXPECT_EQ(std::stoull(m[1]) % 20000, 0u) << l;
    }
    EXPECT_GT(progress, 0) << "no progress line after a second";
  }
}

TEST_F(SearchTest, ClockGivenAsZeroIsAClockOnAFakeClock) {
  // A millisecond passes at every reading of the clock, so a zero clock
  // stops after the first iteration; a move time, depth or node budget beside
  // it changes nothing. Without a clock field, the depth is searched. Each
  // search runs in a fresh engine, as the table's contents steer the next one.
  auto search = [this](const char* go) {
    RestartOnFakeClock(1000);
    Send("position startpos");
    return Go(go);
  };
  const SearchOutput zero_clock = search("go wtime 0 btime 0");
  ASSERT_EQ(deepest_header(zero_clock.lines), 2);
  for (const char* go : {"go wtime 0 btime 0 depth 9", "go wtime 0 btime 0 nodes 100000000",
                         "go wtime 0 btime 0 movetime 100000", "go winc 0 binc 0 depth 9"}) {
    SCOPED_TRACE(go);
    const SearchOutput out = search(go);
    EXPECT_EQ(out.lines, zero_clock.lines);
    EXPECT_EQ(out.bestmove_line, zero_clock.bestmove_line);
  }
  EXPECT_EQ(deepest_header(search("go depth 5").lines), 5);
}

TEST_F(SearchTest, HardLimitsEndTheFirstOrderingOfTheRootMoves) {
  // With ten queens and more the quiescence search that first orders the
  // root moves runs for many seconds. A move time, the clock's maximum time
  // and a node budget without a clock end it; the answer is the move the
  // ordering put first, after the first iteration's header.
  const std::string crowded =
      "1RR2r1q/4Bq2/R2rq1k1/1rQ1QQ2/1Q6/1Qr1Q1q1/q1R1R2Q/Q1K1R3 b - - 50 1 moves f7f5";
  const std::string flagging = "QK4Q1/b3b2Q/1r3Q1q/2Q3q1/qRQ1rR2/1Q4B1/2Rr1r2/2R1r2k w - - 50 1 moves b8c7 d2d8";
  const struct {
    const char* name;
    const std::string& position;
    const char* go;
  } cases[] = {
      {"move time", crowded, "go movetime 100"},
      {"node budget", crowded, "go nodes 1000"},
      {"maximum time of a short clock (10 ms)", flagging, "go wtime 85 btime 500 winc 0 binc 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> legal;
    if (!stockfish_legal_moves(c.position, &legal)) GTEST_SKIP() << "Stockfish is needed to judge legality";
    Send("position fen " + c.position);
    const SearchOutput out = Go(c.go, 20000);
    EXPECT_LT(out.ms, 3000) << "took 22 s and more before";
    EXPECT_TRUE(legal.count(out.move)) << out.bestmove_line;
    EXPECT_EQ(out.ponder, "") << out.bestmove_line;
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(out.lines[0], std::regex("info depth 2 seldepth \\d+"))) << out.lines[0];
  }
  // Beside a clock a node budget counts from the first iteration on, as always.
  Send("position fen " + crowded);
  const SearchOutput out = GoUntilStopped("go wtime 1000000 btime 1000000 nodes 1000", 800);
  EXPECT_NE(out.move, "0000");
}

}  // namespace
