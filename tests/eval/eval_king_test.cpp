// King safety terms of the evaluation: the pawn shelter on the king's square
// and on its castling squares, the attack on the king, pawn storms. Shelter
// cases are checked for white and, colour-flipped, for black; the pawn hash
// entry is made by hand so that the terms stand alone.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_positions.h"
#include "test_support.h"

namespace {

class KingTerms : public ::testing::Test {
 protected:
  EvalSide e[2];
  void SetUp() override { init_engine_for_tests(); }

  bool setup(const std::string& fen, bool mirrored = false) {
    if (!set_position_from_fen((mirrored ? mirror_fen(fen) : fen).c_str())) return false;
    hand_made_pawn_entry();
    start_eval_sides(e);
    return true;
  }
  // The attack on white's king as the driver computes it: shelter first.
  int attack_on_white() {
    evaluate_shelter(e);
    evaluate_king_attack(WHITE, e);
    return e[WHITE].king_attack;
  }
};

TEST_F(KingTerms, ShelterOfTheKingAndItsCastlingSquares) {
  const struct {
    const char* name;
    const char* fen;
    int shelter, king_side, queen_side;
  } cases[] = {
      {"Kg1 with f2 g2 h2", "4k3/8/8/8/8/8/5PPP/6K1 w - - 0 1", 12, 12, 12},
      {"bishop g2 instead of the pawn", "4k3/8/8/8/8/8/5PBP/6K1 w - - 0 1", 10, 10, 10},
      {"rook g2 gives no cover", "4k3/8/8/8/8/8/5PRP/6K1 w - - 0 1", 8, 8, 8},
      {"enemy knight g2 gives no cover", "4k3/8/8/8/8/8/5PnP/6K1 w - - 0 1", 8, 8, 8},
      // Two ranks ahead each piece counts half on its own: pawn 2, bishop 1, knight 0.
      {"pawn g3 instead of g2", "4k3/8/8/8/8/6P1/5P1P/6K1 w - - 0 1", 10, 10, 10},
      {"bishop g3 behind full cover", "4k3/8/8/8/8/6B1/5PPP/6K1 w - - 0 1", 13, 13, 13},
      {"knight g3 behind full cover", "4k3/8/8/8/8/6N1/5PPP/6K1 w - - 0 1", 12, 12, 12},
      {"Kh1, pawns g3 h3 only", "4k3/8/8/8/8/6PP/8/7K w - - 0 1", 4, 4, 4},
      {"Ka1 on the edge, a2 b2", "4k3/8/8/8/8/8/PP6/K7 w - - 0 1", 8, 8, 8},
      // e1 sees only f2; g1 would have f2 g2 h2, c1 b2 c2.
      {"Ke1 with both rights", "4k3/8/8/8/8/8/PPP2PPP/R3K2R w KQ - 0 1", 4, 12, 8},
      {"Ke1 with the king-side right only", "4k3/8/8/8/8/8/PPP2PPP/R3K2R w K - 0 1", 4, 12, 4},
      {"Ke1 with the queen-side right only", "4k3/8/8/8/8/8/PPP2PPP/R3K2R w Q - 0 1", 4, 4, 8},
      {"Ke1 without rights", "4k3/8/8/8/8/8/PPP2PPP/R3K2R w - - 0 1", 4, 4, 4},
  };
  for (const auto& t : cases)
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE(std::string(t.name) + (mirrored ? " (black)" : " (white)"));
      ASSERT_TRUE(setup(t.fen, mirrored));
      evaluate_shelter(e);
      const EvalSide& s = e[mirrored ? BLACK : WHITE];
      EXPECT_EQ(s.shelter, t.shelter);
      EXPECT_EQ(s.shelter_king_side, t.king_side);
      EXPECT_EQ(s.shelter_queen_side, t.queen_side);
    }
}

