// Move-tree counts of the perft tool against well-known totals and against
// stockfish for Chess960, and invariant walks over whole trees in process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {


// Runs a shell command under a time limit, so that a hanging child fails the
// test instead of stalling it, and returns its standard output; *status gets
// the exit status as pclose reports it.
std::string run(const std::string& command, int* status) {
  std::string out;
  // The command sits inside double quotes and passes through two shells, popen's own and the inner
  // sh, so callers may quote with single quotes but must not use double quotes or a dollar sign.
  // The inner sh puts a whole pipeline under the one time limit.
  FILE* p = popen(("timeout 120 sh -c \"" + command + "\"").c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  *status = pclose(p);
  return out;
}

// Empty lines are dropped, so the last element is the last line that holds text, even when the
// output ends in blank lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// "move: count" lines of a divide listing.
std::map<std::string, unsigned long long> divide_lines(const std::string& text) {
  std::map<std::string, unsigned long long> out;
  for (const std::string& line : lines_of(text)) {
    size_t colon = line.find(": ");
    // Move text is four characters, or five with a promotion letter, so the separator must stand
    // at index 4 or 5: "e1h1: 43" has it at 4. "Nodes searched: " has it at 14 and falls out here.
    if (colon == std::string::npos || colon < 4 || colon > 5) continue;
    // A total written as "Nodes: 2039" has its colon at index 5 and would pass the length test
    // above as if it were a promotion move.
    if (line.compare(0, 5, "Nodes") == 0) continue;
    out[line.substr(0, colon)] = std::stoull(line.substr(colon + 2));
  }
  return out;
}

// The total means something only when ok is true; a failed run may leave it at 0. The raw output
// is kept either way for failure messages and for the divide comparison.
struct PerftRun {
  bool ok = false;
  unsigned long long total = 0;
  std::string output;
};

// Runs the perft binary and reads the total from its last non-empty line. The FEN is left unquoted
// on purpose of the argument list: the shell splits it at the spaces into separate arguments, so
// it must not hold characters special to the shell. The 960 switch goes along only with a divide
// listing.
PerftRun karvesh_perft(int depth, const std::string& fen, bool divide = false,
                       const std::string& binary = KARVESH_PERFT_BIN) {
  PerftRun r;
  std::string command = "'" + binary + "' " +
                        (divide ? "--divide --960 " : "") + std::to_string(depth) + " " + fen;
  int status;
  r.output = run(command, &status);
  std::vector<std::string> lines = lines_of(r.output);
  if (status != 0 || lines.empty()) return r;
  const std::string& last = lines.back();
  // The last line must be digits alone. This keeps an error text from reaching stoull, which would
  // throw instead of giving a run with ok false.
  if (last.find_first_not_of("0123456789") != std::string::npos) return r;
  r.total = std::stoull(last);
  // A bare number is not enough: the line before it must start with "time ", which shows that the
  // output has the expected ending.
  r.ok = lines.size() >= 2 && lines[lines.size() - 2].compare(0, 5, "time ") == 0;
  return r;
}

bool have_stockfish() { return access(STOCKFISH_BIN, X_OK) == 0; }

// Stockfish's own perft with Chess960 castling rules.
PerftRun stockfish_perft(int depth, const std::string& fen) {
  PerftRun r;
  // printf repeats its format for each argument, so every quoted string reaches the engine as one
  // line of input. The option has to come before the position, because it decides how castling is
  // read and written.
  std::string command = std::string("printf '%s\\n' 'setoption name UCI_Chess960 value true' ") +
                        "'position fen " + fen + "' 'go perft " + std::to_string(depth) +
                        "' 'quit' | '" + STOCKFISH_BIN + "'";
  int status;
  r.output = run(command, &status);
  // The exit status is not looked at; a run counts as good only if the "Nodes searched: " line, a
  // prefix of 16 characters, appears. A missing engine or a timeout before that line thus leaves
  // ok false.
  for (const std::string& line : lines_of(r.output))
    if (line.compare(0, 16, "Nodes searched: ") == 0) {
      r.total = std::stoull(line.substr(16));
      r.ok = true;
    }
  return r;
}

// Goes over the union of both move sets, so a root move that only one side lists is shown too,
// with "-" for the side that lacks it. Moves with equal counts are left out.
std::string divide_difference(const std::string& ours, const std::string& theirs) {
  std::map<std::string, unsigned long long> a = divide_lines(ours), b = divide_lines(theirs);
  std::set<std::string> keys;
  for (auto& [k, v] : a) keys.insert(k);
  for (auto& [k, v] : b) keys.insert(k);
  std::string out;
  for (const std::string& k : keys) {
    // Presence is settled before indexing, since operator[] on a map inserts a zero entry for a
    // missing key and would blur "not listed" with "zero nodes".
    bool in_a = a.count(k), in_b = b.count(k);
    if (in_a && in_b && a[k] == b[k]) continue;
    out += "  " + k + ": karvesh " + (in_a ? std::to_string(a[k]) : "-") + ", stockfish " +
           (in_b ? std::to_string(b[k]) : "-") + "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------
// Known totals through the perft tool

// Totals known from the literature, and positions where a fault once showed.
struct KnownCount {
  const char* name;
  const char* fen;
  int depth;
  unsigned long long nodes;
};
const KnownCount kWellKnown[] = {
  {"start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6,
   119060324ull},
  {"Kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5,
   193690690ull},
  {"position 3", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 6, 11030083ull},
  {"position 4", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 5,
   15833292ull},
  {"position 4 mirrored", "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", 5,
   15833292ull},
  {"position 5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 5, 89941194ull},
  {"position 6", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 5,
   164075551ull},
  // En passant that takes away the pawn shielding the king on a diagonal.
  {"en passant opens a diagonal", "8/8/1k6/8/2pP4/8/5BK1/8 b - d3 0 1", 1, 8ull},
  {"en passant opens a diagonal, deeper", "8/8/1k6/8/2pP4/8/5BK1/8 b - d3 0 1", 4, 9287ull},
  {"en passant opens a diagonal, White", "8/5bk1/8/2Pp4/8/1K6/8/8 w - d6 0 1", 4, 9287ull},
};

TEST(PerftTool, WellKnownPositions) {
  for (const KnownCount& c : kWellKnown) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.fen);
    PerftRun r = karvesh_perft(c.depth, c.fen);
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(c.nodes, r.total);
  }
}

// The 32-bit build of the same sources (KARVESH_M32_BUILD): its perft and
// bench must give what the 64-bit build gives. Without one configured or
// built the test is skipped, unless KARVESH_REQUIRE_M32 is set (as in CI).
std::string m32_build_or_skip_reason(std::string* dir) {
  *dir = KARVESH_M32_BUILD;
  // The variable only has to exist; even an empty value makes the 32-bit build mandatory.
  const bool required = getenv("KARVESH_REQUIRE_M32") != nullptr;
  std::string reason;
  if (dir->empty())
    reason = "no 32-bit build configured (cmake -DKARVESH_M32_BUILD=DIR)";
  else if (access((*dir + "/karvesh-perft").c_str(), X_OK) != 0)
    reason = "no 32-bit build in " + *dir + " (make m32 builds it)";
  if (!reason.empty() && required) {
    // The failure is recorded here, and the non-empty return value then makes the caller leave
    // through GTEST_SKIP. The test still ends as failed, because a skip does not take back a
    // recorded failure.
    ADD_FAILURE() << reason << ", and KARVESH_REQUIRE_M32 is set";
    return "failed";
  }
  return reason;
}

TEST(PerftTool32Bit, WellKnownPositionsCountTheSame) {
  std::string dir;
  const std::string skip = m32_build_or_skip_reason(&dir);
  if (!skip.empty()) GTEST_SKIP() << skip;
  for (const KnownCount& c : kWellKnown) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.fen);
    PerftRun r = karvesh_perft(c.depth, c.fen, false, dir + "/karvesh-perft");
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(c.nodes, r.total);
  }
  // Chess960 castling text and the divide listing as well.
  const char* fen = "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9";
  // The two divide listings are compared as parsed maps and not as raw text, since the "time "
  // line can differ between any two runs.
  PerftRun ours = karvesh_perft(3, fen, true);
  PerftRun theirs = karvesh_perft(3, fen, true, dir + "/karvesh-perft");
  ASSERT_TRUE(ours.ok && theirs.ok) << theirs.output;
  EXPECT_EQ(divide_lines(ours.output), divide_lines(theirs.output));
}

