// The book builder: SAN resolution, polyglot keys, the counts of a small PGN fixture checked
// by hand, the bounded-memory sort and merge, and the karvesh-book program's reports.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "book_builder.h"
#include "pgn.h"
#include "san.h"
#include "book_support.h"
#include "engine_process.h"
#include "temp_dir.h"

namespace {

const char* const kCastleFen = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
const char* const kPawnFen = "4k3/P7/8/8/8/8/8/4K3 w - - 0 1";

// A move text in a position and the move it names, as printed ("" when it names no single
// legal move).
struct SanCase {
  const char* fen;
  const char* text;
  const char* expected;
};

void expect_san_moves(const std::vector<SanCase>& cases) {
  for (const SanCase& c : cases) {
    SET_FEN(c.fen);
    EXPECT_EQ(text_of(san_to_move(c.text)), c.expected) << c.fen << "  " << c.text;
  }
}

TEST(SanMoves, ResolvedAgainstTheLegalMoves) {
  init_engine_for_tests();
  expect_san_moves({
      {START_FEN, "e4", "e2e4"},
      {START_FEN, "Nf3", "g1f3"},
      {START_FEN, "Nf3+!?", "g1f3"},  // marks and glyphs after the move
      {START_FEN, "Ng1f3", "g1f3"},
      {START_FEN, "g1f3", "g1f3"},    // coordinate text
      {START_FEN, "e2-e4", "e2e4"},
      {START_FEN, "e5", ""},
      {START_FEN, "Nd2", ""},         // the square is taken by an own pawn
      {START_FEN, "Ke2", ""},
      {START_FEN, "--", ""},          // a null move
      {START_FEN, "Z0", ""},
      {"4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "Rd1", ""},  // two rooks reach d1
      {"4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "Rad1", "a1d1"},
      {"4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "Rhd1", "h1d1"},
      {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "Rd1", "a1d1"},  // the king blocks the other rook
      {"4k3/8/8/R7/8/8/8/R3K3 w - - 0 1", "Ra3", ""},
      {"4k3/8/8/R7/8/8/8/R3K3 w - - 0 1", "R1a3", "a1a3"},
      {"4k3/8/8/R7/8/8/8/R3K3 w - - 0 1", "R5xa3", "a5a3"},
      // The knight on c3 is pinned, so Ne2 needs no disambiguation.
      {"4k3/8/8/8/1b6/2N5/8/4K1N1 w - - 0 1", "Ne2", "g1e2"},
      {"4k3/8/8/8/1b6/2N5/8/4K1N1 w - - 0 1", "Nce2", ""},
      {kCastleFen, "O-O", "e1g1"},
      {kCastleFen, "0-0-0", "e1c1"},
      {kCastleFen, "O-O-O+", "e1c1"},
      {kCastleFen, "Kg1", ""},        // only castling takes the king two squares
      {kCastleFen, "Kf1", "e1f1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "O-O", "e8g8"},
      // Castling in long form, as match runners write UCI moves into PGN: the king's two
      // squares, or the king taking its own rook.
      {kCastleFen, "e1g1", "e1g1"},
      {kCastleFen, "e1c1", "e1c1"},
      {kCastleFen, "e1h1", "e1g1"},
      {kCastleFen, "e1a1", "e1c1"},
      {kCastleFen, "Ke1g1", "e1g1"},
      {kCastleFen, "e1-g1+", "e1g1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8g8", "e8g8"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", "e8c8"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8h8", "e8g8"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", "e1g1", ""},        // no castling rights
      {"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", "e1h1", ""},
      {"r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", "e1g1", ""},      // that right is gone
      {"r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", "e1c1", "e1c1"},
      {"5rk1/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1g1", ""},        // through an attacked square
      {"5rk1/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1a1", "e1c1"},
      {"r3k2r/8/8/8/8/8/8/R3K1NR w KQkq - 0 1", "e1g1", ""},    // a knight in the way
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "Qe1g1", ""},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1q", ""},
      {kPawnFen, "a8=Q+", "a7a8q"},
      {kPawnFen, "a8Q", "a7a8q"},
      {kPawnFen, "a8=n", "a7a8n"},
      {kPawnFen, "a8=R", "a7a8r"},
      {kPawnFen, "a8", ""},           // a pawn on the last rank must promote
      {kPawnFen, "a8=K", ""},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "exd6", "e5d6"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "exd6e.p.", "e5d6"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "ed6", "e5d6"},
      {"6k1/5ppp/8/8/8/8/8/R3K3 w - - 0 1", "Ra8#", "a1a8"},
  });
}

// Chess960 castling in long form: the king takes its own rook; the king's move to its
// castling square reads as castling only where no ordinary king move goes there. Castling
// is printed as king takes rook here, ordinary king moves as they are.
TEST(SanMoves, Chess960CastlingInLongForm) {
  init_engine_for_tests();
  const char* const king_b1 = "rk5r/8/8/8/8/8/8/RK5R w HAha - 0 1";
  const char* const king_f1 = "r4k1r/8/8/8/8/8/8/R4K1R w HAha - 0 1";
  engine_options.chess960 = 1;
  expect_san_moves({
      {king_b1, "b1a1", "b1a1"},
      {king_b1, "b1h1", "b1h1"},
      {king_b1, "b1c1", "b1c1"},  // the king's step, not castling
      {king_b1, "b1g1", "b1h1"},  // nothing else takes the king to g1
      {king_b1, "O-O", "b1h1"},
      {king_b1, "O-O-O", "b1a1"},
      {"rk5r/8/8/8/8/8/8/RK5R b HAha - 0 1", "b8a8", "b8a8"},
      {"rk5r/8/8/8/8/8/8/RK5R b HAha - 0 1", "b8h8", "b8h8"},
      {king_f1, "f1h1", "f1h1"},
      {king_f1, "f1g1", "f1g1"},  // the king's step
      {king_f1, "f1a1", "f1a1"},
      {king_f1, "f1c1", "f1a1"},
      {"r4k1r/8/8/8/8/8/8/R4K1R w - - 0 1", "f1h1", ""},
  });
  engine_options.chess960 = 0;
}

// Keys of the polyglot format's documentation, including en passant that counts only when
// a pawn can take, and castling rights lost by king moves.
TEST(PolyglotKeys, KnownPositions) {
  init_engine_for_tests();
  const struct {
    std::vector<std::string> moves;
    uint64_t key;
  } cases[] = {
      {{}, 0x463b96181691fc9cull},
      {{"e2e4"}, 0x823c9b50fd114196ull},
      {{"e2e4", "d7d5"}, 0x0756b94461c50fb0ull},
      {{"e2e4", "d7d5", "e4e5"}, 0x662fafb965db29d4ull},
      {{"e2e4", "d7d5", "e4e5", "f7f5"}, 0x22a48b5a8e47ff78ull},
      {{"e2e4", "d7d5", "e4e5", "f7f5", "e1e2"}, 0x652a607ca3f242c1ull},
      {{"e2e4", "d7d5", "e4e5", "f7f5", "e1e2", "e8f7"}, 0x00fdd303c946bdd9ull},
      {{"a2a4", "b7b5", "h2h4", "b5b4", "c2c4"}, 0x3c8123ea7b067637ull},
      {{"a2a4", "b7b5", "h2h4", "b5b4", "c2c4", "b4c3", "a1a3"}, 0x5c3f9b829b279560ull},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(play_line(START_FEN, c.moves));
    EXPECT_EQ(polyglot_key(), c.key) << c.moves.size() << " moves";
  }
}

// ---------------------------------------------------------------------------
// The PGN fixture
// ---------------------------------------------------------------------------

// Eleven games; the comments say what each one exercises.
const char* const kFixture =
    "[Event \"Fixture\"]\n"
    "[White \"W\"]\n"
    "[Black \"B\"]\n"
    "[Result \"1-0\"]\n"
    "\n"
    "1. e4 {king's pawn (not a variation)} e5 2.Nf3 Nc6 (2...d6 3.d4 (3.Bc4 {nested})\n"
    "exd4) 3. Bb5 $1 a6!? 4.Ba4 ; a comment to the end of the line ) (\n"
    "Nf6 5. O-O Be7 1-0\n"
    "\n"
    "[Event \"Move numbers in every form\"]\n"
    "[Result \"0-1\"]\n"
    "\n"
    "1. e4 { [%clk 0:03:00] 1-0 is no result here } 1... c5 2.Nf3 +- 2...d6 = 3. d4 3. ... cxd4 4 "
    "Nxd4 Nf6 5.Nc3 a6 \xC2\xB1 0-1\n"
    "\n"
    "[Event \"Draw\"]\n"
    "[Result \"1/2-1/2\"]\n"
    "\n"
    "1. d4 d5 2. c4 e6 3. Nc3 Nf6 1/2-1/2\n"
    "\n"
    "[Event \"A bad move: the whole game is left out\"]\n"
    "[Result \"1-0\"]\n"
    "\n"
    "1. e4 e5 2. Nf3 Nc6\n"
    "3. Bb6 a6 1-0\n"
    "\n"
    "[Event \"From a set-up position\"]\n"
    "[SetUp \"1\"]\n"
    "[FEN \"4k3/P7/8/8/8/8/8/4K3 w - - 0 1\"]\n"
    "[Result \"1-0\"]\n"
    "\n"
    "1. a8=Q+ Kd7 1-0\n"
    "\n"
    "[Event \"Chess960\"]\n"
    "[Variant \"Chess960\"]\n"
    "[FEN \"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9\"]\n"
    "[Result \"1-0\"]\n"
    "\n"
    "9. g3 1-0\n"
    "\n"
    "[Event \"Unfinished\"]\n"
    "[Result \"*\"]\n"
    "\n"
    "1. e4 e5 *\n"
    "\n"
    "[Event \"A rook promotion is played but not stored\"]\n"
    "[FEN \"4k3/P7/8/8/8/8/8/4K3 w - - 0 1\"]\n"
    "[Result \"1/2-1/2\"]\n"
    "\n"
    "1. a8=R+ Kd7 1/2-1/2\n"
    "\n"
    "[Event \"No result marker: the tag decides\"]\n"
    "[Result \"1/2-1/2\"]\n"
    "\n"
    "1. c4 e5\n"
    "\n"
    "[Event \"Bad FEN\"]\n"
    "[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n"
    "[Result \"1-0\"]\n"
    "\n"
    "1. e4 1-0\n"
    "\n"
    "[Event \"Another variant\"]\n"
    "[Variant \"Atomic\"]\n"
    "[Result \"0-1\"]\n"
    "\n"
    "1. e4 e5 0-1\n";

struct ExpectedEntry {
  const char* fen;
  std::vector<std::string> before;  // moves leading to the position
  const char* move;
  uint32_t wins, draws, losses;
};

// Every entry of the fixture's book, counted by hand.
const std::vector<ExpectedEntry>& fixture_entries() {
  static const std::vector<ExpectedEntry> entries = {
      // Game 1 (1-0) and game 2 (0-1) share 1. e4.
      {START_FEN, {}, "e2e4", 1, 0, 1},
      {START_FEN, {"e2e4"}, "e7e5", 0, 0, 1},
      {START_FEN, {"e2e4", "e7e5"}, "g1f3", 1, 0, 0},
      {START_FEN, {"e2e4", "e7e5", "g1f3"}, "b8c6", 0, 0, 1},
      {START_FEN, {"e2e4", "e7e5", "g1f3", "b8c6"}, "f1b5", 1, 0, 0},
      {START_FEN, {"e2e4", "e7e5", "g1f3", "b8c6", "f1b5"}, "a7a6", 0, 0, 1},
      {START_FEN, {"e2e4", "e7e5", "g1f3", "b8c6", "f1b5", "a7a6"}, "b5a4", 1, 0, 0},
      {START_FEN, {"e2e4", "e7e5", "g1f3", "b8c6", "f1b5", "a7a6", "b5a4"}, "g8f6", 0, 0, 1},
      {START_FEN, {"e2e4", "e7e5", "g1f3", "b8c6", "f1b5", "a7a6", "b5a4", "g8f6"}, "e1g1", 1, 0, 0},
      {START_FEN, {"e2e4", "e7e5", "g1f3", "b8c6", "f1b5", "a7a6", "b5a4", "g8f6", "e1g1"}, "f8e7", 0, 0, 1},
      // Game 2 (0-1).
      {START_FEN, {"e2e4"}, "c7c5", 1, 0, 0},
      {START_FEN, {"e2e4", "c7c5"}, "g1f3", 0, 0, 1},
      {START_FEN, {"e2e4", "c7c5", "g1f3"}, "d7d6", 1, 0, 0},
      {START_FEN, {"e2e4", "c7c5", "g1f3", "d7d6"}, "d2d4", 0, 0, 1},
      {START_FEN, {"e2e4", "c7c5", "g1f3", "d7d6", "d2d4"}, "c5d4", 1, 0, 0},
      {START_FEN, {"e2e4", "c7c5", "g1f3", "d7d6", "d2d4", "c5d4"}, "f3d4", 0, 0, 1},
      {START_FEN, {"e2e4", "c7c5", "g1f3", "d7d6", "d2d4", "c5d4", "f3d4"}, "g8f6", 1, 0, 0},
      {START_FEN, {"e2e4", "c7c5", "g1f3", "d7d6", "d2d4", "c5d4", "f3d4", "g8f6"}, "b1c3", 0, 0, 1},
      {START_FEN, {"e2e4", "c7c5", "g1f3", "d7d6", "d2d4", "c5d4", "f3d4", "g8f6", "b1c3"}, "a7a6", 1, 0, 0},
      // Game 3 (draw).
      {START_FEN, {}, "d2d4", 0, 1, 0},
      {START_FEN, {"d2d4"}, "d7d5", 0, 1, 0},
      {START_FEN, {"d2d4", "d7d5"}, "c2c4", 0, 1, 0},
      {START_FEN, {"d2d4", "d7d5", "c2c4"}, "e7e6", 0, 1, 0},
      {START_FEN, {"d2d4", "d7d5", "c2c4", "e7e6"}, "b1c3", 0, 1, 0},
      {START_FEN, {"d2d4", "d7d5", "c2c4", "e7e6", "b1c3"}, "g8f6", 0, 1, 0},
      // Game 5 (1-0 from a FEN) and game 8 (draw, its rook promotion left out).
      {kPawnFen, {}, "a7a8q", 1, 0, 0},
      {kPawnFen, {"a7a8q"}, "e8d7", 0, 0, 1},
      {kPawnFen, {"a7a8r"}, "e8d7", 0, 1, 0},
      // Game 9 (draw by its tag).
      {START_FEN, {}, "c2c4", 0, 1, 0},
      {START_FEN, {"c2c4"}, "e7e5", 0, 1, 0},
  };
  return entries;
}

BookMap expected_book(int plies, uint32_t min_games) {
  BookMap out;
  for (const ExpectedEntry& e : fixture_entries()) {
    if ((int)e.before.size() >= plies || e.wins + e.draws + e.losses < min_games) continue;
    const uint64_t key = key_after(e.fen, e.before);
    EXPECT_NE(key, 0u) << e.move;
    out[{key, stored_move(e.move)}] = std::make_tuple(e.wins, e.draws, e.losses);
  }
  return out;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct RunResult {
  int status;
  std::string output;  // standard output and standard error together
};

// Runs karvesh-book in dir with the arguments and the text on its standard input.
RunResult run_builder(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& input = "") {
  ChildProcess child;
  ChildOptions options;
  options.workdir = dir;
  options.merge_stderr = true;
  std::vector<std::string> argv = {KARVESH_BOOK_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!start_child(&child, argv, options)) return {-1, ""};
  if (!input.empty()) send_raw(&child, input);
  close_input(&child);
  RunResult r;
  r.output = read_rest(&child, 120000);
  r.status = wait_child(&child, 120000);
  stop_child(&child);
  return r;
}

class BookBuilder : public TempDirTest {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    TempDirTest::SetUp();
  }
};

TEST_F(BookBuilder, FixtureCountsByHand) {
  // The same games as one file with LF line ends, with CRLF, and split over two files.
  const std::string text = kFixture;
  const size_t split = text.find("[Event \"Chess960\"]");
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::string piped;  // read from standard input after the files
  } inputs[] = {
      {"lf", {text}, ""},
      {"crlf", {with_crlf(text)}, ""},
      {"two files", {text.substr(0, split), with_crlf(text.substr(split))}, ""},
      {"a file and standard input", {text.substr(0, split)}, text.substr(split)},
  };
  for (const auto& input : inputs) {
    std::vector<std::string> args = {"-o", "book.bin", "--quiet"};
    for (size_t i = 0; i < input.files.size(); i++) {
      const std::string name = "part" + std::to_string(i) + ".pgn";
      ASSERT_TRUE(write_bytes(dir_ + "/" + name, input.files[i]));
      args.push_back(name);
    }
    if (!input.piped.empty()) args.push_back("-");
    const RunResult r = run_builder(dir_, args, input.piped);
    EXPECT_EQ(r.status, 0) << r.output;
    const BookMap book = decode_book(read_bytes(dir_ + "/book.bin"));
    EXPECT_EQ(book, expected_book(60, 1)) << input.name;
    EXPECT_NE(r.output.find("games read 11, used 6, skipped 5 (bad move 1, Chess960 1, other "
                            "variant 1, bad FEN 1, no result 1)"),
              std::string::npos)
        << input.name << "\n" << r.output;
    EXPECT_NE(r.output.find("positions 27, entries 30, file size 480 bytes"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("rook promotions left out 1"), std::string::npos) << r.output;
  }
}

TEST_F(BookBuilder, BadMoveIsReportedWithFileLineAndMove) {
  ASSERT_TRUE(write_bytes(dir_ + "/games.pgn", kFixture));
  const RunResult r = run_builder(dir_, {"--quiet", "games.pgn"});
  EXPECT_EQ(r.status, 0);
  // Bb6 stands on line 24 of the fixture.
  std::string text = kFixture;
  const int line = 1 + (int)std::count(text.begin(), text.begin() + text.find("3. Bb6"), '\n');
  ASSERT_EQ(line, 24);
  EXPECT_NE(r.output.find("games.pgn:24: bad move \"Bb6\""), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("FEN not usable"), std::string::npos) << r.output;
}

// Match runners write PGN with UCI moves, castling as the king's move (e1g1, e8c8), and
// Chess960-minded ones as the king taking its rook: every game is used, and the book is the
// one that the same games in SAN give.
TEST_F(BookBuilder, CastlingInLongFormIsRead) {
  const char* const results[] = {"1-0", "0-1", "1/2-1/2"};
  const struct {
    const char* name;
    const char* games[3];
  } forms[] = {
      {"SAN",
       {"1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. O-O Nf6 5. d3 O-O",
        "1. d4 d5 2. Nc3 Nc6 3. Bf4 Bf5 4. Qd2 Qd7 5. O-O-O O-O-O",
        "1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. O-O Nf6 5. d3 d6 6. Nc3 Bg4 7. h3 Qd7 8. hxg4 O-O-O"}},
      {"the king's move",
       {"1. e2e4 e7e5 2. g1f3 b8c6 3. f1c4 f8c5 4. e1g1 g8f6 5. d2d3 e8g8",
        "1. d2d4 d7d5 2. b1c3 b8c6 3. c1f4 c8f5 4. d1d2 d8d7 5. e1c1 e8c8",
        "1. e2e4 e7e5 2. g1f3 b8c6 3. f1c4 f8c5 4. e1g1 g8f6 5. d2d3 d7d6 6. b1c3 c8g4 7. h2h3 "
        "d8d7 8. h3g4 e8c8"}},
      {"king takes rook",
       {"1. e2e4 e7e5 2. g1f3 b8c6 3. f1c4 f8c5 4. e1h1 g8f6 5. d2d3 e8h8",
        "1. d2d4 d7d5 2. b1c3 b8c6 3. c1f4 c8f5 4. d1d2 d8d7 5. e1a1 e8a8",
        "1. e2e4 e7e5 2. g1f3 b8c6 3. f1c4 f8c5 4. e1h1 g8f6 5. d2d3 d7d6 6. b1c3 c8g4 7. h2h3 "
        "d8d7 8. h3g4 e8a8"}},
  };
  std::string books[3];
  for (int f = 0; f < 3; f++) {
    SCOPED_TRACE(forms[f].name);
    std::string pgn;
    for (int g = 0; g < 3; g++)
      pgn += std::string("[Result \"") + results[g] + "\"]\n\n" + forms[f].games[g] + " " +
             results[g] + "\n\n";
    ASSERT_TRUE(write_bytes(dir_ + "/games.pgn", pgn));
    const RunResult r = run_builder(dir_, {"--quiet", "-o", "book.bin", "games.pgn"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("games read 3, used 3, skipped 0"), std::string::npos) << r.output;
    books[f] = read_bytes(dir_ + "/book.bin");
  }
  // Six castling moves in 36 half-moves; games 1 and 3 share their first nine.
  EXPECT_EQ(books[0].size(), 16u * 27);
  EXPECT_EQ(books[1], books[0]);
  EXPECT_EQ(books[2], books[0]);
}

// Inputs that yield no usable game write nothing: an existing book stays as it was, the
// reason is on standard error, and the status is 1. Such runs used to replace a good book
// with an empty one and report success (a directory without a word).
TEST_F(BookBuilder, NoUsableGameLeavesTheBookAlone) {
  const std::string old_games = "[Result \"1-0\"]\n\n1. d4 d5 2. c4 1-0\n";
  const std::string new_games = "[Result \"0-1\"]\n\n1. e4 c5 0-1\n";
  std::string noise;
  std::mt19937 rng(22);
  for (int i = 0; i < 3000; i++) noise += (char)(rng() & 0xFF);
  const auto magic = [&](const char* bytes, size_t n) { return std::string(bytes, n) + noise; };
  ASSERT_TRUE(write_bytes(dir_ + "/new.pgn", new_games));
  ASSERT_TRUE(write_bytes(dir_ + "/games.pgn.gz", magic("\x1f\x8b\x08\x00", 4)));
  ASSERT_TRUE(write_bytes(dir_ + "/games.pgn.bz2", magic("BZh9", 4)));
  ASSERT_TRUE(write_bytes(dir_ + "/games.pgn.xz", magic("\xfd" "7zXZ\0", 6)));
  ASSERT_TRUE(write_bytes(dir_ + "/games.pgn.zst", magic("\x28\xb5\x2f\xfd", 4)));
  ASSERT_TRUE(write_bytes(dir_ + "/noise.pgn", noise));
  ASSERT_TRUE(write_bytes(dir_ + "/empty.pgn", ""));
  ASSERT_TRUE(write_bytes(dir_ + "/unfinished.pgn", "[Event \"x\"]\n\n1. e4 e5 2. Nf3\n"));
  ASSERT_EQ(mkdir((dir_ + "/games").c_str(), 0700), 0);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string piped;
    const char* message;  // on standard error
    bool written;         // the book of new.pgn replaced the old one
  } cases[] = {
      {"gzip", {"games.pgn.gz"}, "", "games.pgn.gz: gzip-compressed; decompress it first", false},
      {"gzip piped", {"-"}, magic("\x1f\x8b", 2), "(standard input): gzip-compressed", false},
      {"bzip2", {"games.pgn.bz2"}, "", "games.pgn.bz2: bzip2-compressed", false},
      {"xz", {"games.pgn.xz"}, "", "games.pgn.xz: xz-compressed", false},
      {"zstd", {"games.pgn.zst"}, "", "games.pgn.zst: zstd-compressed", false},
      {"random bytes", {"noise.pgn"}, "", "no usable game: book.bin not written", false},
      {"an empty file", {"empty.pgn"}, "", "empty.pgn: no games read", false},
      {"nothing piped", {"-"}, "", "(standard input): no games read", false},
      {"a directory", {"games"}, "", "games: is a directory", false},
      {"a missing file", {"missing.pgn"}, "", "cannot open missing.pgn", false},
      {"games without a result", {"unfinished.pgn"}, "", "no usable game", false},
      {"no move reaches --min-games", {"--min-games", "2", "new.pgn"}, "",
       "no move was played in 2 games or more: book.bin not written", false},
      {"polyglot: a directory", {"--polyglot", "games"}, "", "games: is a directory", false},
      {"polyglot: an empty file", {"--polyglot", "empty.pgn"}, "", "no usable game", false},
      // One good input is a book; the status still says that an input was not read.
      {"a good file and a directory", {"new.pgn", "games"}, "", "games: is a directory", true},
      {"a good file and gzip", {"games.pgn.gz", "new.pgn"}, "", "gzip-compressed", true},
  };
  ASSERT_TRUE(write_bytes(dir_ + "/old.pgn", old_games));
  ASSERT_EQ(run_builder(dir_, {"--quiet", "-o", "new.bin", "new.pgn"}).status, 0);
  const std::string new_book = read_bytes(dir_ + "/new.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run_builder(dir_, {"--quiet", "old.pgn"}).status, 0);
    const std::string old_book = read_bytes(dir_ + "/book.bin");
    ASSERT_EQ(old_book.size(), 16u * 3);
    std::vector<std::string> args = {"--quiet", "-o", "book.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_builder(dir_, args, c.piped);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(read_bytes(dir_ + "/book.bin"), c.written ? new_book : old_book);
    EXPECT_NE(access((dir_ + "/book.bin.partial").c_str(), F_OK), 0);
  }
  // Without a book before, none is made.
  const RunResult r = run_builder(dir_, {"--quiet", "-o", "fresh.bin", "empty.pgn"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(access((dir_ + "/fresh.bin").c_str(), F_OK), 0);
  EXPECT_NE(access((dir_ + "/fresh.bin.partial").c_str(), F_OK), 0);
}

// A comment opened and never closed swallows the rest of the file. It is reported with the
// line of its brace, and the summary counts the games lost to it: the game it opened in and
// every game whose tag section it swallowed. It used to lose them without a word.
TEST_F(BookBuilder, UnterminatedCommentIsReportedWithTheGamesLost) {
  // Four games of two half-moves; each {N} marks where a case may open its comment.
  const std::string games =
      "[Event \"1\"]\n[Result \"1-0\"]\n\n1. e4 e5 1-0\n\n"
      "[Event \"2\"]\n[Result \"0-1\"]\n{2T}\n1. d4 {2M} d5 0-1\n{2E}\n"
      "[Event \"3\"]\n[Result \"1-0\"]\n\n1. c4 e5 1-0\n\n"
      "[Event \"4\"]\n[Result \"1-0\"]\n\n1. Nf3 {4M} d5 1-0\n{4E}";
  const struct {
    const char* name;
    const char* open_at;  // the marker that becomes "{", all others vanish; "" for none
    const char* closed;   // a comment that is closed, put at every other marker
    int line;             // of the brace that is never closed, 0 for none
    int used, lost;
    bool cut;             // the comment opened within a game
  } cases[] = {
      {"in the moves of game 2", "{2M}", "", 9, 1, 3, true},
      {"between the tags and the moves of game 2", "{2T}", "", 8, 1, 3, true},
      {"between games 2 and 3", "{2E}", "", 10, 2, 2, false},
      {"in the moves of the last game", "{4M}", "", 19, 3, 1, true},
      {"after the last result", "{4E}", "", 20, 4, 0, false},
      {"none, closed comments holding tags", "", "{ see\n[Event \"x\"]\n}", 0, 4, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = games;
    for (const char* marker : {"{2T}", "{2M}", "{2E}", "{4M}", "{4E}"}) {
      const size_t at = text.find(marker);
      text.replace(at, 4, !strcmp(marker, c.open_at) ? "{ never closed" : c.closed);
    }
    ASSERT_TRUE(write_bytes(dir_ + "/games.pgn", text));
    const RunResult r = run_builder(dir_, {"--quiet", "-o", "book.bin", "games.pgn"});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string message = "games.pgn:" + std::to_string(c.line) + ": unterminated comment";
    if (c.line) {
      EXPECT_NE(r.output.find(message + "\n"), std::string::npos) << text << "\n" << r.output;
    } else {
      EXPECT_EQ(r.output.find("unterminated comment"), std::string::npos) << r.output;
    }
    std::string summary = "games read 4, used " + std::to_string(c.used) + ", skipped " +
                          std::to_string(4 - c.used) +
                          " (bad move 0, Chess960 0, other variant 0, bad FEN 0, no result 0";
    if (c.lost) summary += ", unterminated comment " + std::to_string(c.lost);
    EXPECT_NE(r.output.find(summary + ")\n"), std::string::npos) << summary << "\n" << r.output;
    EXPECT_EQ(read_bytes(dir_ + "/book.bin").size(), 16u * 2 * c.used);

    // A reader of whole games gets the games before the comment as usable, the one it cut
    // short marked so, and none of those it swallowed.
    std::vector<int> statuses;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(pgn_read_games((dir_ + "/games.pgn").c_str(), "test",
                               [](const PgnGame* g, void* out) {
                                 ((std::vector<int>*)out)->push_back(g->status);
                               },
                               &statuses));
    testing::internal::GetCapturedStderr();
    std::vector<int> expected(c.used, PGN_GAME_USABLE);
    if (c.cut) expected.push_back(PGN_GAME_UNTERMINATED_COMMENT);
    EXPECT_EQ(statuses, expected);
  }
}

TEST_F(BookBuilder, PliesAndMinimumGames) {
  ASSERT_TRUE(write_bytes(dir_ + "/games.pgn", kFixture));
  const struct {
    const char* plies;
    const char* min_games;
    int plies_n;
    uint32_t min_n;
  } cases[] = {{"4", "1", 4, 1}, {"1", "1", 1, 1}, {"60", "2", 60, 2}, {"60", "3", 60, 3}};
  for (const auto& c : cases) {
    const std::string before = read_bytes(dir_ + "/book.bin");
    const RunResult r =
        run_builder(dir_, {"--quiet", "--plies", c.plies, "--min-games", c.min_games, "games.pgn"});
    const BookMap expected = expected_book(c.plies_n, c.min_n);
    // A book without entries is not written: the one before stays.
    if (expected.empty()) {
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_EQ(read_bytes(dir_ + "/book.bin"), before) << c.plies << " " << c.min_games;
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.output;
    const BookMap book = decode_book(read_bytes(dir_ + "/book.bin"));
    EXPECT_EQ(book, expected) << c.plies << " " << c.min_games;
  }
  // Two games played 1. e4: only that entry has two games. The game with a bad move after
  // the counted plies is still left out.
  EXPECT_EQ(expected_book(60, 2).size(), 1u);
}

// Large inputs get a progress line about once a second, then the summary; the counts of many
// copies of the fixture are the fixture's counts times the copies.
TEST_F(BookBuilder, ProgressOnLargeInputs) {
  constexpr int kCopies = 40000;  // some three seconds of reading: the line comes after one
  {
    FILE* f = fopen((dir_ + "/many.pgn").c_str(), "wb");
    ASSERT_TRUE(f);
    for (int i = 0; i < kCopies; i++) {
      ASSERT_GE(fputs(kFixture, f), 0);
      ASSERT_GE(fputs("\n", f), 0);
    }
    ASSERT_EQ(fclose(f), 0);
  }
  const RunResult r = run_builder(dir_, {"many.pgn"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex("(^|\n)[0-9]+ games, [0-9]+ games/s\n")))
      << r.output.substr(0, 2000);
  EXPECT_NE(r.output.find("games read 440000, used 240000, skipped 200000"), std::string::npos)
      << r.output.substr(0, 2000);
  const BookMap book = decode_book(read_bytes(dir_ + "/book.bin"));
  BookMap expected = expected_book(60, 1);
  for (auto& [entry, counts] : expected)
    counts = std::make_tuple(std::get<0>(counts) * kCopies, std::get<1>(counts) * kCopies,
                             std::get<2>(counts) * kCopies);
  EXPECT_EQ(book, expected);
}

TEST_F(BookBuilder, CommandLineErrors) {
  ASSERT_TRUE(write_bytes(dir_ + "/games.pgn", kFixture));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{}, 2, "nothing to read"},
      {{"--frobnicate", "games.pgn"}, 2, "unknown option --frobnicate"},
      {{"--plies", "0", "games.pgn"}, 2, "usage"},
      {{"--plies", "x", "games.pgn"}, 2, "usage"},
      {{"--min-games", "-1", "games.pgn"}, 2, "usage"},
      {{"--polyglot", "p.bin", "games.pgn"}, 2, "not both"},
      {{"--quiet", "missing.pgn", "games.pgn"}, 1, "cannot open missing.pgn"},
      {{"--polyglot", "missing.bin"}, 1, "cannot open missing.bin"},
      {{"-o", "no/such/dir/book.bin", "games.pgn"}, 1, "cannot"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_builder(dir_, c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  // The run with a missing file still wrote the book of the other; the runs that read
  // nothing left it alone.
  EXPECT_EQ(decode_book(read_bytes(dir_ + "/book.bin")), expected_book(60, 1));
}

// Counts beyond the widths of their fields are written as the largest value they hold.
TEST_F(BookBuilder, CountsSaturateAtTheirFieldWidths) {
  const std::string path = dir_ + "/book.bin";
  BookBuildOptions options{60, 1, 1, 0, 0};
  ASSERT_TRUE(book_build_begin(&options, path.c_str()));
  const uint64_t word = 0x123456789ABC0000ull | 0x0A34;
  book_count_move(word, 0x1000000, 0x100000, 0xFFFFF);
  book_count_move(word, 5, 5, 1);
  book_count_move(word + 1, 0xFFFFFF, 0xFFFFF, 0);
  ASSERT_TRUE(book_build_finish());
  const BookMap book = decode_book(read_bytes(path));
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book.at({0x123456789ABC0000ull, 0x0A34}), std::make_tuple(0xFFFFFFu, 0xFFFFFu, 0xFFFFFu));
  EXPECT_EQ(book.at({0x123456789ABC0000ull, 0x0A35}), std::make_tuple(0xFFFFFFu, 0xFFFFFu, 0u));
}

// Random legal games as PGN, written with the engine's moves in SAN.
std::string random_games_pgn(int games, int plies, unsigned seed) {
  std::mt19937 rng(seed);
  std::string pgn;
  static const char* const results[] = {"1-0", "0-1", "1/2-1/2"};
  for (int g = 0; g < games; g++) {
    set_position_from_fen(START_FEN);
    const char* result = results[rng() % 3];
    pgn += "[Event \"Random\"]\n[Result \"" + std::string(result) + "\"]\n\n";
    for (int p = 0; p < plies; p++) {
      const std::vector<Move> legal = legal_moves();
      if (legal.empty()) break;
      const Move m = legal[rng() % legal.size()];
      if (p % 2 == 0) pgn += std::to_string(p / 2 + 1) + ". ";
      pgn += san_text(m) + " ";
      make_move(m);
      ply = 0;
      ply_state[0].checkers_count = find_checkers(ply_state[0].checkers);
    }
    pgn += std::string(result) + "\n\n";
  }
  return pgn;
}

// A book built through many small sorted runs (merged in several passes) is the same, byte
// for byte, as one built in memory, and it is sorted by key.
TEST_F(BookBuilder, RunsOnDiskGiveTheSameBook) {
  const std::string pgn_path = dir_ + "/random.pgn";
  ASSERT_TRUE(write_bytes(pgn_path, random_games_pgn(1500, 40, 7)));
  std::string books[3];
  uint64_t runs[3];
  const BookBuildOptions configurations[3] = {
      {60, 1, 64, 0, 0}, {60, 1, 1, 0, 0}, {60, 1, 1, 0, 2}};
  for (int i = 0; i < 3; i++) {
    const std::string path = dir_ + "/book" + std::to_string(i) + ".bin";
    ASSERT_TRUE(book_build_begin(&configurations[i], path.c_str()));
    ASSERT_TRUE(book_build_read_pgn(pgn_path.c_str()));
    EXPECT_EQ(book_stats.games_used, 1500u);
    ASSERT_TRUE(book_build_finish());
    books[i] = read_bytes(path);
    runs[i] = book_stats.runs;
  }
  EXPECT_EQ(runs[0], 1u);
  EXPECT_GE(runs[1], 3u);
  EXPECT_GT(books[0].size(), 16u * 40000);
  EXPECT_EQ(books[1], books[0]);
  EXPECT_EQ(books[2], books[0]);
  for (size_t i = 16; i + 16 <= books[0].size(); i += 16)
    ASSERT_LE(books[0].compare(i - 16, 6, books[0], i, 6), 0) << "entry " << i / 16;
  // Nothing is left behind in the book's folder but the inputs and the books.
  const RunResult ls = run_builder(dir_, {"--quiet", "random.pgn", "-o", "book3.bin"});
  EXPECT_EQ(ls.status, 0);
  EXPECT_EQ(read_bytes(dir_ + "/book3.bin"), books[0]);
}

// Damaged collections (bytes changed, inserted and cut off, unbalanced braces and brackets)
// are read to the end without harm: every game read is used or skipped for a reason, and the
// book written is whole and sorted.
TEST_F(BookBuilder, DamagedCollectionsAreReadSafely) {
  std::mt19937 rng(1222);
  const std::string base = kFixture;
  static const char noise[] = "{}()[];$\"\\.-+#=!? \n\r0123456789abcdefghKQRBNOx*/\x00\xff";
  const std::string path = dir_ + "/damaged.pgn", out = dir_ + "/book.bin";
  for (int round = 0; round < 300; round++) {
    std::string text = base;
    const int edits = 1 + (int)(rng() % 8);
    for (int e = 0; e < edits; e++) {
      const size_t at = rng() % text.size();
      const char c = noise[rng() % (sizeof noise - 1)];
      switch (rng() % 3) {
        case 0: text[at] = c; break;
        case 1: text.insert(at, 1, c); break;
        default: text.erase(at, 1 + rng() % 20); break;
      }
    }
    if (rng() % 4 == 0) text.resize(rng() % text.size());
    ASSERT_TRUE(write_bytes(path, text));
    BookBuildOptions options{60, 1, 1, 0, 0};
    ASSERT_TRUE(book_build_begin(&options, out.c_str()));
    ASSERT_TRUE(book_build_read_pgn(path.c_str()));
    const std::string before = read_bytes(out);
    // A book is written when it has entries; otherwise the last one stays as it was.
    const bool written = book_build_finish();
    EXPECT_EQ(written, book_stats.entries > 0);
    const BookBuildStats& st = book_stats;
    EXPECT_EQ(st.games_used + st.skipped_bad_move + st.skipped_chess960 + st.skipped_variant +
                  st.skipped_bad_fen + st.skipped_no_result + st.skipped_unterminated_comment +
                  st.skipped_bad_tag,
              st.games_read);
    const std::string book = read_bytes(out);
    if (!st.entries) {
      EXPECT_EQ(book, before) << "round " << round;
      continue;
    }
    EXPECT_EQ(st.entries * 16, book.size());
    for (size_t i = 16; i + 16 <= book.size(); i += 16)
      ASSERT_LE(book.compare(i - 16, 8, book, i, 8), 0) << "round " << round;
  }
}

// A polyglot book made by the test: weights become draws, castling written as the king
// taking its rook becomes the engine's castling move, illegal and weight-0 entries are left
// out, and only positions reachable from the start through the book's moves are taken.
TEST_F(BookBuilder, PolyglotImport) {
  struct PolyglotEntry {
    uint64_t key;
    int move, weight;
  };
  auto pg_move = [](const char* t) {
    const int from = (t[1] - '1') * 8 + (t[0] - 'a'), to = (t[3] - '1') * 8 + (t[2] - 'a');
    return from << 6 | to;
  };
  std::vector<PolyglotEntry> entries;
  const std::vector<std::string> italian = {"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "f8c5"};
  auto key_of = [](const std::vector<std::string>& line) {
    EXPECT_TRUE(play_line(START_FEN, line));
    return polyglot_key();
  };
  entries.push_back({key_of({}), pg_move("e2e4"), 3});
  entries.push_back({key_of({}), pg_move("d2d4"), 1});
  entries.push_back({key_of({}), pg_move("e2e5"), 9});  // not a move
  entries.push_back({key_of({}), pg_move("a2a3"), 0});  // weight 0: not played
  for (size_t i = 1; i < italian.size(); i++)
    entries.push_back({key_of({italian.begin(), italian.begin() + i}), pg_move(italian[i].c_str()), 2});
  entries.push_back({key_of(italian), pg_move("e1h1"), 5});
  // Reachable only through a2a3, which the book never plays.
  entries.push_back({key_of({"a2a3"}), pg_move("e7e5"), 4});
  std::sort(entries.begin(), entries.end(),
            [](const PolyglotEntry& a, const PolyglotEntry& b) { return a.key < b.key; });
  std::string bytes;
  for (const PolyglotEntry& e : entries) {
    for (int i = 7; i >= 0; i--) bytes += (char)(e.key >> (8 * i));
    bytes += {(char)(e.move >> 8), (char)e.move, (char)(e.weight >> 8), (char)e.weight, 0, 0, 0, 0};
  }
  ASSERT_TRUE(write_bytes(dir_ + "/pg.bin", bytes));
  const RunResult r = run_builder(dir_, {"--polyglot", "pg.bin", "-o", "book.bin"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("not legal 1"), std::string::npos) << r.output;

  BookMap expected;
  expected[{key_after(START_FEN, {}), stored_move("e2e4")}] = std::make_tuple(0u, 3u, 0u);
  expected[{key_after(START_FEN, {}), stored_move("d2d4")}] = std::make_tuple(0u, 1u, 0u);
  for (size_t i = 1; i < italian.size(); i++) {
    const uint64_t key = key_after(START_FEN, {italian.begin(), italian.begin() + i});
    expected[{key, stored_move(italian[i].c_str())}] = std::make_tuple(0u, 2u, 0u);
  }
  expected[{key_after(START_FEN, italian), stored_move("e1g1")}] = std::make_tuple(0u, 5u, 0u);
  EXPECT_EQ(decode_book(read_bytes(dir_ + "/book.bin")), expected);
}

}  // namespace
