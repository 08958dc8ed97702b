// karvesh-annotate as a user runs it: short games with known faults annotated by the real
// engine, the output read back by the project's own PGN reader, the HTML report parsed,
// several jobs against one, bad games, missing inputs, unwritable outputs, wrong command lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pgn.h"
#include "engine_process.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

constexpr int RUN_TIMEOUT_MS = 120000;

// Short games whose marks are certain at a shallow depth. Each is one game of the collection.
const char* const kCollection =
    "[Event \"hanging queen\"]\n[White \"Alpha\"]\n[Black \"Beta\"]\n[Result \"1-0\"]\n\n"
    "1. e4 e5 2. Nf3 Qh4 3. Nxh4 1-0\n\n"
    "[Event \"fool's mate\"]\n[White \"Gamma\"]\n[Black \"Delta\"]\n[Result \"0-1\"]\n\n"
    "1. f3 e5 2. g4 Qh4# 0-1\n\n"
    "[Event \"pawn dropped\"]\n[Result \"*\"]\n\n"
    "1. e4 e5 2. Nf3 Nc6 3. Nc3 Nf6 4. b4 *\n\n"
    "[Event \"stalemate\"]\n[FEN \"7k/8/6K1/8/8/8/8/5Q2 w - - 0 1\"]\n[SetUp \"1\"]\n"
    "[Result \"1/2-1/2\"]\n\n1. Qf7 1/2-1/2\n\n"
    "[Event \"promotion\"]\n[FEN \"8/P7/8/8/8/8/6k1/K7 w - - 0 1\"]\n[SetUp \"1\"]\n"
    "[Result \"*\"]\n\n1. a8=Q+ Kf2 2. Qf8+ Ke2 *\n\n"
    "[Event \"castling in Chess960\"]\n[Variant \"Chess960\"]\n"
    "[FEN \"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1\"]\n[Result \"*\"]\n\n"
    "1. O-O {a comment} O-O-O (1... d5) 2. d4 $1 d5 *\n";

struct RunResult {
  int status;
  std::string messages;  // standard error (and standard output when no -o is given)
};

// One main-line move of an annotated game as the output writes it.
struct OutputMove {
  std::string san, nag, comment;
  bool variation = false;  // the engine's line follows the move
};

struct OutputGame {
  std::map<std::string, std::string> tags;
  std::vector<OutputMove> moves;
  std::string result;
};

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Splits the annotated PGN into games: tags, and the main line's moves with what follows each.
std::vector<OutputGame> parse_output(const std::string& pgn) {
  std::vector<OutputGame> games;
  std::istringstream in(pgn);
  std::string line, movetext;
  OutputGame current;
  bool in_moves = false;
  auto finish = [&] {
    size_t i = 0;
    int depth = 0;
    while (i < movetext.size()) {
      const char c = movetext[i];
      if (isspace((unsigned char)c)) {
        i++;
      } else if (c == '(') {
        if (depth++ == 0 && !current.moves.empty()) current.moves.back().variation = true;
        i++;
      } else if (c == ')') {
        depth--;
        i++;
      } else if (c == '{') {
        const size_t end = movetext.find('}', i);
        if (depth == 0 && !current.moves.empty())
          current.moves.back().comment += movetext.substr(i + 1, end - i - 1);
        i = end + 1;
      } else {
        size_t end = i;
        while (end < movetext.size() && !isspace((unsigned char)movetext[end]) &&
               movetext[end] != '(' && movetext[end] != ')' && movetext[end] != '{')
          end++;
        const std::string word = movetext.substr(i, end - i);
        i = end;
        if (depth) continue;
        if (word[0] == '$') {
          current.moves.back().nag = word;
        } else if (word == "1-0" || word == "0-1" || word == "1/2-1/2" || word == "*") {
          current.result = word;
        } else if (!isdigit((unsigned char)word[0])) {
          current.moves.push_back(OutputMove{word, "", "", false});
        }
      }
    }
    games.push_back(current);
    current = OutputGame();
    movetext.clear();
    in_moves = false;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      if (in_moves) finish();
      const size_t quote = line.find('"');
      current.tags[line.substr(1, quote - 2)] = line.substr(quote + 1, line.rfind('"') - quote - 1);
    } else if (!line.empty()) {
      in_moves = true;
      movetext += line + "\n";
    }
  }
  if (in_moves) finish();
  return games;
}

// The games of a PGN file as the project's reader sees them.
std::vector<PgnGame> read_games(const std::string& path) {
  std::vector<PgnGame> games;
  pgn_read_games(path.c_str(), "test", [](const PgnGame* g, void* out) {
    static_cast<std::vector<PgnGame>*>(out)->push_back(*g);
  }, &games);
  return games;
}

