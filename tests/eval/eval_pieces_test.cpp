// Piece terms of the evaluation: mobility, minor pieces on d3/e3, trapped
// bishops and rooks, free files, development, the second pass and outposts.
// Every case is checked for white and, on the colour-flipped position, for
// black; the pawn hash entry is made by hand so that the terms stand alone.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

class PieceTerms : public ::testing::Test {
 protected:
  EvalSide e[2];
  void SetUp() override {
    init_engine_for_tests();
    engine_options.chess960 = 0;
  }
  void TearDown() override { engine_options.chess960 = 0; }

  // Sets up the case (mirrored: its colour flip) with a hand-made pawn entry
  // and fresh colour records; false when the FEN is refused.
  bool setup(const std::string& fen, bool mirrored) {
    if (!set_position_from_fen((mirrored ? mirror_fen(fen) : fen).c_str())) return false;
    hand_made_pawn_entry();
    start_eval_sides(e);
    return true;
  }
  void first_pass() {
    evaluate_pieces(WHITE, e);
    evaluate_pieces(BLACK, e);
  }

  struct FieldCase {
    const char* name;
    const char* fen;  // White's men; checked again colour-flipped for Black
    int value;
  };
  // After the first pass the record of the colour under test holds each
  // case's value in the field.
  void ExpectFirstPassField(int EvalSide::*field, std::initializer_list<FieldCase> cases) {
    for (const FieldCase& t : cases)
      for (bool mirrored : {false, true}) {
        SCOPED_TRACE(std::string(t.name) + (mirrored ? " (black)" : " (white)"));
        ASSERT_TRUE(setup(t.fen, mirrored));
        first_pass();
        EXPECT_EQ(e[mirrored ? BLACK : WHITE].*field, t.value);
      }
  }
};

// Square of a case written for white, for the colour under test; "0" is the
// byte that ends a square list.
Square for_colour(const char* name, Side c) {
  return name[0] == '0' ? 0 : square_of(name) ^ (c ? 0x70 : 0);
}

// ---------------------------------------------------------------------------
// Mobility
// ---------------------------------------------------------------------------

TEST_F(PieceTerms, KnightMobilityCountsEachTargetByWhatStandsThere) {
  const struct {
    const char* name;
    const char* fen;
    int value;         // knight_mobility of the count
    int low_mobility;  // 1 for a badly placed knight with at most 2 squares
  } cases[] = {
      {"a1, b3 and c2 empty: 2", "7k/8/8/8/8/8/8/N6K w - - 0 1", 2, 1},
      {"a1, own king on c2 counts 0: 1", "7k/8/8/8/8/8/2K5/N7 w - - 0 1", -4, 1},
      {"a1, own pawn b3 and own king c2: -1 becomes 0", "7k/8/8/8/8/1P6/2K5/N7 w - - 0 1", -10, 1},
      {"a1, own pawns b3 and c2: -2 becomes 0", "7k/8/8/8/8/1P6/2P5/N6K w - - 0 1", -10, 1},
      {"a1, enemy pawn b3 and enemy king c2 count 1 each", "8/8/8/8/8/1p6/2k5/N6K b - - 0 1", 2, 1},
      {"a1, enemy knight b3, own king c2: 1", "7k/8/8/8/8/1n6/2K5/N7 w - - 0 1", -4, 1},
      {"d4, all eight targets empty", "7k/8/8/8/3N4/8/8/7K w - - 0 1", 25, 0},
      // On a central square a knight with no squares is not counted as badly placed.
      {"d4, own pawns on all eight targets", "7k/8/2P1P3/1P3P2/3N4/1P3P2/2P1P3/7K w - - 0 1", -10, 0},
      // Two squares each: the square value decides, 8 on b5 counts, 10 on c3 does not.
      {"b5, own pawns a3 and c3: 4 - 2", "7k/8/8/1N6/8/P1P5/8/7K w - - 0 1", 2, 1},
      {"c3, own pawns a2 e2 e4: 5 - 3", "7k/8/8/8/4P3/2N5/P3P3/7K w - - 0 1", 2, 0},
  };
  for (const auto& t : cases)
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE(std::string(t.name) + (mirrored ? " (black)" : " (white)"));
      ASSERT_TRUE(setup(t.fen, mirrored));
      first_pass();
      const EvalSide& s = e[mirrored ? BLACK : WHITE];
      EXPECT_EQ(s.knights, 1);
      EXPECT_EQ(s.mobility_mg, t.value);
      EXPECT_EQ(s.mobility_eg, t.value);
      EXPECT_EQ(s.low_mobility, t.low_mobility);
    }
}

TEST_F(PieceTerms, SliderMobilityWalksEachRayToTheFirstPiece) {
  const struct {
    const char* name;
    const char* fen;
    int mg, eg, low_mobility;
  } cases[] = {
      // b2..g7 empty (6), h8 an enemy rook (+1): 7.
      {"bishop a1 on the long diagonal", "4k2r/8/8/8/8/8/8/B3K3 w - - 0 1", 44, 44, 0},
      // b2..f6 empty (5), g7 the own king (0): 5.
      {"bishop a1, own king on the diagonal", "k7/6K1/8/8/8/8/8/B7 w - - 0 1", 30, 30, 0},
      // b2: own pawn (-1), nothing else: the count -1 becomes 0.
      {"bishop a1 behind its own pawn", "4k3/8/8/8/8/8/1P6/B3K3 w - - 0 1", -20, -20, 1},
      // a2..a8 empty (7), b1..d1 empty (3), e1 the own king (0): 10.
      {"rook a1 on an open file", "7k/8/8/8/8/8/8/R3K3 w - - 0 1", 19, 54, 0},
      // Up: a2 own pawn (-1); right: b1 empty, c1 own king: 0.
      {"rook a1 shut in", "7k/8/8/8/8/8/P7/R1K5 w - - 0 1", -12, -20, 1},
      // Eight rays from d4 on an otherwise empty board: 27 squares.
      {"queen d4 on an empty board", "8/7k/8/8/3Q4/8/8/7K w - - 0 1", 16, 30, 0},
      // Own pawns on the eight neighbours: -8 becomes 0.
      {"queen d4 surrounded by own pawns", "7k/8/8/2PPP3/2PQP3/2PPP3/8/K7 w - - 0 1", -10, -20, 0},
      // A rook with four squares is not short of room, with three it is.
      {"rook h1, own pawn h6: 4 + 1 - 1", "4k3/8/7P/8/8/8/8/5K1R w - - 0 1", 4, 12, 0},
      {"rook h1, own pawn h5: 3 + 1 - 1", "4k3/8/8/7P/8/8/8/5K1R w - - 0 1", 0, 4, 1},
  };
  for (const auto& t : cases)
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE(std::string(t.name) + (mirrored ? " (black)" : " (white)"));
      ASSERT_TRUE(setup(t.fen, mirrored));
      first_pass();
      const EvalSide& s = e[mirrored ? BLACK : WHITE];
      EXPECT_EQ(s.mobility_mg, t.mg);
      EXPECT_EQ(s.mobility_eg, t.eg);
      EXPECT_EQ(s.low_mobility, t.low_mobility);
    }
}