// White Kg1 with pawns on f2 (and g2, h2); king_danger of g1 is 0. Index =
// 0 - shelter / 2 + 3 * (near + undefended) + 2 * attack_pattern, and the
// attack is -(black's non-pawn material * king_attack_curve[index] / 4096).
TEST_F(KingTerms, AttackOnTheKing) {
  const struct {
    const char* name;
    const char* fen;
    int king_attack;
  } cases[] = {
      // Qe3 hits f2 (next to the king, undefended) and f3 g3 h3 in the zone.
      // Rh8 is blocked by Nh7 but stands on a file without black pawns next to
      // the king's: it counts. kinds Q+R, 2 attackers: pattern 6. Shelter 12.
      // -6 + 3 * 2 + 12 = 12: curve 13; 4668 * 13 / 4096 = 14.
      {"blocked rook on a pawnless file counts", "6kr/7n/8/8/8/4q3/5PPP/6K1 w - - 0 1", -14},
      // A black pawn on h6: the h-file has a black pawn, the rook does not count.
      // kinds Q, 1 attacker: pattern 2. -6 + 6 + 4 = 4: curve 1; 4668 / 4096 = 1.
      {"blocked rook on a file with own pawn", "6kr/7n/7p/8/8/4q3/5PPP/6K1 w - - 0 1", -1},
      // The e-file is two files from the king's: the same as the queen alone.
      {"blocked rook two files away", "4r1k1/4n3/8/8/8/4q3/5PPP/6K1 w - - 0 1", -1},
      // Pg3 hits f2 and h2, both next to the king and undefended: near 3,
      // undefended 3. kinds Q+P, 1 attacker: pattern 3. Shelter f2 h2: 8.
      // -4 + 18 + 6 = 20: curve 55; 2544 * 55 / 4096 = 34.
      {"enemy pawn in the zone adds its kind", "6k1/8/8/8/8/4q1p1/5P1P/6K1 w - - 0 1", -34},
      // Without the pawn: near 1, undefended 1, pattern 2: -4 + 6 + 4 = 6: curve 3.
      // Black's rooks a8 b8 reach nothing but weigh in: 5128 * 3 / 4096 = 3.
      {"queen alone", "rr4k1/8/8/8/8/4q3/5P1P/6K1 w - - 0 1", -3},
      // Rf1 defends f2: near 1, undefended 0: -4 + 3 + 4 = 3: curve 1; 5128 / 4096 = 1.
      {"square next to the king defended", "rr4k1/8/8/8/8/4q3/5P1P/5RK1 w - - 0 1", -1},
      // Qh5 hits f3 next to Ke2; Pg2 guards it from behind on the right (and
      // Pb2 guards c3 from the left for Kd2): near 1, undefended 0. Shelter 0,
      // Q with 1 attacker: pattern 2. 8 + 3 + 4 = 15: curve 25; 2544 * 25 / 4096 = 15.
      {"square next to the king guarded by a pawn on its right", "7k/8/8/7q/8/8/4K1P1/8 w - - 0 1", -15},
      {"square next to the king guarded by a pawn on its left", "7k/8/8/q7/8/8/1P1K4/8 w - - 0 1", -15},
      // Rg6 stands behind its own queen g5 on a file with a black pawn: the
      // queen stops its ray, so only the queen reaches (g3, and g2 next to the
      // king, unguarded). -6 + 6 + 4 = 4: curve 1; 6420 / 4096 = 1.
      {"a rook behind its queen does not see through it", "rr5k/6p1/6r1/6q1/8/8/5PPP/6K1 w - - 0 1", -1},
      // The same with the queen as the only guard of f2.
      {"square next to the king defended by the queen", "rr4k1/8/8/8/8/4q3/5P1P/5QK1 w - - 0 1", -1},
      {"no queen: rooks, bishop and knight around the king", "r5k1/8/8/8/8/5n2/4bPPP/2r3K1 w - - 0 1", 0},
      {"no queen: blocked rook on a pawnless file", "6kr/7n/8/8/8/4r3/5PPP/6K1 w - - 0 1", 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ASSERT_TRUE(setup(t.fen));
    EXPECT_EQ(attack_on_white(), t.king_attack);
  }
}

// The base danger of the king's square alone: White's queen h1 is boxed in
// by its king and pawns, so nothing reaches the zone, and the defender has
// no shelter: index = king_danger, king_attack = -(2544 * curve / 4096).
// The two colours' tables differ on the fifth rank and the back ranks.
TEST_F(KingTerms, BaseDangerOfTheKingsSquare) {
  const struct {
    const char* square;  // of the black king; the colour flip puts White's king on the mirror
    int black, white;    // king_attack of the black king here, of the white king on the mirror
  } cases[] = {
      {"a5", -6, -15},  // black 11 (curve 10), white a4 15 (curve 25)
      {"b5", -9, -15},  // black 13 (curve 16)
      {"g5", -9, -15},
      {"h5", -6, -15},
      {"d5", -15, -15},
      {"a1", -15, 0},  // black's first rank 15, white's eighth 0
      {"d8", -1, -1},  // 5 on the home square (curve 2) for both
  };
  for (const auto& t : cases) {
    char men[128];
    memset(men, ' ', sizeof men);
    for (const char* m : {"Kg1", "Qh1", "Pg2", "Ph2", "rd6", "re6", "qf6"}) men[square_of(m + 1)] = m[0];
    men[square_of(t.square)] = 'k';
    std::string fen;
    for (int rank = 7; rank >= 0; rank--) {
      for (int file = 0, empty = 0; file < 8; file++) {
        const char m = men[rank * 16 + file];
        if (m == ' ') empty++;
        if (empty && (m != ' ' || file == 7)) fen += char('0' + empty), empty = 0;
        if (m != ' ') fen += m;
      }
      if (rank) fen += '/';
    }
    fen += " w - - 0 1";
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE(fen + (mirrored ? " (flipped)" : ""));
      ASSERT_TRUE(setup(fen, mirrored));
      const Side c = mirrored ? WHITE : BLACK;
      evaluate_shelter(e);
      ASSERT_EQ(e[c].shelter, 0) << "precondition";
      evaluate_king_attack(c, e);
      EXPECT_EQ(e[c].king_attack, mirrored ? t.white : t.black);
    }
  }
}

