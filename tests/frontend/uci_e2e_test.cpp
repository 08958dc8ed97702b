// The command loop through the real binary: started over pipes in a fresh
// working directory holding kpk.bin, exactly as a graphical interface or a
// match manager starts it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine_process.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

constexpr int kReplyMs = 5000;  // time-out for replies that need no search

class UciTest : public TempDirTest {
 protected:
  void TearDown() override {
    stop_child(&child_);
    TempDirTest::TearDown();
  }

  // Starts the engine with the generated kpk.bin in its directory.
  void Start(long address_space_limit = 0) {
    ASSERT_TRUE(copy_file(KPK_BIN_PATH, dir_ + "/kpk.bin"));
    StartBare(address_space_limit);
  }
  // Starts the engine with whatever the directory holds.
  void StartBare(long address_space_limit = 0) {
    ChildOptions options;
    options.workdir = dir_;
    options.address_space_limit = address_space_limit;
    ASSERT_TRUE(start_child(&child_, {KARVESH_BIN}, options));
  }

  // As StartBare, with the engine's standard error going to the file stderr.txt beside it.
  void StartBareWithErrorFile() {
    ChildOptions options;
    options.workdir = dir_;
    ASSERT_TRUE(start_child(&child_, {"/bin/sh", "-c", "exec \"$0\" 2>stderr.txt", KARVESH_BIN},
                            options));
  }
  std::string ErrorFile() { return read_bytes(dir_ + "/stderr.txt"); }

  void Send(const std::string& line) { ASSERT_TRUE(send_line(&child_, line)) << line; }

  // Sends "isready" and returns every line before "readyok"; fails the test
  // when readyok does not come.
  std::vector<std::string> Sync(int timeout_ms = kReplyMs) {
    std::vector<std::string> lines;
    EXPECT_TRUE(send_line(&child_, "isready"));
    bool ok = read_until(&child_, "readyok", &lines, timeout_ms);
    EXPECT_TRUE(ok) << "no readyok; got " << lines.size() << " lines";
    if (ok) {
      EXPECT_EQ(lines.back(), "readyok");
      lines.pop_back();
    }
    return lines;
  }

  // Runs a short timed search from the current position; returns the move.
  std::string SearchMove() {
    std::vector<std::string> lines;
    EXPECT_TRUE(send_line(&child_, "go wtime 1000 btime 1000"));
    std::string line;
    if (!read_until(&child_, "bestmove ", &lines, 10000, &line)) {
      ADD_FAILURE() << "no bestmove";
      return "";
    }
    static const std::regex format("bestmove (\\S+) (ponder \\S+ )?");
    std::smatch m;
    if (!std::regex_match(line, m, format)) {
      ADD_FAILURE() << "malformed: [" << line << "]";
      return "";
    }
    return m[1];
  }

  ChildProcess child_;
};

// The identification with the given weights shown as percentages.
std::vector<std::string> uci_reply(const std::vector<int>& percent) {
  static const char* names[] = {"Aggressiveness",         "Cowardice",
                                "Passed pawns",           "Pawn structure",
                                "Mobility (middle game)", "Mobility (endgame)",
                                "Space",                  "Development"};
  std::vector<std::string> out = {"id name Karvesh Ostrel", "id author Vendrakis",
                                  "option name Hash type spin default 32 min 1 max 1024"};
  for (int i = 0; i < 8; i++)
    out.push_back(std::string("option name ") + names[i] + " type spin default " +
                  std::to_string(percent[i]) + " min 0 max 200");
  out.push_back("option name Ponder type check default false");
  out.push_back("option name UCI_ShowCurrLine type check default false");
  out.push_back("option name UCI_Chess960 type check default false");
  out.push_back("option name OwnBook type check default true");
  out.push_back("option name MultiPV type spin default 1 min 1 max 64");
  out.push_back("option name Clear Hash type button");
  out.push_back("option name Move Overhead type spin default 0 min 0 max 5000");
  out.push_back("option name UCI_AnalyseMode type check default false");
  out.push_back("option name Threads type spin default 1 min 1 max 64");
  out.push_back("option name UCI_LimitStrength type check default false");
  out.push_back("option name UCI_Elo type spin default 2000 min 1350 max 2000");
  out.push_back("uciok");
  return out;
}

const std::vector<int> kDefaultWeights = {100, 100, 130, 150, 100, 100, 100, 130};

