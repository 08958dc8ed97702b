// Play at a chosen strength through the real binary: the two options, the limited search's
// answers (legal, mates in one, repeatable under a fixed seed, varied without one), its
// limits and its input handling, and that switching the limit off again leaves no trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine_process.h"
#include "temp_dir.h"

namespace {

constexpr int kReplyMs = 5000;
// A stop, ponderhit or quit to its effect; the sanitizers slow the engine down many times.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kPromptMs = 3000;
#else
constexpr int kPromptMs = 500;
#endif
constexpr int kMinElo = 1350, kMaxElo = 2000;

const std::regex kBestmove(
    "bestmove ([a-h][1-8][a-h][1-8][nbrq]?|0000) (ponder ([a-h][1-8][a-h][1-8][nbrq]?) )?");
const std::regex kScore("info depth (\\d+) .*score (cp|mate) (-?\\d+) .* pv ((?:\\S+ )+)");

// The output lines that do not depend on the clock: the depth headers and the lines, without
// their time and speed (a slow run adds progress and current-move lines).
std::vector<std::string> without_clock(const std::vector<std::string>& lines) {
  const std::regex timing("( time \\d+| nps \\d+)");
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind("info depth ", 0) == 0) out.push_back(std::regex_replace(l, timing, ""));
  return out;
}

struct Answer {
  std::vector<std::string> lines;  // before the bestmove line
  std::string move, ponder;
  long long ms = -1;  // from "go" to the bestmove line
};

// An engine in a temporary directory (with kpk.bin and no book), optionally with a fixed
// seed for the strength limit's generator.
class Engine {
 public:
  explicit Engine(const std::string& seed = "") {
    dir_ = make_temp_dir();
    EXPECT_FALSE(dir_.empty());
    EXPECT_TRUE(copy_file(KPK_BIN_PATH, dir_ + "/kpk.bin"));
    ChildOptions options;
    options.workdir = dir_;
    if (!seed.empty()) options.env = {"KARVESH_STRENGTH_SEED=" + seed};
    started_ = start_child(&child_, {KARVESH_BIN}, options);
    EXPECT_TRUE(started_);
  }
  ~Engine() {
    stop_child(&child_);
    remove_tree(dir_);
  }
  void Send(const std::string& line) { EXPECT_TRUE(send_line(&child_, line)) << line; }
  void Limit(int elo) {
    Send("setoption name UCI_LimitStrength value true");
    Send("setoption name UCI_Elo value " + std::to_string(elo));
  }
  // Reads until the bestmove of a search already started at `started`.
  Answer Finish(long long started, int timeout_ms = 30000) {
    Answer a;
    std::string line;
    if (!read_until(&child_, "bestmove", &a.lines, timeout_ms, &line)) {
      ADD_FAILURE() << "no bestmove within " << timeout_ms << " ms";
      return a;
    }
    a.ms = steady_ms() - started;
    a.lines.pop_back();
    std::smatch m;
    if (!std::regex_match(line, m, kBestmove)) {
      ADD_FAILURE() << "malformed bestmove line [" << line << "]";
      return a;
    }
    a.move = m[1];
    a.ponder = m[3];
    return a;
  }
  Answer Go(const std::string& position, const std::string& go, int timeout_ms = 30000) {
    Send(position);
    const long long started = steady_ms();
    Send(go);
    return Finish(started, timeout_ms);
  }
  // Everything up to readyok (the reply to an isready sent now).
  std::vector<std::string> Sync() {
    std::vector<std::string> lines;
    Send("isready");
    EXPECT_TRUE(read_until(&child_, "readyok", &lines, kReplyMs)) << "no readyok";
    return lines;
  }
  // Expects no bestmove for ms milliseconds.
  void ExpectQuiet(int ms) {
    std::vector<std::string> lines;
    EXPECT_FALSE(read_until(&child_, "bestmove", &lines, ms)) << "bestmove came too early";
  }
  ChildProcess child_;

