// karvesh-annotate where runs go wrong: outputs that name an input, runs with nothing to
// write, a full file system, games longer than the engine's move list, tiny node budgets, an
// engine that falls silent, and text that is no PGN at all. Every case runs the real tool.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "annotate_run.h"
#include "pgn.h"

namespace {

using namespace annotate_run;

const char* const kGames =
    "[Event \"hanging queen\"]\n[White \"Alpha\"]\n[Black \"Beta\"]\n[Result \"1-0\"]\n\n"
    "1. e4 e5 2. Nf3 Qh4 3. Nxh4 1-0\n\n"
    "[Event \"fool's mate\"]\n[Result \"0-1\"]\n\n1. f3 e5 2. g4 Qh4# 0-1\n\n"
    "[Event \"quiet\"]\n[Result \"*\"]\n\n1. d4 d5 2. c4 e6 *\n";

const std::regex kEvaluation("[+-]([0-9]+\\.[0-9][0-9]|M[0-9]+)/[0-9]+");

class AnnotateRobustness : public AnnotateRun {
 protected:
  void SetUp() override {
    AnnotateRun::SetUp();
    write_file(path("games.pgn"), kGames);
  }
};

// An output that is an input, or the other output, is refused before anything is read or
// written: through another name, a symbolic link or a hard link as well.
TEST_F(AnnotateRobustness, AnOutputNamingAnInputIsRefused) {
  ASSERT_EQ(symlink("games.pgn", path("link.pgn").c_str()), 0);
  ASSERT_EQ(link(path("games.pgn").c_str(), path("hard.pgn").c_str()), 0);
  write_file(path("other.pgn"), kGames);
  const struct {
    std::vector<std::string> args;
    std::string first, second;  // both named in the message
  } cases[] = {
      {{"-o", "games.pgn", "games.pgn"}, "games.pgn", "games.pgn"},
      {{"--html", "games.pgn", "games.pgn"}, "games.pgn", "games.pgn"},
      {{"-o", "./games.pgn", "other.pgn", "games.pgn"}, "./games.pgn", "games.pgn"},
      {{"-o", "link.pgn", "games.pgn"}, "link.pgn", "games.pgn"},
      {{"-o", "hard.pgn", "games.pgn"}, "hard.pgn", "games.pgn"},
      {{"--html", "games.pgn", "-o", "out.pgn", "link.pgn"}, "games.pgn", "link.pgn"},
      // The two outputs: an existing file, and one that does not exist yet.
      {{"-o", "other.pgn", "--html", "other.pgn", "games.pgn"}, "other.pgn", "other.pgn"},
      {{"-o", "new.pgn", "--html", "./new.pgn", "games.pgn"}, "new.pgn", "./new.pgn"},
  };
  for (const auto& c : cases) {
    const std::string label = testing::PrintToString(c.args);
    std::vector<std::string> args = {"--depth", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult refused = run(args);
    EXPECT_EQ(refused.status, 2) << label << ": " << refused.messages;
    EXPECT_NE(refused.messages.find(c.first), std::string::npos) << label << ": " << refused.messages;
    EXPECT_NE(refused.messages.find(c.second), std::string::npos) << label;
    EXPECT_EQ(refused.messages.find("annotated"), std::string::npos) << label << ": it ran";
    EXPECT_EQ(read_file(path("games.pgn")), kGames) << label;
    EXPECT_EQ(read_file(path("other.pgn")), kGames) << label;
    for (const char* name : {"new.pgn", "out.pgn"}) EXPECT_FALSE(exists(path(name))) << label << ": " << name;
    EXPECT_EQ(partial_files(dir), std::vector<std::string>{}) << label;
  }
  // Standard input that is the output's file: refused as well, the file as it was.
  for (const char* option : {"-o", "--html"}) {
    const RunResult r = run_shell(std::string("exec \"$0\" --depth 2 ") + option + " games.pgn - < games.pgn");
    EXPECT_EQ(r.status, 2) << option << ": " << r.messages;
    EXPECT_NE(r.messages.find(std::string(option) + " games.pgn is the input (standard input)"),
              std::string::npos) << option << ": " << r.messages;
    EXPECT_EQ(read_file(path("games.pgn")), kGames) << option;
  }
  const RunResult apart = run_shell("exec \"$0\" --depth 2 -o out.pgn - < games.pgn");
  EXPECT_EQ(apart.status, 0) << apart.messages;
  EXPECT_EQ(parse_output(read_file(path("out.pgn"))).size(), 3u);
}

// The temporary output has a name of its own: an input or another file named like it is
// neither overwritten nor removed, whether the run succeeds or fails.
TEST_F(AnnotateRobustness, TheTemporaryOutputTouchesNoOtherFile) {
  write_file(path("x.pgn.partial"), kGames);
  write_file(path("out.pgn.partial"), "someone else's\n");
  write_file(path("out.html.partial"), "someone else's\n");
  const RunResult r = run({"--depth", "2", "-o", "x.pgn", "--html", "out.html", "x.pgn.partial"});
  EXPECT_EQ(r.status, 0) << r.messages;
  EXPECT_EQ(read_file(path("x.pgn.partial")), kGames);
  EXPECT_EQ(parse_output(read_file(path("x.pgn"))).size(), 3u);
  write_file(path("bad.pgn"), "[Event \"bad\"]\n\n1. e4 Ke7 *\n");
  const RunResult failed = run({"--depth", "2", "-o", "out.pgn", "--html", "out.html", "bad.pgn"});
  EXPECT_EQ(failed.status, 1) << failed.messages;
  for (const char* name : {"out.pgn.partial", "out.html.partial"})
    EXPECT_EQ(read_file(path(name)), "someone else's\n") << name;
  EXPECT_FALSE(exists(path("out.pgn")));
  EXPECT_EQ(partial_files(dir), (std::vector<std::string>{"out.html.partial", "out.pgn.partial", "x.pgn.partial"}));
}

// Outputs that are not regular files: a device, a FIFO or standard output is written as it
// is and stays what it was; a symbolic link to a file stays a link and its file is replaced;
// a directory is refused before the engine is even looked for.
TEST_F(AnnotateRobustness, OutputsThatAreNoRegularFile) {
  ASSERT_EQ(symlink("/dev/null", path("null.pgn").c_str()), 0);
  write_file(path("old.pgn"), "old\n");
  ASSERT_EQ(symlink("old.pgn", path("to-old.pgn").c_str()), 0);
  struct stat st;
  for (const char* option : {"-o", "--html"}) {
    const RunResult r = run({"--depth", "2", "-o", "out.pgn", option, "null.pgn", "games.pgn"});
    EXPECT_EQ(r.status, 0) << option << ": " << r.messages;
    ASSERT_EQ(lstat(path("null.pgn").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << option << ": the link was replaced";
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  const RunResult link = run({"--depth", "2", "-o", "to-old.pgn", "games.pgn"});
  EXPECT_EQ(link.status, 0) << link.messages;
  ASSERT_EQ(lstat(path("to-old.pgn").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(parse_output(read_file(path("old.pgn"))).size(), 3u);
  // Standard output, by "-" and by a name of it: the games there (the messages are merged).
  for (const char* name : {"-", "/dev/fd/1"}) {
    const RunResult r = run({"--depth", "2", "--quiet", "-o", name, "games.pgn"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.messages;
    EXPECT_EQ(parse_output(r.messages).size(), 3u) << name << ": " << r.messages;
  }
  // Standard output redirected to a file in append mode: appended to, not replaced.
  write_file(path("log.pgn"), "[Event \"earlier\"]\n\n*\n\n");
  const RunResult append = run_shell("exec \"$0\" --depth 2 --quiet -o log.pgn games.pgn >> log.pgn");
  EXPECT_EQ(append.status, 0) << append.messages;
  EXPECT_EQ(parse_output(read_file(path("log.pgn"))).size(), 4u);
  const RunResult fifo = run_shell("mkfifo pipe && { cat pipe > got.pgn & } && \"$0\" --depth 2 -o pipe games.pgn; s=$?; wait; test -p pipe || s=9; exit $s");
  EXPECT_EQ(fifo.status, 0) << fifo.messages;
  EXPECT_EQ(parse_output(read_file(path("got.pgn"))).size(), 3u);
  mkdir(path("folder").c_str(), 0755);
  for (const char* option : {"-o", "--html"}) {
    const RunResult r = run({"--engine", "no-such-engine", option, "folder", "games.pgn"});
    EXPECT_EQ(r.status, 2) << option << ": " << r.messages;
    EXPECT_NE(r.messages.find(std::string(option) + " folder is a directory"), std::string::npos) << r.messages;
  }
  EXPECT_EQ(partial_files(dir), std::vector<std::string>{});
}

// A run that annotates nothing keeps the outputs of an earlier run and says why.
TEST_F(AnnotateRobustness, ARunWithNoGameKeepsTheOldOutputs) {
  write_file(path("empty.pgn"), "");
  write_file(path("bad.pgn"), "[Event \"bad\"]\n\n1. e4 Ke7 2. Ke3 *\n");
  mkdir(path("folder").c_str(), 0755);
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {"empty.pgn", "empty.pgn: no games read"},
      {"-", "(standard input): no games read"},
      {"folder", "folder: is a directory"},
      {"bad.pgn", "no game annotated"},
  };
  for (const auto& c : cases) {
    write_file(path("out.pgn"), "old annotations\n");
    write_file(path("out.html"), "old report\n");
    const RunResult r = run({"--depth", "2", "-o", "out.pgn", "--html", "out.html", c.input});
    EXPECT_EQ(r.status, 1) << c.input << ": " << r.messages;
    EXPECT_NE(r.messages.find(c.message), std::string::npos) << c.input << ": " << r.messages;
    EXPECT_EQ(read_file(path("out.pgn")), "old annotations\n") << c.input;
    EXPECT_EQ(read_file(path("out.html")), "old report\n") << c.input;
    EXPECT_EQ(partial_files(dir), std::vector<std::string>{}) << c.input;
  }
  // An empty file beside a good one is said, and the good one's games are written.
  const RunResult r = run({"--depth", "2", "-o", "out.pgn", "empty.pgn", "games.pgn"});
  EXPECT_EQ(r.status, 0) << r.messages;
  EXPECT_NE(r.messages.find("empty.pgn: no games read"), std::string::npos) << r.messages;
  EXPECT_EQ(parse_output(read_file(path("out.pgn"))).size(), 3u);
}

// A full file system: the file and the system's reason on standard error in every mode, no
// partial file and no output left behind. Needs root for the small tmpfs.
TEST_F(AnnotateRobustness, AFullDiskIsNamed) {
  const std::string full = path("full");
  mkdir(full.c_str(), 0755);
  if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "a full file system needs a tmpfs, and mounting one needs root: "
                 << strerror(errno);
  // Filled up to the last block, so that the first block of output fails.
  {
    FILE* f = fopen((full + "/filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(1024, 'x');
    while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
    }
    fclose(f);
  }
  const struct {
    std::vector<std::string> args;
    const char* file;
  } cases[] = {
      {{"-o", "full/out.pgn"}, "full/out.pgn"},
      {{"-o", "full/out.pgn", "--quiet"}, "full/out.pgn"},
      {{"-o", "out.pgn", "--html", "full/out.html", "--quiet"}, "full/out.html"},
      {{"-o", "out.pgn", "--html", "full/out.html"}, "full/out.html"},
  };
  for (const auto& c : cases) {
    const std::string label = testing::PrintToString(c.args);
    std::vector<std::string> args = {"--depth", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("games.pgn");
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << label << ": " << r.messages;
    EXPECT_NE(r.messages.find(c.file), std::string::npos) << label << ": " << r.messages;
    EXPECT_NE(r.messages.find(strerror(ENOSPC)), std::string::npos) << label << ": " << r.messages;
    for (const char* name : {"full/out.pgn", "full/out.html"})
      EXPECT_FALSE(exists(path(name))) << label << ": " << name;
    EXPECT_EQ(partial_files(full), std::vector<std::string>{}) << label;
    EXPECT_EQ(partial_files(dir), std::vector<std::string>{}) << label;
    // The other output of a failed run is not half a result either.
    EXPECT_FALSE(exists(path("out.pgn"))) << label;
  }
  umount2(full.c_str(), MNT_DETACH);
}

// A legal game of more than 10 000 half-moves: annotated to its end, the positions past the
// engine's move list searched where they are (a blunder there is found as such).
TEST_F(AnnotateRobustness, AGameLongerThanTheEngineMoveListIsAnnotatedWhole) {
  std::string moves;
  int number = 1;
  auto add = [&](const char* white, const char* black) {
    moves += std::to_string(number++) + ". " + white + " " + black + " ";
  };
  auto shuffle = [&](int times) {
    for (int i = 0; i < times; i++) {
      add("Nf3", "Nf6");
      add("Ng1", "Ng8");
    }
  };
  constexpr int FIRST_SHUFFLES = 1100, SECOND_SHUFFLES = 1400;
  shuffle(FIRST_SHUFFLES);  // half-moves 1 to 4400, none of them irreversible
  add("e4", "e5");
  add("Qh5", "Nc6");
  add("Qxf7+", "Kxf7");  // the queen for a pawn, half-move 4405
  shuffle(SECOND_SHUFFLES);
  const size_t plies = 4 * FIRST_SHUFFLES + 6 + 4 * SECOND_SHUFFLES;
  write_file(path("long.pgn"), "[Event \"long\"]\n[Result \"*\"]\n\n" + moves + "*\n");

  const RunResult r = run({"--depth", "2", "--jobs", "1", "-o", "out.pgn", "long.pgn"});
  ASSERT_EQ(r.status, 0) << r.messages;
  EXPECT_NE(r.messages.find("1 games annotated, 0 skipped"), std::string::npos) << r.messages;
  const std::vector<OutputGame> out = parse_output(read_file(path("out.pgn")));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].moves.size(), plies);
  EXPECT_EQ(out[0].result, "*");
  for (size_t i = 0; i < plies; i++)
    ASSERT_TRUE(std::regex_match(out[0].moves[i].comment, kEvaluation))
        << "half-move " << i + 1 << " {" << out[0].moves[i].comment << "}";
  const OutputMove& blunder = out[0].moves[4 * FIRST_SHUFFLES + 4];
  EXPECT_EQ(blunder.san, "Qxf7+");
  EXPECT_EQ(blunder.nags, std::vector<std::string>{"$4"}) << blunder.comment;
  EXPECT_EQ(out[0].moves[4 * FIRST_SHUFFLES + 5].nags, std::vector<std::string>{});
  EXPECT_EQ(out[0].moves.back().san, "Ng8");

  // The project's reader takes the whole game back as well.
  std::vector<PgnGame> back;
  pgn_read_games(path("out.pgn").c_str(), "test", [](const PgnGame* g, void* to) {
    static_cast<std::vector<PgnGame>*>(to)->push_back(*g);
  }, &back);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].status, PGN_GAME_USABLE);
  EXPECT_EQ(back[0].moves.size(), plies);
}

// Node budgets below what one finished iteration takes: every position still gets an
// evaluation, and no message speaks of a book.
TEST_F(AnnotateRobustness, TinyNodeBudgetsWork) {
  for (const char* nodes : {"1", "10", "50", "100", "149"}) {
    const RunResult r = run({"--nodes", nodes, "-o", "out.pgn", "games.pgn"});
    EXPECT_EQ(r.status, 0) << nodes << ": " << r.messages;
    EXPECT_NE(r.messages.find("3 games annotated, 0 skipped"), std::string::npos)
        << nodes << ": " << r.messages;
    EXPECT_EQ(r.messages.find("book"), std::string::npos) << nodes << ": " << r.messages;
    const std::vector<OutputGame> out = parse_output(read_file(path("out.pgn")));
    ASSERT_EQ(out.size(), 3u) << nodes;
    for (const OutputGame& g : out)
      for (const OutputMove& m : g.moves)
        EXPECT_TRUE(std::regex_match(m.comment, kEvaluation)) << nodes << " " << m.san << " {"
                                                             << m.comment << "}";
  }
}

// An engine that stops writing in the middle of a search is given up after the time-out on
// silence, whatever the limit, also when it still answers "isready"; the game is reported and
// the next one gets a fresh engine.
TEST_F(AnnotateRobustness, ASilentEngineTimesOut) {
  const std::string engine = write_fake_engine();
  for (const char* mode : {"hang", "ready-only"}) {
    for (const std::vector<std::string>& limit :
         {std::vector<std::string>{"--depth", "5"}, std::vector<std::string>{"--nodes", "1000"},
          std::vector<std::string>{"--movetime", "100"}}) {
      const std::string label = std::string(mode) + " " + limit[0];
      unlink(path("fake.log").c_str());
      rmdir(path("fake.log.once").c_str());
      std::vector<std::string> args = limit;
      for (const char* a : {"--timeout", "1", "--jobs", "1", "-o", "out.pgn", "--engine"})
        args.push_back(a);
      args.push_back(engine);
      args.push_back("games.pgn");
      const long long start = steady_ms();
      const RunResult always = run(args, "", fake_engine_options(mode));
      const long long seconds = (steady_ms() - start) / 1000;
      EXPECT_EQ(always.status, 1) << label << ": " << always.messages;
      EXPECT_LE(seconds, 20) << label;
      EXPECT_EQ(count_of(always.messages, "wrote no search output for 1 s"), 3) << label << ": " << always.messages;
      EXPECT_NE(always.messages.find("0 games annotated, 3 skipped"), std::string::npos)
          << label << ": " << always.messages;
    }
  }
  for (const std::vector<std::string>& limit :
       {std::vector<std::string>{"--depth", "5"}, std::vector<std::string>{"--nodes", "1000"},
        std::vector<std::string>{"--movetime", "100"}}) {
    const std::string label = limit[0];
    std::vector<std::string> args = limit;
    for (const char* a : {"--timeout", "1", "--jobs", "1", "-o", "out.pgn", "--engine"})
      args.push_back(a);
    args.push_back(engine);
    args.push_back("games.pgn");
    // Only the first engine hangs: the worker's new engine annotates the other games.
    unlink(path("fake.log").c_str());
    const RunResult once = run(args, "", fake_engine_options("hang-once"));
    rmdir(path("fake.log.once").c_str());
    EXPECT_EQ(once.status, 1) << label << ": " << once.messages;
    EXPECT_EQ(count_of(once.messages, "wrote no search output for 1 s"), 1) << label << ": " << once.messages;
    EXPECT_NE(once.messages.find("2 games annotated, 1 skipped"), std::string::npos)
        << label << ": " << once.messages;
    EXPECT_EQ(parse_output(read_file(path("out.pgn"))).size(), 2u) << label;
  }
  // The shortest time-out does not fail the real engine's searches, timed ones of about it
  // included.
  for (const char* movetime : {"200", "900"}) {
    const RunResult live = run({"--movetime", movetime, "--timeout", "1", "-o", "out.pgn", "games.pgn"});
    EXPECT_EQ(live.status, 0) << movetime << ": " << live.messages;
    EXPECT_NE(live.messages.find("3 games annotated, 0 skipped"), std::string::npos) << live.messages;
  }
  const RunResult zero = run({"--timeout", "0", "games.pgn"});
  EXPECT_EQ(zero.status, 2) << zero.messages;
}

// A tag's name is a PGN symbol; a "tag" of other characters makes the text no game: reported
// with its line and counted, as random bytes show.
TEST_F(AnnotateRobustness, TagNamesMustBeSymbols) {
  const struct {
    const char* text;
    int annotated;
    const char* message;  // empty: none expected
  } cases[] = {
      {"[4 \"\"]\n[ \"\"]\n\n1. e4 e5 *\n", 0, "x.pgn:1: bad tag"},
      {"[Event \"a\"]\n[Date+ \"1\"]\n\n1. e4 e5 *\n", 0, "x.pgn:2: bad tag"},
      {"[Event \"ok\"]\n[Round_2 \"x\"]\n[WhiteElo \"2400\"]\n\n1. e4 e5 *\n", 1, ""},
  };
  for (const auto& c : cases) {
    write_file(path("x.pgn"), c.text);
    const RunResult r = run({"--depth", "2", "-o", "out.pgn", "x.pgn"});
    EXPECT_EQ(r.status, c.annotated ? 0 : 1) << c.text << r.messages;
    if (*c.message) {
      EXPECT_NE(r.messages.find(c.message), std::string::npos) << c.text << r.messages;
    }
    EXPECT_NE(r.messages.find(std::to_string(c.annotated) + " games annotated, " +
                              std::to_string(1 - c.annotated) + " skipped"),
              std::string::npos)
        << c.text << r.messages;
  }
  EXPECT_EQ(parse_output(read_file(path("out.pgn")))[0].tags.at("Round_2"), "x");

  // A megabyte of random bytes (a fixed sequence): no game, every piece reported and counted.
  std::string noise(1 << 20, '\0');
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (char& ch : noise) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    ch = (char)(state >> 56);
  }
  write_file(path("noise.pgn"), noise);
  unlink(path("out.pgn").c_str());
  const RunResult r = run({"--depth", "2", "-o", "out.pgn", "noise.pgn"});
  EXPECT_EQ(r.status, 1) << r.messages.substr(r.messages.size() - 300);
  EXPECT_FALSE(exists(path("out.pgn")));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.messages, m, std::regex("0 games annotated, ([0-9]+) skipped")))
      << r.messages.substr(r.messages.size() - 300);
  const int reported = count_of(r.messages, "\nnoise.pgn:") + (r.messages.rfind("noise.pgn:", 0) == 0);
  EXPECT_EQ(std::stoi(m[1]), reported);
  EXPECT_GT(reported, 0);
}

}  // namespace

namespace {

// The help, a side without a move in the summary, an engine that gives no name.
TEST_F(AnnotateRobustness, HelpSummaryAndAnnotatorName) {
  for (const char* help : {"--help", "-h"}) {
    const RunResult r = run({help});
    EXPECT_EQ(r.status, 0) << help << ": " << r.messages;
    EXPECT_EQ(r.messages.rfind("usage: karvesh-annotate", 0), 0u) << help << ": " << r.messages;
  }
  write_file(path("one.pgn"), "[Event \"one move\"]\n[Result \"*\"]\n\n1. e4 *\n");
  const RunResult one = run({"--depth", "2", "-o", "out.pgn", "one.pgn"});
  EXPECT_EQ(one.status, 0) << one.messages;
  EXPECT_TRUE(std::regex_search(one.messages, std::regex("accuracy White [0-9.]+%, Black -; "
                                                         "average loss [0-9]+ / - cp")))
      << one.messages;
  EXPECT_EQ(one.messages.find("nan"), std::string::npos) << one.messages;
  write_file(path("noname"),
             "#!/bin/sh\nwhile IFS= read -r line; do case \"$line\" in\n"
             "  uci) echo uciok ;; isready) echo readyok ;;\n"
             "  go*) echo 'info depth 1 score cp 10 pv e7e5'; echo 'bestmove e7e5' ;;\n"
             "  quit) exit 0 ;; esac; done\n");
  chmod(path("noname").c_str(), 0755);
  const RunResult noname = run({"--depth", "2", "--engine", "noname", "-o", "out.pgn", "one.pgn"});
  EXPECT_EQ(noname.status, 0) << noname.messages;
  EXPECT_EQ(parse_output(read_file(path("out.pgn")))[0].tags["Annotator"], "noname, depth 2 per position");
}

}  // namespace