// A small XML well-formedness check: every element closed in order, attributes quoted,
// entities known. The report is XHTML, so this is what any browser's parser needs.
bool well_formed(const std::string& page, std::string* why) {
  std::vector<std::string> open;
  size_t i = 0;
  while (i < page.size()) {
    if (page[i] == '&') {
      const size_t end = page.find(';', i);
      const std::string entity = page.substr(i, end == std::string::npos ? 8 : end - i + 1);
      if (!std::regex_match(entity, std::regex("&(amp|lt|gt|quot|apos|#[0-9]+);"))) {
        *why = "entity " + entity;
        return false;
      }
      i = end + 1;
      continue;
    }
    if (page[i] != '<') {
      i++;
      continue;
    }
    const size_t end = page.find('>', i);
    if (end == std::string::npos) return *why = "unclosed <", false;
    const std::string tag = page.substr(i + 1, end - i - 1);
    i = end + 1;
    if (tag.rfind("!DOCTYPE", 0) == 0) continue;
    if (tag[0] == '/') {
      if (open.empty() || open.back() != tag.substr(1)) return *why = "</" + tag.substr(1) + ">", false;
      open.pop_back();
      continue;
    }
    static const std::regex element(
        "([A-Za-z][A-Za-z0-9-]*)(\\s+[A-Za-z:][A-Za-z0-9:-]*=\"[^\"<>]*\")*\\s*(/?)");
    std::smatch m;
    if (!std::regex_match(tag, m, element)) return *why = "<" + tag + ">", false;
    if (m[3].str().empty()) open.push_back(m[1].str());
  }
  if (!open.empty()) return *why = "<" + open.back() + "> not closed", false;
  return true;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

class Annotate : public TempDirTest {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    TempDirTest::SetUp();
    if (HasFatalFailure()) return;
    write_file(dir_ + "/games.pgn", kCollection);
  }

  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& program = KARVESH_ANNOTATE_BIN) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child;
    ChildOptions options;
    options.workdir = dir_;
    options.merge_stderr = true;
    EXPECT_TRUE(start_child(&child, argv, options));
    send_raw(&child, input);
    close_input(&child);
    RunResult r;
    r.messages = read_rest(&child, RUN_TIMEOUT_MS);
    r.status = wait_child(&child, RUN_TIMEOUT_MS);
    stop_child(&child);
    return r;
  }

};

// An evaluation, after the game's own comment if it has one.
const std::regex kComment("(.* )?[+-]([0-9]+\\.[0-9][0-9]|M[0-9]+)/[0-9]+");