 private:
  std::string dir_;
  bool started_ = false;
};

// The legal moves of a position by Stockfish's count ("go perft 1"), as the oracle of
// legality that shares no code with the engine.
std::set<std::string> legal_moves(const std::string& fen, bool chess960,
                                  const std::vector<std::string>& after = {}) {
  std::set<std::string> moves;
  ChildProcess sf;
  if (!start_child(&sf, {STOCKFISH_BIN})) {
    ADD_FAILURE() << "stockfish did not start";
    return moves;
  }
  if (chess960) send_line(&sf, "setoption name UCI_Chess960 value true");
  std::string position = "position fen " + fen;
  if (!after.empty()) {
    position += " moves";
    for (const std::string& m : after) position += " " + m;
  }
  send_line(&sf, position);
  send_line(&sf, "go perft 1");
  std::vector<std::string> lines;
  EXPECT_TRUE(read_until(&sf, "Nodes searched", &lines, kReplyMs));
  for (const std::string& l : lines) {
    const size_t colon = l.find(':');
    if (colon != std::string::npos && colon >= 4 && colon <= 5) moves.insert(l.substr(0, colon));
  }
  stop_child(&sf);
  return moves;
}

TEST(StrengthOptions, ListedAfterTheOthersWithTheirDefaults) {
  Engine e;
  e.Send("uci");
  std::vector<std::string> lines;
  ASSERT_TRUE(read_until(&e.child_, "uciok", &lines, kReplyMs));
  std::vector<std::string> options;
  for (const std::string& l : lines)
    if (l.rfind("option name ", 0) == 0) options.push_back(l);
  ASSERT_GE(options.size(), 3u);
  EXPECT_EQ(options[options.size() - 2], "option name UCI_LimitStrength type check default false");
  EXPECT_EQ(options.back(), "option name UCI_Elo type spin default 2000 min 1350 max 2000");
}

// A rating outside the range counts as the nearer bound: at the top (or above it) the limit
// changes nothing, so the search is the full-strength one, node for node; below the floor it
// is the floor's, which differs from the full search.
TEST(StrengthOptions, RatingsAreClamped) {
  const std::string position = "position startpos moves e2e4 e7e5";
  const std::string go = "go depth 7";
  auto last_line = [](const Answer& a) { return a.lines.empty() ? std::string() : a.lines.back(); };
  auto search = [&](const std::vector<std::string>& setup) {
    Engine e("7");
    for (const std::string& s : setup) e.Send(s);
    return e.Go(position, go);
  };
  const Answer full = search({});
  const Answer above =
      search({"setoption name UCI_LimitStrength value true", "setoption name UCI_Elo value 99999"});
  const Answer at_max =
      search({"setoption name UCI_LimitStrength value true", "setoption name UCI_Elo value 2000"});
  const Answer below =
      search({"setoption name UCI_LimitStrength value true", "setoption name UCI_Elo value -5"});
  const Answer at_min =
      search({"setoption name UCI_LimitStrength value true", "setoption name UCI_Elo value 1350"});
  ASSERT_FALSE(full.lines.empty());
  EXPECT_EQ(without_clock(above.lines), without_clock(full.lines));
  EXPECT_EQ(without_clock(at_max.lines), without_clock(full.lines));
  EXPECT_EQ(without_clock(below.lines), without_clock(at_min.lines));
  EXPECT_EQ(below.move, at_min.move);
  EXPECT_NE(last_line(at_min), last_line(full)) << "the floor searches as deep as full strength";
}

