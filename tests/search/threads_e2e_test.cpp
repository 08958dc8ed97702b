// The parallel search through the real binary: answers, stops and exits with several
// threads, as a graphical interface sees them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

constexpr int kReplyMs = 5000;    // replies that need no search
constexpr int kSearchMs = 60000;  // a whole bounded search, sanitizer builds included
// A stop, ponderhit or quit to its effect; the sanitizers slow every thread down many times.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kPromptMs = 10000;
#else
constexpr int kPromptMs = 2000;
#endif

class ThreadsTest : public TempDirTest {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    TempDirTest::SetUp();
  }
  void TearDown() override {
    stop_child(&child_);
    TempDirTest::TearDown();
    engine_options.chess960 = 0;
    set_position_from_fen(START_FEN);
  }

  // The Sync at the end waits until the child has handled the thread setting, so the caller's next
  // command meets the new count. A failed ASSERT in here ends only this helper, not the test that
  // called it.
  void Start(int threads, long address_space_limit = 0) {
    ASSERT_TRUE(copy_file(KPK_BIN_PATH, dir_ + "/kpk.bin"));
    ChildOptions options;
    options.workdir = dir_;
    options.address_space_limit = address_space_limit;
    ASSERT_TRUE(start_child(&child_, {KARVESH_BIN}, options));
    Send("setoption name Threads value " + std::to_string(threads));
    Sync();
  }

  void Send(const std::string& line) { ASSERT_TRUE(send_line(&child_, line)) << line; }

  // Returns what the child printed before readyok, so an empty result means that the commands sent
  // before it produced no output. On a time-out it returns the lines read so far and records a
  // failure.
  std::vector<std::string> Sync(int timeout_ms = kReplyMs) {
    std::vector<std::string> lines;
    EXPECT_TRUE(send_line(&child_, "isready"));
    if (!read_until(&child_, "readyok", &lines, timeout_ms)) {
      ADD_FAILURE() << "no readyok";
      return lines;
    }
    lines.pop_back();
    return lines;
  }

  // Reads up to the bestmove line; the lines before it go to *info.
  std::string ReadBestmove(int timeout_ms, std::vector<std::string>* info = nullptr) {
    std::vector<std::string> lines;
    std::string line;
    if (!read_until(&child_, "bestmove ", &lines, timeout_ms, &line)) {
      ADD_FAILURE() << "no bestmove within " << timeout_ms << " ms";
      return "";
    }
    // read_until stores the matching line too, so *info ends with the bestmove line itself. The
    // callers look for "info depth " or " pv " and so pass over it. After a time-out *info stays
    // as it was.
    if (info) *info = lines;
    return line;
  }

  // One comparison catches both a hang and a crash: wait_child gives -1 on a time-out and 128 plus
  // the signal number after a signal. Once it returns, the same test can call Start again.
  void Quit() {
    Send("quit");
    EXPECT_EQ(wait_child(&child_, kPromptMs), 0);
  }

  ChildProcess child_;
};

// The legal move of the position on the board that `text` writes, or 0.
Move legal_move_named(const std::string& text) {
  for (Move legal : legal_root_moves())
    if (text_of(legal) == text) return legal;
  return 0;
}

// Whether a bestmove line names a legal move of the position and, if it has one, a legal
// reply to it.
::testing::AssertionResult LegalAnswer(const char* fen, bool chess960, const std::string& line) {
  // Group 1 is the move and group 3 the ponder move; group 2 is the whole optional part. The whole
  // line must match, closing blank included: "bestmove e2e4 " and "bestmove e2e4 ponder e7e5 "
  // pass, "bestmove e2e4" does not.
  static const std::regex format("bestmove (\\S+) (ponder (\\S+) )?");
  std::smatch m;
  if (!std::regex_match(line, m, format)) return ::testing::AssertionFailure() << "malformed: " << line;
  engine_options.chess960 = chess960;
  if (!set_position_from_fen(fen)) return ::testing::AssertionFailure() << "bad fen";
  // The first move is played before the second is looked up, so the ponder move must be legal for
  // the other side in the position that follows. Without a ponder move group 3 is unmatched and
  // the loop ends.
  for (int i : {1, 3}) {
    if (!m[i].matched) break;
    const Move found = legal_move_named(m[i].str());
    if (!found) return ::testing::AssertionFailure() << m[i].str() << " is not legal in " << line;
    make_move(found);
    ply = 0;
  }
  return ::testing::AssertionSuccess();
}

