// karvesh-annotate as a user of a game server or of another engine meets it: the game's own
// comments, clocks, glyphs and variations kept, evaluations as [%eval] commands, accuracy per
// side, options for the engine, an engine that dies, an interrupted run, one engine process
// per worker. Every case runs the real tool.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "annotate_run.h"
#include "pgn.h"

namespace {

using namespace annotate_run;

constexpr const char* PGN_EXTRACT = "/usr/games/pgn-extract";

// As a server exports a game: clocks after every move, a note, glyphs, a variation, a comment
// before the first move and one to the end of a line.
const char* const kServerGame =
    "[Event \"Rated blitz game\"]\n[Site \"https://example.org/AbCd1234\"]\n"
    "[White \"north\"]\n[Black \"south\"]\n[Result \"1-0\"]\n\n"
    "{ prepared at home } 1. e4 { [%clk 0:03:00] } 1... e5 { [%clk 0:02:59] [%emt 0:00:01] }\n"
    "2. Nf3 $1 { my favourite [%clk 0:02:58] } ( 2. f4 { the gambit } 2... exf4 ( 2... d5 ) )\n"
    "2... Qh4? { [%clk 0:02:50] } 3. Nxh4 ; saw it at once\n{ [%clk 0:02:55] } 1-0\n\n"
    "[Event \"plain\"]\n[Result \"*\"]\n\n1. d4 d5 2. c4 *\n";

const char* const kGames =
    "[Event \"hanging queen\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 Qh4 3. Nxh4 1-0\n\n"
    "[Event \"fool's mate\"]\n[Result \"0-1\"]\n\n1. f3 e5 2. g4 Qh4# 0-1\n\n"
    "[Event \"stalemate\"]\n[FEN \"7k/8/6K1/8/8/8/8/5Q2 w - - 0 1\"]\n[SetUp \"1\"]\n"
    "[Result \"1/2-1/2\"]\n\n1. Qf7 1/2-1/2\n";

const std::regex kEvaluation("[+-]([0-9]+\\.[0-9][0-9]|M[0-9]+)/[0-9]+");

std::string collapsed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (isspace((unsigned char)c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<PgnGame> read_games(const std::string& file) {
  std::vector<PgnGame> games;
  pgn_read_games(file.c_str(), "test", [](const PgnGame* g, void* to) {
    static_cast<std::vector<PgnGame>*>(to)->push_back(*g);
  }, &games);
  return games;
}

// The games' clock commands, game by game.
std::vector<std::vector<std::string>> clocks_per_game(const std::string& pgn) {
  std::vector<std::vector<std::string>> out;
  size_t start = pgn.find("[Event ");
  while (start != std::string::npos) {
    const size_t next = pgn.find("[Event ", start + 1);
    out.push_back(commands_in(pgn.substr(start, next - start), "clk"));
    start = next;
  }
  return out;
}

class AnnotateFidelity : public AnnotateRun {};

TEST_F(AnnotateFidelity, TheGamesOwnCommentsGlyphsAndVariationsSurvive) {
  write_file(path("server.pgn"), kServerGame);
  const RunResult r = run({"--depth", "4", "-o", "out.pgn", "server.pgn"});
  ASSERT_EQ(r.status, 0) << r.messages;
  const std::string text = read_file(path("out.pgn"));
  const std::vector<OutputGame> out = parse_output(text);
  ASSERT_EQ(out.size(), 2u) << text;
  EXPECT_EQ(clocks_per_game(text), clocks_per_game(kServerGame)) << text;
  EXPECT_EQ(commands_in(text, "emt"), std::vector<std::string>{"[%emt 0:00:01]"});

  const OutputGame& g = out[0];
  EXPECT_EQ(g.before_moves, "prepared at home");
  ASSERT_EQ(g.moves.size(), 5u) << text;
  // Each move: the input's comment first, then the evaluation, in one comment.
  const struct {
    const char* san;
    std::vector<std::string> nags;  // the input's first, then the engine's mark
    const char* comment;
    size_t variations;  // the input's and the engine's
  } cases[] = {
      {"e4", {}, "[%clk 0:03:00]", 0},
      {"e5", {}, "[%clk 0:02:59] [%emt 0:00:01]", 0},
      {"Nf3", {"$1"}, "my favourite [%clk 0:02:58]", 1},
      {"Qh4", {"$2", "$4"}, "[%clk 0:02:50]", 1},  // "?" kept, the engine's blunder added
      {"Nxh4", {}, "saw it at once [%clk 0:02:55]", 0},
  };
  for (size_t i = 0; i < g.moves.size(); i++) {
    const OutputMove& m = g.moves[i];
    const auto& c = cases[i];
    EXPECT_EQ(m.san, c.san);
    EXPECT_EQ(m.nags, c.nags) << m.san;
    ASSERT_EQ(m.comment.rfind(c.comment, 0), 0u) << m.san << " {" << m.comment << "}";
    const std::string rest = m.comment.substr(strlen(c.comment));
    EXPECT_TRUE(std::regex_match(rest, std::regex(" " + std::string("[+-]([0-9]+\\.[0-9][0-9]|M[0-9]+)/[0-9]+"))))
        << m.san << " {" << m.comment << "}";
    ASSERT_EQ(m.variations.size(), c.variations) << m.san << "\n" << text;
  }
  // The user's variation stays as written, nested one and comment included.
  EXPECT_EQ(collapsed(g.moves[2].variations[0]), "2. f4 { the gambit } 2... exf4 (2... d5)");
  // A game without comments comes out as it always did.
  for (const OutputMove& m : out[1].moves) {
    EXPECT_TRUE(std::regex_match(m.comment, kEvaluation)) << m.comment;
    EXPECT_TRUE(m.nags.empty() || m.variations.size() == 1) << m.san;
  }
  // The main line is what it was.
  const std::vector<PgnGame> in = read_games(path("server.pgn")), back = read_games(path("out.pgn"));
  ASSERT_EQ(back.size(), in.size());
  for (size_t i = 0; i < in.size(); i++) EXPECT_EQ(back[i].moves, in[i].moves) << i;
}

// A comment after a game's result is that game's, the last game's too: it comes out after the
// last move's own comment, before the evaluation, where this reader and pgn-extract find it,
// and the next game starts with its own text only.
TEST_F(AnnotateFidelity, CommentsAfterTheResultStayWithTheirGame) {
  const std::string input =
      "[Event \"g1\"]\n[Result \"*\"]\n\n1. e4 e5 { its own } * { after g1 }\n; and a line\n\n"
      "[Event \"g2\"]\n[Result \"1-0\"]\n\n{ before g2 } 1. d4 d5 1-0\n{ after g2 }\n\n"
      "[Event \"g3\"]\n[Result \"*\"]\n\n1. c4 * { after the last }\n{ never closed";
  write_file(path("after.pgn"), input);
  for (const std::string style : {"plain", "cmd"}) {
    const RunResult r = run({"--depth", "3", "--eval-style", style, "-o", "out.pgn", "after.pgn"});
    ASSERT_EQ(r.status, 0) << r.messages;
    EXPECT_NE(r.messages.find("after.pgn:17: unterminated comment"), std::string::npos) << r.messages;
    const std::string text = read_file(path("out.pgn"));
    const std::vector<OutputGame> out = parse_output(text);
    ASSERT_EQ(out.size(), 3u) << text;
    const struct {
      const char* before;  // the comment before the first move
      const char* last;    // the last move's comment without the evaluation
    } cases[] = {{"", "its own after g1 and a line"}, {"before g2", "after g2"}, {"", "after the last"}};
    const std::regex evaluation(style == "plain" ? " [+-]([0-9]+\\.[0-9][0-9]|M[0-9]+)/[0-9]+$"
                                                 : " \\[%eval [^\\]]*\\]$");
    // What the tool's own reader finds in the output, game by game.
    const std::vector<PgnGame> back = read_games(path("out.pgn"));
    ASSERT_EQ(back.size(), 3u);
    for (size_t g = 0; g < 3; g++) {
      EXPECT_EQ(out[g].before_moves, cases[g].before) << style << " game " << g << "\n" << text;
      ASSERT_FALSE(out[g].moves.empty());
      const std::string last = collapsed(out[g].moves.back().comment);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(last, m, evaluation)) << style << " {" << last << "}";
      EXPECT_EQ(last.substr(0, m.position(0)), cases[g].last) << style << " game " << g;
      EXPECT_EQ(collapsed(back[g].texts.back().comment), last) << style << " game " << g;
      EXPECT_EQ(collapsed(back[g].texts[0].comment), cases[g].before) << style << " game " << g;
    }
    if (access(PGN_EXTRACT, X_OK) != 0) continue;
    // pgn-extract keeps each in its game: the text just before each game's result.
    const std::string command = std::string(PGN_EXTRACT) + " -s -o " + path("again.pgn") + " " +
                                path("out.pgn") + " 2> " + path("errors.txt");
    EXPECT_EQ(system(command.c_str()), 0) << style;
    EXPECT_EQ(read_file(path("errors.txt")), "") << style;
    const std::string again = collapsed(read_file(path("again.pgn")));
    for (const char* piece : {"its own after g1 and a line", "after g2", "after the last"}) {
      const size_t at = again.find(piece);
      ASSERT_NE(at, std::string::npos) << piece << "\n" << again;
      // Nothing but the evaluation and the result between the comment and its game's end.
      const size_t result = again.find_first_of("*1", again.find('}', at));
      EXPECT_LT(result, again.find("[Event ", at)) << piece << "\n" << again;
      EXPECT_EQ(again.substr(at, result - at).find('['), again.substr(at, result - at).find("[%eval"))
          << piece;
    }
  }
}

// A comment far longer than any buffer of the reader comes out whole, in braces or after ';'.
TEST_F(AnnotateFidelity, ALongCommentIsKeptWhole) {
  std::string braced, line;
  for (int i = 0; braced.size() < 139000; i++) braced += "note " + std::to_string(i) + " ";
  braced += "[%clk 0:01:00]";
  for (int i = 0; line.size() < 100000; i++) line += "word" + std::to_string(i) + " ";
  write_file(path("long.pgn"), "[Event \"long\"]\n\n1. e4 { " + braced + " } e5 ;" + line +
                                   "\n2. Nf3 *\n");
  const RunResult r = run({"--depth", "3", "-o", "out.pgn", "long.pgn"});
  ASSERT_EQ(r.status, 0) << r.messages;
  const std::vector<OutputGame> out = parse_output(read_file(path("out.pgn")));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].moves.size(), 3u);
  const std::string expected[] = {braced, collapsed(line)};
  for (size_t i = 0; i < 2; i++) {
    const std::string got = collapsed(out[0].moves[i].comment);
    ASSERT_EQ(got.rfind(expected[i], 0), 0u) << i << ": " << got.size() << " bytes";
    EXPECT_TRUE(std::regex_match(got.substr(expected[i].size()), std::regex(" [+-][0-9]+\\.[0-9][0-9]/3")))
        << got.substr(expected[i].size());
  }
  EXPECT_EQ(commands_in(read_file(path("out.pgn")), "clk"), std::vector<std::string>{"[%clk 0:01:00]"});
}