TEST(PerftTool32Bit, BenchSignatureIsTheSame) {
  std::string dir;
  const std::string skip = m32_build_or_skip_reason(&dir);
  if (!skip.empty()) GTEST_SKIP() << skip;
  int status;
  // A pipeline reports the status of its last command, here tail, so a bench that breaks off is
  // noticed through the text comparison below and not through the status. A failing cd does give a
  // non-zero status.
  const std::string out = run("cd '" + dir + "' && ./karvesh-bench | tail -n 1", &status);
  ASSERT_EQ(status, 0) << out;
  std::string expected;
  // Extraction stops at white space, so only the first word of the signature file counts and a
  // trailing newline does no harm.
  std::istringstream(read_bytes(BENCH_SIGNATURE_FILE)) >> expected;
  EXPECT_EQ(out, "nodes " + expected + "\n");
}

TEST(PerftTool, DivideListsEveryRootMove) {
  PerftRun r = karvesh_perft(
      2, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", true);
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(2039u, r.total);
  std::map<std::string, unsigned long long> d = divide_lines(r.output);
  EXPECT_EQ(48u, d.size());
  // The divide counts must add up to the total: the 48 root moves of this position have 2039
  // replies between them, 43 of those after e1h1.
  unsigned long long sum = 0;
  for (auto& [move, n] : d) sum += n;
  EXPECT_EQ(2039u, sum);
  // Castling is written as the king moving to its own rook's square. The presence checks come
  // before the indexing below, which would itself create a missing entry.
  EXPECT_EQ(1u, d.count("e1h1")) << "castling in Chess960 notation with --960";
  EXPECT_EQ(1u, d.count("e1a1"));
  EXPECT_EQ(43u, d["e1h1"]);
}

TEST(PerftTool, RefusesABadFen) {
  int status;
  // The board has no men and therefore no kings. The tool must both exit with a non-zero status
  // and print the error on standard output, the only stream that run collects.
  std::string out =
      run(std::string("'") + KARVESH_PERFT_BIN + "' 3 8/8/8/8/8/8/8/8 w - - 0 1", &status);
  EXPECT_NE(0, status);
  EXPECT_NE(std::string::npos, out.find("Error!"));
}

// ---------------------------------------------------------------------------
// Chess960 against stockfish

TEST(PerftTool, Chess960AgainstStockfish) {
  if (!have_stockfish()) GTEST_SKIP() << "stockfish not found at " << STOCKFISH_BIN;
  struct Case {
    const char* name;
    const char* fen;
    int depth;
  } cases[] = {
      {"start BBQNNRKR", "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1", 5},
      {"start QRKBBNNR", "qrkbbnnr/pppppppp/8/8/8/8/PPPPPPPP/QRKBBNNR w HBhb - 0 1", 5},
      {"start RKNNBBQR", "rknnbbqr/pppppppp/8/8/8/8/PPPPPPPP/RKNNBBQR w HAha - 0 1", 5},
      {"start NRBKQBRN", "nrbkqbrn/pppppppp/8/8/8/8/PPPPPPPP/NRBKQBRN w GBgb - 0 1", 5},
      {"start RBBKRQNN", "rbbkrqnn/pppppppp/8/8/8/8/PPPPPPPP/RBBKRQNN w EAea - 0 1", 5},
      {"start BRKRQNNB", "brkrqnnb/pppppppp/8/8/8/8/PPPPPPPP/BRKRQNNB w DBdb - 0 1", 5},
      {"middle game", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 4},
      {"king b1, rooks a1 and e1", "1k2r3/ppp2ppp/8/3q4/8/8/PPP2PPP/RK2R3 w AEe - 0 1", 4},
      {"king b1, rook a1, open board", "rk5r/8/8/8/8/8/8/RK5R w AHah - 0 1", 4},
      {"king f1, rook g1", "1r3kr1/pppp1ppp/8/4q3/8/8/PPPP1PPP/1R2NKR1 w GBgb - 0 1", 4},
      {"king f1, rook g1, open board", "5kr1/8/8/8/8/8/8/5KR1 w Gg - 0 1", 5},
      {"rook b1, enemy rook a1", "1r2k3/p7/8/8/8/8/P7/rR2K3 w Bb - 0 1", 5},
      {"rook b1, enemy queen a1", "1r2k3/p7/8/8/8/8/P7/qR2K3 w Bb - 0 1", 5},
      {"rook b1, king c1", "1rk5/p7/8/8/8/8/P7/rRK5 w Bb - 0 1", 5},
      {"king g1 stays put", "2r3kr/8/8/8/8/8/8/2R3KR w HChc - 0 1", 4},
      // The same starts in X-FEN, castling rights written KQkq.
      {"X-FEN BBQNNRKR", "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1", 5},
      {"X-FEN NRBKQBRN", "nrbkqbrn/pppppppp/8/8/8/8/PPPPPPPP/NRBKQBRN w KQkq - 0 1", 5},
      {"X-FEN king f1, rook g1", "1r3kr1/pppp1ppp/8/4q3/8/8/PPPP1PPP/1R2NKR1 w KQkq - 0 1", 4},
      {"X-FEN two rooks on one side", "r3krr1/8/8/8/8/8/8/R3KRR1 w KQkq - 0 1", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.fen);
    PerftRun ours = karvesh_perft(c.depth, c.fen);
    ASSERT_TRUE(ours.ok) << ours.output;
    PerftRun theirs = stockfish_perft(c.depth, c.fen);
    ASSERT_TRUE(theirs.ok) << theirs.output;
    if (ours.total != theirs.total) {
      // The listing is produced only after a mismatch, by a second run. It uses the 960 switch so
      // that castling is spelled as stockfish spells it; otherwise the same move would show up
      // under two keys. Stockfish's first output already holds its counts per root move.
      PerftRun divide = karvesh_perft(c.depth, c.fen, true);
      ADD_FAILURE() << "karvesh " << ours.total << ", stockfish " << theirs.total << "\n"
                    << divide_difference(divide.output, theirs.output);
    }
  }
}

// ---------------------------------------------------------------------------
// Invariant walks over whole trees

class TreeWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    // The option is global state, so it is set again before each test and does not depend on what
    // ran earlier in the same process.
    engine_options.chess960 = 0;
  }

  // A snapshot of the position for checking that unmake_move undoes make_move completely. It
  // covers the whole board memory with its border, the state fields, both hash keys and the men
  // found through the piece lists.
  struct Position {
    uint8_t squares[256];
    int side, other, castling, ep, clock, ply_index, moves_made;
    uint64_t hash, pawns;
    std::vector<int> pieces;  // square * 16 + code, sorted

    static Position take() {
      Position p;
      memcpy(p.squares, pos.board_memory, sizeof p.squares);
      p.side = pos.side_to_move, p.other = pos.other_side, p.castling = pos.castling_lost, p.ep = pos.ep_square;
      p.clock = pos.rule50, p.ply_index = ply, p.moves_made = pos.game_ply;
      p.hash = pos.hash_key, p.pawns = pos.pawn_key;
      for (int s = 0; s < 2; s++) {
        int steps = 0;
        // The step limit ends the loop if a damaged list runs in a circle. Indices from 128 up are
        // list heads, not squares, and are passed over.
        for (int i = pos.piece_list[king_head(s)].next; i != LIST_END && ++steps < 64;
             i = pos.piece_list[i].next)
          if (i < 128) p.pieces.push_back(i * 16 + board[i]);
      }
      // Sorting takes the list order out of the comparison: unmake may link a man back at another
      // place in its list, and that is not counted as a difference.
      std::sort(p.pieces.begin(), p.pieces.end());
      return p;
    }
    bool operator==(const Position& o) const {
      return !memcmp(squares, o.squares, sizeof squares) && side == o.side && other == o.other &&
             castling == o.castling && ep == o.ep && clock == o.clock && ply_index == o.ply_index &&
             moves_made == o.moves_made && hash == o.hash && pawns == o.pawns && pieces == o.pieces;
    }
  };

  // The first broken invariant of the current position, or "". The lists
  // come first: everything else walks them.
  static std::string position_problem() {
    const BoardSums sums = scan_sums();
    const int *material = sums.material, *placement = sums.placement, *pawns = sums.pawns;
    const int on_the_board = sums.men;
    // Lists: heads in their fixed order, every node a piece of its segment.
    int listed = 0;
    for (int side = 0; side < 2; side++) {
      // The type starts one above the king and drops by one at each list head, so the heads must
      // come in the order from king to pawn. The value -1 for prev exempts the first node from the
      // back-link check.
      int type = KING + 1, prev = -1, steps = 0;
      for (int i = king_head(side); i != LIST_END; i = pos.piece_list[i].next) {
        // A side with 16 men and six heads has 22 nodes, so 64 steps can only mean a circle.
        if (++steps > 64) return "list loop";
        if (prev >= 0 && pos.piece_list[i].prev != prev) return "prev link";
        prev = i;
        if (i >= 128) {
          if (i != type_head(side, --type)) return "head order";
        } else {
          if (board[i] != side * 8 + type) return "list segment";
          listed++;
        }
      }
      if (type != PAWN) return "chain end";
    }
    // The walk proves that each listed man stands on the board with the right code; comparing the
    // counts adds the other direction, a man on the board that no list holds.
    if (listed != on_the_board) return "pieces missing from the lists";
    uint64_t h, p;
    // The keys are computed afresh from the position and compared with the stored ones, so an
    // update left out by make_move or unmake_move shows up at the node where it happens.
    compute_keys(&h, &p);
    if (h != pos.hash_key) return "pos.hash_key differs from compute_keys";
    if (p != pos.pawn_key) return "pos.pawn_key differs from compute_keys";
    const PlyState& r = ply_state[ply];
    for (int s = 0; s < 2; s++) {
      if (r.material[s] != material[s]) return "material";
      if (r.placement[s] != placement[s]) return "placement";
      if (r.pawn_count[s] != pawns[s]) return "pawn_count";
    }
    int S = pos.side_to_move, O = pos.other_side;
    // The balance is seen from the side to move, so it must change its sign when the turn passes,
    // even if no material or placement has changed.
    if (r.balance != placement[S] + material[S] - placement[O] - material[O]) return "balance";
    for (int s = 0; s < 2; s++) {
      // With 16 squares to a rank, the back rank of side 1 starts at 7 * 16 = 112, that of side 0
      // at 0.
      int base = s * 112;
      bool king_home = board[base + pos.king_start_file] == s * 8 + KING;
      // A set bit means the right is lost. Side 0 uses bits 1 and 2 for king and queen side, side
      // 1 uses 4 and 8. While a bit is clear, the king and that rook must still stand on their
      // starting files.
      if (!(pos.castling_lost & (1 << (2 * s))) &&
          (!king_home || board[base + pos.king_rook_file] != s * 8 + ROOK))
        return "king-side right without king and rook";
      if (!(pos.castling_lost & (2 << (2 * s))) &&
          (!king_home || board[base + pos.queen_rook_file] != s * 8 + ROOK))
        return "queen-side right without king and rook";
    }
    return "";
  }

  // Decides legality by playing the move. After make_move the sides are swapped, so other_side is
  // the one that moved, and its king is the one tested. The position is taken back before
  // returning.
  static bool king_left_attacked(Move m) {
    make_move(m);
    bool attacked = square_attacked(king_square(pos.other_side), pos.side_to_move);
    unmake_move(m);
    return attacked;
  }

  static std::string text(Move m) {
    char buffer[8];
    return move_to_text(m, buffer);
  }

  std::vector<std::string> line_;  // moves from the root, for messages
  int failures_ = 0;
  // The walk stops early once the failures pile up: a broken make/unmake can
  // turn the tree into one of corrupt positions not worth walking to the end.
  static constexpr int MAX_FAILURES = 20;

  void fail(const std::string& what) {
    // Failures are counted without limit but only the first 20 are printed; walk gives up once the
    // count exceeds that.
    if (++failures_ > MAX_FAILURES) return;
    std::string line;
    for (const std::string& m : line_) line += m + " ";
    ADD_FAILURE() << what << " after: " << line;
  }

  // Returns the number of leaf positions at the given depth, which must be at least 1, while
  // checking the engine's faster routines against slower ones at every node it enters.
  uint64_t walk(int depth) {
    if (failures_ > MAX_FAILURES) return 0;
    PlyState& st = ply_state[ply];
    int full[2];
    int count = find_checkers(full);
    // At the root there is no preceding move for the incremental check finder to work from.
    // Elsewhere its result is compared as a multiset, because the two routines may name the same
    // checkers in a different order.
    if (ply > 0) {
      int after[2] = {0, 0};
      int n = find_checkers_after_move(after);
      std::multiset<int> a(after, after + n), b(full, full + count);
      if (a != b) fail("find_checkers_after_move differs from find_checkers");
    }
    st.checkers_count = count;
    st.checkers[0] = full[0];
    st.checkers[1] = full[1];

    std::vector<Move> moves;
    if (count) {
      // In check, the reference set is built first from the general generator, keeping the moves
      // that do not leave the king attacked. It has to be collected before generate_evasions runs,
      // which writes to the same move list.
      generate_moves();
      std::set<Move> legal;
      // The list has no terminator; it ends where the next ply's list begins.
      for (ScoredMove* s = st.move_list; s < ply_state[ply + 1].move_list; s++)
        if (!king_left_attacked(s->move)) legal.insert(s->move);
      generate_evasions();
      std::set<Move> evasions;
      for (ScoredMove* s = st.move_list; s < ply_state[ply + 1].move_list; s++) {
        evasions.insert(s->move);
        moves.push_back(s->move);
      }
      if (st.evasion_count != (int)moves.size()) fail("evasion_count");
      // The set drops duplicates and the vector keeps them, so unequal sizes mean that a move was
      // generated twice.
      if (evasions.size() != moves.size()) fail("an evasion listed twice");
      if (legal != evasions) {
        std::string diff;
        for (Move m : legal)
          if (!evasions.count(m)) diff += " missing " + text(m);
        for (Move m : evasions)
          if (!legal.count(m)) diff += " extra " + text(m);
        fail("evasions differ from the legal moves:" + diff);
      }
    } else {
      generate_moves();
      std::vector<Move> all;
      for (ScoredMove* s = st.move_list; s < ply_state[ply + 1].move_list; s++)
        all.push_back(s->move);
      for (Move m : all) {
        bool legal = !king_left_attacked(m);
        // Out of check, is_legal is compared with the answer from playing the move. The walk goes
        // on with the played answer, so a wrong is_legal is reported without changing the node
        // count.
        if (is_legal(m) != legal) fail("is_legal wrong for " + text(m));
        if (legal) moves.push_back(m);
      }
    }

    uint64_t nodes = 0;
    for (Move m : moves) {
      line_.push_back(text(m));
      bool plain = !(m & (MOVE_CASTLING | MOVE_EN_PASSANT | MOVE_PROMOTION_MASK));
      // The prediction speaks about a move not yet made, so it must be taken before make_move.
      // Castling, en passant and promotions are left out of this comparison.
      bool predicted = plain && gives_check(m);
      const Position before = Position::take();
      make_move(m);
      std::string problem = position_problem();
      if (!problem.empty()) {
        // Nothing below a broken position can be trusted (or walked safely).
        fail(problem);
        // The move is still undone to keep ply and line_ in step, but its subtree adds no nodes,
        // so the total for the tree comes out short as well.
        unmake_move(m);
        line_.pop_back();
        continue;
      }
      if (plain) {
        int out[2];
        // The turn has passed by now, so find_checkers looks at the king of the side that has to
        // answer the move.
        if (predicted != (find_checkers(out) != 0)) fail("gives_check wrong");
      }
      nodes += depth > 1 ? walk(depth - 1) : 1;
      unmake_move(m);
      if (!(Position::take() == before)) fail("make/unmake did not restore the position");
      line_.pop_back();
    }
    return nodes;
  }
};