// A white piece on `from` with black knights cutting its rays (or standing
// on its jump targets' neighbours) so that its mobility count is exactly n:
// each ray of a slider gets at least one square, a ray cut after k squares
// ends on a knight (+1). A knight with fewer targets than its square offers
// has the own king on one of them (0). Kings stand off every ray and target.
// Empty when the square cannot give n.
std::string position_with_count(char piece, Square from, int n) {
  static const std::vector<int> knight = {33, 31, 18, 14, -14, -18, -31, -33};
  static const std::vector<int> bishop = {17, 15, -15, -17}, rook = {16, 1, -1, -16};
  static const std::vector<int> queen = {17, 16, 15, 1, -1, -15, -16, -17};
  const std::vector<int>& steps = piece == 'N' ? knight : piece == 'B' ? bishop : piece == 'R' ? rook : queen;
  char men[128];
  memset(men, ' ', sizeof men);
  men[from] = piece;
  std::set<int> lines;  // every square a ray passes or a jump lands on
  if (piece == 'N') {
    std::vector<int> targets;
    for (int s : steps)
      if (on_board(from + s)) targets.push_back(from + s), lines.insert(from + s);
    if ((int)targets.size() != n && (int)targets.size() != n + 1) return "";
    if ((int)targets.size() == n + 1) men[targets[0]] = 'K';
  } else {
    std::vector<std::vector<int>> rays;
    int total = 0;
    for (int s : steps) {
      std::vector<int> ray;
      for (int x = from + s; on_board(x); x += s) ray.push_back(x), lines.insert(x);
      if (!ray.empty()) rays.push_back(ray), total += (int)ray.size();
    }
    if (n < (int)rays.size() || n > total) return "";
    int left = n - (int)rays.size();
    for (const auto& ray : rays) {
      const int k = 1 + std::min(left, (int)ray.size() - 1);
      left -= k - 1;
      if (k < (int)ray.size()) men[ray[k - 1]] = 'n';  // k - 1 empty squares and the knight
    }
  }
  // Kings on free squares off the lines, not next to each other.
  for (char king : {'K', 'k'}) {
    if (king == 'K' && std::find(std::begin(men), std::end(men), 'K') != std::end(men)) continue;
    for (int x = 119; x >= 0; x--) {
      if (!on_board(x) || men[x] != ' ' || lines.count(x)) continue;
      bool next_to_king = false;
      for (int y = 0; y < 128; y++)
        if (on_board(y) && (men[y] == 'K' || men[y] == 'k') && distance_table[x - y] <= 1) next_to_king = true;
      if (next_to_king) continue;
      men[x] = king;
      break;
    }
  }
  return fen_placement(men, 16, ' ') + " w - - 0 1";
}

TEST_F(PieceTerms, MobilityValueOfEveryCount) {
  const struct {
    char piece;
    int first;                  // the count of the first value
    std::vector<int> mg, eg;    // by count from `first` on
  } tables[] = {
      {'N', 2, {2, 8, 14, 18, 22, 24, 25}, {2, 8, 14, 18, 22, 24, 25}},
      {'B', 1, {-10, 0, 10, 20, 30, 38, 44, 48, 52, 54, 57, 58, 59}, {-10, 0, 10, 20, 30, 38, 44, 48, 52, 54, 57, 58, 59}},
      {'R', 2, {-4, 0, 4, 8, 11, 14, 16, 18, 19, 20, 21, 22, 23}, {-4, 4, 12, 20, 28, 36, 44, 50, 54, 56, 57, 58, 59}},
      {'Q', 3, {-4, -2, 0, 2, 4, 6, 8, 10, 12, 13, 14, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16},
       {-5, 0, 5, 10, 15, 19, 23, 27, 29, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30}},
  };
  const Square squares[] = {square_of("a1"), square_of("b1"), square_of("a2"), square_of("b2"),
                            square_of("c2"), square_of("d4")};
  for (const auto& t : tables)
    for (size_t i = 0; i < t.mg.size(); i++) {
      const int n = t.first + (int)i;
      std::string fen;
      for (Square from : squares)
        if (fen.empty()) fen = position_with_count(t.piece, from, n);
      ASSERT_FALSE(fen.empty()) << t.piece << " count " << n;
      for (bool mirrored : {false, true}) {
        SCOPED_TRACE(std::string(1, t.piece) + " count " + std::to_string(n) + ": " + fen +
                     (mirrored ? " (black)" : " (white)"));
        ASSERT_TRUE(setup(fen, mirrored));
        first_pass();
        const EvalSide& s = e[mirrored ? BLACK : WHITE];
        EXPECT_EQ(s.mobility_mg, t.mg[i]);
        EXPECT_EQ(s.mobility_eg, t.eg[i]);
      }
    }
}