// [%eval] commands carry what the default comments carry: pawns from White's side with two
// decimals or a mate in moves, then the depth.
TEST_F(AnnotateFidelity, EvalCommandsSayWhatTheDefaultCommentsSay) {
  write_file(path("games.pgn"), kGames);
  const RunResult plain = run({"--depth", "4", "--jobs", "2", "-o", "plain.pgn", "games.pgn"});
  const RunResult cmd =
      run({"--depth", "4", "--jobs", "2", "--eval-style", "cmd", "-o", "cmd.pgn", "games.pgn"});
  ASSERT_EQ(plain.status, 0) << plain.messages;
  ASSERT_EQ(cmd.status, 0) << cmd.messages;
  const std::vector<OutputGame> a = parse_output(read_file(path("plain.pgn")));
  const std::vector<OutputGame> b = parse_output(read_file(path("cmd.pgn")));
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  const std::regex plain_form("([+-])(M?)([0-9.]+)/([0-9]+)");
  int mates = 0;
  for (size_t g = 0; g < a.size(); g++) {
    ASSERT_EQ(a[g].moves.size(), b[g].moves.size());
    for (size_t i = 0; i < a[g].moves.size(); i++) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(a[g].moves[i].comment, m, plain_form)) << a[g].moves[i].comment;
      std::string expected;
      if (m[2] == "M") {
        mates++;
        expected = "[%eval #" + std::string(m[1] == "-" ? "-" : (m[3] == "0" ? "+" : "")) +
                   m[3].str() + "," + m[4].str() + "]";
      } else {
        const bool zero = m[3] == "0.00";
        expected = "[%eval " + std::string(m[1] == "-" && !zero ? "-" : "") + m[3].str() + "," +
                   m[4].str() + "]";
      }
      EXPECT_EQ(b[g].moves[i].comment, expected) << "game " << g << " " << b[g].moves[i].san;
      EXPECT_EQ(b[g].moves[i].nags, a[g].moves[i].nags);
      ASSERT_EQ(b[g].moves[i].variations.size(), a[g].moves[i].variations.size());
      for (size_t v = 0; v < a[g].moves[i].variations.size(); v++)
        EXPECT_NE(b[g].moves[i].variations[v].find("[%eval "), std::string::npos);
    }
  }
  EXPECT_GE(mates, 2);  // the mate in one allowed and the mate on the board
  const std::vector<PgnGame> in = read_games(path("games.pgn")), back = read_games(path("cmd.pgn"));
  ASSERT_EQ(back.size(), in.size());
  for (size_t i = 0; i < in.size(); i++) EXPECT_EQ(back[i].moves, in[i].moves) << i;

  // An [%eval] of an earlier analysis is replaced, not repeated.
  write_file(path("old.pgn"), "[Event \"old\"]\n\n1. e4 { [%eval 9.99,30] [%clk 0:01:00] } e5 *\n");
  const RunResult again = run({"--depth", "3", "--eval-style", "cmd", "-o", "again.pgn", "old.pgn"});
  ASSERT_EQ(again.status, 0) << again.messages;
  const std::vector<OutputGame> c = parse_output(read_file(path("again.pgn")));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(commands_in(c[0].moves[0].comment, "eval").size(), 1u) << c[0].moves[0].comment;
  EXPECT_EQ(c[0].moves[0].comment.find("9.99"), std::string::npos) << c[0].moves[0].comment;
  EXPECT_EQ(commands_in(c[0].moves[0].comment, "clk"), std::vector<std::string>{"[%clk 0:01:00]"});

  for (const char* style : {"", "json", "CMD"}) {
    const RunResult wrong = run({"--eval-style", style, "games.pgn"});
    EXPECT_EQ(wrong.status, 2) << style << ": " << wrong.messages;
  }
}