TEST_F(TreeWalk, InvariantsHoldOverWholeTrees) {
  struct Case {
    const char* name;
    const char* fen;
    int depth;
    unsigned long long nodes;  // 0: not known here (compared with stockfish elsewhere)
  } cases[] = {
      {"start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 4, 197281},
      {"Kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 4,
       4085603},
      {"position 3", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 4, 43238},
      {"position 4", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 4, 422333},
      {"position 5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 3, 62379},
      {"promotions", "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", 3, 9483},
      {"Chess960 middle game", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
       3, 0},
      {"Chess960 king b1", "1k2r3/ppp2ppp/8/3q4/8/8/PPP2PPP/RK2R3 w AEe - 0 1", 3, 0},
      {"Chess960 king f1 rook g1", "5kr1/8/8/8/8/8/8/5KR1 w Gg - 0 1", 4, 0},
      {"Chess960 rook b1, enemy rook a1", "1r2k3/p7/8/8/8/8/P7/rR2K3 w Bb - 0 1", 4, 0},
      {"Chess960 open board", "rk5r/8/8/8/8/8/8/RK5R w AHah - 0 1", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.fen);
    SET_FEN(c.fen);
    // The count starts afresh for each position; otherwise failures in one tree would cut short
    // the walks of the following ones.
    failures_ = 0;
    ASSERT_EQ("", position_problem());
    uint64_t nodes = walk(c.depth);
    EXPECT_EQ(0, failures_);
    if (c.nodes) {
      EXPECT_EQ(c.nodes, nodes);
    }
    // Every make_move must have been paired with an unmake_move, which brings both counters back
    // to their values at the root.
    EXPECT_EQ(0, ply);
    EXPECT_EQ(0, pos.game_ply);
  }
}

}  // namespace