// The slider counts against a walk square by square, for a slider on every
// square among random men: own pawns (-1 where a ray stops), enemy men (+1),
// the own king (0) and the board's edge. Each count is read back through the
// mobility tables, whose endgame values rise with the count up to 12.
TEST_F(PieceTerms, SliderCountsMatchAWalkOnEverySquare) {
  static const int bishop_eg[16] = {-20, -10, 0, 10, 20, 30, 38, 44, 48, 52, 54, 57, 58, 59, 60, 60};
  static const int rook_eg[16] = {-20, -12, -4, 4, 12, 20, 28, 36, 44, 50, 54, 56, 57, 58, 59, 60};
  static const int queen_mg[28] = {-10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10, 12, 13, 14,
                                   15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
  static const int queen_eg[28] = {-20, -15, -10, -5, 0, 5, 10, 15, 19, 23, 27, 29, 30, 30,
                                   30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
  const struct {
    char piece;
    std::vector<int> steps;
  } sliders[] = {{'B', {17, 15, -15, -17}}, {'R', {16, 1, -1, -16}}, {'Q', {17, 16, 15, 1, -1, -15, -16, -17}}};
  std::mt19937 random(20261222);
  for (const auto& t : sliders)
    for (int from = 0; from < 128; from++) {
      if (!on_board(from)) continue;
      for (int fill = 1; fill <= 6; fill++) {
        // Kings anywhere free, then men of both colours at a density of fill /
        // 10; drawn again while the FEN is refused (Black in check).
        char men[128];
        std::string fen;
        do {
          memset(men, ' ', sizeof men);
          men[from] = t.piece;
          auto free_square = [&](bool pawn) {
            for (;;) {
              const int x = (int)(random() % 8) * 16 + (int)(random() % 8);
              if (men[x] == ' ' && !(pawn && (x < 16 || x >= 112))) return x;
            }
          };
          men[free_square(false)] = 'K';
          men[free_square(false)] = 'k';
          int white_pawns = 0, black_men = 0;
          for (int x = 0; x < 128; x++) {
            if (!on_board(x) || men[x] != ' ' || (int)(random() % 10) >= fill) continue;
            const bool back_rank = x < 16 || x >= 112;
            if (random() % 2 && !back_rank && white_pawns < 8)
              men[x] = 'P', white_pawns++;
            else if (black_men < 15)
              men[x] = "pnbrq"[random() % 5], black_men++;
            if (back_rank && men[x] == 'p') men[x] = 'n';
          }
          fen = fen_placement(men, 16, ' ') + " w - - 0 1";
        } while (!set_position_from_fen(fen.c_str()));
        // The count by walking each ray to the first man or the edge.
        int count = 0;
        for (int step : t.steps) {
          int x = from + step;
          while (on_board(x) && men[x] == ' ') count++, x += step;
          if (on_board(x)) count += men[x] == 'P' ? -1 : islower(men[x]) ? 1 : 0;
        }
        if (count < 0) count = 0;
        for (bool mirrored : {false, true}) {
          SCOPED_TRACE(fen + (mirrored ? " (black)" : " (white)") + " count " + std::to_string(count));
          ASSERT_TRUE(setup(fen, mirrored));
          first_pass();
          const EvalSide& s = e[mirrored ? BLACK : WHITE];
          if (t.piece == 'B') {
            EXPECT_EQ(s.mobility_eg, bishop_eg[count]);
          } else if (t.piece == 'R') {
            EXPECT_EQ(s.mobility_eg, rook_eg[count]);
          } else {
            EXPECT_EQ(s.mobility_mg, queen_mg[count]);
            EXPECT_EQ(s.mobility_eg, queen_eg[count]);
          }
        }
      }
    }
}

// ---------------------------------------------------------------------------
// Minor pieces: centre pawns, trapped bishops, Chess960 corners
// ---------------------------------------------------------------------------

TEST_F(PieceTerms, MinorPieceOnD3OrE3InFrontOfItsCentrePawn) {
  ExpectFirstPassField(&EvalSide::extra_mg, {
      {"knight d3, own pawn d2", "4k3/8/8/8/8/3N4/3P4/4K3 w - - 0 1", -30},
      {"bishop e3, own pawn e2", "4k3/8/8/8/8/4B3/4P3/K7 w - - 0 1", -30},
      {"knight d3, no pawn behind it", "4k3/8/8/8/8/3N4/8/4K3 w - - 0 1", 0},
      {"knight d3, enemy pawn d2", "4k3/8/8/8/8/3N4/3p4/K7 w - - 0 1", 0},
      {"knight c3, own pawn c2", "4k3/8/8/8/8/2N5/2P5/4K3 w - - 0 1", 0},
      {"knight d4, own pawn d3", "4k3/8/8/8/3N4/3P4/8/4K3 w - - 0 1", 0},
  });
}

TEST_F(PieceTerms, BishopTrappedOnTheSeventhRank) {
  ExpectFirstPassField(&EvalSide::piece_bonus, {
      {"a7 with enemy pawns b6 and c7", "4k3/B1p5/1p6/8/8/8/8/4K3 w - - 0 1", -300},
      {"h7 with enemy pawns g6 and f7", "4k3/5p1B/6p1/8/8/8/8/4K3 w - - 0 1", -300},
      // Nd7 guards b6 and b8: taking and retreating both lose the bishop.
      {"a7, b6 guarded and b8 covered", "4k3/B2n4/1p6/8/8/8/8/4K3 w - - 0 1", -300},
      // Nd5 guards b6 only: the bishop gets out through b8.
      {"a7, b6 guarded but b8 free", "4k3/B7/1p6/3n4/8/8/8/4K3 w - - 0 1", 0},
      {"a7, b6 unguarded: the bishop takes it", "4k3/B7/1p6/8/8/8/8/4K3 w - - 0 1", 0},
      {"a7 with c7 but no b6 pawn", "4k3/B1p5/8/8/8/8/8/4K3 w - - 0 1", 0},
      {"b7 is not a trap square", "4k3/1Bp5/2p5/8/8/8/8/4K3 w - - 0 1", 0},
  });
}

TEST_F(PieceTerms, Chess960CornerBishopBehindItsOwnPawn) {
  const struct {
    const char* name;
    const char* fen;
    int chess960_bonus;  // with UCI_Chess960 on; always 0 with it off
  } cases[] = {
      {"a1 behind b2, b3 occupied", "4k3/8/8/8/8/1N6/1P6/B3K3 w - - 0 1", -200},
      {"a1 behind b2, own pawn c3", "4k3/8/8/8/8/2P5/1P6/B3K3 w - - 0 1", -100},
      {"a1 behind b2, diagonal open", "4k3/8/8/8/8/8/1P6/B3K3 w - - 0 1", -50},
      {"h1 behind g2, enemy pawn g3", "4k3/8/8/8/8/6p1/6P1/4K2B w - - 0 1", -200},
      {"h1 behind g2, own pawn f3", "4k3/8/8/8/8/5P2/6P1/4K2B w - - 0 1", -100},
      {"a1 without a pawn on b2", "4k3/8/8/8/8/8/2P5/B3K3 w - - 0 1", 0},
  };
  for (const auto& t : cases)
    for (int chess960 : {0, 1})
      for (bool mirrored : {false, true}) {
        SCOPED_TRACE(std::string(t.name) + (chess960 ? ", Chess960" : ", standard") +
                     (mirrored ? " (black)" : " (white)"));
        ASSERT_TRUE(setup(t.fen, mirrored));
        engine_options.chess960 = chess960;
        first_pass();
        EXPECT_EQ(e[mirrored ? BLACK : WHITE].piece_bonus, chess960 ? t.chess960_bonus : 0);
      }
}

// ---------------------------------------------------------------------------
// Rooks
// ---------------------------------------------------------------------------

TEST_F(PieceTerms, RookOnAFileWithoutOwnPawns) {
  ExpectFirstPassField(&EvalSide::piece_bonus, {
      {"no pawns at all", "4k3/8/8/8/8/8/8/3RK3 w - - 0 1", 30},
      {"enemy pawn on the file", "4k3/3p4/8/8/8/8/6P1/3RK3 w - - 0 1", 30},
      {"own pawn ahead on the file", "4k3/8/8/8/3P4/8/8/3RK3 w - - 0 1", 0},
      {"own pawn behind the rook", "4k3/8/8/8/3R4/8/3P4/4K3 w - - 0 1", 0},
      {"two rooks on free files", "4k3/8/8/8/8/8/4P3/R2RK3 w - - 0 1", 60},
  });
}

TEST_F(PieceTerms, RookShutInByItsOwnKing) {
  const struct {
    const char* name;
    const char* fen;
    int chess960;
    int piece_bonus;
    int development;  // development_score: a shut-in Chess960 rook is one undeveloped piece
  } cases[] = {
      {"Kg1 Rh1 f2 g2 h2", "4k3/8/8/8/8/8/5PPP/6KR w - - 0 1", 0, -180, 0},
      {"Kf1 Rh1 h2", "4k3/8/8/8/8/8/7P/5K1R w - - 0 1", 0, -180, 0},
      {"Kf1 Rg1 g2", "4k3/8/8/8/8/8/6P1/5KR1 w - - 0 1", 0, -180, 0},
      {"Kb1 Ra1 a2", "4k3/8/8/8/8/8/P7/RK6 w - - 0 1", 0, -180, 0},
      {"Kc1 Ra1 a2", "4k3/8/8/8/8/8/P7/R1K5 w - - 0 1", 0, -180, 0},
      {"Kc1 Rb1 b2", "4k3/8/8/8/8/8/1P6/1RK5 w - - 0 1", 0, -180, 0},
      {"Ke1 Rh1 h2: the king can still castle past", "4k3/8/8/8/8/8/7P/4K2R w - - 0 1", 0, 0, 0},
      // h2..h5, g1 and h6 (own pawn): 4 + 1 - 1 = 4 squares, still shut in.
      {"Kf1 Rh1, pawn h6: mobility 4", "4k3/8/7P/8/8/8/8/5K1R w - - 0 1", 0, -180, 0},
      // h2..h6, g1 and h7 (own pawn): 5 + 1 - 1 = 5 squares, free enough.
      {"Kf1 Rh1, pawn h7: mobility 5", "4k3/7P/8/8/8/8/8/5K1R w - - 0 1", 0, 0, 0},
      // Chess960: mobility 0, so 90 with castling left, 180 when both rights are gone.
      {"960 Kg1 Rh1 f2 g2 h2, king-side right kept", "4k3/8/8/8/8/8/5PPP/6KR w H - 0 1", 1, -90, -4},
      {"960 Kg1 Rh1 f2 g2 h2, no castling", "4k3/8/8/8/8/8/5PPP/6KR w - - 0 1", 1, -180, -4},
      {"960 Kb1 Ra1 a2", "4k3/8/8/8/8/8/P7/RK6 w - - 0 1", 1, -180, -4},
      // a2 (-1), b1 and c1 (2), d1 king (0): mobility 1.
      {"960 Kd1 Ra1, pawns on a, b, c", "4k3/8/8/8/8/8/PPP5/R2K4 w - - 0 1", 1, -164, -4},
      {"960 Kd1 Ra1, pawns on a, b, c, queen-side right kept", "4k3/8/8/8/8/8/PPP5/R2K4 w A - 0 1", 1, -82, -4},
      {"960 Kd1 Ra1, no pawn on the c-file", "4k3/8/8/8/8/8/PP6/R2K4 w - - 0 1", 1, 0, 0},
      // The king on the rook's rank: Ke3 Rh3 with pawns f2 g2 h4.
      // Rh3: h4 own pawn (-1), g3 f3 (2), e3 king (0), h2 h1 (2): mobility 3.
      {"960 Ke3 Rh3 on one rank", "4k3/8/8/8/7P/4K2R/5PP1/8 w - - 0 1", 1, -(180 - 16 * 3), -4},
      // The queen on g1 keeps the rook's mobility at 0.
      {"960 Ke1 Qg1 Rh1", "4k3/8/8/8/8/8/5PPP/4K1QR w - - 0 1", 1, -180, -4},
      {"960 Ke2 Qg1 Rh1: king off both ranks", "4k3/8/8/8/8/8/4KPPP/6QR w - - 0 1", 1, 0, 0},
      // Rh3 hemmed in by Nh4 (+1), Qg3 (0) and h2 (-1), but no own pawn in front of it.
      {"960 Kg1 Rh3, own h-pawn only behind it", "4k3/8/8/8/7n/6QR/5PPP/6K1 w - - 0 1", 1, 0, 0},
      {"960 Ke1 Qg1 Rh1, no own pawn on the g-file", "4k3/8/8/8/8/8/5P1P/4K1QR w - - 0 1", 1, 0, 0},
  };
  for (const auto& t : cases)
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE(std::string(t.name) + (mirrored ? " (black)" : " (white)"));
      ASSERT_TRUE(setup(t.fen, mirrored));
      engine_options.chess960 = t.chess960;
      first_pass();
      const EvalSide& s = e[mirrored ? BLACK : WHITE];
      EXPECT_EQ(s.piece_bonus, t.piece_bonus);
      EXPECT_EQ(s.development_score, t.development);
    }
}

// ---------------------------------------------------------------------------
// Development and the early queen
// ---------------------------------------------------------------------------

TEST_F(PieceTerms, DevelopmentAndEarlyQueen) {
  const struct {
    const char* name;
    const char* fen;
    int development, extra_mg;
  } cases[] = {
      // 2 per knight, and 2 per bishop: its mobility is 0 behind its own pawns.
      {"start position: 8 undeveloped", START_FEN, -70, 0},
      {"queen out early", "rnbqkbnr/pppppppp/8/7Q/8/8/PPPPPPPP/RNB1KBNR w KQkq - 0 1", -70, -50},
      // Bc1 sees b2, d2 (empty) and beyond: mobility above 2, so it counts once.
      {"3 undeveloped: the queen may go", "4k3/8/8/8/8/8/P3P3/1NB1K2Q w - - 0 1", -20, 0},
      {"4 undeveloped and the queen out", "4k3/8/8/8/8/8/8/1N2K1NQ w - - 0 1", -30, -50},
      {"4 undeveloped, queen at home", "4k3/8/8/8/8/8/8/1N1QK1N1 w - - 0 1", -30, 0},
      {"4 undeveloped, no queen", "4k3/8/8/8/8/8/8/1N2K1N1 w - - 0 1", -30, 0},
      // Seven knights at home: 14, beyond the table's last entry (12).
      {"14 undeveloped: bounded", "4k3/8/8/8/8/8/8/NNNNKNNN w - - 0 1", -110, 0},
      // Bc1: b2 a3 empty, d2 the own king: two squares, so it counts twice.
      {"bishop at home with two squares", "4k3/8/8/8/8/8/3K4/2B5 w - - 0 1", -12, 0},
  };
  for (const auto& t : cases)
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE(std::string(t.name) + (mirrored ? " (black)" : " (white)"));
      ASSERT_TRUE(setup(t.fen, mirrored));
      first_pass();
      const EvalSide& s = e[mirrored ? BLACK : WHITE];
      EXPECT_EQ(s.development_score, t.development);
      EXPECT_EQ(s.extra_mg, t.extra_mg);
    }
}