TEST_F(KingTerms, AttackerWithoutQueenGivesNothingHoweverStrong) {
  // The same swarm around Kg1 with and without a black queen far away on a8.
  const char* without = "r5k1/8/8/8/8/5n2/4bPPP/2r3K1 w - - 0 1";
  const char* with_queen = "q5k1/8/8/8/8/5n2/4bPPP/2r3K1 w - - 0 1";
  ASSERT_TRUE(setup(without));
  EXPECT_EQ(attack_on_white(), 0);
  // With the queen: Rc1 and Be2 hit f1, Nf3 hits h2, all undefended: near 3,
  // undefended 3; Qa8 reaches f3 (the zone square of its own knight). kinds
  // Q+R+B+N, 4 attackers: pattern 10. Shelter 12. -6 + 18 + 20 = 32: curve 170;
  // 5500 * 170 / 4096 = 228.
  ASSERT_TRUE(setup(with_queen));
  EXPECT_EQ(attack_on_white(), -228);
}

TEST_F(KingTerms, AttackIndexBeyondTheCurveTakesItsTop) {
  // Eight black queens in a ring around a bare king on e4, each with at least
  // one undefended square next to the king: king_danger 15 + 3 * (8 + 8) +
  // 2 * 11 = 85 at the least, beyond the curve's last index 63.
  ASSERT_TRUE(setup("k7/8/2q1q1q1/8/2q1K1q1/8/2q1q1q1/8 w - - 0 1"));
  EXPECT_EQ(attack_on_white(), -(8 * 2544 * 480 / 4096));
}

// The FEN with the board turned round between the a- and h-files; castling
// rights and the en-passant square are dropped (the king terms ignore them).
std::string flip_files(const std::string& fen) {
  std::istringstream in(fen);
  std::string placement, side;
  in >> placement >> side;
  std::string out, rank;
  std::stringstream ps(placement);
  while (std::getline(ps, rank, '/')) {
    if (!out.empty()) out += '/';
    out += std::string(rank.rbegin(), rank.rend());
  }
  return out + " " + side + " - - 0 1";
}