// pgn-extract reads both styles and the kept comments and variations without a complaint, and
// finds every game.
TEST_F(AnnotateFidelity, PgnExtractReadsTheOutput) {
  if (access(PGN_EXTRACT, X_OK) != 0) GTEST_SKIP() << PGN_EXTRACT << " is not installed (pgn-extract)";
  write_file(path("games.pgn"), std::string(kServerGame) + "\n" + kGames);
  for (const std::string style : {"plain", "cmd"}) {
    const RunResult r = run({"--depth", "3", "--eval-style", style, "-o", "out.pgn", "games.pgn"});
    ASSERT_EQ(r.status, 0) << r.messages;
    const std::string command = std::string(PGN_EXTRACT) + " -s -o " + path("again.pgn") + " " +
                                path("out.pgn") + " 2> " + path("errors.txt");
    EXPECT_EQ(system(command.c_str()), 0) << style;
    EXPECT_EQ(read_file(path("errors.txt")), "") << style;
    EXPECT_EQ(count_of(read_file(path("again.pgn")), "[Event "), 5) << style;
    // pgn-extract wraps its lines anywhere, inside a command too.
    EXPECT_EQ(commands_in(collapsed(read_file(path("again.pgn"))), "clk"), commands_in(kServerGame, "clk"));
  }
}