TEST_F(PieceTerms, CountsOfTheFirstPass) {
  // White: Qd1 at home, Ra7, Rh7 and Qb8 on the seventh/eighth ranks, bishops
  // on both colours (c1 colour 1, f3 colour 2), one knight.
  const char* fen = "1Q6/R6R/4k3/8/8/5B2/8/2BQKN2 w - - 0 1";
  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "black" : "white");
    ASSERT_TRUE(setup(fen, mirrored));
    first_pass();
    const EvalSide& s = e[mirrored ? BLACK : WHITE];
    EXPECT_EQ(s.knights, 1);
    EXPECT_EQ(s.bishops, 2);
    EXPECT_EQ(s.rooks, 2);
    EXPECT_EQ(s.queens, 2);
    EXPECT_EQ(s.bishop_colours, 3);
    EXPECT_EQ(s.seventh_rank, 2 + 2 + 1);
  }
}

TEST_F(PieceTerms, SeventhRankCountsTheLastTwoRanks) {
  ExpectFirstPassField(&EvalSide::seventh_rank, {
      {"queen on the seventh", "7k/Q7/8/8/8/8/8/4K3 w - - 0 1", 1},
      {"queen on the eighth", "Q7/8/8/8/8/8/7k/4K3 w - - 0 1", 1},
      {"queen on the sixth", "7k/8/Q7/8/8/8/8/4K3 w - - 0 1", 0},
      {"rook on the seventh", "7k/R7/8/8/8/8/8/4K3 w - - 0 1", 2},
      {"rook on the sixth", "7k/8/R7/8/8/8/8/4K3 w - - 0 1", 0},
  });
}