std::vector<std::string> read_uci_reply(ChildProcess* child) {
  std::vector<std::string> lines;
  EXPECT_TRUE(read_until(child, "uciok", &lines, kReplyMs)) << "no uciok";
  return lines;
}

TEST_F(UciTest, IdentifiesItselfInAnyCase) {
  Start();
  for (const char* command : {"uci", "UCI", "Uci"}) {
    SCOPED_TRACE(command);
    Send(command);
    EXPECT_EQ(read_uci_reply(&child_), uci_reply(kDefaultWeights));
    EXPECT_TRUE(Sync().empty());
  }
}

TEST_F(UciTest, IsreadyAndUcinewgame) {
  Start();
  // readyok must be the very next line: ucinewgame says nothing.
  for (const char* command : {"ucinewgame", "UCINEWGAME"}) {
    Send(command);
    std::string line;
    Send("isready");
    ASSERT_TRUE(read_line(&child_, &line, kReplyMs));
    EXPECT_EQ(line, "readyok") << "after " << command;
  }
  Send("ISREADY");
  std::string line;
  ASSERT_TRUE(read_line(&child_, &line, kReplyMs));
  EXPECT_EQ(line, "readyok");
}

TEST_F(UciTest, UnknownCommandsAreEchoed) {
  const struct {
    const char* input;
    const char* reply;
  } cases[] = {
      {"", "Unknown command "},
      {"stop", "Unknown command stop"},
      {"ponderhit", "Unknown command ponderhit"},
      {"debug on", "Unknown command debug on"},
      {"register later", "Unknown command register later"},
      {"  uci", "Unknown command   uci"},
      {"hello world", "Unknown command hello world"},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("input [") + c.input + "]");
    Send(c.input);
    EXPECT_EQ(Sync(), std::vector<std::string>{c.reply});
  }
}

TEST_F(UciTest, WeightOptionsAreShownAfterRounding) {
  // Each weight is kept as value * 128 / 100 and shown as stored * 100 / 128.
  const struct {
    const char* command;
    int index;
    int shown;
  } cases[] = {
      {"setoption name Passed pawns value 130", 2, 129},
      {"setoption name Space value 0", 6, 0},
      {"setoption name Development value 200", 7, 200},
      {"setoption name Aggressiveness value 57", 0, 56},
      {"setoption name Cowardice value 1", 1, 0},
      {"setoption name Pawn structure value 33", 3, 32},
      {"setoption name Mobility (middle game) value 99", 4, 98},
      {"setoption name Mobility (endgame) value 150", 5, 150},
      // Stored without regard to the declared range 0..200.
      {"setoption name Space value 300", 6, 300},
      {"setoption name Space value 201", 6, 200},
      {"setoption name Space value -20", 6, -19},
      {"setoption name Cowardice value -10", 1, -9},
      {"setoption name Passed pawns value 100000", 2, 100000},
      {"setoption name Passed pawns value -100000", 2, -100000},
      // Beyond a thousand times the normal weight a value counts as that limit.
      {"setoption name Passed pawns value 1000000", 2, 100000},
      {"setoption name Pawn structure value 6355327", 3, 100000},
      {"setoption name Development value 99999999999", 7, 100000},
      {"setoption name Mobility (endgame) value -99999999999", 5, -100000},
      {"setoption name Aggressiveness value 2147483647", 0, 100000},
      {"setoption name Mobility (middle game) value -2147483648", 4, -100000},
      {"setoption name Space value 100001", 6, 100000},
      // The prefix is compared without regard to case.
      {"SETOPTION NAME PASSED PAWNS VALUE 77", 2, 76},
      // Check options do not change the fixed texts of the reply.
      {"setoption name Ponder value true", -1, 0},
      {"setoption name UCI_ShowCurrLine value true", -1, 0},
      {"setoption name UCI_Chess960 value true", -1, 0},
      {"setoption name OwnBook value false", -1, 0},
      // Nor do the analysis options: their defaults are fixed texts too.
      {"setoption name MultiPV value 5", -1, 0},
      {"setoption name Move Overhead value 300", -1, 0},
      {"setoption name UCI_AnalyseMode value true", -1, 0},
  };
  Start();
  std::vector<int> weights = kDefaultWeights;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Send(c.command);
    if (c.index >= 0) weights[c.index] = c.shown;
    Send("uci");
    EXPECT_EQ(read_uci_reply(&child_), uci_reply(weights));
    EXPECT_TRUE(Sync().empty());
  }
}