// Games in which one side plays the engine's own choice at every move (found by asking the
// engine as the tool asks it: one process, a fresh table per game, every position in turn)
// and the other a move picked by a fixed sequence of numbers.
TEST_F(AnnotateFidelity, AccuracyFavoursTheEngineSideAndGivesItsMoves100) {
  constexpr int DEPTH = 5, PLIES = 40;
  ChildProcess engine;
  ChildOptions options;
  const std::string engine_path = KARVESH_BIN;
  options.workdir = engine_path.substr(0, engine_path.rfind('/'));
  ASSERT_TRUE(start_child(&engine, {engine_path}, options));
  ASSERT_TRUE(send_line(&engine, "uci"));
  ASSERT_TRUE(read_until(&engine, "uciok", nullptr, 10000));
  send_line(&engine, "setoption name OwnBook value false");
  std::string pgn;
  uint64_t state = 12345;
  for (Side engine_side : {WHITE, BLACK}) {
    send_line(&engine, "ucinewgame");
    send_line(&engine, "setoption name Clear Hash");
    SET_FEN(START_FEN);
    std::string moves_text, movetext;
    for (int i = 0; i < PLIES; i++) {
      const std::vector<Move> legal = legal_root_moves();
      if (legal.empty()) break;
      send_line(&engine, "position startpos" + (moves_text.empty() ? "" : " moves" + moves_text));
      send_line(&engine, "go depth " + std::to_string(DEPTH));
      std::string best;
      ASSERT_TRUE(read_until(&engine, "bestmove ", nullptr, 60000, &best));
      best = best.substr(9, best.find(' ', 9) - 9);
      Move m = 0;
      if (pos.side_to_move == engine_side) {
        for (Move l : legal)
          if (text_of(l) == best) m = l;
        ASSERT_NE(m, 0u) << best;
      } else {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        m = legal[(state >> 33) % legal.size()];
      }
      moves_text += " " + text_of(m);
      movetext += text_of(m) + " ";
      make_move(m);
      ply = 0;
    }
    pgn += std::string("[Event \"") + (engine_side == WHITE ? "engine white" : "engine black") +
           "\"]\n[Result \"*\"]\n\n" + movetext + "*\n\n";
  }
  send_line(&engine, "quit");
  stop_child(&engine);
  write_file(path("games.pgn"), pgn);

  const RunResult r = run({"--depth", std::to_string(DEPTH), "--jobs", "1", "--accuracy-tags",
                           "-o", "out.pgn", "--html", "out.html", "games.pgn"});
  ASSERT_EQ(r.status, 0) << r.messages;
  const std::vector<OutputGame> out = parse_output(read_file(path("out.pgn")));
  ASSERT_EQ(out.size(), 2u);
  const std::string page = read_file(path("out.html"));
  for (int g = 0; g < 2; g++) {
    const std::string strong = g == 0 ? "White" : "Black", weak = g == 0 ? "Black" : "White";
    const auto& tags = out[g].tags;
    ASSERT_TRUE(tags.count(strong + "Accuracy") && tags.count(weak + "Accuracy")) << g;
    EXPECT_EQ(tags.at(strong + "Accuracy"), "100.0") << g;
    EXPECT_EQ(tags.at(strong + "ACPL"), "0") << g;
    const double weak_accuracy = std::stod(tags.at(weak + "Accuracy"));
    EXPECT_GE(weak_accuracy, 0.0);
    EXPECT_LT(weak_accuracy, 80.0) << g;
    EXPECT_GT(std::stoi(tags.at(weak + "ACPL")), 50) << g;
    // The same figures in the report and in the summary.
    EXPECT_NE(page.find("<td>" + tags.at(weak + "Accuracy") + "</td>"), std::string::npos) << g;
    EXPECT_NE(r.messages.find(tags.at(weak + "Accuracy")), std::string::npos) << r.messages;
  }
  EXPECT_NE(page.find("<th>accuracy (%)</th>"), std::string::npos);

  // Without the option the tags are not written.
  const RunResult plain = run({"--depth", "2", "-o", "plain.pgn", "games.pgn"});
  ASSERT_EQ(plain.status, 0) << plain.messages;
  const std::string text = read_file(path("plain.pgn"));
  EXPECT_EQ(text.find("Accuracy"), std::string::npos);
  EXPECT_EQ(text.find("ACPL"), std::string::npos);
}