struct Position {
  const char* name;
  const char* fen;
  bool chess960;
};
// Tests below pick entries by index. Entry 0 has to stay the start position, since e2e4 c7c5 g1f3
// is played from it, so new positions belong at the end.
const Position kPositions[] = {
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
    {"black in check", "r1bqk2r/pppp1Npp/2n2n2/2b1p3/2B1P3/8/PPPP1PPP/RNBQK2R b KQkq - 0 5", false},
    {"endgame", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false},
    {"Chess960 white", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
    {"Chess960 black", "1rqbkrbn/1ppppp1p/1n6/p1N3p1/8/2P4P/PP1PPPP1/1RQBKRBN b FBfb - 0 9", true},
};

TEST_F(ThreadsTest, BestAndPonderMovesAreLegal) {
  for (int threads : {4, 8}) {
    SCOPED_TRACE(threads);
    Start(threads);
    for (const Position& p : kPositions) {
      SCOPED_TRACE(p.name);
      Send(std::string("setoption name UCI_Chess960 value ") + (p.chess960 ? "true" : "false"));
      Send(std::string("position fen ") + p.fen);
      Send("go wtime 4000 btime 4000");
      std::vector<std::string> info;
      const std::string line = ReadBestmove(kSearchMs, &info);
      EXPECT_TRUE(LegalAnswer(p.fen, p.chess960, line));
      // Whichever thread gave the answer, the last line shown starts with it (and with the
      // move to ponder on after it).
      std::string last_pv;
      for (const std::string& l : info)
        if (l.find(" pv ") != std::string::npos) last_pv = l.substr(l.find(" pv ") + 4);
      std::istringstream answer(line.substr(9)), shown(last_pv);
      std::string best, ponder_word, ponder, first, second;
      answer >> best >> ponder_word >> ponder;
      shown >> first >> second;
      EXPECT_EQ(best, first) << line << " after the line " << last_pv;
      if (!ponder.empty()) {
        EXPECT_EQ(ponder, second) << line << " after the line " << last_pv;
      }
    }
    Quit();
  }
}

TEST_F(ThreadsTest, GoDepthEndsAtThatDepth) {
  for (int threads : {4, 8}) {
    SCOPED_TRACE(threads);
    Start(threads);
    Send(std::string("position fen ") + kPositions[1].fen);
    Send("go depth 7");
    std::vector<std::string> info;
    const std::string line = ReadBestmove(kSearchMs, &info);
    EXPECT_TRUE(LegalAnswer(kPositions[1].fen, false, line));
    int deepest = 0;
    // "info depth " is 11 characters long, so atoi starts at the number: "info depth 7 seldepth
    // 12" gives 7. The maximum must be exactly 7, so a line from a deeper iteration fails the test
    // as much as a search that ends early.
    for (const std::string& l : info)
      if (l.rfind("info depth ", 0) == 0) deepest = std::max(deepest, atoi(l.c_str() + 11));
    EXPECT_EQ(deepest, 7);
    Quit();
  }
}

TEST_F(ThreadsTest, StopPonderhitAndQuitTakeEffectPromptly) {
  const struct {
    const char* name;
    const char* go;
    const char* command;  // sent after a moment of search
    bool answers;         // a bestmove follows (not after quit)
  } cases[] = {
      {"stop an infinite search", "go infinite", "stop", true},
      {"stop a ponder search", "go ponder wtime 60000 btime 60000", "stop", true},
      {"ponderhit with the time used up", "go ponder wtime 300 btime 300", "ponderhit", true},
      {"quit during a search", "go infinite", "quit", false},
  };
  for (int threads : {4, 8, MAX_THREADS}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << c.name);
      // With 4 and 8 threads all four cases run, with MAX_THREADS only the quit: nine children in
      // all.
      if (threads == MAX_THREADS && c.answers) continue;  // all threads: the quit alone
      Start(threads);
      Send(std::string("position fen ") + kPositions[1].fen);
      Send(c.go);
      // Half a second lets the search get going. It is also longer than the 300 ms clock of the
      // ponderhit case, so that clock is already spent when the command arrives.
      usleep(500000);
      const long long sent = steady_ms();
      Send(c.command);
      if (c.answers) {
        const std::string line = ReadBestmove(kPromptMs);
        EXPECT_LT(steady_ms() - sent, kPromptMs);
        EXPECT_TRUE(LegalAnswer(kPositions[1].fen, false, line));
        Quit();
      } else {
        EXPECT_EQ(wait_child(&child_, kPromptMs), 0) << "exit status";
        EXPECT_LT(steady_ms() - sent, kPromptMs);
      }
    }
  }
}

