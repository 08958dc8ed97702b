// Exchange evaluation against a plain reference: the attackers of a square found by
// file and rank arithmetic on the board, square by square, with no attack tables.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_positions.h"
#include "test_support.h"

namespace {

constexpr int KIND_VALUE[7] = {0, 256, 832, 832, 1292, 2544, 4096};

int sign(int x) { return (x > 0) - (x < 0); }
bool inside(int file, int rank) { return file >= 0 && file < 8 && rank >= 0 && rank < 8; }
Square at(int file, int rank) { return rank * 16 + file; }
bool is_man(Square q) { return board[q] != EMPTY; }
int side_on(Square q) { return board[q] >> 3; }
int kind_on(Square q) { return board[q] & 7; }
int value_of(Square q) { return is_man(q) ? KIND_VALUE[kind_on(q)] : 0; }

// A bishop, rook or queen that moves along the line with file step df and rank step dr.
bool slides_along(int kind, int df, int dr) {
  const bool diagonal = df != 0 && dr != 0;
  return kind == QUEEN || (kind == BISHOP && diagonal) || (kind == ROOK && !diagonal);
}

// Whether q and `to` share a rank, file or diagonal; the unit steps from `to` toward q.
bool on_line(Square q, Square to, int* df, int* dr) {
  const int f = file_of(q) - file_of(to), r = rank_of(q) - rank_of(to);
  if (q == to || (f != 0 && r != 0 && f != r && f != -r)) return false;
  *df = sign(f), *dr = sign(r);
  return true;
}

// Whether the man on q attacks `to` on the board as it stands (every man blocks).
bool attacks(Square q, Square to) {
  const int f = file_of(to) - file_of(q), r = rank_of(to) - rank_of(q);
  const int af = f < 0 ? -f : f, ar = r < 0 ? -r : r;
  const int kind = kind_on(q);
  if (kind == PAWN) return af == 1 && r == (side_on(q) == WHITE ? 1 : -1);
  if (kind == KNIGHT) return (af == 1 && ar == 2) || (af == 2 && ar == 1);
  if (kind == KING) return af <= 1 && ar <= 1 && (af | ar);
  int df, dr;
  if (!on_line(q, to, &df, &dr) || !slides_along(kind, -df, -dr)) return false;
  for (int file = file_of(q) - df, rank = rank_of(q) - dr; at(file, rank) != to;
       file -= df, rank -= dr)
    if (is_man(at(file, rank))) return false;
  return true;
}

struct Lists {
  std::vector<Square> of[2];
};

// The man first met behind `sq`, seen from `to`, joins when it slides along that line.
void add_behind(Lists& lists, Square sq, Square to) {
  int df, dr;
  if (!on_line(sq, to, &df, &dr)) return;
  for (int file = file_of(sq) + df, rank = rank_of(sq) + dr; inside(file, rank);
       file += df, rank += dr) {
    const Square q = at(file, rank);
    if (!is_man(q)) continue;
    if (slides_along(kind_on(q), df, dr)) lists.of[side_on(q)].push_back(q);
    return;
  }
}

int reference_see(Square from, Square to) {
  Lists lists;
  add_behind(lists, from, to);
  for (int s = 0; s < 2; s++) {
    // The pawns: the one on the lower file first for White, the higher for Black.
    const int forward = s == WHITE ? 1 : -1;
    for (int df : {-forward, forward}) {
      const int file = file_of(to) + df, rank = rank_of(to) - forward;
      if (!inside(file, rank)) continue;
      const Square q = at(file, rank);
      if (q != from && board[q] == piece_code(s, PAWN)) lists.of[s].push_back(q);
    }
    for (int kind = KNIGHT; kind <= KING; kind++)
      for (Square q = first_square(s, kind); is_square_node(q); q = next_node(q))
        if (q != from && attacks(q, to)) lists.of[s].push_back(q);
  }

  int side = 1 - side_on(from);
  if (lists.of[side].empty()) return value_of(to);
  std::vector<int> gain = {value_of(to)};
  int standing = value_of(from);
  for (;;) {
    std::vector<Square>& l = lists.of[side];
    size_t best = 0;
    for (size_t i = 1; i < l.size(); i++)
      if (value_of(l[i]) < value_of(l[best])) best = i;
    const Square sq = l[best];
    l[best] = l.back();
    l.pop_back();
    add_behind(lists, sq, to);
    if (standing == KIND_VALUE[KING]) {
      gain.push_back(KIND_VALUE[KING]);
      break;
    }
    gain.push_back(standing - gain.back());
    standing = value_of(sq);
    side ^= 1;
    if (lists.of[side].empty()) break;
  }
  for (size_t d = gain.size() - 1; d >= 1; d--) gain[d - 1] = std::min(gain[d - 1], -gain[d]);
  return gain[0];
}

std::string square_text(Square s) { return std::string{char('a' + file_of(s)), char('1' + rank_of(s))}; }

class ExchangeReference : public ::testing::Test {
 protected:
  void SetUp() override { init_engine_for_tests(); }