TEST_F(Annotate, KnownFaultsAreMarkedAndTheOutputReadsBack) {
  const RunResult r = run({"--depth", "6", "--jobs", "3", "-o", "out.pgn", "--html", "out.html",
                           "games.pgn"});
  ASSERT_EQ(r.status, 0) << r.messages;
  EXPECT_NE(r.messages.find("6 games annotated, 0 skipped"), std::string::npos) << r.messages;
  const std::vector<OutputGame> out = parse_output(read_file(dir_ + "/out.pgn"));
  ASSERT_EQ(out.size(), 6u);

  // The project's reader finds the same games, moves and tags in the output as in the input.
  const std::vector<PgnGame> in = read_games(dir_ + "/games.pgn");
  const std::vector<PgnGame> back = read_games(dir_ + "/out.pgn");
  ASSERT_EQ(back.size(), in.size());
  for (size_t g = 0; g < in.size(); g++) {
    EXPECT_EQ(back[g].status, PGN_GAME_USABLE) << g;
    EXPECT_EQ(back[g].moves, in[g].moves) << "game " << g;
    EXPECT_EQ(back[g].chess960, in[g].chess960) << g;
    EXPECT_STREQ(back[g].result, in[g].result) << g;
    ASSERT_EQ(back[g].tags.size(), in[g].tags.size() + 1) << g;
    for (size_t t = 0; t < in[g].tags.size(); t++) {
      EXPECT_EQ(back[g].tags[t].name, in[g].tags[t].name);
      EXPECT_EQ(back[g].tags[t].value, in[g].tags[t].value);
    }
    EXPECT_EQ(back[g].tags.back().name, "Annotator");
    // The engine's own name ("id name"), then the search.
    EXPECT_EQ(back[g].tags.back().value, "Karvesh Ostrel, depth 6 per position");
    // One evaluation after every main-line move.
    for (const OutputMove& m : out[g].moves)
      EXPECT_TRUE(std::regex_match(m.comment, kComment)) << "game " << g << " " << m.san << " {"
                                                         << m.comment << "}";
  }

  const struct {
    size_t game, ply;
    std::vector<std::string> marks;  // any of these; empty: no mark
    std::string san, comment;        // when not empty
  } cases[] = {
      {0, 3, {"$4"}, "Qh4", ""},           // the queen hangs
      {0, 4, {}, "Nxh4", ""},              // taking it is the engine's move
      {1, 2, {"$4"}, "g4", "-M1/"},        // allows the mate in one
      {1, 3, {}, "Qh4#", "-M0/0"},         // mate on the board
      {2, 6, {"$2", "$4"}, "b4", ""},      // a pawn for nothing in a level position
      {3, 0, {"$4"}, "Qf7", "+0.00/0"},    // stalemate instead of mate in one
      {4, 0, {}, "a8=Q+", ""},
      {4, 2, {}, "Qf8+", ""},
      {5, 0, {}, "O-O", "a comment "},  // the game's own comment kept
      {5, 1, {}, "O-O-O", ""},
  };
  for (const auto& c : cases) {
    ASSERT_LT(c.ply, out[c.game].moves.size()) << c.game;
    const OutputMove& m = out[c.game].moves[c.ply];
    EXPECT_EQ(m.san, c.san) << c.game << "/" << c.ply;
    if (c.marks.empty()) {
      EXPECT_EQ(m.nag, "") << c.game << "/" << c.ply << " " << m.san;
    } else {
      EXPECT_NE(std::find(c.marks.begin(), c.marks.end(), m.nag), c.marks.end())
          << c.game << "/" << c.ply << " " << m.san << " " << m.nag << " {" << m.comment << "}";
      EXPECT_TRUE(m.variation) << c.game << "/" << c.ply << ": no engine line after a mark";
    }
    if (!c.comment.empty()) {
      EXPECT_EQ(m.comment.rfind(c.comment, 0), 0u) << m.comment;
    }
  }

  // The report: well formed, self-contained, a graph per game, a board per mistake/blunder.
  const std::string page = read_file(dir_ + "/out.html");
  std::string why;
  EXPECT_TRUE(well_formed(page, &why)) << why;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find(" src="), std::string::npos);
  EXPECT_EQ(page.find(" href="), std::string::npos);
  EXPECT_EQ(count_of(page, "<section class=\"game\""), 6);
  EXPECT_EQ(count_of(page, "<svg class=\"graph\""), 6);
  int mistakes = 0;
  for (const OutputGame& g : out)
    for (const OutputMove& m : g.moves) mistakes += m.nag == "$2" || m.nag == "$4";
  EXPECT_GE(mistakes, 4);
  EXPECT_EQ(count_of(page, "<svg class=\"board\""), mistakes);
  EXPECT_EQ(count_of(page, "class=\"arrow played\""), mistakes);
  EXPECT_NE(page.find("Alpha \u2013 Beta 1-0"), std::string::npos);
}

TEST_F(Annotate, SeveralJobsWriteWhatOneJobWrites) {
  std::string twice = std::string(kCollection) + "\n" + kCollection;
  write_file(dir_ + "/twice.pgn", twice);
  // One job writes to standard output; --quiet leaves nothing else there.
  RunResult one = run({"--depth", "5", "--jobs", "1", "--html", "one.html", "--quiet", "twice.pgn"});
  RunResult four = run({"--depth", "5", "--jobs", "4", "-o", "four.pgn", "--html", "four.html",
                        "--quiet", "twice.pgn"});
  ASSERT_EQ(one.status, 0) << one.messages;
  ASSERT_EQ(four.status, 0) << four.messages;
  const std::string pgn = one.messages;
  EXPECT_EQ(parse_output(pgn).size(), 12u);
  EXPECT_EQ(four.messages, "");
  EXPECT_EQ(read_file(dir_ + "/four.pgn"), pgn);
  EXPECT_EQ(read_file(dir_ + "/four.html"), read_file(dir_ + "/one.html"));
}

// A bad game among good ones, a stream that starts in the middle of a game (as a piece of a
// collection split for several machines), and standard input.
TEST_F(Annotate, BadGamesAreReportedAndLeftOut) {
  const std::string input =
      "4. Nxh4 Nf6 1-0\n\n"
      "[Event \"first\"]\n\n1. e4 e5 *\n\n"
      "[Event \"bad\"]\n\n1. d4 d5 2. Ke3 Nf6 *\n\n"
      "[Event \"last\"]\n\n1. c4 *\n";
  const RunResult r = run({"--nodes", "2000", "-o", "out.pgn", "-"}, input);
  EXPECT_EQ(r.status, 0) << r.messages;
  EXPECT_NE(r.messages.find("(standard input):1: bad move \"Nxh4\""), std::string::npos) << r.messages;
  EXPECT_NE(r.messages.find("(standard input):9: bad move \"Ke3\""), std::string::npos) << r.messages;
  EXPECT_NE(r.messages.find("2 games annotated, 2 skipped"), std::string::npos) << r.messages;
  const std::vector<OutputGame> out = parse_output(read_file(dir_ + "/out.pgn"));
  ASSERT_EQ(out.size(), 2u) << r.messages;
  EXPECT_EQ(out[0].tags.at("Event"), "first");
  EXPECT_EQ(out[1].tags.at("Event"), "last");
}

