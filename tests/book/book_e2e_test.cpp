// The book through the real programs: books built by karvesh-book from PGN (a fixture, and a
// collection of Stockfish games written by the test) and from Debian's polyglot book, used by
// the engine started in a folder that holds them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "book_support.h"
#include "engine_process.h"
#include "temp_dir.h"

namespace {

constexpr int kReplyMs = 10000;
const char* const kGnuchessBook = "/usr/share/games/gnuchess/book.bin";

const char* const kItalian =
    "[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. O-O Nf6 1-0\n\n"
    "[Result \"1/2-1/2\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. O-O d6 1/2-1/2\n\n"
    "[Result \"0-1\"]\n\n1. d4 d5 0-1\n";

struct Reply {
  bool ok = false;
  std::string move;     // after "bestmove "
  std::string line;     // the whole bestmove line
  int info_lines = 0;   // lines before it that begin with "info"
};

class BookEngine : public TempDirTest {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    TempDirTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(copy_file(KPK_BIN_PATH, dir_ + "/kpk.bin"));
  }
  void TearDown() override {
    stop_child(&engine_);
    TempDirTest::TearDown();
  }
  // Builds book.bin in the folder with karvesh-book and the given arguments.
  void Build(const std::vector<std::string>& args) {
    ChildProcess builder;
    ChildOptions options;
    options.workdir = dir_;
    options.merge_stderr = true;
    std::vector<std::string> argv = {KARVESH_BOOK_BIN, "--quiet", "-o", "book.bin"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(start_child(&builder, argv, options));
    close_input(&builder);
    const std::string output = read_rest(&builder, 300000);
    EXPECT_EQ(wait_child(&builder, 300000), 0) << output;
    stop_child(&builder);
    ASSERT_GT(read_bytes(dir_ + "/book.bin").size(), 0u) << output;
  }
  void BuildFromPgn(const std::string& pgn) {
    ASSERT_TRUE(write_bytes(dir_ + "/games.pgn", pgn));
    Build({"games.pgn"});
  }
  void Start() {
    ChildOptions options;
    options.workdir = dir_;
    ASSERT_TRUE(start_child(&engine_, {KARVESH_BIN}, options));
  }
  void Send(const std::string& line) { ASSERT_TRUE(send_line(&engine_, line)) << line; }
  Reply Go(const std::string& go = "go wtime 60000 btime 60000") {
    Reply r;
    std::vector<std::string> lines;
    EXPECT_TRUE(send_line(&engine_, go));
    if (!read_until(&engine_, "bestmove ", &lines, kReplyMs, &r.line)) return r;
    for (const std::string& l : lines) r.info_lines += l.rfind("info", 0) == 0;
    const size_t end = r.line.find(' ', 9);
    r.move = r.line.substr(9, end == std::string::npos ? std::string::npos : end - 9);
    r.ok = true;
    return r;
  }
  // The book's answer to a go command: the move at once, no search before it.
  void ExpectBookMove(const std::string& move, const std::string& go = "go wtime 60000 btime 60000") {
    const Reply r = Go(go);
    EXPECT_EQ(r.line, "bestmove " + move + " ") << go;
    EXPECT_EQ(r.info_lines, 0) << "searched instead of answering from the book";
  }
  ChildProcess engine_;
};

TEST_F(BookEngine, AnswersGoAtOnceWithABookMove) {
  BuildFromPgn(kItalian);
  Start();
  for (int i = 0; i < 10; i++) {
    Send("position startpos");
    const Reply r = Go();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info_lines, 0) << "searched instead of playing from the book";
    EXPECT_TRUE(r.move == "e2e4" || r.move == "d2d4") << r.line;
    EXPECT_EQ(r.line, "bestmove " + r.move + " ");
  }
  Send("position startpos moves e2e4 e7e5");
  EXPECT_EQ(Go().line, "bestmove g1f3 ");
}

// Start-up advances the generator by the clock, so fresh engines choose differently between
// two moves of equal weight (all twenty runs alike would happen once in half a million).
TEST_F(BookEngine, ChoiceDiffersFromRunToRun) {
  BuildFromPgn("[Result \"1/2-1/2\"]\n\n1. e4 1/2-1/2\n\n[Result \"1/2-1/2\"]\n\n1. d4 1/2-1/2\n");
  std::set<std::string> first_moves;
  for (int run = 0; run < 20; run++) {
    Start();
    Send("position startpos");
    const Reply r = Go();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info_lines, 0);
    first_moves.insert(r.move);
    stop_child(&engine_);
    usleep(3000);  // a few milliseconds apart, as the clock counts
  }
  EXPECT_EQ(first_moves, (std::set<std::string>{"d2d4", "e2e4"}));
}