// ---------------------------------------------------------------------------
// Second pass
// ---------------------------------------------------------------------------

TEST_F(PieceTerms, SecondPassFromTheCounts) {
  const struct {
    const char* name;
    int seventh, low_mobility, bishop_colours, rooks, knights, queens, pawns;
    int enemy_bishops, enemy_knights, centre_type;
    bool enemy_king_home;
    int extra_mg, extra_eg;
  } cases[] = {
      {"one rook on the seventh", 2, 0, 0, 1, 0, 0, 5, 1, 1, 0, true, 32, 32},
      {"one rook on the seventh, enemy king up the board", 2, 0, 0, 1, 0, 0, 5, 1, 1, 0, false, 32, 0},
      {"rook and queen on the seventh", 3, 0, 0, 1, 0, 1, 5, 1, 1, 0, true, 64 - 16, 64 - 16},
      {"seventh-rank count 1", 1, 0, 0, 0, 0, 0, 6, 1, 1, 0, true, 16, 16},
      {"seventh-rank count 4", 4, 0, 0, 0, 0, 0, 6, 1, 1, 0, true, 110, 110},
      {"seventh-rank count 5", 5, 0, 0, 0, 0, 0, 6, 1, 1, 0, true, 150, 150},
      {"seventh-rank count 40: bounded to 150", 40, 0, 0, 0, 0, 0, 6, 1, 1, 0, true, 150, 150},
      {"three low-mobility pieces", 0, 3, 0, 0, 0, 0, 6, 1, 1, 0, true, -20, 0},
      {"one low-mobility piece", 0, 1, 0, 0, 0, 0, 6, 1, 1, 0, true, -2, 0},
      {"two low-mobility pieces", 0, 2, 0, 0, 0, 0, 6, 1, 1, 0, true, -6, 0},
      {"four low-mobility pieces", 0, 4, 0, 0, 0, 0, 6, 1, 1, 0, true, -50, 0},
      {"five low-mobility pieces", 0, 5, 0, 0, 0, 0, 6, 1, 1, 0, true, -80, 0},
      {"six low-mobility pieces", 0, 6, 0, 0, 0, 0, 6, 1, 1, 0, true, -120, 0},
      {"seven low-mobility pieces", 0, 7, 0, 0, 0, 0, 6, 1, 1, 0, true, -120, 0},
      {"low-mobility count 20: bounded to 120", 0, 20, 0, 0, 0, 0, 6, 1, 1, 0, true, -120, 0},
      {"bishops on one colour only", 0, 0, 2, 0, 0, 0, 6, 1, 1, 1, true, 0, 0},
      {"bishop pair, centre never computed", 0, 0, 3, 0, 0, 0, 6, 1, 1, 0, true, 60, 60},
      {"bishop pair, open centre", 0, 0, 3, 0, 0, 0, 6, 1, 1, 1, true, 100, 100},
      {"bishop pair, half-open centre", 0, 0, 3, 0, 0, 0, 6, 1, 1, 2, true, 80, 80},
      {"bishop pair, locked centre", 0, 0, 3, 0, 0, 0, 6, 1, 1, 3, true, 0, 0},
      {"bishop pair, rammed centre", 0, 0, 3, 0, 0, 0, 6, 1, 1, 4, true, 30, 30},
      {"bishop pair, tension", 0, 0, 3, 0, 0, 0, 6, 1, 1, 5, true, 70, 70},
      {"bishop pair, full centre", 0, 0, 3, 0, 0, 0, 6, 1, 1, 6, true, 60, 60},
      {"bishop pair against rooks and queens only", 0, 0, 3, 0, 0, 0, 6, 0, 0, 1, true, 130, 130},
      {"bishop pair against a lone knight", 0, 0, 3, 0, 0, 0, 6, 0, 1, 1, true, 100, 100},
      // 32*2*(5-3) + 16*2*(3-6) + 16*(2-4-1) = 128 - 96 - 48
      {"two rooks, two knights, a queen, three pawns", 0, 0, 0, 2, 2, 1, 3, 1, 1, 0, true, -16, -16},
      {"a knight with eight pawns", 0, 0, 0, 0, 1, 0, 8, 1, 1, 0, true, 32, 32},
      // 32*1*(5-0) + 16*(2-2-0)
      {"a rook without pawns", 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, true, 160, 160},
  };
  for (const auto& t : cases)
    for (Side c : {WHITE, BLACK}) {
      SCOPED_TRACE(std::string(t.name) + (c ? " (black)" : " (white)"));
      // Only the enemy king's rank and the centre type come from the position.
      const char* fen = t.enemy_king_home ? "4k3/8/8/8/8/8/8/4K3 w - - 0 1" : "8/8/4k3/8/8/4K3/8/8 w - - 0 1";
      ASSERT_TRUE(setup(fen, false));
      pawn_hash_table[pos.pawn_key & (PAWN_HASH_ENTRIES - 1)].centre_type = (uint8_t)t.centre_type;
      EvalSide& s = e[c];
      EvalSide& o = e[c ^ 1];
      s.seventh_rank = t.seventh;
      s.low_mobility = t.low_mobility;
      s.bishop_colours = t.bishop_colours;
      s.bishops = t.bishop_colours == 3 ? 2 : t.bishop_colours ? 1 : 0;
      s.rooks = t.rooks;
      s.knights = t.knights;
      s.queens = t.queens;
      s.pawns = t.pawns;
      o.bishops = t.enemy_bishops;
      o.bishop_colours = t.enemy_bishops ? 1 : 0;
      o.knights = t.enemy_knights;
      evaluate_piece_extras(c, e);
      EXPECT_EQ(s.extra_mg, t.extra_mg);
      EXPECT_EQ(s.extra_eg, t.extra_eg);
      EXPECT_EQ(o.extra_mg, 0) << "the other colour's record is left alone";
    }
}