// --option reaches every worker's engine, its "id name" names the annotator, the evaluation
// is taken from the first line of several, and one engine process serves a worker's games,
// each begun with ucinewgame and a cleared table.
TEST_F(AnnotateFidelity, OptionsReachEveryEngineWhichServesManyGames) {
  const std::string engine = write_fake_engine();
  write_file(path("games.pgn"), kGames);
  const RunResult r = run({"--depth", "3", "--jobs", "2", "--option", "Hash=32", "--option",
                           "Skill Level=3", "--option", "Path=/a=b", "--engine", engine, "-o",
                           "out.pgn", "games.pgn"},
                          "", fake_engine_options("normal"));
  ASSERT_EQ(r.status, 0) << r.messages;
  const std::string log = read_file(path("fake.log"));
  const int starts = count_of(log, "start ");
  EXPECT_EQ(starts, 3) << log;  // the check at start-up, then one per worker
  for (const char* sent : {"setoption name Hash value 32\n", "setoption name Skill Level value 3\n",
                           "setoption name Path value /a=b\n"})
    EXPECT_EQ(count_of(log, sent), 2) << sent << log;
  EXPECT_EQ(count_of(log, "ucinewgame\n"), 3) << log;
  EXPECT_EQ(count_of(log, "setoption name Clear Hash\n"), 3) << log;
  const std::vector<OutputGame> out = parse_output(read_file(path("out.pgn")));
  ASSERT_EQ(out.size(), 3u);
  for (const OutputGame& g : out) {
    EXPECT_EQ(g.tags.at("Annotator"), "Fake Engine 1.0, depth 3 per position");
    for (const OutputMove& m : g.moves)
      if (m.comment.find("/0") == std::string::npos) {  // not a mate or stalemate on the board
        EXPECT_TRUE(m.comment == "+0.50/3" || m.comment == "-0.50/3") << m.san << " {" << m.comment << "}";
      }
  }
  for (const char* wrong : {"Hash", "=32", ""}) {
    const RunResult bad = run({"--option", wrong, "games.pgn"});
    EXPECT_EQ(bad.status, 2) << wrong << ": " << bad.messages;
  }
  // Options the engine does not list are named once, at the start, and sent all the same;
  // "hash" is its Hash.
  for (const char* name : {"Skill Level", "Path"})
    EXPECT_EQ(count_of(r.messages, std::string("warning: the engine has no option \"") + name + "\""), 1)
        << r.messages;
  EXPECT_EQ(count_of(r.messages, "warning"), 2) << r.messages;
  const RunResult lower = run({"--depth", "2", "--option", "hash=8", "--engine", engine, "-o", "lower.pgn",
                               "games.pgn"}, "", fake_engine_options("normal"));
  EXPECT_EQ(lower.status, 0) << lower.messages;
  EXPECT_EQ(lower.messages.find("warning"), std::string::npos) << lower.messages;
  // The options the tool sets itself are refused, in any case, before anything runs.
  unlink(path("fake.log").c_str());
  for (const char* own : {"MultiPV=3", "multipv=1", "UCI_Chess960=true", "OwnBook=true", "Clear Hash=x"}) {
    const RunResult refused = run({"--option", own, "--engine", engine, "-o", "own.pgn", "games.pgn"}, "",
                                  fake_engine_options("normal"));
    EXPECT_EQ(refused.status, 2) << own << ": " << refused.messages;
    EXPECT_NE(refused.messages.find("the tool sets "), std::string::npos) << own << ": " << refused.messages;
    EXPECT_FALSE(exists(path("own.pgn"))) << own;
  }
  EXPECT_FALSE(exists(path("fake.log")));  // no engine was started for them
}