TEST_F(Annotate, MissingInputAndUnwritableOutputFail) {
  mkdir((dir_ + "/folder").c_str(), 0755);
  const struct {
    std::vector<std::string> args;
    bool output_written;
  } cases[] = {
      {{"--depth", "3", "-o", "out.pgn", "missing.pgn", "games.pgn"}, true},
      {{"--depth", "3", "-o", "no/such/folder/out.pgn", "games.pgn"}, false},
      {{"--depth", "3", "-o", "out.pgn", "--html", "no/such/folder/out.html", "games.pgn"}, false},
  };
  for (const auto& c : cases) {
    unlink((dir_ + "/out.pgn").c_str());
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[3] << ": " << r.messages;
    EXPECT_EQ(access((dir_ + "/out.pgn").c_str(), F_OK) == 0, c.output_written) << c.args[3];
    EXPECT_EQ(system(("ls " + dir_ + " | grep -q partial").c_str()) == 0, false) << "a partial file is left";
  }
  // The good input is annotated beside the missing one.
  const RunResult r = run({"--depth", "3", "-o", "out.pgn", "missing.pgn", "games.pgn"});
  EXPECT_NE(r.messages.find("cannot open missing.pgn"), std::string::npos) << r.messages;
  EXPECT_EQ(parse_output(read_file(dir_ + "/out.pgn")).size(), 6u);
}

TEST_F(Annotate, WrongCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--depth", "4"},
      {"--depth", "0", "games.pgn"},
      {"--depth", "x", "games.pgn"},
      {"--depth", "4", "--nodes", "100", "games.pgn"},
      {"--movetime", "games.pgn"},
      {"--jobs", "0", "games.pgn"},
      {"--frobnicate", "games.pgn"},
      {"games.pgn", "-o"},
  };
  for (const auto& args : cases) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << ": " << r.messages;
    EXPECT_NE(r.messages.find("usage:"), std::string::npos);
  }
}

// The engine's book must not answer: an engine beside a book of the games' own moves still
// searches every position (a book answer carries no evaluation and fails the game).
TEST_F(Annotate, TheEngineSearchesBookPositions) {
  const std::string engine_dir = dir_ + "/engine";
  mkdir(engine_dir.c_str(), 0755);
  ASSERT_TRUE(copy_file(KARVESH_BIN, engine_dir + "/karvesh"));
  chmod((engine_dir + "/karvesh").c_str(), 0755);
  ASSERT_TRUE(copy_file(KPK_BIN_PATH, engine_dir + "/kpk.bin"));
  const std::string book_command = std::string(KARVESH_BOOK_BIN) + " --quiet -o " + engine_dir +
                                   "/book.bin " + dir_ + "/games.pgn > /dev/null 2>&1";
  ASSERT_EQ(system(book_command.c_str()), 0);
  const RunResult r = run({"--depth", "4", "--engine", "engine/karvesh", "-o", "out.pgn", "games.pgn"});
  ASSERT_EQ(r.status, 0) << r.messages;
  const std::vector<OutputGame> out = parse_output(read_file(dir_ + "/out.pgn"));
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].moves[0].comment.substr(out[0].moves[0].comment.find('/')), "/4");
}

// Installed, the tool finds the engine and its bitbase in PREFIX/lib/karvesh, from any folder.
TEST_F(Annotate, TheInstalledToolFindsTheInstalledEngine) {
  const std::string install = "sh " + std::string(KARVESH_SOURCE_DIR) + "/tools/install.sh install " +
                              KARVESH_BUILD_DIR + " " + dir_ + "/prefix > /dev/null";
  ASSERT_EQ(system(install.c_str()), 0);
  const RunResult r = run({"--depth", "3", "-o", "out.pgn", "games.pgn"}, "",
                          dir_ + "/prefix/bin/karvesh-annotate");
  EXPECT_EQ(r.status, 0) << r.messages;
  EXPECT_EQ(parse_output(read_file(dir_ + "/out.pgn")).size(), 6u);
}

TEST_F(Annotate, AnEngineThatCannotRunIsReported) {
  const RunResult r = run({"--depth", "4", "--engine", "games.pgn", "games.pgn"});
  EXPECT_EQ(r.status, 1) << r.messages;
  EXPECT_NE(r.messages.find("no engine found"), std::string::npos) << r.messages;
}

}  // namespace