// Short and damaged book files: the engine starts, and every answer is a legal move (found by
// searching when the book has none).
TEST_F(BookEngine, DamagedBookFilesGiveLegalAnswers) {
  const uint64_t start = key_after(START_FEN, {});
  std::string noise;
  for (int i = 0; i < 4000; i++) noise += (char)(i * 7919 % 251);
  const struct {
    const char* name;
    std::string bytes;
  } books[] = {
      {"empty", ""},
      {"five bytes", "\x01\x02\x03\x04\x05"},
      {"noise", noise},
      // The start position with moves that are not White's: e7e5, e2e5, and move 0.
      {"illegal moves", book_bytes({{start, 0x44 | 0x64 << 7, 9, 0, 0},
                                    {start, 0x44 | 0x14 << 7, 9, 0, 0},
                                    {start, 0, 9, 0, 0}})},
      {"unsorted", book_bytes({{~0ull, 1, 1, 1, 1}, {start, stored_move("e2e4"), 0, 0, 0}})},
  };
  const std::set<std::string> legal = start_position_moves();
  for (const auto& b : books) {
    ASSERT_TRUE(write_bytes(dir_ + "/book.bin", b.bytes));
    Start();
    Send("position startpos");
    const Reply r = Go("go wtime 500 btime 500");
    ASSERT_TRUE(r.ok) << b.name;
    EXPECT_TRUE(legal.count(r.move)) << b.name << ": " << r.line;
    EXPECT_GT(r.info_lines, 0) << b.name << ": no book move exists, so it must search";
    stop_child(&engine_);
  }
}

TEST_F(BookEngine, CastlingIsPrintedAsEveryOtherMove) {
  BuildFromPgn(kItalian);
  Start();
  Send("position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 f8c5");
  ExpectBookMove("e1g1");
  Send("setoption name UCI_Chess960 value true");
  Send("position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 f8c5");
  ExpectBookMove("e1h1");
}

TEST_F(BookEngine, PonderIsAnsweredAtOnceWithoutAPonderMove) {
  BuildFromPgn(kItalian);
  Start();
  Send("setoption name Ponder value true");
  Send("position startpos moves e2e4 e7e5");
  ExpectBookMove("g1f3", "go ponder wtime 60000 btime 60000");
}

TEST_F(BookEngine, InfiniteSearchesInABookPosition) {
  BuildFromPgn(kItalian);
  Start();
  Send("position startpos moves e2e4 e7e5");
  Send("go infinite");
  std::vector<std::string> lines;
  ASSERT_TRUE(read_until(&engine_, "info depth", &lines, kReplyMs));
  Send("stop");
  std::string line;
  ASSERT_TRUE(read_until(&engine_, "bestmove ", nullptr, kReplyMs, &line));
}

TEST_F(BookEngine, SearchmovesAndMateHuntsKeepTheBookInItsPlace) {
  BuildFromPgn(kItalian);
  Start();
  // The book knows only g1f3 after 1.e4 e5: played when listed, searched past when not.
  const struct {
    const char* go;
    int book_info_lines;          // before the book's answer, or -1 when it searches
    std::set<std::string> moves;  // the answers allowed (empty: any)
  } cases[] = {
      {"go wtime 60000 btime 60000 searchmoves g1f3 b1c3", 0, {"g1f3"}},
      {"go searchmoves b1c3 g1f3 wtime 60000 btime 60000", 0, {"g1f3"}},
      {"go wtime 1000 btime 1000 searchmoves b1c3", -1, {"b1c3"}},
      {"go wtime 1000 btime 1000 searchmoves d2d4 f1c4", -1, {"d2d4", "f1c4"}},
      // A list without a legal move is no list (said in one info line): the book answers.
      {"go wtime 60000 btime 60000 searchmoves e7e5", 1, {"g1f3"}},
      // A mate hunt searches, with or without a time limit besides.
      {"go mate 3 movetime 300", -1, {}},
      {"go mate 2 wtime 1000 btime 1000", -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.go);
    Send("position startpos moves e2e4 e7e5");
    const Reply r = Go(c.go);
    ASSERT_TRUE(r.ok);
    if (c.book_info_lines >= 0) {
      EXPECT_EQ(r.line, "bestmove g1f3 ");
      EXPECT_EQ(r.info_lines, c.book_info_lines) << "searched instead of playing from the book";
    } else {
      EXPECT_GT(r.info_lines, 1) << "played from the book: " << r.line;
    }
    if (!c.moves.empty()) {
      EXPECT_TRUE(c.moves.count(r.move)) << r.line;
    }
  }
}