// An engine that dies in a game is started again once and the game begun again; a second
// death reports the game.
TEST_F(AnnotateFidelity, ADeadEngineIsRestartedOnce) {
  const std::string engine = write_fake_engine();
  write_file(path("games.pgn"), kGames);
  const std::vector<std::string> args = {"--depth", "3", "--jobs", "1", "--engine", engine,
                                         "-o", "out.pgn", "games.pgn"};
  const RunResult once = run(args, "", fake_engine_options("die-once"));
  EXPECT_EQ(once.status, 0) << once.messages;
  EXPECT_NE(once.messages.find("3 games annotated, 0 skipped"), std::string::npos) << once.messages;
  EXPECT_EQ(count_of(read_file(path("fake.log")), "start "), 3);  // check, worker, restart
  EXPECT_EQ(parse_output(read_file(path("out.pgn"))).size(), 3u);

  unlink(path("out.pgn").c_str());
  unlink(path("fake.log").c_str());
  const RunResult always = run(args, "", fake_engine_options("die"));
  EXPECT_EQ(always.status, 1) << always.messages;
  EXPECT_EQ(count_of(always.messages, "ended unexpectedly"), 3) << always.messages;
  EXPECT_NE(always.messages.find("0 games annotated, 3 skipped"), std::string::npos) << always.messages;
  EXPECT_EQ(count_of(read_file(path("fake.log")), "start "), 1 + 3 * 2);
  EXPECT_FALSE(exists(path("out.pgn")));
}