// Every option of the answer is taken by setoption under the name it is declared with, at the
// default the answer shows.
TEST_F(UciTest, EveryDeclaredOptionIsTakenAtItsDefault) {
  Start();
  Send("uci");
  const std::vector<std::string> reply = read_uci_reply(&child_);
  static const std::regex declared("option name (.+) type (spin|check|button)(?: default (\\S+).*)?");
  int options = 0;
  for (const std::string& line : reply) {
    if (line.rfind("option ", 0) != 0) continue;
    SCOPED_TRACE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, declared));
    options++;
    const std::string command = "setoption name " + m[1].str() +
                                (m[2] == "button" ? std::string() : " value " + m[3].str());
    Send(command);
    EXPECT_EQ(Sync(), std::vector<std::string>{}) << command;
  }
  EXPECT_EQ(options, (int)reply.size() - 3);  // all but the two id lines and uciok
  // Only the weights show what they were given, each in its own line: 130 % comes back as 129.
  Send("uci");
  EXPECT_EQ(read_uci_reply(&child_), uci_reply({100, 100, 129, 150, 100, 100, 100, 129}));
}

TEST_F(UciTest, SetoptionErrors) {
  const struct {
    const char* command;
    bool unknown;
  } cases[] = {
      {"setoption name OwnBook value true", false},  // no book: nothing happens
      {"setoption name OwnBook value false", false},
      {"setoption name Ponder value false", false},
      {"setoption name UCI_Chess960 value false", false},
      {"setoption name Foo value 3", true},
      {"setoption name Ponder value maybe", true},
      {"setoption name UCI_Chess960 value yes", true},
      {"setoption name UCI_ShowCurrLine value 1", true},
      {"setoption name OwnBook value on", true},
      {"setoption name Passed pawns 130", true},  // no "value"
      {"setoption", true},
      // The analysis options take their values silently; a check needs true or false.
      {"setoption name MultiPV value 3", false},
      {"setoption name MultiPV value 0", false},
      {"setoption name Move Overhead value 100", false},
      {"setoption name Move Overhead value 99999", false},
      {"setoption name Clear Hash", false},
      {"setoption name UCI_AnalyseMode value true", false},
      {"setoption name UCI_AnalyseMode value false", false},
      {"setoption name UCI_AnalyseMode value 1", true},
      {"setoption name MultiPV 3", true},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Send(c.command);
    std::vector<std::string> expected;
    if (c.unknown) expected.push_back(std::string("Unknown command ") + c.command);
    EXPECT_EQ(Sync(), expected);
  }
  // Still a working engine with the default weights.
  Send("uci");
  EXPECT_EQ(read_uci_reply(&child_), uci_reply(kDefaultWeights));
}

TEST_F(UciTest, QuitAndEndOfInputExitWithStatusZero) {
  {
    SCOPED_TRACE("quit");
    Start();
    Send("isready");
    std::string line;
    ASSERT_TRUE(read_line(&child_, &line, kReplyMs));
    Send("quit");
    EXPECT_EQ(read_rest(&child_, kReplyMs), "");
    EXPECT_EQ(wait_child(&child_, kReplyMs), 0);
    stop_child(&child_);
  }
  {
    SCOPED_TRACE("end of input right after start-up");
    StartBare();
    close_input(&child_);
    EXPECT_EQ(read_rest(&child_, kReplyMs), "");
    EXPECT_EQ(wait_child(&child_, kReplyMs), 0);
  }
}

// Without kpk.bin the engine refuses to run: its one line on standard output and on standard
// error, and a failing exit status, whatever the input.
TEST_F(UciTest, MissingKpkIsTheOnlyOutput) {
  const char* inputs[] = {"", "uci\nisready\n", "go wtime 1000 btime 1000\n", "quit\n"};
  for (const char* input : inputs) {
    SCOPED_TRACE(std::string("input [") + input + "]");
    StartBareWithErrorFile();
    send_raw(&child_, input);  // may fail when the engine has already gone
    close_input(&child_);
    EXPECT_EQ(read_rest(&child_, kReplyMs), "kpk.bin not found!\n");
    EXPECT_EQ(wait_child(&child_, kReplyMs), 1);
    EXPECT_EQ(ErrorFile(), "kpk.bin not found!\n");
    stop_child(&child_);
  }
}