TEST_F(BookEngine, OwnBookOffAndOnAgain) {
  BuildFromPgn(kItalian);
  Start();
  Send("position startpos moves e2e4 e7e5");
  Send("setoption name OwnBook value false");
  const Reply r = Go("go wtime 1000 btime 1000");
  ASSERT_TRUE(r.ok);
  EXPECT_GT(r.info_lines, 0) << "the book answered although it was switched off";
  Send("setoption name OwnBook value true");
  ExpectBookMove("g1f3");
}

// A limited strength still plays the book's move, at once; off the book it searches.
TEST_F(BookEngine, BookMovesUnderTheStrengthLimit) {
  BuildFromPgn(kItalian);
  Start();
  Send("setoption name UCI_LimitStrength value true");
  Send("setoption name UCI_Elo value 1350");
  Send("position startpos moves e2e4 e7e5");
  ExpectBookMove("g1f3");
  Send("position startpos moves a2a3");
  const Reply r = Go("go wtime 1000 btime 1000");
  ASSERT_TRUE(r.ok);
  EXPECT_GT(r.info_lines, 0) << "no search off the book";
}

TEST_F(BookEngine, NoLookupFromTheSixtiethHalfMove) {
  BuildFromPgn(kItalian);
  Start();
  for (int cycles : {14, 15}) {
    std::string line = "position startpos moves";
    for (int i = 0; i < cycles; i++) line += " g1f3 g8f6 f3g1 f6g8";
    Send(line);
    const Reply r = Go("go wtime 1000 btime 1000");
    ASSERT_TRUE(r.ok);
    if (cycles == 14)
      EXPECT_EQ(r.info_lines, 0) << "56 half-moves: still in the book";
    else
      EXPECT_GT(r.info_lines, 0) << "60 half-moves: the book must not be asked";
  }
}

// ---------------------------------------------------------------------------
// A real collection: Stockfish against itself, weak and fast, written as PGN by the test
// ---------------------------------------------------------------------------

// The legal moves of a position as Stockfish lists them ("go perft 1").
std::set<std::string> stockfish_moves(ChildProcess* sf, const std::string& position) {
  std::set<std::string> out;
  send_line(sf, position);
  send_line(sf, "go perft 1");
  std::vector<std::string> lines;
  if (!read_until(sf, "Nodes searched", &lines, kReplyMs)) return out;
  for (const std::string& l : lines) {
    const size_t colon = l.find(':');
    if (colon >= 4 && colon <= 5 && l.find("Nodes") == std::string::npos) out.insert(l.substr(0, colon));
  }
  return out;
}