// SIGINT and SIGTERM: the engines stopped, no partial file, the old output and the input as
// they were, how far it got said, status 130 or 143.
TEST_F(AnnotateFidelity, AnInterruptLeavesEverythingAsItWas) {
  std::string many;
  for (int i = 0; i < 60; i++) many += std::string(kGames) + "\n";
  write_file(path("many.pgn"), many);
  const std::string engine = write_fake_engine();
  const struct {
    int signal_number;
    int status;
    bool hanging_engine;  // else the real engine, part-way through the games
  } cases[] = {{SIGINT, 130, false}, {SIGTERM, 143, false}, {SIGINT, 130, true}, {SIGTERM, 143, true}};
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.signal_number) + (c.hanging_engine ? " hang" : "");
    write_file(path("out.pgn"), "old annotations\n");
    unlink(path("fake.log").c_str());
    std::vector<std::string> argv = {KARVESH_ANNOTATE_BIN, "--movetime", "50", "--jobs", "2",
                                     "-o", "out.pgn", "--html", "out.html", "many.pgn"};
    if (c.hanging_engine) argv.insert(argv.end() - 1, {"--engine", engine});
    ChildOptions options = fake_engine_options("hang");
    options.workdir = dir;
    options.merge_stderr = true;
    ChildProcess child;
    ASSERT_TRUE(start_child(&child, argv, options));
    close_input(&child);
    // Under way: its outputs open, games in flight.
    const long long start = steady_ms();
    while (partial_files(dir).size() < 2 && steady_ms() - start < 10000) usleep(10000);
    usleep(1500 * 1000);
    ASSERT_EQ(kill(child.pid, c.signal_number), 0);
    const std::string messages = read_rest(&child, 20000);
    const int status = wait_child(&child, 20000);
    stop_child(&child);
    EXPECT_EQ(status, c.status) << label << ": " << messages;
    EXPECT_TRUE(std::regex_search(messages, std::regex("interrupted .*[0-9]+ games annotated")))
        << label << ": " << messages;
    EXPECT_EQ(read_file(path("out.pgn")), "old annotations\n") << label;
    EXPECT_EQ(read_file(path("many.pgn")), many) << label;
    EXPECT_FALSE(exists(path("out.html"))) << label;
    EXPECT_EQ(partial_files(dir), std::vector<std::string>{}) << label;
    if (c.hanging_engine) {
      // Every engine it started is gone.
      const std::string log = read_file(path("fake.log"));
      int engines = 0;
      for (size_t p = log.find("start "); p != std::string::npos; p = log.find("start ", p + 1)) {
        const pid_t pid = (pid_t)std::stoi(log.substr(p + 6));
        engines++;
        EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << label << ": engine " << pid << " runs";
      }
      EXPECT_EQ(engines, 3) << log;
    }
  }
}