  // Compares see with the reference on one (from, to); counts and reports a mismatch.
  void compare(Square from, Square to) {
    calls_++;
    const int expected = reference_see(from, to);
    const int got = see(from, to);
    if (got == expected) return;
    if (++mismatches_ <= 10)
      ADD_FAILURE() << current_fen(false) << "  see(" << square_text(from) << ", "
                    << square_text(to) << ") = " << got << ", reference " << expected;
  }

  // Every legal move of the position, captures and quiet moves.
  void compare_moves() {
    for (Move m : legal_root_moves()) compare(move_from(m), move_to(m));
  }

  // Every man to every square that holds no man of its own colour, reachable or not.
  void compare_all_pairs() {
    for (Square from = 0; from < 128; from++) {
      if (!on_board(from) || !is_man(from)) continue;
      for (Square to = 0; to < 128; to++)
        if (on_board(to) && to != from && (!is_man(to) || side_on(to) != side_on(from)))
          compare(from, to);
    }
  }

  int calls_ = 0, mismatches_ = 0;
};

// Random legal games from the bench positions: captures, quiet moves, promotions, en passant
// and castling as they come up in play, some thousands of positions.
TEST_F(ExchangeReference, RandomPlayFromBenchPositions) {
  std::mt19937 rng(20261225);
  constexpr int GAMES = 12, PLIES = 40;
  int positions = 0;
  for (const char* fen : BENCH_POSITIONS) {
    for (int game = 0; game < GAMES; game++) {
      SET_FEN(fen);
      for (int step = 0; step < PLIES; step++) {
        const std::vector<Move> moves = legal_root_moves();
        if (moves.empty()) break;
        positions++;
        compare_moves();
        if (step % 8 == 0) compare_all_pairs();
        make_move(moves[rng() % moves.size()]);
      }
    }
  }
  EXPECT_EQ(mismatches_, 0) << "of " << calls_ << " calls";
  EXPECT_GT(positions, 3000);
}

// Set-ups where the order of the attacker lists and the men behind them decide the value.
TEST_F(ExchangeReference, HandMadePositions) {
  const char* const fens[] = {
      // batteries and x-rays on files and diagonals, of both colours behind one another
      "3r3k/3r4/3q4/3p4/8/3R4/3R4/3QK3 w - - 0 1",
      "7k/6b1/5q2/4p3/8/2B5/1Q6/B3K3 w - - 0 1",
      "1k1r4/1b1r4/2q5/3n4/4P3/2NB1Q2/8/K2R4 w - - 0 1",
      // knights and bishops of equal value: the order they were found in decides which man
      // is taken first and so which men join behind it (found by random play)
      "4k3/8/5n2/3p4/4PN2/1B6/q7/4K3 w - - 0 1",
      "4k2r/1pp2ppp/1b2Bn1N/rPPpnbNP/8/2nP2R1/qQ4P1/4R2K w - - 6 1",
      "r3k1r1/Pppp1p1p/5n2/1P3Rp1/P1nbP3/2B3Pb/3PN2P/rB1Q3K w q - 3 1",
      // two queens, a bishop or rook behind one of them
      "k7/8/8/3p4/8/1Q3Q2/B6R/K7 w - - 0 1",
      "k7/6q1/5n2/3p4/3Q4/3Q4/3R4/K7 w - - 0 1",
      // promoted men: many queens, three rooks, three knights and bishops
      "k1q5/1q6/2QQQ3/2QpQ3/2QQQ3/1q6/q7/K7 w - - 0 1",
      "1k6/8/3n4/qqqpqqq1/3Q4/1N1N1N2/3RR3/R2K4 w - - 0 1",
      "k7/bbb5/1nnn4/3p4/4B3/1NNNB3/3B4/K7 b - - 0 1",
      // kings in the exchange: capturing, defending, the last recapture
      "8/8/3k4/3p4/4P3/8/8/4K3 w - - 0 1",
      "8/8/8/2kp4/4P3/4K3/8/8 w - - 0 1",
      "8/8/8/3pk3/2P1P3/3K4/8/8 b - - 0 1",
      "3r4/8/4k3/3pP3/2K5/8/8/3R4 w - - 0 1",
      // en passant, with a rook behind the capturing pawn and a king beside
      "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1",
      "3rk3/8/8/2PpP3/8/8/8/3RK3 w - d6 0 1",
      "4k3/8/8/8/3pP3/8/2K5/8 b - e3 0 1",
      // promotions with and without capture, rooks behind the pawns
      "r3k3/1P6/8/8/8/8/8/1R2K3 w - - 0 1",
      "1n2k3/P7/8/8/8/8/8/R3K3 w - - 0 1",
      "1r2k3/8/8/8/8/8/p7/1Q2K3 b - - 0 1",
      // pinned men count; men on their own lines block
      "4k3/4r3/8/4n3/8/2B5/4R3/4K3 w - - 0 1",
      "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
  };
  for (const char* fen : fens) {
    SET_FEN(fen);
    compare_moves();
    compare_all_pairs();
  }
  EXPECT_EQ(mismatches_, 0) << "of " << calls_ << " calls";
}

// Exchanges worked out by hand, for the engine's evaluation and for the reference.
struct ExchangeCase {
  const char* name;
  const char* fen;
  const char* from;
  const char* to;
  int value;
};
const ExchangeCase known_exchanges[] = {
    {"pawn takes undefended knight", "4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "e4", "d5", 832},
    {"pawn takes knight defended by pawn", "4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", "e4", "d5", 576},
    {"pawn takes to the other side", "4k3/8/4p3/3n4/2P5/8/8/4K3 w - - 0 1", "c4", "d5", 576},
    {"queen takes pawn defended by pawn", "4k3/8/4p3/3p4/8/8/8/3QK3 w - - 0 1", "d1", "d5", -2288},
    {"rook takes defended rook, battery behind", "3r3k/8/3r4/8/8/8/3R4/3R3K w - - 0 1", "d2", "d6", 1292},
    {"rook takes defended rook alone", "3r3k/8/3r4/8/8/8/3R4/7K w - - 0 1", "d2", "d6", 0},
    {"knight to square attacked by pawn", "4k3/8/8/8/4p3/8/8/4K1N1 w - - 0 1", "g1", "f3", -832},
    {"knight to square attacked by pawn, own pawn defends", "4k3/8/8/8/4p3/8/4P3/4K1N1 w - - 0 1", "g1", "f3",
     -576},
    {"knight to safe empty square", "4k3/8/8/8/8/8/8/4K1N1 w - - 0 1", "g1", "f3", 0},
    {"king takes defended pawn", "4k3/8/8/8/8/3p4/4p3/3K4 w - - 0 1", "d1", "e2", -4096},
    {"king takes undefended pawn", "4k3/8/8/8/8/8/4p3/3K4 w - - 0 1", "d1", "e2", 256},
    {"knight is used before bishop", "3r3k/8/5n2/3p4/4P3/1B2N3/b7/7K w - - 0 1", "e4", "d5", 256},
    {"black pawn takes undefended knight", "4k3/8/8/4p3/3N4/8/8/4K3 b - - 0 1", "e5", "d4", 832},
    {"black pawn takes knight defended by pawn", "4k3/8/8/4p3/3N4/2P5/8/4K3 b - - 0 1", "e5", "d4", 576},
    {"black pawn takes to the other side", "4k3/8/8/2p5/3N4/4P3/8/4K3 b - - 0 1", "c5", "d4", 576},
    {"en passant to an unguarded square", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5", "d6", 0},
    {"en passant to a square the king guards", "8/4k3/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5", "d6", -256},
    {"queen promotion is valued as the pawn", "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7", "b8", -256},
    // no recapture: the capturing side's own battery does not matter
    {"rook takes undefended rook, battery behind", "3r3k/8/3r4/8/8/8/3R4/7K b - - 0 1", "d6", "d2", 1292},
    // the piece behind the mover belongs to the other side and recaptures
    {"enemy rook behind the mover recaptures", "7k/8/3p4/8/8/8/3R3K/3r4 w - - 0 1", "d2", "d6", -1036},
    {"black captures, enemy bishop behind recaptures", "4k3/8/8/3P4/8/5b2/6B1/4K3 b - - 0 1", "f3", "d5", -576},
    // the knight goes first (found before the bishop); the queen behind the bishop stays hidden
    {"knight before bishop keeps the queen hidden", "4k3/8/5n2/3p4/4PN2/1B6/q7/4K3 w - - 0 1", "e4", "d5",
     256},
};

class ExchangeEvaluation : public ::testing::Test {
 protected:
  void SetUp() override { init_engine_for_tests(); }
};

TEST_F(ExchangeEvaluation, Table) {
  for (const ExchangeCase& c : known_exchanges) {
    SCOPED_TRACE(c.name);
    SET_FEN(c.fen);
    uint8_t before[256];
    memcpy(before, pos.board_memory, sizeof before);
    EXPECT_EQ(see(square_of(c.from), square_of(c.to)), c.value);
    EXPECT_EQ(memcmp(before, pos.board_memory, sizeof before), 0) << "the board is not changed";
  }
}

// The reference itself on the same cases, so that a fault shared by both shows.
TEST_F(ExchangeReference, ReferenceOnKnownExchanges) {
  for (const ExchangeCase& c : known_exchanges) {
    SCOPED_TRACE(c.name);
    SET_FEN(c.fen);
    EXPECT_EQ(reference_see(square_of(c.from), square_of(c.to)), c.value);
  }
}

}  // namespace