TEST_F(BookEngine, RoundTripThroughAStockfishCollection) {
  if (access(STOCKFISH_BIN, X_OK) != 0) GTEST_SKIP() << "no Stockfish at " << STOCKFISH_BIN;
  ChildProcess sf;
  ASSERT_TRUE(start_child(&sf, {STOCKFISH_BIN}));
  send_line(&sf, "uci");
  ASSERT_TRUE(read_until(&sf, "uciok", nullptr, kReplyMs));
  send_line(&sf, "setoption name Skill Level value 0");
  send_line(&sf, "setoption name Threads value 1");

  constexpr int kGames = 300, kPlies = 12;
  std::map<uint64_t, std::set<std::string>> played;  // book key -> moves played there
  std::string pgn;
  static const char* const results[] = {"1-0", "1/2-1/2", "0-1"};
  for (int g = 0; g < kGames; g++) {
    std::string position = "position startpos moves";
    std::vector<std::string> moves;
    std::string movetext;
    ASSERT_TRUE(set_position_from_fen(START_FEN));
    for (int p = 0; p < kPlies; p++) {
      send_line(&sf, position);
      send_line(&sf, "go nodes 200");
      std::string line;
      ASSERT_TRUE(read_until(&sf, "bestmove ", nullptr, kReplyMs, &line));
      const std::string move = line.substr(9, line.find(' ', 9) - 9);
      if (move == "(none)") break;  // mate or stalemate: the game ends early
      ASSERT_TRUE(play_line(START_FEN, moves));
      played[pos.hash_key & ~(uint64_t)0xFFFF].insert(move);
      const Move m = text_to_move(move.c_str());
      ASSERT_NE(m, 0u) << move;
      if (p % 2 == 0) movetext += std::to_string(p / 2 + 1) + ". ";
      movetext += san_text(m) + " ";
      moves.push_back(move);
      position += " " + move;
    }
    const char* result = results[g % 3];
    pgn += "[Event \"Round trip\"]\n[Round \"" + std::to_string(g + 1) + "\"]\n[Result \"" +
           result + "\"]\n\n" + movetext + result + "\n\n";
  }
  BuildFromPgn(pgn);
  Start();

  // The engine plays both sides from the start while it stays in the book. A position the
  // collection played a move in must be answered from the book; any other one (a transposition
  // into the last position of a game, say) is not in the book and must be searched.
  int book_moves = 0, searched = 0;
  for (int game = 0; game < 20; game++) {
    std::string position = "position startpos moves";
    std::vector<std::string> moves;
    for (int p = 0; p < kPlies; p++) {
      ASSERT_TRUE(play_line(START_FEN, moves));
      const bool in_collection = played.count(pos.hash_key & ~(uint64_t)0xFFFF) > 0;
      Send(position);
      const Reply r = Go("go wtime 2000 btime 2000");
      ASSERT_TRUE(r.ok);
      if (!in_collection) {
        if (!legal_moves().empty()) {
          EXPECT_GT(r.info_lines, 0) << "a book move where the collection has none: " << position;
        }
        searched++;
        break;
      }
      ASSERT_EQ(r.info_lines, 0) << "searched where the collection has moves: " << position;
      book_moves++;
      EXPECT_TRUE(played[pos.hash_key & ~(uint64_t)0xFFFF].count(r.move))
          << r.move << " was never played in the collection after: " << position;
      EXPECT_TRUE(stockfish_moves(&sf, position).count(r.move))
          << r.move << " is not legal after: " << position;
      moves.push_back(r.move);
      position += " " + r.move;
    }
  }
  stop_child(&sf);
  // Leaving the collection early is the exception (a transposition or a game that ended before
  // kPlies), so most of the 20 walks run the full length.
  EXPECT_GE(book_moves, 15 * kPlies) << searched << " walks left the collection early";
}

// ---------------------------------------------------------------------------
// Debian's polyglot book as the builder's real input
// ---------------------------------------------------------------------------

TEST_F(BookEngine, DebianPolyglotBook) {
  const std::string polyglot = read_bytes(kGnuchessBook);
  if (polyglot.empty())
    GTEST_SKIP() << kGnuchessBook << " is missing (Debian package gnuchess-book)";
  Build({"--polyglot", kGnuchessBook});
  const BookMap book = decode_book(read_bytes(dir_ + "/book.bin"));
  EXPECT_GT(book.size(), 50000u);
  // Two positions whose polyglot keys the format documents: the start and after 1. e4.
  const struct {
    std::vector<std::string> line;
    uint64_t polyglot_key;
  } positions[] = {{{}, 0x463b96181691fc9cull}, {{"e2e4"}, 0x823c9b50fd114196ull}};
  for (const auto& p : positions) {
    const std::map<std::string, uint32_t> expected = polyglot_moves(polyglot, p.polyglot_key);
    ASSERT_FALSE(expected.empty());
    const uint64_t key = key_after(START_FEN, p.line);
    std::map<std::string, uint32_t> got;
    for (const auto& [entry, counts] : book) {
      if (entry.first != key) continue;
      EXPECT_EQ(std::get<0>(counts), 0u);
      EXPECT_EQ(std::get<2>(counts), 0u);
      ASSERT_TRUE(play_line(START_FEN, p.line));
      for (Move m : legal_moves())
        if ((m & 0xFFFF) == entry.second) {
          char text[8];
          got[move_to_text(m, text)] = std::get<1>(counts);
        }
    }
    EXPECT_EQ(got, expected) << p.line.size() << " moves";
  }
  Start();
  const std::map<std::string, uint32_t> first = polyglot_moves(polyglot, 0x463b96181691fc9cull);
  for (int i = 0; i < 10; i++) {
    Send("position startpos");
    const Reply r = Go();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info_lines, 0);
    EXPECT_TRUE(first.count(r.move)) << r.move;
  }
}

}  // namespace