// The zone, the rays into it and the jumps onto it are the same on both
// wings, as are the king's danger and the shelter: every position, and every
// position one move on, gives each king the attack of its mirror image. The
// seeds put kings on the edge files and ranks and in the corners, where rays
// and jumps leave the board, with sliders, knights and pawns aimed at them.
TEST_F(KingTerms, AttackOnTheKingIsTheSameOnTheOtherWing) {
  const char* seeds[] = {
      "r1b2rk1/pp3ppp/2n1pq2/3p4/3P1B2/2PBPN2/PP3PPP/R2Q1RK1 w - - 0 1",
      "6k1/6pp/8/8/2b5/1Q3q2/6PP/5R1K w - - 0 1",
      "k7/pp6/8/8/8/4Q3/1q6/4K3 b - - 0 1",
      "3rr1k1/ppq2ppp/8/8/8/8/PPPQ1PPP/3RR1K1 w - - 0 1",
      "7k/8/8/8/8/8/q7/K5Q1 w - - 0 1",
      "r2q1rk1/ppp2ppp/8/4N3/3n4/5n2/PPP2PPP/R2QR1K1 w - - 0 1",
      "1k5r/ppp3q1/8/8/8/6p1/r6P/7K w - - 0 1",
      "K7/1p6/2q5/8/8/8/6Q1/7k b - - 0 1",
  };
  std::vector<std::string> fens;
  for (const char* seed : seeds) {
    ASSERT_TRUE(set_position_from_fen(seed)) << seed;
    fens.push_back(seed);
    for (Move m : legal_root_moves()) {
      make_move(m);
      fens.push_back(current_fen(false));
      unmake_move(m);
    }
  }
  int attacked = 0;
  for (const std::string& fen : fens) {
    int attack[2][2];
    for (bool flipped : {false, true}) {
      ASSERT_TRUE(setup(flipped ? flip_files(fen) : fen)) << fen << (flipped ? " (files turned round)" : "");
      evaluate_shelter(e);
      for (Side c = 0; c < 2; c++) {
        evaluate_king_attack(c, e);
        attack[flipped][c] = e[c].king_attack;
      }
    }
    for (Side c = 0; c < 2; c++) {
      EXPECT_EQ(attack[0][c], attack[1][c]) << fen << (c ? " black king" : " white king");
      attacked += attack[0][c] != 0;
    }
  }
  // Most of these kings are under some attack, so the comparison has substance.
  EXPECT_GT(attacked, (int)fens.size());
}

// ---------------------------------------------------------------------------
// The zone counts against a plain walk
// ---------------------------------------------------------------------------