TEST_F(UciTest, KpkShorterThanTheTableIsRefused) {
  const std::string good = read_bytes(KPK_BIN_PATH);
  ASSERT_EQ(good.size(), 24576u);
  const struct {
    const char* name;
    std::string contents;
    bool accepted;
  } cases[] = {
      {"empty", "", false},
      {"100 bytes", good.substr(0, 100), false},
      {"one byte short", good.substr(0, 24575), false},
      {"exact", good, true},
      // Only the first 24576 bytes are read; whatever follows is ignored.
      {"one byte long", good + '\0', true},
      {"twice as long", good + good, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_bytes(dir_ + "/kpk.bin", c.contents));
    StartBareWithErrorFile();
    if (c.accepted) {
      EXPECT_TRUE(Sync().empty());
      Send("position startpos");
      const std::string move = SearchMove();
      EXPECT_TRUE(start_position_moves().count(move)) << move;
      Send("quit");
      EXPECT_EQ(wait_child(&child_, kReplyMs), 0);
      stop_child(&child_);
      continue;
    }
    send_raw(&child_, "uci\nisready\n");
    close_input(&child_);
    const std::string out = read_rest(&child_, kReplyMs);
    EXPECT_EQ(wait_child(&child_, kReplyMs), 1);
    stop_child(&child_);
    // One line, and nothing a GUI could take for an answer; the same line on standard error.
    EXPECT_EQ(out, "kpk.bin is corrupt (expected 24576 bytes)!\n");
    EXPECT_EQ(ErrorFile(), out);
  }
  // A directory in place of the file is refused the same way.
  remove_tree(dir_ + "/kpk.bin");
  ASSERT_EQ(system(("mkdir '" + dir_ + "/kpk.bin'").c_str()), 0);
  StartBare();
  send_raw(&child_, "isready\n");
  close_input(&child_);
  const std::string out = read_rest(&child_, kReplyMs);
  EXPECT_EQ(wait_child(&child_, kReplyMs), 1);
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  EXPECT_EQ(out.find("readyok"), std::string::npos) << out;
}

// kpk.bin and book.bin are read only when they are regular files. A FIFO of either name used
// to hold start-up in its open for ever (no writer ever comes); a device was read as a table.
TEST_F(UciTest, DataFilesThatAreNotRegularFilesAreAbsent) {
  enum Kind { FIFO, DIRECTORY, DEVICE };
  const struct {
    const char* name;
    Kind kind;
  } kinds[] = {{"a FIFO", FIFO}, {"a directory", DIRECTORY}, {"a link to /dev/zero", DEVICE}};
  const auto make = [](const std::string& path, Kind kind) {
    switch (kind) {
      case FIFO: return mkfifo(path.c_str(), 0600) == 0;
      case DIRECTORY: return mkdir(path.c_str(), 0700) == 0;
      case DEVICE: return symlink("/dev/zero", path.c_str()) == 0;
    }
    return false;
  };
  for (const auto& k : kinds) {
    {
      SCOPED_TRACE(std::string("kpk.bin is ") + k.name);
      remove_tree(dir_ + "/kpk.bin");
      ASSERT_TRUE(make(dir_ + "/kpk.bin", k.kind));
      StartBare();
      send_raw(&child_, "uci\nisready\n");  // may fail when the engine has already gone
      close_input(&child_);
      EXPECT_EQ(read_rest(&child_, kReplyMs), "kpk.bin not found!\n");
      EXPECT_EQ(wait_child(&child_, kReplyMs), 1);
      stop_child(&child_);
      remove_tree(dir_ + "/kpk.bin");
    }
    {
      SCOPED_TRACE(std::string("book.bin is ") + k.name);
      ASSERT_TRUE(make(dir_ + "/book.bin", k.kind));
      Start();
      Send("uci");
      EXPECT_EQ(read_uci_reply(&child_), uci_reply(kDefaultWeights));
      // No book: OwnBook cannot be switched on, and go searches.
      Send("setoption name OwnBook value true");
      Send("position startpos");
      std::vector<std::string> lines;
      ASSERT_TRUE(send_line(&child_, "go depth 3"));
      std::string bestmove;
      ASSERT_TRUE(read_until(&child_, "bestmove ", &lines, 10000, &bestmove));
      EXPECT_GT(lines.size(), 1u) << "answered without a search";
      EXPECT_TRUE(start_position_moves().count(bestmove.substr(9, 4))) << bestmove;
      Send("quit");
      EXPECT_EQ(wait_child(&child_, kReplyMs), 0);
      stop_child(&child_);
      remove_tree(dir_ + "/book.bin");
    }
  }
}