// An interrupt while an engine is still greeted (the start-up check, a worker's first game) or
// while standard input is awaited ends the run as any interrupt: no engine is blamed, no read
// error reported.
TEST_F(AnnotateFidelity, AnInterruptBeforeTheFirstSearchIsAnInterrupt) {
  // SLOW=all: every process takes 3 s to say uciok; SLOW=later: all but the first.
  write_file(path("slow-engine"),
             "#!/bin/sh\nwhile IFS= read -r line; do\n  case \"$line\" in\n"
             "    uci) if [ \"$SLOW\" = all ] || ! mkdir \"$0.once\" 2>/dev/null; then sleep 3; fi\n"
             "         echo 'id name Slow'; echo uciok ;;\n"
             "    isready) echo readyok ;;\n"
             "    go*) echo 'info depth 1 score cp 10 pv e2e4'; echo 'bestmove e2e4' ;;\n"
             "    quit) exit 0 ;;\n  esac\ndone\n");
  chmod(path("slow-engine").c_str(), 0755);
  write_file(path("games.pgn"), kGames);
  const struct {
    const char* what;
    const char* slow;  // nullptr: the real engine
    const char* input;
    int signal_number, status;
  } cases[] = {
      {"start-up check", "all", "games.pgn", SIGINT, 130},
      {"start-up check", "all", "games.pgn", SIGTERM, 143},
      {"worker's greeting", "later", "games.pgn", SIGINT, 130},
      {"standard input", nullptr, "-", SIGINT, 130},
      {"standard input", nullptr, "-", SIGTERM, 143},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.what) + " " + std::to_string(c.signal_number);
    rmdir(path("slow-engine.once").c_str());
    std::vector<std::string> argv = {KARVESH_ANNOTATE_BIN, "--depth", "2", "-o", "out.pgn", c.input};
    if (c.slow) argv.insert(argv.begin() + 1, {"--engine", "slow-engine"});
    ChildOptions options;
    if (c.slow) options.env = {std::string("SLOW=") + c.slow};
    options.workdir = dir;
    options.merge_stderr = true;
    ChildProcess child;
    ASSERT_TRUE(start_child(&child, argv, options));
    // Standard input stays open: half a game has come, the rest is awaited.
    if (c.slow) close_input(&child);
    else send_raw(&child, "[Event \"open\"]\n\n1. e4 e5 2. ");
    usleep(1000 * 1000);
    ASSERT_EQ(kill(child.pid, c.signal_number), 0);
    const std::string messages = read_rest(&child, 20000);
    const int status = wait_child(&child, 20000);
    stop_child(&child);
    EXPECT_EQ(status, c.status) << label << ": " << messages;
    EXPECT_NE(messages.find(c.signal_number == SIGINT ? "interrupted (SIGINT)" : "interrupted (SIGTERM)"),
              std::string::npos) << label << ": " << messages;
    for (const char* wrong : {"does not answer", "stopped", "started again", "read error"})
      EXPECT_EQ(messages.find(wrong), std::string::npos) << label << ": " << messages;
    EXPECT_FALSE(exists(path("out.pgn"))) << label;
    EXPECT_EQ(partial_files(dir), std::vector<std::string>{}) << label;
  }
}

}  // namespace