// The squares a man on s attacks, found square by square with file and rank
// coordinates: the two diagonal steps forward of a pawn, the knight's jumps,
// and each slider line up to and including its first man.
std::vector<Square> attacked_from(Square s) {
  static const int knight[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
  static const int lines[8][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  const int man = board[s], type = man & 7, forward = (man >> 3) == WHITE ? 1 : -1;
  const int f = s & 7, r = s >> 4;
  auto inside = [](int ff, int rr) { return ff >= 0 && ff < 8 && rr >= 0 && rr < 8; };
  std::vector<Square> out;
  if (type == PAWN) {
    for (int df : {-1, 1})
      if (inside(f + df, r + forward)) out.push_back((r + forward) * 16 + f + df);
  } else if (type == KNIGHT) {
    for (const auto& j : knight)
      if (inside(f + j[0], r + j[1])) out.push_back((r + j[1]) * 16 + f + j[0]);
  } else {
    const int first = type == ROOK ? 4 : 0, last = type == BISHOP ? 4 : 8;
    for (int i = first; i < last; i++)
      for (int ff = f + lines[i][0], rr = r + lines[i][1]; inside(ff, rr); ff += lines[i][0], rr += lines[i][1]) {
        out.push_back(rr * 16 + ff);
        if (board[rr * 16 + ff] != EMPTY) break;
      }
  }
  return out;
}

// The counts by a walk over every man of the attacker: the zone is the
// king's neighbours and the three squares two ranks in front of it.
KingZoneAttack reference_zone_attack(Side c) {
  const Side a = c ^ 1;
  Square k = 0;
  bool guarded[128] = {};
  for (Square s = 0; s < 128; s++) {
    if (!on_board(s) || board[s] == EMPTY) continue;
    if (board[s] == piece_code(c, KING)) k = s;
    if ((board[s] >> 3) == c && (board[s] & 7) != KING)
      for (Square x : attacked_from(s)) guarded[x] = true;
  }
  const int kf = k & 7, kr = k >> 4, front = c == WHITE ? 1 : -1;
  auto in_zone = [&](Square x) {
    const int df = (x & 7) - kf, dr = ((x >> 4) - kr) * front;
    return df >= -1 && df <= 1 && dr >= -1 && dr <= 2 && x != k;
  };
  auto next_to_king = [&](Square x) { return abs((x & 7) - kf) <= 1 && abs((x >> 4) - kr) <= 1; };
  KingZoneAttack z = {0, 0, 0, 0};
  static const int kind_of[7] = {0, KIND_PAWN, KIND_KNIGHT, KIND_BISHOP, KIND_ROOK, KIND_QUEEN, 0};
  for (Square q = 0; q < 128; q++) {
    if (!on_board(q) || board[q] == EMPTY || (board[q] >> 3) != a || (board[q] & 7) == KING) continue;
    const int type = board[q] & 7;
    bool hit = false;
    for (Square x : attacked_from(q)) {
      if (!in_zone(x)) continue;
      hit = true;
      if (next_to_king(x)) z.near++, z.undefended += !guarded[x];
    }
    if (type == QUEEN || type == ROOK) {
      bool own_pawn_on_file = false;
      for (int r = 0; r < 8; r++) own_pawn_on_file |= board[r * 16 + (q & 7)] == piece_code(a, PAWN);
      if (!own_pawn_on_file && abs((q & 7) - kf) <= 1) hit = true;
    }
    if (hit) z.kinds |= kind_of[type], z.attackers += type != PAWN;
  }
  return z;
}

// Random men, as promotions leave them: up to sixteen a side, queens, rooks
// and bishops beyond their usual number, the kings anywhere.
std::string crowded_position(std::mt19937& rng) {
  char cells[64] = {};
  auto place = [&](char man) {
    for (;;) {
      const int s = (int)(rng() % 64);
      if (cells[s] || ((man == 'p' || man == 'P') && (s < 8 || s >= 56))) continue;
      cells[s] = man;
      return;
    }
  };
  place('K');
  place('k');
  for (int side = 0; side < 2; side++)
    for (int i = 0, n = 3 + (int)(rng() % 13); i < n; i++) {
      const char man = "pppqqrrbbn"[rng() % 10];
      place(side ? man : (char)toupper(man));
    }
  return fen_placement(cells, 8, 0) + (rng() % 2 ? " w - - 0 1" : " b - - 0 1");
}

// A Chess960 start: bishops on squares of both colours, the king between the rooks.
std::string chess960_start(std::mt19937& rng) {
  std::string rank(8, ' ');
  auto put = [&](char man, int parity) {
    for (;;) {
      const int f = (int)(rng() % 8);
      if (rank[f] != ' ' || (parity >= 0 && f % 2 != parity)) continue;
      rank[f] = man;
      return;
    }
  };
  put('b', 0), put('b', 1), put('q', -1), put('n', -1), put('n', -1);
  const char* order = "rkr";
  for (char& ch : rank)
    if (ch == ' ') ch = *order++;
  std::string white = rank;
  for (char& ch : white) ch = (char)toupper(ch);
  return rank + "/pppppppp/8/8/8/8/PPPPPPPP/" + white + " w - - 0 1";
}

// Every king in positions of random play from the start, the bench set and
// Chess960 starts, and in crowded positions of promoted pieces and a few
// moves on from them: the counts are those of the walk over every man.
TEST_F(KingTerms, ZoneCountsAreThoseOfASquareBySquareWalk) {
  std::mt19937 rng(20261225);
  std::vector<std::string> starts = {START_FEN};
  for (const char* fen : BENCH_POSITIONS) starts.push_back(fen);
  for (int i = 0; i < 12; i++) starts.push_back(chess960_start(rng));
  for (int i = 0; i < 400; i++) starts.push_back(crowded_position(rng));
  int positions = 0, near = 0, undefended = 0, kinds_seen = 0;
  for (const std::string& start : starts) {
    if (!set_position_from_fen(start.c_str())) continue;  // a crowded draw with the side not to move in check
    const bool crowded = start.find("pppppppp") == std::string::npos && start != START_FEN &&
                         std::find(std::begin(BENCH_POSITIONS), std::end(BENCH_POSITIONS), start) ==
                             std::end(BENCH_POSITIONS);
    const int length = crowded ? 4 : 20 + (int)(rng() % 60);
    for (int i = 0; i <= length; i++) {
      hand_made_pawn_entry();
      for (Side c = 0; c < 2; c++) {
        const KingZoneAttack got = king_zone_attack(c), want = reference_zone_attack(c);
        if (got.near != want.near || got.undefended != want.undefended || got.kinds != want.kinds ||
            got.attackers != want.attackers) {
          ADD_FAILURE() << current_fen(false) << (c ? " black" : " white") << " king: near " << got.near
                        << " (walk " << want.near << "), undefended " << got.undefended << " ("
                        << want.undefended << "), kinds " << got.kinds << " (" << want.kinds
                        << "), attackers " << got.attackers << " (" << want.attackers << ")";
          return;
        }
        near += want.near, undefended += want.undefended, kinds_seen |= want.kinds;
      }
      positions++;
      const std::vector<Move> moves = legal_root_moves();
      if (moves.empty()) break;
      make_move(moves[rng() % moves.size()]);
      ply = 0;
    }
  }
  // The sample has substance: thousands of positions, squares next to the
  // kings hit and left unguarded, every kind in some zone.
  EXPECT_GT(positions, 3000);
  EXPECT_GT(near, 2 * positions);
  EXPECT_GT(undefended, positions);
  EXPECT_EQ(kinds_seen, KIND_PAWN | KIND_KNIGHT | KIND_BISHOP | KIND_ROOK | KIND_QUEEN);
}

TEST_F(KingTerms, StormOnlyAgainstAKingOnTheOtherWing) {
  const struct {
    const char* name;
    const char* fen;
    int white, black;
  } cases[] = {
      {"Kc1 against Kg8", "6k1/8/8/8/8/8/8/2K5 w - - 0 1", 37, -7},
      {"Kg1 against Kb8", "1k6/8/8/8/8/8/8/6K1 w - - 0 1", -11, 25},
      {"Kd1 against Kf8: the nearest files of each wing", "5k2/8/8/8/8/8/8/3K4 w - - 0 1", 37, -7},
      {"Ke1 against Kg8: a king on the e-file", "6k1/8/8/8/8/8/8/4K3 w - - 0 1", 0, 0},
      {"Kg1 against Ke8", "4k3/8/8/8/8/8/8/6K1 w - - 0 1", 0, 0},
      {"Kc1 against Ke8", "4k3/8/8/8/8/8/8/2K5 w - - 0 1", 0, 0},
      {"both on the king side", "6k1/8/8/8/8/8/8/6K1 w - - 0 1", 0, 0},
      {"both on the queen side", "k7/8/8/8/8/8/8/1K6 w - - 0 1", 0, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ASSERT_TRUE(setup(t.fen));
    PawnHashEntry& pe = pawn_hash_table[pos.pawn_key & (PAWN_HASH_ENTRIES - 1)];
    pe.storm_king_side[WHITE] = 37;
    pe.storm_queen_side[WHITE] = -11;
    pe.storm_king_side[BLACK] = 25;
    pe.storm_queen_side[BLACK] = -7;
    evaluate_storm(WHITE, e);
    evaluate_storm(BLACK, e);
    EXPECT_EQ(e[WHITE].storm, t.white);
    EXPECT_EQ(e[BLACK].storm, t.black);
  }
}

}  // namespace