// The limited search's bestmove and ponder move are legal (ponder in the position after the
// bestmove), in standard and Chess960 positions, at both ends of the range and without one.
TEST(StrengthLimit, LegalAnswersInStandardAndChess960Positions) {
  const struct {
    const char* name;
    const char* fen;
    bool chess960;
  } positions[] = {
      {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
      {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
      {"in check", "rnb1kbnr/pppp1ppp/8/4p3/4P2q/5P2/PPPP2PP/RNBQKBNR w KQkq - 1 3", false},
      {"endgame", "8/5k2/3p4/1p1Pp2p/pP2Pp1P/P4P1K/8/8 b - - 0 1", false},
      // Chess960: both sides may castle on either wing, rooks on b and g.
      {"960 castling", "1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", true},
      {"960 start", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 0 9", true},
  };
  for (int elo : {kMinElo, 1700, kMaxElo}) {
    for (const auto& p : positions) {
      SCOPED_TRACE(std::string(p.name) + " at " + std::to_string(elo));
      Engine e;
      if (p.chess960) e.Send("setoption name UCI_Chess960 value true");
      e.Limit(elo);
      const Answer a =
          e.Go(std::string("position fen ") + p.fen, "go wtime 3000 btime 3000 winc 30 binc 30");
      const std::set<std::string> legal = legal_moves(p.fen, p.chess960);
      EXPECT_TRUE(legal.count(a.move)) << a.move;
      if (!a.ponder.empty()) {
        EXPECT_TRUE(legal_moves(p.fen, p.chess960, {a.move}).count(a.ponder)) << a.ponder;
      }
    }
  }
}

// A mate in one is played at every rating, whatever the seed, also when a capture of a queen
// or a promotion is there instead.
TEST(StrengthLimit, MateInOneAtEveryRating) {
  const struct {
    const char* name;
    const char* fen;
    std::set<std::string> mates;
  } cases[] = {
      {"back rank", "6k1/5ppp/8/8/8/8/q4PPP/3R2K1 w - - 0 1", {"d1d8"}},
      {"queen takes f7",
       "r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5Q2/PPPP1PPP/RNB1K1NR w KQkq - 0 1",
       {"f3f7"}},
      {"black mates, a rook hangs", "3qk3/8/8/8/7R/8/5PPP/6K1 b - - 0 1", {"d8d1"}},
      {"promotion", "k7/2P5/1K6/8/8/8/8/8 w - - 0 1", {"c7c8q", "c7c8r"}},
      {"smothered", "6rk/6pp/8/6N1/8/8/1q6/4R1K1 w - - 0 1", {"g5f7"}},
  };
  for (int elo : {kMinElo, 1500, 1700, 1850, kMaxElo}) {
    for (const char* seed : {"1", "2", "3"}) {
      Engine e(seed);
      e.Limit(elo);
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(elo) + ", seed " + seed);
        const Answer a = e.Go(std::string("position fen ") + c.fen,
                              "go wtime 10000 btime 10000 winc 100 binc 100");
        EXPECT_TRUE(c.mates.count(a.move)) << a.move;
      }
    }
  }
}

// A quiet position where several moves are about as good: under a fixed seed the same move
// (and the same line) comes twice; across seeds the low rating varies its moves, the top
// rating does not.
const char* const kQuietFen =
    "r1bqkb1r/pppp1ppp/2n2n2/4p3/4P3/2N2N2/PPPP1PPP/R1BQKB1R w KQkq - 4 4";

TEST(StrengthLimit, FixedSeedRepeatsTheMove) {
  for (const char* go :
       {"go wtime 20000 btime 20000 winc 200 binc 200", "go depth 12", "go nodes 500000"}) {
    SCOPED_TRACE(go);
    Answer first, second;
    {
      Engine e("12345");
      e.Limit(kMinElo);
      first = e.Go(std::string("position fen ") + kQuietFen, go);
    }
    {
      Engine e("12345");
      e.Limit(kMinElo);
      second = e.Go(std::string("position fen ") + kQuietFen, go);
    }
    ASSERT_FALSE(first.move.empty());
    EXPECT_EQ(first.move, second.move);
    EXPECT_EQ(first.ponder, second.ponder);
  }
}

TEST(StrengthLimit, PullVariesTheMovesBelowTheTopOnly) {
  std::set<std::string> low, top;
  for (int seed = 1; seed <= 12; seed++) {
    Engine e(std::to_string(seed));
    e.Limit(kMinElo);
    low.insert(e.Go(std::string("position fen ") + kQuietFen, "go depth 20").move);
    e.Limit(kMaxElo);
    e.Send("setoption name Clear Hash");
    top.insert(e.Go(std::string("position fen ") + kQuietFen, "go depth 6").move);
  }
  EXPECT_GE(low.size(), 2u) << "twelve seeds, one move: no pull at the lowest rating";
  EXPECT_EQ(top.size(), 1u) << "the top rating plays at full strength, without a pull";
}

// The answer's line is shown: with one line the last "info" before bestmove is the played
// line (its first move the bestmove, its second the ponder move); with several the played
// move heads one of the last iteration's lines.
TEST(StrengthLimit, TheLineOfTheChosenMoveIsShown) {
  for (int seed = 1; seed <= 6; seed++) {
    for (int multi_pv : {1, 2, 5}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", MultiPV " + std::to_string(multi_pv));
      Engine e(std::to_string(seed));
      e.Limit(kMinElo);
      e.Send("setoption name MultiPV value " + std::to_string(multi_pv));
      const Answer a = e.Go(std::string("position fen ") + kQuietFen, "go depth 20");
      std::vector<std::smatch> pv_lines;
      std::set<int> numbers;
      std::string last_pv, deepest_moves;
      int deepest = 0;
      std::set<std::string> heads_at_deepest;
      for (const std::string& l : a.lines) {
        std::smatch m;
        if (!std::regex_match(l, m, kScore)) continue;
        const int depth = std::stoi(m[1]);
        if (depth > deepest) heads_at_deepest.clear();
        deepest = std::max(deepest, depth);
        const std::string pv = m[4];
        heads_at_deepest.insert(pv.substr(0, pv.find(' ')));
        last_pv = pv;
        const size_t at = l.find(" multipv ");
        numbers.insert(at == std::string::npos ? 0 : std::stoi(l.substr(at + 9)));
      }
      ASSERT_FALSE(last_pv.empty());
      if (multi_pv == 1) {
        EXPECT_EQ(numbers, std::set<int>{0}) << "one line is shown without a number";
        std::string expected = a.move + " " + (a.ponder.empty() ? "" : a.ponder + " ");
        EXPECT_EQ(last_pv.substr(0, expected.size()), expected);
      } else {
        EXPECT_TRUE(heads_at_deepest.count(a.move)) << a.move;
        EXPECT_EQ(*numbers.begin(), 1);
        // At most the lines asked for, and the chosen line when it lay beyond them.
        EXPECT_LE(*numbers.rbegin(), std::max(multi_pv, 4));
      }
    }
  }
}