// The strength limit with helpers: legal answers, and a stop of the wait after its budget.
TEST_F(ThreadsTest, LimitedStrength) {
  Start(4);
  Send("setoption name UCI_LimitStrength value true");
  for (int elo : {1350, 1800}) {
    SCOPED_TRACE(elo);
    Send("setoption name UCI_Elo value " + std::to_string(elo));
    for (const Position& p : kPositions) {
      SCOPED_TRACE(p.name);
      Send(std::string("setoption name UCI_Chess960 value ") + (p.chess960 ? "true" : "false"));
      Send(std::string("position fen ") + p.fen);
      Send("go wtime 4000 btime 4000");
      EXPECT_TRUE(LegalAnswer(p.fen, p.chess960, ReadBestmove(kSearchMs)));
    }
  }
  Send(std::string("setoption name UCI_Chess960 value false"));
  Send(std::string("position fen ") + kPositions[1].fen);
  Send("go infinite");
  usleep(500000);
  const long long sent = steady_ms();
  Send("stop");
  EXPECT_TRUE(LegalAnswer(kPositions[1].fen, false, ReadBestmove(kPromptMs)));
  EXPECT_LT(steady_ms() - sent, kPromptMs);
  Quit();
}

TEST_F(ThreadsTest, HashAndThreadsChangeBetweenSearches) {
  Start(4);
  const char* steps[] = {"setoption name Hash value 1",   "setoption name Threads value 8",
                         "setoption name Hash value 64",  "setoption name Threads value 1",
                         "setoption name Threads value 4", "setoption name Hash value 16"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    Send(step);
    EXPECT_TRUE(Sync().empty()) << "a setting between searches says nothing";
    Send(std::string("position fen ") + kPositions[0].fen + " moves e2e4 c7c5 g1f3");
    Send("go depth 6");
    const std::string line = ReadBestmove(kSearchMs);
    // The answer belongs to the position after the three moves.
    SET_FEN(kPositions[0].fen);
    // Replays the moves on the local board. Black is then to move, so an answer that belonged to
    // the start position, such as e2e4, would be found illegal.
    for (const char* m : {"e2e4", "c7c5", "g1f3"}) {
      make_move(text_to_move(m));
      ply = 0;
    }
    EXPECT_TRUE(LegalAnswer(current_fen(false).c_str(), false, line)) << line;
  }
  Quit();
}