// Reads one line of up to a few megabytes.
std::string read_long_line(ChildProcess* child) {
  std::string line;
  EXPECT_TRUE(read_line(child, &line, 20000)) << "no line";
  return line;
}

TEST_F(UciTest, LongLinesAreReadWholeOrRefusedWhole) {
  Start();
  // An unknown line comes back whole, on one line, at any length up to the bound.
  for (size_t length : {4094u, 4095u, 4096u, 10000u, 1048575u, 1048576u}) {
    SCOPED_TRACE(length);
    const std::string line(length, 'x');
    ASSERT_TRUE(send_raw(&child_, line + "\n"));
    EXPECT_TRUE(read_long_line(&child_) == "Unknown command " + line);
    EXPECT_TRUE(Sync().empty());
  }
  // Past the bound: one message, and nothing of the line is applied.
  Send("position startpos moves e2e4");
  for (size_t length : {1048577u, 3000000u}) {
    SCOPED_TRACE(length);
    std::string line = "position startpos";
    line.resize(length, ' ');
    ASSERT_TRUE(send_raw(&child_, line + "\n"));
    const std::vector<std::string> lines = Sync();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("too long"), std::string::npos) << lines[0];
    // Still Black to move after 1.e4.
    Send("position moves e7e5");
    EXPECT_TRUE(Sync().empty());
    Send("position startpos moves e2e4");
  }
  // A line that just fits is applied.
  std::string fits = "position startpos moves e2e4 e7e5";
  fits.resize(1048576, ' ');
  ASSERT_TRUE(send_raw(&child_, fits + "\n"));
  EXPECT_TRUE(Sync().empty());
  Send("position moves g1f3");
  EXPECT_TRUE(Sync().empty());
}

TEST_F(UciTest, LongGameMoveListIsPlayedToTheEnd) {
  Start();
  // 821 plies of knight moves: over 4 KB of move text, Black to move at the end.
  std::string command = "position startpos moves";
  const char* cycle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  for (int i = 0; i < 821; i++) command += std::string(" ") + cycle[i % 4];
  ASSERT_GT(command.size(), 4096u);
  Send(command);
  EXPECT_TRUE(Sync().empty());
  // White's knight stands on f3, Black's on g8, and Black is to move.
  Send("position moves g8f6 f3g1");
  EXPECT_TRUE(Sync().empty());
  Send(command);
  const std::string move = SearchMove();
  ASSERT_EQ(move.size(), 4u);
  EXPECT_TRUE(move[1] == '7' || move[1] == '8') << "not a Black move: " << move;
}