// ---------------------------------------------------------------------------
// Outposts
// ---------------------------------------------------------------------------

TEST_F(PieceTerms, OutpostsFromThePawnEntry) {
  const struct {
    const char* name;
    const char* fen;
    std::vector<const char*> outposts;  // white's list in the pawn entry
    int bonus;                          // what the outposts add to piece_bonus
  } cases[] = {
      // 2 * 20, + 25 % for the rook behind, * 3: black has only a bishop of the other colour.
      {"knight d5, rook behind, lone enemy bishop of the other colour",
       "1b2k3/8/8/3N4/8/8/8/3RK3 w - - 0 1", {"d5"}, 150},
      {"first piece behind is a pawn", "1b2k3/8/8/3N4/8/3P4/8/3RK3 w - - 0 1", {"d5"}, 120},
      {"enemy rook behind", "1b2k3/8/8/3N4/8/8/8/3rK3 w - - 0 1", {"d5"}, 120},
      {"enemy bishop of the same colour", "2b1k3/8/8/3N4/8/8/8/3RK3 w - - 0 1", {"d5"}, 50},
      {"enemy knight", "1n2k3/8/8/3N4/8/8/8/3RK3 w - - 0 1", {"d5"}, 50},
      {"no enemy minor piece", "4k3/8/8/3N4/8/8/8/3RK3 w - - 0 1", {"d5"}, 100},
      {"bishop on the outpost", "1b2k3/8/8/3B4/8/8/8/3RK3 w - - 0 1", {"d5"}, 75},
      {"queen on the outpost", "1b2k3/8/8/3Q4/8/8/8/3RK3 w - - 0 1", {"d5"}, 0},
      {"knight d5 not in the list", "1b2k3/8/8/3N4/8/8/8/3RK3 w - - 0 1", {}, 0},
      {"the list ends at its first 0", "1b2k3/8/8/3N4/8/8/8/3RK3 w - - 0 1", {"0", "d5"}, 0},
      // c6 (5): 10 * 3 = 30; e4 (15): 30 * 3 = 90.
      {"two knights", "1b2k3/8/2N5/8/4N3/8/8/4K3 w - - 0 1", {"c6", "e4"}, 120},
      // f5 (15), c4 (10) and e6 (5), all on the other colour than b8: * 3.
      {"knight f5", "1b2k3/8/8/5N2/8/8/8/4K3 w - - 0 1", {"f5"}, 90},
      {"knight c4", "1b2k3/8/8/8/2N5/8/8/4K3 w - - 0 1", {"c4"}, 60},
      {"knight e6", "1b2k3/8/4N3/8/8/8/8/4K3 w - - 0 1", {"e6"}, 30},
      {"eight squares, the last one used", "1b2k3/8/8/8/8/5N2/8/4K3 w - - 0 1",
       {"c3", "d3", "e3", "c4", "d4", "e4", "c5", "f3"}, 30},
  };
  for (const auto& t : cases)
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE(std::string(t.name) + (mirrored ? " (black)" : " (white)"));
      ASSERT_TRUE(setup(t.fen, mirrored));
      const Side c = mirrored ? BLACK : WHITE;
      PawnHashEntry& pe = pawn_hash_table[pos.pawn_key & (PAWN_HASH_ENTRIES - 1)];
      for (size_t i = 0; i < t.outposts.size(); i++) pe.outposts[c][i] = (uint8_t)for_colour(t.outposts[i], c);
      first_pass();
      const int before = e[c].piece_bonus;
      evaluate_outposts(c, e);
      EXPECT_EQ(e[c].piece_bonus - before, t.bonus);
    }
}

// ---------------------------------------------------------------------------
// Whole positions
// ---------------------------------------------------------------------------

// Counts past the tables' ends need many promoted pieces; every term, the
// king attack included, must stay inside its tables (run under ASan too).
TEST_F(PieceTerms, ManyPromotedPiecesStayInsideTheTables) {
  const struct {
    const char* name;
    const char* fen;
    int development;  // development_score of both colours
    int second_pass;  // seventh-rank bonus less low-mobility penalty, both colours
  } cases[] = {
      // Seven knights at home (14 undeveloped) and nine with at most 2 squares.
      {"fifteen knights a side", "nnnnknnn/nnnnnnnn/8/8/8/8/NNNNNNNN/NNNNKNNN w - - 0 1", -110, -120},
      // Fifteen queens on the seventh and eighth ranks: count 15.
      {"fifteen queens a side, advanced", "QQQQKQQQ/QQQQQQQQ/8/8/8/8/qqqqqqqq/qqqqkqqq w - - 0 1", 0, 150},
      // Fifteen rooks there: count 30.
      {"fifteen rooks a side, advanced", "RRRRKRRR/RRRRRRRR/8/8/8/8/rrrrrrrr/rrrrkrrr b - - 0 1", 0, 150},
  };
  for (const auto& t : cases)
    for (int chess960 : {0, 1}) {
      SCOPED_TRACE(std::string(t.name) + (chess960 ? ", Chess960" : ""));
      ASSERT_TRUE(setup(t.fen, false));
      engine_options.chess960 = chess960;
      first_pass();
      for (Side c : {WHITE, BLACK}) {
        EXPECT_EQ(e[c].development_score, t.development) << "colour " << c;
        const int extra_before = e[c].extra_mg;
        evaluate_piece_extras(c, e);
        const EvalSide& s = e[c];
        const int balance = 32 * s.rooks * (5 - s.pawns) + 16 * s.knights * (s.pawns - 6) +
                            (s.rooks ? 16 * (2 - 2 * s.rooks - s.queens) : 0);
        EXPECT_EQ(s.extra_mg - extra_before - balance, t.second_pass) << "colour " << c;
      }
      // The whole evaluation with all terms, king attack and storms included.
      const int v = evaluate();
      EXPECT_EQ(v & 3, 0) << v;
    }
}