TEST_F(ThreadsTest, MatesAreReportedWithTheirDistance) {
  const struct {
    const char* fen;
    int moves;  // mate in this many moves
  } cases[] = {
      {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", 1},
      {"r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1", 2},
      {"r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", 3},
      {"2r3k1/p4p2/3Rp2p/1p2P1pK/8/1P4P1/P3Q2P/1q6 b - - 0 1", 3},
      {"8/8/8/8/8/3K4/R7/5k2 w - - 0 1", 4},
  };
  static const std::regex pv_line("info depth \\d+ seldepth \\d+ score (mate|cp) (-?\\d+) .* pv (.*)");
  for (int threads : {1, 4, 8}) {
    SCOPED_TRACE(threads);
    Start(threads);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.fen);
      Send(std::string("position fen ") + c.fen);
      Send("go depth 20");
      std::vector<std::string> info;
      const std::string line = ReadBestmove(kSearchMs, &info);
      std::string last_pv;
      // Later lines overwrite earlier ones, which leaves the last line with a pv, the one that has
      // to agree with the bestmove.
      for (const std::string& l : info)
        if (l.find(" pv ") != std::string::npos) last_pv = l;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(last_pv, m, pv_line)) << last_pv;
      EXPECT_EQ(m[1].str(), "mate");
      EXPECT_EQ(atoi(m[2].str().c_str()), c.moves);
      // "bestmove " is 9 characters long; the word after it must equal the first move of the pv.
      // For "bestmove d1d8 " both sides are "d1d8".
      EXPECT_EQ(line.substr(9, line.find(' ', 9) - 9), m[3].str().substr(0, m[3].str().find(' ')));
      // The line is legal throughout and, when it runs to the end, ends in mate.
      SET_FEN(c.fen);
      std::vector<std::string> moves;
      std::istringstream words(m[3].str());
      for (std::string w; words >> w;) moves.push_back(w);
      for (const std::string& w : moves) {
        const Move found = legal_move_named(w);
        ASSERT_TRUE(found) << w << " in " << last_pv;
        make_move(found);
        ply = 0;
      }
      // A mate in n takes n moves of the winner and n - 1 replies: mate in 3 is 5 half-moves. A
      // shorter pv is only checked for legal moves.
      if ((int)moves.size() == 2 * c.moves - 1) {
        // No legal moves alone could also be stalemate, so the checkers are worked out afresh for
        // the final position and must not be zero.
        ply_state[0].checkers_count = find_checkers(ply_state[0].checkers);
        EXPECT_TRUE(legal_root_moves().empty() && ply_state[0].checkers_count) << "mate at the end";
      }
    }
    Quit();
  }
}

// The resident memory of the engine process in kB (VmRSS in /proc/PID/status), -1 if unread.
long resident_kilobytes(const ChildProcess& child) {
  FILE* f = fopen(("/proc/" + std::to_string(child.pid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  fclose(f);
  return kb;
}

TEST_F(ThreadsTest, FewerThreadsGiveTheirMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep memory of their own that a process's size shows";
#endif
  // Each helper has 6 MB of caches; once 63 helpers retire, the process must be as large
  // as one that never had them, also after several rounds (blocks given back to the C
  // library rather than to the system were kept from the second round on).
  constexpr long kSlackKb = 4096;
  auto search = [&] {
    Send(std::string("position fen ") + kPositions[1].fen);
    Send("go depth 6");
    EXPECT_TRUE(LegalAnswer(kPositions[1].fen, false, ReadBestmove(kSearchMs)));
  };
  Start(2);
  Send("setoption name Hash value 16");
  search();
  Sync();
  const long fresh = resident_kilobytes(child_);
  ASSERT_GT(fresh, 0);
  Quit();

  Start(2);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    Send("setoption name Threads value 64");
    Send("setoption name Hash value 64");
    search();
    Sync();
    const long crowded = resident_kilobytes(child_);
    EXPECT_GT(crowded, fresh + 63 * 4096) << "the helpers' caches were touched";
    Send("setoption name Threads value 2");
    Send("setoption name Hash value 16");
    search();
    Sync();
    const long after = resident_kilobytes(child_);
    EXPECT_LT(after, fresh + kSlackKb) << "fresh " << fresh << " kB, with 64 threads " << crowded << " kB";
  }
  Quit();
}

TEST_F(ThreadsTest, MissingMemoryMeansFewerThreadsNotAFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit this test sets";
#endif
  // 400 MB of address space: the 32 MB table and a few helpers fit, 63 of them do not.
  Start(1, 400L << 20);
  // The child starts with one thread, already under the limit, and only then is asked for more. It
  // has to answer with a single line naming a count from 1 to 63, and must still be able to search
  // afterwards.
  Send("setoption name Threads value 64");
  const std::vector<std::string> lines = Sync(20000);
  ASSERT_EQ(lines.size(), 1u);
  static const std::regex said("info string 64 threads could not be started, using (\\d+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, said)) << lines[0];
  EXPECT_GE(atoi(m[1].str().c_str()), 1);
  EXPECT_LT(atoi(m[1].str().c_str()), 64);
  Send(std::string("position fen ") + kPositions[1].fen);
  Send("go depth 6");
  EXPECT_TRUE(LegalAnswer(kPositions[1].fen, false, ReadBestmove(kSearchMs)));
  Quit();
}

}  // namespace