// Limits of "go" hold under the limit: a depth is not exceeded, a move time is kept,
// and a node budget below the limit's own is kept.
TEST(StrengthLimit, GoLimitsStillEndTheSearch) {
  const std::string position = std::string("position fen ") + kQuietFen;
  auto deepest = [](const Answer& a) {
    int d = 0;
    for (const std::string& l : a.lines) {
      std::smatch m;
      if (std::regex_match(l, m, kScore)) d = std::max(d, std::stoi(m[1]));
    }
    return d;
  };
  {
    Engine e("1");
    e.Limit(1950);
    const Answer a = e.Go(position, "go depth 3");
    EXPECT_EQ(deepest(a), 3);
  }
  {
    Engine e("1");
    e.Limit(kMinElo);
    const Answer a = e.Go(position, "go depth 40");
    EXPECT_GE(deepest(a), 2);
    EXPECT_LE(deepest(a), 6) << "the lowest rating searches shallow";
  }
  {
    Engine e("1");
    e.Limit(1950);
    const Answer a = e.Go("position startpos", "go movetime 80");
    EXPECT_LT(a.ms, 80 + 1000);
  }
  {
    Engine e("1");
    e.Limit(1950);
    const Answer a = e.Go(position, "go nodes 3000");
    ASSERT_FALSE(a.move.empty());
    for (const std::string& l : a.lines) {
      const size_t at = l.find(" nodes ");
      if (at != std::string::npos) {
        EXPECT_LE(std::stoll(l.substr(at + 7)), 3000 + 4000) << l;
      }
    }
  }
}