// A middle game with more than 11000 of non-pawn material, so the value is
// the middle-game sum alone. The pawn entry is made by hand (pawn scores,
// centre counts, passers and storms 0; centre type rammed; white outpost d5)
// so that the piece and king terms are checked on their own.
//
//   black: Ra8 Bc8 Qd8 Rf8 Kg8, pawns a7 b7 e5 f7 g7 h7, Be7
//   white: Rd7 Nd5 Qg4 Rd1 Kg1, pawns a2 b2 e4 f2 g2 h2
//
// White mobility: Nd5 8 squares (25/25); Rd7 d8 + d6 + c7 b7 + e7 = 5 (8/20);
//   Rd1 d2-d4 + a1-c1 + e1 f1 = 8 (16/44); Qg4 h5, g5 g6 g7, f5 e6, h4,
//   f4 e4(-1), h3, g3 g2(-1), f3 e2 = 10 (10/27): mg 59, eg 116.
// Black mobility: Bc8 b7(-1) d7(+1) = 0 (-20), Be7 d6-a3 + f6-h4 = 7 (44),
//   Ra8 a7(-1) b8 = 0 (-12/-20), Rf8 f7(-1) e8 = 0 (-12/-20), Qd8 c7-a5 +
//   d7 + e8 = 5 (0/5): mg 0, eg -11.
// White piece_bonus: both rooks on files without white pawns 30 + 30; the
//   d5 knight 2 * 20, +10 for the rook d1 behind it (black has no knight but
//   a bishop on d5's colour: no multiplier): 110. Black: 0.
// Development: white 0; black Bc8 at home with mobility <= 2 counts 2: -12,
//   weighted 167/128: 12 * 167 / 128 = 15.
// Second pass, white: Rd7 seventh rank 32; pieces/pawns 32*2*(5-6) +
//   16*1*(6-6) + 16*(2-4-1) = -112: extra_mg -80.
// Black: low mobility Bc8, Ra8, Rf8 = 3: -20; bishop pair on a rammed centre
//   30 (white keeps a knight); pieces/pawns -64 - 48: extra_mg -102.
// Shelter: f2 g2 h2 and f7 g7 h7, 12 each, no castling: equal.
// Attack on white: no black piece reaches g1's zone: 0.
// Attack on black: Qg4 hits g6 and g7 (next to the king, undefended), Nd5
//   hits f6: kinds Q+N, 2 attackers, pattern 5; 0 - 12/2 + 3*(1+1) + 2*5 = 10:
//   curve 8; 5960 * 8 / 4096 = 11.
// MG = balance + (-80 + 102) + 110 + 11 + 59 + 15 = balance + 217.
TEST_F(PieceTerms, WholeMiddleGameTermByTerm) {
  const char* fen = "r1bq1rk1/pp1Rbppp/8/3Np3/4P1Q1/8/PP3PPP/3R2K1 w - - 0 1";
  for (bool black_to_move : {false, true}) {
    SCOPED_TRACE(black_to_move ? "black to move" : "white to move");
    std::string f = fen;
    if (black_to_move) f.replace(f.find(" w "), 3, " b ");
    ASSERT_TRUE(set_position_from_fen(f.c_str()));
    PawnHashEntry& pe = hand_made_pawn_entry();
    pe.centre_type = 4;
    pe.outposts[WHITE][0] = (uint8_t)square_of("d5");
    const BoardSums sums = scan_sums();
    ASSERT_GE(sums.material[0] + sums.material[1] - 256 * (sums.pawns[0] + sums.pawns[1]), 11000);
    const int white_balance = sums.material[WHITE] + sums.placement[WHITE] - sums.material[BLACK] -
                              sums.placement[BLACK];
    const int raw = black_to_move ? -(white_balance + 217) : white_balance + 217;
    EXPECT_EQ(evaluate(), raw & ~3) << "raw " << raw;
  }
}

// A second middle game, with castling rights, an early queen, a knight in
// front of its d-pawn and a trapped bishop. Hand-made pawn entry as above,
// centre type half open.
//
//   black: Kc8 Rd8 Bf8 Rh8, c7 Qd7 f7 g7 h7, b6 Nf6, e5
//   white: Ba7, Qh5, e4, Nd3, a2 b2 c2 d2 f2 g2 h2, Ra1 Nb1 Ke1 Bf1 Rh1 (KQ)
//
// White mobility: Nb1 d2(-1) a3 c3 = 1 (-4); Nd3 e5 c5 f4 b4 c1, f2 b2 (-1
//   each) = 3 (8); Ba7 b8 b6 = 2 (0); Bf1 g2(-1) e2 = 0 (-20); Ra1 a2(-1) = 0
//   and Rh1 h2(-1) g1 = 0 (-12/-20 each); Qh5 h6 h7, g6 f7, g5 f5 e5, h4 h3
//   h2(-1), g4 f3 e2 d1 = 12 (13/30): mg -27, eg -26.
// Black mobility: Nf6 g8 e8 h7(-1) h5 d5 g4 e4 = 5 (18); Bf8 e7-a3 g7(-1) = 4
//   (20); Rd8 e8 = 1 (-8/-12); Rh8 h7(-1) g8 = 0 (-12/-20); Qd7 c6-a4, d6-d3,
//   e6-h3, c7(-1), e7 f7(-1), e8 = 11 (12/29): mg 30, eg 35.
// piece_bonus: white Ba7 trapped by b6 and c7: -300; black Rd8 on a file
//   without black pawns: 30.
// Development: white Nb1 2 + Bf1 (mobility <= 2) 2 = 4: -30, and the queen is
//   out: extra_mg -50; Nd3 in front of d2: -30. Black Bf8 1: -4. Weighted:
//   (-30 + 4) * 167 / 128 = -33.
// Second pass, white: low mobility Nb1 Ba7 Bf1 Ra1 Rh1 = 5: -80; bishop pair,
//   half-open centre 80; pieces/pawns 32*2*(5-8) + 16*2*(8-6) + 16*(2-4-1)
//   = -176: extra_mg -80 - 80 + 80 - 176 = -256. Black: low mobility Rh8: -2;
//   pieces/pawns -64 + 0 - 48: extra_mg -114.
// Shelter: Ke1 d2 f2 = 8, g1 12, c1 12 (both rights): (8 + 12) / 2 = 10.
//   Kc8 c7 + b6/2 = 6, no rights: 6. 8 * (10 - 6) = 32.
// Attack on white: Qd7 reaches d3 in the zone, Rd8 (blocked by its queen)
//   stands on a file without black pawns next to the king's: Q+R, 2
//   attackers, pattern 6; 5 - 8/2 + 0 + 12 = 13: curve 16; 6792*16/4096 = 26.
// Attack on black: Ba7 hits b8 (next to the king, undefended) and b6: B, 1
//   attacker, pattern 0; 2 - 6/2 + 3*2 = 5: curve 2; 8456*2/4096 = 4.
//   King safety: -26 + 4 = -22. Storms: a king on the e-file: 0.
// MG = balance + (-256 + 114) + (-300 - 30) - 22 + (-27 - 30) - 33 + 32
//    = balance - 552.
TEST_F(PieceTerms, SecondMiddleGameTermByTerm) {
  const char* fen = "2kr1b1r/B1pq1ppp/1p3n2/4p2Q/4P3/3N4/PPPP1PPP/RN2KB1R w KQ - 0 1";
  for (bool black_to_move : {false, true}) {
    SCOPED_TRACE(black_to_move ? "black to move" : "white to move");
    std::string f = fen;
    if (black_to_move) f.replace(f.find(" w "), 3, " b ");
    ASSERT_TRUE(set_position_from_fen(f.c_str()));
    hand_made_pawn_entry().centre_type = 2;
    const BoardSums sums = scan_sums();
    ASSERT_GE(sums.material[0] + sums.material[1] - 256 * (sums.pawns[0] + sums.pawns[1]), 11000);
    const int white_balance = sums.material[WHITE] + sums.placement[WHITE] - sums.material[BLACK] -
                              sums.placement[BLACK];
    const int raw = black_to_move ? -(white_balance - 552) : white_balance - 552;
    EXPECT_EQ(evaluate(), raw & ~3) << "raw " << raw;
  }
}