TEST_F(UciTest, EveryReplyEndsWithOneNewline) {
  Start();
  const struct {
    const char* name;
    std::string sent;
    std::vector<std::string> replies;  // before the readyok of the next isready
  } cases[] = {
      {"NUL inside a line", std::string("abc\0def\n", 8), {"Unknown command abc"}},
      {"NUL first", std::string("\0isready\n", 9), {"Unknown command "}},
      {"empty line", "\n", {"Unknown command "}},
      {"carriage return kept", "xyz\r\n", {"Unknown command xyz\r"}},
      {"stop while idle", "stop\n", {"Unknown command stop"}},
      {"bad move", "position startpos moves e2e5\n", {"Illegal move: e2e5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(send_raw(&child_, c.sent));
    EXPECT_EQ(Sync(), c.replies);
  }
  // A last line without a newline is still one reply with one newline.
  ASSERT_TRUE(send_raw(&child_, "isready\nabc"));
  close_input(&child_);
  EXPECT_EQ(read_rest(&child_, kReplyMs), "readyok\nUnknown command abc\n");
  EXPECT_EQ(wait_child(&child_, kReplyMs), 0);
}

TEST_F(UciTest, BinaryInputDoesNotBreakTheLoop) {
  Start();
  // Deterministic noise with NUL, 0xff and control characters, and no line
  // that starts with a command that would end the process.
  uint32_t state = 12345;
  std::string noise;
  for (int i = 0; i < 20000; i++) {
    state = state * 1103515245u + 12345u;
    noise += (char)(state >> 16);
  }
  noise += std::string("\0\xff\x01\x1b[2J\r\x7f\x04\n\0\0\n\xff\xfe\n", 17);
  for (size_t i = 0; i < noise.size(); i++) {
    bool line_start = i == 0 || noise[i - 1] == '\n';
    // "quit" would end the process and "go" would start a search that
    // reads the following lines itself.
    if (line_start && noise[i] != 0 && strchr("qQgG", noise[i])) noise[i] = '.';
  }
  ASSERT_TRUE(send_raw(&child_, noise + "\n"));
  Sync(20000);
  Send("position startpos");
  EXPECT_TRUE(Sync().empty());
  const std::string move = SearchMove();
  EXPECT_TRUE(start_position_moves().count(move)) << move;
}

TEST_F(UciTest, HashSizesKeepTheEngineWorking) {
  // 0 is the smallest table, values outside 0..1024 are bounded: every one of these works.
  Start();
  for (const char* value : {"1", "1024", "0", "-5", "100000", "abc", "32"}) {
    SCOPED_TRACE(value);
    Send(std::string("setoption name Hash value ") + value);
    EXPECT_TRUE(Sync(20000).empty());
    Send("position startpos");
    const std::string move = SearchMove();
    EXPECT_TRUE(start_position_moves().count(move)) << move;
  }
}

TEST_F(UciTest, FailedHashAllocationIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit this test sets";
#endif
  // 400 MB of address space: the engine starts, but 1024 MB of table cannot be had.
  Start(400L << 20);
  EXPECT_TRUE(Sync().empty());
  Send("setoption name Hash value 1024");
  const std::vector<std::string> lines = Sync(20000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("info string ", 0), 0u) << lines[0];
  Send("position startpos");
  Send("go nodes 100000 wtime 10000 btime 10000");
  std::string line;
  ASSERT_TRUE(read_until(&child_, "bestmove ", nullptr, 20000, &line));
  const std::string move = line.substr(9, line.find(' ', 9) - 9);
  EXPECT_TRUE(start_position_moves().count(move)) << line;
  Send("quit");
  EXPECT_EQ(wait_child(&child_, kReplyMs), 0);
}

TEST_F(UciTest, MoveListsOfPositionCommand) {
  // Each command is followed by a probe, a move list played on the position
  // left on the board, that is legal only in the position expected.
  const struct {
    const char* command;
    std::vector<std::string> output;
    const char* probe;
  } cases[] = {
      {"position startpos moves e2e4 zz e7e5", {"Illegal move: zz"}, "moves f1c4 f8c5 d2d4 e5d4"},
      {"position startpos moves e2e4 E7E5", {"Illegal move: E7E5"}, "moves e7e5 f1c4"},
      {"position startpos moves e2e", {"Illegal move: e2e"}, "moves e2e4 e7e5"},
      {"position startpos moves e2e5 e2e4 e7e4", {"Illegal move: e2e5", "Illegal move: e7e4"},
       "moves e7e5 f1c4"},
      {"position startpos moves e2e4x", {}, "moves e7e5 f1c4"},
      {"POSITION STARTPOS MOVES e2e4", {}, "moves e7e5 f1c4"},
      // A promotion needs its letter; either case is accepted.
      {"position fen 4k3/P7/8/8/8/8/8/4K3 w - - 0 1 moves a7a8 a7a8Q", {"Illegal move: a7a8"},
       "moves e8d7 a8h1"},
      {"position fen 4k3/P7/8/8/8/8/8/4K3 w - - 0 1 moves a7a8n", {}, "moves e8d7 a8b6"},
      // Castling as the king's move or as king-takes-rook, in any setting.
      {"position startpos moves e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1h1", {}, "moves b8c6 g1h1"},
      {"position startpos moves e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1g1 e8h8", {}, "moves g1h1 g8h8"},
      // A moves list without startpos or fen continues the current position.
      {"position startpos", {}, "moves e2e4"},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Send(c.command);
    EXPECT_EQ(Sync(), c.output);
    Send(std::string("position ") + c.probe);
    EXPECT_EQ(Sync(), std::vector<std::string>{}) << "probe " << c.probe;
  }
}

TEST_F(UciTest, LinesEndingInCarriageReturn) {
  // What a GUI writing CRLF sends: the carriage return is a blank to every
  // command, and part of the echo of an unknown one.
  Start();
  ASSERT_TRUE(send_raw(&child_, "setoption name Passed pawns value 130\r\n"
                                "position startpos moves e2e4\r\n"
                                "position moves e7e5 g1f3\r\n"
                                "foo\r\n"
                                "uci\r\n"));
  std::vector<std::string> expected = uci_reply({100, 100, 129, 150, 100, 100, 100, 130});
  expected.insert(expected.begin(), "Unknown command foo\r");
  std::vector<std::string> lines;
  ASSERT_TRUE(read_until(&child_, "uciok", &lines, kReplyMs));
  EXPECT_EQ(lines, expected);
  ASSERT_TRUE(send_raw(&child_, "isready\r\n"));
  std::string line;
  ASSERT_TRUE(read_line(&child_, &line, kReplyMs));
  EXPECT_EQ(line, "readyok");
  // Black to move after 1.e4 e5 2.Nf3.
  Send("position moves b8c6");
  EXPECT_TRUE(Sync().empty());
  ASSERT_TRUE(send_raw(&child_, "quit\r\n"));
  EXPECT_EQ(wait_child(&child_, kReplyMs), 0);
}

TEST_F(UciTest, LongMoveHistory) {
  // 4800 plies of knight moves in lines of 800, each continuing the last:
  // more than a game can hold. Moves beyond what the engine keeps may be
  // refused, but nothing else is printed and the engine keeps working.
  Start();
  Send("position startpos");
  std::string shuffle = "position moves";
  for (int i = 0; i < 200; i++) shuffle += " g1f3 g8f6 f3g1 f6g8";
  for (int i = 0; i < 6; i++) Send(shuffle);
  for (const std::string& l : Sync(20000)) EXPECT_EQ(l.rfind("Illegal move: ", 0), 0u) << l;
  const std::string move = SearchMove();
  EXPECT_TRUE(start_position_moves().count(move)) << move;
  EXPECT_TRUE(Sync().empty());
}

TEST_F(UciTest, RefusedFenKeepsThePreviousPosition) {
  // The previous position: White has only a king on a1.
  const char* previous = "position fen 7k/8/8/8/8/8/8/K7 w - - 0 1";
  const std::set<std::string> previous_moves = {"a1a2", "a1b1", "a1b2"};
  const char* refused[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq - 0 1",  // not a piece letter
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",  // side letter
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",               // placement never ends
      "",                                                          // nothing at all
      // Positions the search cannot work on.
      "4k3/8/8/8/8/8/8/8 w - - 0 1",              // no white king
      "4k3/8/8/8/8/8/8/3KK3 w - - 0 1",           // two white kings
      "4k3/8/8/8/8/8/8/4R1K1 w - - 0 1",          // the side not to move is in check
      "4k3/8/8/8/8/8/8/P3K3 w - - 0 1",           // pawn on the first rank
      "4k3/8/8/8/8/8/8/4K3N w - - 0 1",           // a man beyond the h-file
  };
  Start();
  for (const char* fen : refused) {
    SCOPED_TRACE(fen);
    Send(previous);
    EXPECT_TRUE(Sync().empty());
    Send(std::string("position fen ") + fen);
    EXPECT_EQ(Sync(), std::vector<std::string>{"Error!"});
    const std::string move = SearchMove();
    EXPECT_TRUE(previous_moves.count(move)) << "played " << move;
    // The probe is legal only with the king still on a1 and White to move.
    Send("position moves a1b2 h8g7");
    EXPECT_TRUE(Sync().empty());
  }
}

// A word for sh, quoted so that blanks, quotes and dollar signs stay as they are.
std::string sh_word(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Installed into a fresh prefix and started from an unrelated folder, as a GUI starts
// engines in a folder of its own: by the install script, and by make as a user runs it
// (from a copy of the Makefile and the script, with the build already done). A relative
// PREFIX counts from the folder the install runs in; a blank used to split PREFIX in two
// (installing into "/tmp/kv" for "/tmp/kv prefix"), and a relative one was written into the
// launcher as it stood, which then failed from any other folder.
TEST_F(UciTest, InstalledEngineRunsFromAnyFolder) {
  const std::string source = dir_ + "/source";
  ASSERT_EQ(system(("mkdir -p " + sh_word(source + "/tools")).c_str()), 0);
  ASSERT_TRUE(copy_file(std::string(KARVESH_SOURCE_DIR) + "/Makefile", source + "/Makefile"));
  ASSERT_TRUE(copy_file(std::string(KARVESH_SOURCE_DIR) + "/tools/install.sh",
                        source + "/tools/install.sh"));
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(system(("mkdir " + sh_word(elsewhere)).c_str()), 0);
  const struct {
    const char* name;
    bool by_make;
    const char* prefix;
    bool relative;
    const char* not_touched;  // where a split PREFIX would have gone, or nullptr
  } cases[] = {
      {"the script, a PREFIX with a blank", false, "prefix with blank", false, "prefix"},
      {"the script, a relative PREFIX with a dollar sign", false, "rel$HOME", true, nullptr},
      {"make, a relative PREFIX", true, "relx", true, nullptr},
      {"make, a PREFIX with a blank", true, "kv prefix", false, "kv"},
      // (make itself reads a dollar sign in a variable, so none here)
      {"make, a relative PREFIX with a blank and a quote", true, "it's x", true, "it's"},
  };
  // Each case on its own: a fatal failure ends only its case.
  for (const auto& c : cases) [&] {
    SCOPED_TRACE(c.name);
    stop_child(&child_);
    const std::string run_in = c.by_make ? source : dir_;
    // A relative PREFIX names a folder in the one the install runs in.
    const std::string base = c.relative ? run_in : dir_;
    const std::string given = c.relative ? std::string(c.prefix) : dir_ + "/" + c.prefix;
    const std::string prefix = base + "/" + c.prefix;
    const auto run = [&](const char* action) {
      // Nothing of an outer make (the suite may run under one) reaches this one, and the
      // book, which would be imported into the build directory, is left to its own test.
      const std::string how =
          c.by_make ? std::string("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -o all -o book ") +
                          action + " BUILD=" + sh_word(KARVESH_BUILD_DIR) +
                          " PREFIX=" + sh_word(given)
                    : "sh " + sh_word(std::string(KARVESH_SOURCE_DIR) + "/tools/install.sh") +
                          " " + action + " " + sh_word(KARVESH_BUILD_DIR) + " " + sh_word(given);
      return system(("cd " + sh_word(run_in) + " && " + how + " >/dev/null").c_str());
    };
    ASSERT_EQ(run("install"), 0);
    for (const char* f : {"/bin/karvesh", "/bin/karvesh-perft", "/bin/karvesh-bench",
                          "/bin/karvesh-kpkgen", "/lib/karvesh/karvesh", "/lib/karvesh/kpk.bin"})
      EXPECT_EQ(access((prefix + f).c_str(), F_OK), 0) << prefix << f;
    if (c.not_touched) {
      EXPECT_NE(access((base + "/" + c.not_touched).c_str(), F_OK), 0) << c.not_touched;
    }

    ChildOptions options;
    options.workdir = elsewhere;
    ASSERT_TRUE(start_child(&child_, {prefix + "/bin/karvesh"}, options));
    std::vector<std::string> lines;
    ASSERT_TRUE(send_line(&child_, "uci"));
    ASSERT_TRUE(read_until(&child_, "uciok", &lines, kReplyMs)) << "no uciok";
    EXPECT_EQ(lines.front(), "id name Karvesh Ostrel");
    EXPECT_TRUE(Sync().empty());
    // kpk.bin was found (without it nothing but its message comes), and it plays.
    Send("position startpos moves e2e4");
    Send("go depth 3");
    std::string bestmove;
    ASSERT_TRUE(read_until(&child_, "bestmove ", nullptr, 10000, &bestmove));
    EXPECT_EQ(bestmove.find("0000"), std::string::npos) << bestmove;
    Send("quit");
    EXPECT_EQ(wait_child(&child_, kReplyMs), 0);
    stop_child(&child_);

    // Uninstall takes everything away again.
    ASSERT_EQ(run("uninstall"), 0);
    for (const char* f : {"/bin/karvesh", "/bin/karvesh-perft", "/lib/karvesh"})
      EXPECT_NE(access((prefix + f).c_str(), F_OK), 0) << f;
  }();
}

}  // namespace