// With a clock the answer neither takes the whole time plan (a minute's clock plans 1.5 s
// and more) nor comes at once, even though the lowest rating's search ends in milliseconds.
TEST(StrengthLimit, TimeUseWithAClock) {
  Engine e("1");
  e.Limit(kMinElo);
  const Answer a = e.Go("position startpos moves e2e4", "go wtime 60000 btime 60000");
  EXPECT_GE(a.ms, 100);
  EXPECT_LT(a.ms, 900);
}

// The limited search reaches its end long before "stop" or "ponderhit": it waits for them,
// and answers at once when they come; "quit" ends the engine meanwhile.
TEST(StrengthLimit, StopPonderhitAndQuitArePrompt) {
  const std::string position = std::string("position fen ") + kQuietFen;
  for (const char* go : {"go infinite", "go ponder wtime 60000 btime 60000"}) {
    for (const char* command : {"stop", "ponderhit"}) {
      if (std::string(go) == "go infinite" && std::string(command) == "ponderhit") continue;
      SCOPED_TRACE(std::string(go) + ", then " + command);
      Engine e("1");
      e.Limit(kMinElo);
      e.Send(position);
      const long long started = steady_ms();
      e.Send(go);
      e.ExpectQuiet(700);
      const std::vector<std::string> during = e.Sync();  // isready is answered while it waits
      EXPECT_TRUE(std::none_of(during.begin(), during.end(),
                               [](const std::string& l) { return l.rfind("bestmove", 0) == 0; }));
      const long long sent = steady_ms();
      e.Send(command);
      const Answer a = e.Finish(started, kReplyMs);
      EXPECT_LT(steady_ms() - sent, kPromptMs);
      EXPECT_FALSE(a.move.empty());
    }
  }
  Engine e("1");
  e.Limit(kMinElo);
  e.Send(position);
  e.Send("go infinite");
  e.ExpectQuiet(300);
  const long long sent = steady_ms();
  e.Send("quit");
  EXPECT_EQ(wait_child(&e.child_, 4 * kPromptMs), 0);
  EXPECT_LT(steady_ms() - sent, 2 * kPromptMs);
}

// Threads and searchmoves under the limit: the answer is legal and one of the listed moves.
TEST(StrengthLimit, ThreadsAndSearchmoves) {
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("Threads ") + threads);
    Engine e;
    e.Send(std::string("setoption name Threads value ") + threads);
    e.Limit(kMinElo);
    const Answer a = e.Go(std::string("position fen ") + kQuietFen,
                          "go wtime 5000 btime 5000 searchmoves a2a3 h2h3 d2d4 f1b5");
    EXPECT_TRUE((std::set<std::string>{"a2a3", "h2h3", "d2d4", "f1b5"}).count(a.move)) << a.move;
  }
}

// Switching the limit off and clearing the hash gives the search of a fresh engine, line for
// line (times and speeds aside).
TEST(StrengthLimit, OffAgainSearchesAsAFreshEngine) {
  const std::string position =
      "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
  Answer fresh;
  {
    Engine e;
    fresh = e.Go(position, "go depth 7");
  }
  Engine e("9");
  e.Limit(kMinElo);
  e.Go(position, "go wtime 3000 btime 3000");
  e.Go("position startpos", "go depth 5");
  e.Send("setoption name UCI_LimitStrength value false");
  e.Send("setoption name Clear Hash");
  const Answer again = e.Go(position, "go depth 7");
  ASSERT_FALSE(fresh.lines.empty());
  EXPECT_EQ(without_clock(again.lines), without_clock(fresh.lines));
  EXPECT_EQ(again.move, fresh.move);
  EXPECT_EQ(again.ponder, fresh.ponder);
}

}  // namespace