// ---------------------------------------------------------------------------
// Colour symmetry over many positions
// ---------------------------------------------------------------------------

// A pawn entry made from the board by rules that treat both colours alike:
// outposts where a colour's minor pieces stand on files c-f, relative ranks
// 3-6, storms and the centre type from the pawn counts.
void colour_blind_pawn_entry() {
  PawnHashEntry& pe = hand_made_pawn_entry();
  for (Side c : {WHITE, BLACK}) {
    int n = 0;
    for (int r = 2; r <= 5; r++)
      for (int f = 2; f <= 5; f++) {
        const Square q = (r * 16 + f) ^ (c ? 0x70 : 0);
        const int code = board[q];
        if ((code == c * 8 + KNIGHT || code == c * 8 + BISHOP) && n < 8) pe.outposts[c][n++] = (uint8_t)q;
      }
    const int pawns = ply_state[ply].pawn_count[c];
    pe.storm_king_side[c] = (int8_t)(5 * pawns - 17);
    pe.storm_queen_side[c] = (int8_t)(23 - 3 * pawns);
  }
  pe.centre_type = (uint8_t)((ply_state[ply].pawn_count[0] + ply_state[ply].pawn_count[1]) % 7);
}

// Every piece and king term of one colour, as the driver runs them (the
// attack and storm whatever the material).
void all_terms(EvalSide* e) {
  start_eval_sides(e);
  evaluate_shelter(e);
  evaluate_pieces(WHITE, e);
  evaluate_pieces(BLACK, e);
  for (Side c : {WHITE, BLACK}) {
    evaluate_piece_extras(c, e);
    evaluate_king_attack(c, e);
    evaluate_storm(c, e);
    evaluate_outposts(c, e);
  }
}

TEST_F(PieceTerms, ColourFlipGivesTheOtherColourTheSameTerms) {
  // Random games from the start position and from middle-game positions; no
  // piece or king term depends on the side to move, so the flipped position
  // gives black exactly what white had, and the other way round.
  const char* starts[] = {
      START_FEN,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "r1bq1rk1/pp2nppp/2n1p3/2ppP3/3P4/P1PB1N2/2P2PPP/R1BQK2R w KQ - 1 9",
      "2rq1rk1/pp1bppbp/3p1np1/4n3/3NP3/1BN1BP2/PPPQ2PP/2KR3R w - - 5 13",
  };
  std::mt19937 random(2026);
  int positions = 0, with_attack = 0;
  for (int chess960 : {0, 1})
    for (const char* start : starts)
      for (int game = 0; game < 20; game++) {
        std::string fen = start;
        for (int move = 0; move < 60; move++) {
          ASSERT_TRUE(set_position_from_fen(fen.c_str())) << fen;
          engine_options.chess960 = chess960;
          EvalSide white_view[2], black_view[2];
          const Square white_king = king_square(WHITE), black_king = king_square(BLACK);
          colour_blind_pawn_entry();
          all_terms(white_view);
          const std::string flipped = mirror_fen(fen);
          ASSERT_TRUE(set_position_from_fen(flipped.c_str())) << flipped;
          engine_options.chess960 = chess960;
          colour_blind_pawn_entry();
          all_terms(black_view);
          for (Side c : {WHITE, BLACK}) {
            SCOPED_TRACE(fen + (c ? ", black" : ", white") + (chess960 ? ", Chess960" : ""));
            const EvalSide &a = white_view[c], &b = black_view[c ^ 1];
            EXPECT_EQ(a.mobility_mg, b.mobility_mg);
            EXPECT_EQ(a.mobility_eg, b.mobility_eg);
            EXPECT_EQ(a.development_score, b.development_score);
            EXPECT_EQ(a.low_mobility, b.low_mobility);
            EXPECT_EQ(a.piece_bonus, b.piece_bonus);
            EXPECT_EQ(a.extra_mg, b.extra_mg);
            EXPECT_EQ(a.extra_eg, b.extra_eg);
            EXPECT_EQ(a.knights, b.knights);
            EXPECT_EQ(a.bishops, b.bishops);
            EXPECT_EQ(a.rooks, b.rooks);
            EXPECT_EQ(a.queens, b.queens);
            EXPECT_EQ(a.bishop_colours == 3, b.bishop_colours == 3);
            EXPECT_EQ(a.seventh_rank, b.seventh_rank);
            EXPECT_EQ(a.shelter, b.shelter);
            EXPECT_EQ(a.shelter_king_side, b.shelter_king_side);
            EXPECT_EQ(a.shelter_queen_side, b.shelter_queen_side);
            // The base danger of a king's square is the one term drawn for
            // each colour on its own: white's table has 15 on a4 b4 g4 h4 and
            // 0 on the eighth rank, black's 11 13 13 11 on a5 b5 g5 h5 and 15
            // on the first rank. Elsewhere the attack is the same.
            const Square k = c ? black_king : white_king;
            const int r = relative_rank[c][k], f = file_of(k);
            if (r != 7 && !(r == 3 && (f <= 1 || f >= 6))) {
              EXPECT_EQ(a.king_attack, b.king_attack);
            }
            EXPECT_EQ(a.storm, b.storm);
            if (a.king_attack < 0) with_attack++;
          }
          if (::testing::Test::HasFailure()) return;
          positions++;

          // One random legal move of the original position.
          ASSERT_TRUE(set_position_from_fen(fen.c_str()));
          const std::vector<Move> legal = legal_root_moves();
          if (legal.empty()) break;
          make_move(legal[random() % legal.size()]);
          fen = current_fen(false);
        }
      }
  EXPECT_GT(positions, 2000);
  EXPECT_GT(with_attack, 200) << "the positions must include attacks on a king";
}

}  // namespace
