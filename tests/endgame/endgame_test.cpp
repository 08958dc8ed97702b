// Endgame knowledge: the specialised evaluators through evaluate(), the recognition's
// draw scaling, and the KPK probe, in process and again through karvesh-eval. Positions are
// written as lists of men ("Kg6 Qa2 kh8": upper case white) so that each case can also be
// checked with the colours swapped and with the board mirrored left to right.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "eval_tool_support.h"
#include "test_support.h"

namespace {

// FEN of a list of men such as "Kg6 Qa2 kh8" with the given side to move.
std::string fen_of(const std::string& men, char to_move) {
  char grid[8][8];
  memset(grid, 0, sizeof grid);
  std::istringstream in(men);
  std::string man;
  while (in >> man) grid[man[2] - '1'][man[1] - 'a'] = man[0];
  return fen_placement(&grid[0][0], 8) + " " + to_move + " - - 0 1";
}

// The same men with the colours swapped and the board turned over (a2 becomes a7).
std::string swap_colours(const std::string& men) {
  std::istringstream in(men);
  std::string man, out;
  while (in >> man) {
    char piece = islower(man[0]) ? toupper(man[0]) : tolower(man[0]);
    out += std::string{piece, man[1], char('1' + '8' - man[2])} + " ";
  }
  return out;
}

// The same men mirrored left to right (a-file becomes h-file).
std::string mirror_files(const std::string& men) {
  std::istringstream in(men);
  std::string man, out;
  while (in >> man) out += std::string{man[0], char('a' + 'h' - man[1]), man[2]} + " ";
  return out;
}

char other(char to_move) { return to_move == 'w' ? 'b' : 'w'; }

class EndgameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_engine_for_tests();
    ASSERT_TRUE(load_kpk(KPK_BIN_PATH));
  }
  void TearDown() override { eval_trace_enabled = false; }

  void Setup(const std::string& men, char to_move) {
    const std::string fen = fen_of(men, to_move);
    ASSERT_TRUE(set_position_from_fen(fen.c_str())) << fen;
  }

  // evaluate() of the men, with the rule the recognition names.
  int Evaluate(const std::string& men, char to_move, std::string* rule = nullptr) {
    Setup(men, to_move);
    if (HasFatalFailure()) return 0;
    eval_trace_enabled = true;
    eval_trace.rule = nullptr;
    const int value = evaluate();
    if (rule) *rule = eval_trace.rule ? eval_trace.rule : "";
    return value;
  }

  struct Recognition {
    int scale[2];
    std::string rule;
  };
  // The colours' scales as evaluate() leaves them in its trace.
  Recognition Recognise(const std::string& men, char to_move) {
    Recognition out{{0, 0}, ""};
    std::string rule;
    Evaluate(men, to_move, &rule);
    out.scale[WHITE] = eval_trace.side[WHITE].scale;
    out.scale[BLACK] = eval_trace.side[BLACK].scale;
    out.rule = rule;
    return out;
  }
};

// ---------------------------------------------------------------------------
// Specialised evaluators: exact scores, both sides to move, and the same score for the
// side to move after swapping colours or mirroring the files.
// ---------------------------------------------------------------------------

struct EvaluatorCase {
  const char* men;
  int white_to_move;  // evaluate() with white to move
  int black_to_move;  // and with black to move
  const char* rule;
  const char* why;
};

const EvaluatorCase evaluator_cases[] = {
    // Bare king against mating material.
    {"Kg6 Qa2 kh8", 7832, -7832, "kxk",
     "queen 2544 + corner 100 + sure win 5088 + kings 2 apart 100"},
    {"Ke6 Rh1 ke8", 6550, -6550, "kxk", "rook 1292 + edge 70 + 5088 + 100"},
    {"Kc3 Bc1 Bd1 ka8", 1804, -1804, "kxk",
     "two bishops 1664 + corner 100 + kings 5 apart 40, no sure-win bonus"},
    // Bishop and knight: a dark-squared bishop mates in a1/h8.
    {"Kc2 Bc1 Nd4 ka1", 5388, -5388, "kbnk", "dark bishop, king in a1: 5088 + 200 + 100"},
    {"Kc6 Bc1 Nd4 ka8", 5318, -5318, "kbnk", "dark bishop, king in a8: 5088 + 130 + 100"},
    {"Kc2 Bf1 Nd4 ka1", 5318, -5318, "kbnk", "light bishop: a1 is the wrong corner, 130"},
    {"Kc6 Bf1 Nd4 ka8", 5388, -5388, "kbnk", "light bishop: a8 is the right corner, 200"},
    // Rook against a minor piece: nearly drawn, the weak king better near the edge.
    {"Kc3 Rd1 ke8 bf8", 70, -70, "krkb", "edge 70"},
    {"Kc3 Rd1 ke8 nh8", 90, -90, "krkn", "edge 70 + 10 + knight 3 away 10"},
    {"Kc3 Rd1 ka8 nh1", 180, -180, "krkn", "edge 100 + 10 + knight 7 away 70"},
    // Queen against rook.
    {"Kc3 Qd1 kg6 ra8", 1372, -1372, "kqkr", "1252 + edge 60 + kings 4 apart 60"},
    // Rook against pawn.
    {"Kd2 Rh8 kf5 pd4", 1290, -1290, "krkp", "king on the pawn's path: 1292 - 2"},
    {"Kb7 Ra1 kh2 pd5", 1290, -1290, "krkp", "defending king far from pawn and rook: 1292 - 2"},
    {"Kb3 Rh8 kg5 pe4", 1289, -221, "krkp",
     "to move, the king reaches e1 first; else the race score"},
    {"Kd7 Ra8 ke3 pd3", 48, -48, "krkp", "escorted pawn on the third, king 4 away: 8 * (10 - 4)"},
    {"Kh6 Ra8 kc5 pd4", 202, -202, "krkp", "race: 0 + 200 - 22 + 8 * 3"},
    {"Kb7 Rf1 kh2 pd5", 237, -237, "krkp",
     "defending king far from the pawn but next to the rook: 5 + 200 - 0 + 8 * 4"},
    // Rook against pawn at the edges of its rules: each falls through to the next.
    {"Kc7 Rg8 ke3 pf5", 199, -199, "krkp",
     "defending king only two from its pawn: the race, 0 + 200 - 33 + 8 * 4"},
    {"Ke3 Rh3 kb1 pb2", 173, -173, "krkp",
     "strong king on the third, not beyond it: the race, 5 + 200 - 40 + 8 * 1"},
    {"Kd4 Rd2 kf3 pf2", 188, -188, "krkp",
     "strong king two from the pawn: the race, 5 + 200 - 25 + 8 * 1"},
    // King and pawn against king: the bitbase, not rounded.
    {"Kd6 Pd2 kd8", 5345, -5345, "kpk", "king on the sixth in front of its pawn"},
    {"Kd5 Pd4 kd7", 0, -5347, "kpk",
     "opposition: drawn with white to move, won with black to move"},
    {"Kb6 Pa5 ka8", 0, 0, "kpk", "rook pawn, king in the corner"},
    {"Kc6 Pc7 kc8", 5350, 0, "kpk", "stalemate with black to move"},
};

TEST_F(EndgameTest, EvaluatorScoresForBothSidesToMove) {
  for (const EvaluatorCase& c : evaluator_cases) {
    SCOPED_TRACE(std::string(c.men) + ": " + c.why);
    std::string rule;
    EXPECT_EQ(Evaluate(c.men, 'w', &rule), c.white_to_move);
    EXPECT_EQ(rule, c.rule);
    EXPECT_EQ(Evaluate(c.men, 'b', &rule), c.black_to_move);
    EXPECT_EQ(rule, c.rule);
  }
}

TEST_F(EndgameTest, EvaluatorScoresAreTheSameWithColoursSwappedAndFilesMirrored) {
  for (const EvaluatorCase& c : evaluator_cases) {
    for (char to_move : {'w', 'b'}) {
      const int expected = to_move == 'w' ? c.white_to_move : c.black_to_move;
      const std::string swapped = swap_colours(c.men), mirrored = mirror_files(c.men);
      std::string rule;
      EXPECT_EQ(Evaluate(swapped, other(to_move), &rule), expected)
          << swapped << " " << other(to_move);
      EXPECT_EQ(rule, c.rule) << swapped;
      EXPECT_EQ(Evaluate(mirrored, to_move, &rule), expected) << mirrored << " " << to_move;
      EXPECT_EQ(rule, c.rule) << mirrored;
      const std::string both = mirror_files(swapped);
      EXPECT_EQ(Evaluate(both, other(to_move)), expected) << both << " " << other(to_move);
    }
  }
}

// Sets up a FEN that may be refused (a side not to move in check), without the engine's
// "Error!" line on the test's output.
bool quietly_set_position(const std::string& fen) {
  fflush(stdout);
  const int saved = dup(1), quiet = open("/dev/null", O_WRONLY);
  if (quiet >= 0) dup2(quiet, 1);
  const bool ok = set_position_from_fen(fen.c_str());
  fflush(stdout);
  if (saved >= 0) dup2(saved, 1);
  if (saved >= 0) close(saved);
  if (quiet >= 0) close(quiet);
  return ok;
}

// Random placements of every evaluator's material: the value for the side to move does
// not change when the colours are swapped or the files mirrored, and the evaluator that
// decides is the one its material names.
TEST_F(EndgameTest, EvaluatorsAreSymmetricOverRandomPlacements) {
  struct Set {
    const char* pieces;  // besides the two kings, upper case white
    const char* rule;
  };
  const Set sets[] = {{"Q", "kxk"},     {"RB", "kxk"},  {"BB", "kxk"},  {"BN", "kbnk"},
                      {"P", "kpk"},     {"Rb", "krkb"}, {"Rn", "krkn"}, {"Rp", "krkp"},
                      {"RPr", "krpkr"}, {"Qr", "kqkr"}};
  std::mt19937 random(20261222);
  for (const Set& set : sets) {
    int positions = 0;
    for (int attempt = 0; attempt < 3000; attempt++) {
      // Distinct squares for the men; pawns off the first and last ranks.
      std::string men;
      std::set<int> used;
      auto place = [&](char piece) {
        for (;;) {
          const int sq = (int)(random() % 64);
          if ((piece == 'P' || piece == 'p') && (sq < 8 || sq >= 56)) continue;
          if (!used.insert(sq).second) continue;
          men += std::string{piece, char('a' + sq % 8), char('1' + sq / 8)} + " ";
          return;
        }
      };
      place('K');
      place('k');
      for (const char* p = set.pieces; *p; p++) place(*p);
      const char to_move = random() % 2 ? 'w' : 'b';
      if (!quietly_set_position(fen_of(men, to_move))) continue;
      if (distance_table[king_square(WHITE) - king_square(BLACK)] <= 1) continue;
      std::string rule;
      const int value = Evaluate(men, to_move, &rule);
      ASSERT_EQ(rule, set.rule) << men;
      EXPECT_EQ(Evaluate(swap_colours(men), other(to_move)), value) << men << " " << to_move;
      EXPECT_EQ(Evaluate(mirror_files(men), to_move), value) << men << " " << to_move;
      positions++;
    }
    EXPECT_GT(positions, 1500) << set.pieces;
  }
}

// Rook against a minor piece stays near a draw wherever the men stand.
TEST_F(EndgameTest, RookAgainstMinorPieceStaysWithinItsBound) {
  struct Case {
    char minor;
    const char* rule;
    int bound;
  };
  for (const Case& c : {Case{'b', "krkb", 100}, Case{'n', "krkn", 180}}) {
    int checked = 0, largest = 0;
    for (int k = 0; k < 64; k++)
      for (int m = 0; m < 64; m++) {
        const Square weak = (k >> 3) * 16 + (k & 7), minor = (m >> 3) * 16 + (m & 7);
        // White king a1 and rook b3 stay put. Skip the squares they hold, a king next to
        // a1 or on the rook's lines, and a minor piece that could attack a1.
        if (weak == minor || weak == 0x00 || minor == 0x00 || weak == 0x21 || minor == 0x21 ||
            distance_table[weak - 0x00] <= 1 || file_of(weak) == 1 || rank_of(weak) == 2 ||
            (c.minor == 'n' && minor == 0x12) ||
            (c.minor == 'b' && file_of(minor) == rank_of(minor)))
          continue;
        auto name = [](Square s) {
          return std::string{char('a' + file_of(s)), char('1' + rank_of(s))};
        };
        const std::string men = "Ka1 Rb3 k" + name(weak) + " " + c.minor + name(minor);
        for (char to_move : {'w', 'b'}) {
          std::string rule;
          const int v = Evaluate(men, to_move, &rule);
          ASSERT_EQ(rule, c.rule) << men;
          EXPECT_LE(v < 0 ? -v : v, c.bound) << men << " " << to_move;
          EXPECT_GE(to_move == 'w' ? v : -v, 0) << men << ": the rook side never stands worse";
          if ((v < 0 ? -v : v) > largest) largest = v < 0 ? -v : v;
          checked++;
        }
      }
    EXPECT_GT(checked, 5000);
    EXPECT_EQ(largest, c.bound) << "the bound is reached in a corner";
  }
}

// ---------------------------------------------------------------------------
// Rook and pawn against rook: every drawing set-up is exactly 0 for both sides to move;
// the winning set-ups and the general score change sign with the side to move.
// ---------------------------------------------------------------------------

const EvaluatorCase krpkr_cases[] = {
    // Drawing rules.
    {"Ke4 Pd4 Rb1 kd8 rh6", 0, 0, "krpkr", "king at the promotion square, rook on the sixth"},
    {"Ke2 Pd3 Rb2 kd8 rh1", 0, 0, "krpkr", "king at the promotion square, pawn on the third"},
    {"Kf5 Pd6 Rb7 kd8 rh1", 0, 0, "krpkr", "pawn on the sixth, checks from the first rank"},
    {"Kf5 Pd6 Rb7 ke8 rh1", 0, 0, "krpkr", "the same with the king beside the promotion square"},
    {"Kf4 Pd7 Rh2 kd8 ra1", 0, 0, "krpkr",
     "king on the promotion square, rook on the first, king far"},
    {"Ra8 Pa7 Kc4 kg7 ra2", 0, 0, "krpkr", "rook in front of the a-pawn, rook behind it on a2"},
    {"Ra8 Pa7 Ke5 kh7 ra4", 0, 0, "krpkr", "rook in front of the a-pawn, king away from b/c files"},
    {"Ra8 Pa7 Kc3 kh7 ra4", 0, 0, "krpkr", "rook in front of the a-pawn, king not past the fourth"},
    {"Kg1 Pd4 Rh7 kd5 ra8", 0, 0, "krpkr", "king blocks the pawn, the strong pieces far"},
    {"Kg1 Pd5 Rh7 kd6 ra8", 0, 0, "krpkr", "the same with the pawn on the fifth"},
    {"Kb5 Rb2 Pg2 kg7 rh8", 0, 0, "krpkr",
     "king at the promotion square, pawn on the second, strong king on the fifth"},
    {"Kc4 Ra4 Pa5 kb7 rd6", 0, 0, "krpkr", "king at the promotion square, pawn on the fifth"},
    {"Ra8 Pa7 Kb5 kh7 ra4", 0, 0, "krpkr", "rook in front of the a-pawn, king on the fifth"},
    {"Ra8 Pa7 Kb6 kh7 ra3", 0, 0, "krpkr", "rook in front of the a-pawn, rook behind it on a3"},
    // Rules that depend on the side to move.
    {"Kf4 Pd6 Rb7 kd8 rh6", 76, 0, "krpkr",
     "checks from the side work only with the defender to move"},
    {"Kf6 Pd6 Rb7 ke8 rh1", 184, 0, "krpkr",
     "checks from behind hold only while the king is not on the sixth"},
    {"Ke6 Pd7 Rh2 kd8 ra1", 94, 0, "krpkr",
     "king on d8, rook on the first: the pawn side to move escapes"},
    {"Kg4 Rb1 Pc6 kc7 ra8", 96, -96, "krpkr",
     "pawn on the sixth: a rook only two files away does not hold even with the defender to move"},
    {"Kf3 Rb1 Pb4 kb5 rg5", 74, 0, "krpkr",
     "king blocks the pawn: the strong king a move from the rook helps only when it is to move"},
    // Winning set-ups.
    {"Kd6 Pc7 Rc1 kh4 rb2", 1291, -1290, "krpkr",
     "pawn on the seventh, king first to c8: 1292 + s - 2"},
    {"Kd6 Pc5 Rc1 kh5 rb8", 504, -504, "krpkr",
     "rook behind the pawn, king ahead: 4 * (64 - 2) + 256"},
    {"Kd6 Pc7 Rc1 ke2 rb8", 1291, -1246, "krpkr",
     "pawn on the seventh: the defending king one move short of the rook"},
    {"Kd5 Pc5 Rc1 ke2 rh8", 500, -686, "krpkr",
     "rook behind the pawn: the defending king reaches the rook only a move late"},
    {"Kf8 Rf5 Pf7 kh8 rb3", 1293, -640, "krpkr",
     "pawn on the seventh, king on c8 of the normalised board: the defender to move is close "
     "enough"},
    {"Kb3 Rf3 Pf4 kc1 re5", 786, -786, "krpkr",
     "rook behind the pawn: the kings equally near f5 win only for the pawn side to move"},
    {"Kg8 Rf2 Pf5 kg1 rc5", 986, -986, "krpkr",
     "rook behind the pawn, the defending king near the rook: the strong king must also be "
     "nearer f6"},
    // General score, near misses of the rules above.
    {"Ke2 Pd3 Rb6 kd8 rh1", 80, -80, "krpkr", "pawn on the third but the rook holds the sixth"},
    {"Ra8 Pa7 Kb6 kh7 ra4", 576, -576, "krpkr",
     "a-pawn with the strong king close: 5 * 320 - 1024"},
    {"Ra8 Pa7 Kc6 kh7 ra4", 576, -576, "krpkr",
     "rook in front of the a-pawn, king on the c-file and the sixth: no draw"},
    {"Ka4 Ra1 Pa7 kg5 rb5", 238, -238, "krpkr",
     "a-pawn on the seventh with the rook behind: the winning set-ups need another file"},
    {"Kh7 Rf3 Pc6 kc7 re1", 116, -116, "krpkr",
     "defending king in front of a pawn on the sixth: no draw by blockade"},
    {"Ke3 Pd4 Rh7 kd5 ra8", 90, -90, "krpkr", "king blocks the pawn but the strong king is near"},
};

TEST_F(EndgameTest, RookAndPawnAgainstRook) {
  for (const EvaluatorCase& c : krpkr_cases) {
    SCOPED_TRACE(std::string(c.men) + ": " + c.why);
    struct Variant {
      std::string men;
      char pawn_side, defender;
    };
    const Variant variants[] = {{c.men, 'w', 'b'},
                                {mirror_files(c.men), 'w', 'b'},
                                {swap_colours(c.men), 'b', 'w'},
                                {swap_colours(mirror_files(c.men)), 'b', 'w'}};
    for (const Variant& v : variants) {
      std::string rule;
      EXPECT_EQ(Evaluate(v.men, v.pawn_side, &rule), c.white_to_move) << v.men;
      EXPECT_EQ(rule, c.rule) << v.men;
      EXPECT_EQ(Evaluate(v.men, v.defender), c.black_to_move) << v.men;
    }
  }
}

// ---------------------------------------------------------------------------
// Recognition: which colour's endgame advantage still counts.
// ---------------------------------------------------------------------------

struct ScaleCase {
  const char* men;
  int white_scale, black_scale;
  const char* rule;  // "" when no rule applied
  const char* why;
};

const ScaleCase scale_cases[] = {
    // Nothing can be won.
    {"Kc3 ke8", 0, 0, "scale:no-material", "bare kings"},
    {"Kc3 Nd1 ke8", 0, 0, "scale:lone-minor", "knight against a bare king"},
    {"Kc3 Nd1 Ne1 ke8", 0, 0, "scale:two-knights", "two knights against a bare king"},
    {"Kc3 Rd1 ke8 rh8", 0, 0, "scale:equal-material", "rook against rook"},
    {"Kc3 Bd1 ke8 pa5 pb5", 0, 128, "scale:lone-minor", "the bishop cannot win, the pawns can"},
    // Rook and minor against rook.
    {"Kc3 Rd1 Be2 ke8 rh8", 32, 0, "scale:krbkr", "rook and bishop against rook"},
    {"Kc3 Rd1 Ne2 ke8 rh8", 8, 0, "scale:krnkr", "rook and knight against rook"},
    {"kc6 rd8 be7 Ke1 Rh1", 0, 32, "scale:krbkr", "the same for black"},
    // Small edges without pawns.
    {"Kc3 Rd1 Be2 ke8 bg8 nh7", 64, 0, "scale:small-edge", "rook and bishop against two minors"},
    {"Kc3 Rd1 ke8 pa5 pb5", 64, 128, "scale:small-edge",
     "rook against two pawns: the pawns keep their chances"},
    // Wrong rook-pawn bishop.
    {"Ke2 Bf1 Ph5 kg8", 0, 0, "scale:wrong-bishop", "light bishop, h-pawn, king next to h8"},
    {"Ke2 Bf1 Ph3 kg5", 0, 0, "scale:wrong-bishop",
     "light bishop, h-pawn, king in front on the g-file"},
    {"Ke2 Be3 Ph5 kg8", 128, 0, "scale:no-material", "the bishop covers h8"},
    {"Ke2 Bf1 Ph5 kb8", 128, 0, "scale:no-material", "the defending king is too far"},
    {"Kb2 ke7 bd3 pa4", 0, 0, "scale:wrong-bishop", "black: light bishop, a-pawn, king next to a1"},
    {"Ke2 Bf1 Ph7 kg7", 0, 0, "scale:wrong-bishop",
     "light bishop, h-pawn on the seventh, king beside it and next to h8"},
    {"Ke2 Bf1 Ph5 kg5", 128, 0, "scale:no-material",
     "light bishop, h-pawn, king beside it but not in front and far from h8"},
    // Defending king in front of a bishop's pawn.
    {"Kc2 Bc1 Pd4 kd6 nh8", 0, 0, "scale:king-blocks-bishop-pawn",
     "king in front, not past the sixth"},
    {"Kc2 Bc1 Pd4 kd7 nh8", 0, 0, "scale:king-blocks-bishop-pawn",
     "king in front on the other colour"},
    {"Kc2 Bc1 Pd4 kd8 nh8", 128, 0, "scale:lone-minor",
     "king on the bishop's colour on the eighth"},
    {"Kc2 Bc1 Pe4 ke7 nh8", 128, 0, "scale:lone-minor",
     "king on the bishop's colour on the seventh"},
    {"Kc2 Bc1 Pd4 kd6 nh8 ph7", 0, 128, "scale:king-blocks-bishop-pawn",
     "equal material: white is the stronger colour"},
    // Opposite-coloured bishops.
    {"Kb2 Be5 Pd5 kh1 bb1", 0, 0, "scale:opposite-bishops", "pawn not past the fifth"},
    {"Kb2 Be5 Pd6 kh1 ba4", 0, 0, "scale:opposite-bishops", "the far bishop controls d7"},
    {"Kb2 Be5 Pd6 kh1 bb5", 128, 0, "scale:lone-minor",
     "the bishop controls d7 but is tied to the pawn"},
    {"Kb2 Be5 Pd6 ke6 bh3", 128, 0, "scale:lone-minor", "the bishop's line to d7 is blocked"},
    {"Kb2 Be5 Pd6 kd8 bb1", 0, 0, "scale:opposite-bishops", "the king stands on the pawn's path"},
    // Rook and two pawns against rook and pawn, no passed pawn.
    {"Kg1 Ra1 Pe3 Pg2 kg8 ra8 pf6", 30, 128, "scale:krppkrp", "pawns on the third at most"},
    {"Kg1 Ra1 Pe2 Pg2 kg8 ra8 pf6", 30, 128, "scale:krppkrp", "pawns on the second"},
    {"Kg1 Ra1 Pe4 Pg2 kg8 ra8 pf6", 40, 128, "scale:krppkrp", "a pawn on the fourth"},
    {"Kg1 Ra1 Pe5 Pg2 kg8 ra8 pf6", 70, 128, "scale:krppkrp", "a pawn on the fifth"},
    {"Kg1 Ra1 Pe6 Pg2 kg8 ra8 pf7", 128, 128, "scale:krppkrp", "a pawn on the sixth"},
    {"Kg1 Ra1 Pa3 Pg2 kg8 ra8 pf6", 128, 128, "", "the a-pawn is passed"},
    // Above the recognition threshold.
    {"Kg1 Ra1 Rb1 Nc1 kg8 ra8 rb8 nc8", 48, 48, "scale:pawnless", "two rooks and a knight each"},
    {"Kg1 Qa1 Rb1 kg8 ra8 rb8 nc8", 128, 48, "scale:pawnless",
     "queen and rook are too much for the rule"},
    {"Kg1 Ra1 Rb1 Nc1 Pa2 kg8 ra8 rb8 nc8", 128, 48, "scale:pawnless",
     "a colour with a pawn keeps its scale"},
    {"Kg1 Ra1 Rb1 Nc1 kg8 ra8 nc8", 128, 48, "scale:pawnless", "a rook more is a clear edge"},
    {"Kg1 Ra1 Rb1 Nc1 kg8 ra8 rb8", 48, 48, "scale:pawnless", "a knight more is no clear edge"},
};

TEST_F(EndgameTest, RecognitionScales) {
  for (const ScaleCase& c : scale_cases) {
    SCOPED_TRACE(std::string(c.men) + ": " + c.why);
    for (char to_move : {'w', 'b'}) {
      Recognition r = Recognise(c.men, to_move);
      EXPECT_EQ(r.scale[WHITE], c.white_scale) << to_move;
      EXPECT_EQ(r.scale[BLACK], c.black_scale) << to_move;
      EXPECT_EQ(r.rule, c.rule) << to_move;
      // The scales belong to the men, not to the colours: swapped colours swap them.
      Recognition s = Recognise(swap_colours(c.men), other(to_move));
      const bool equal_material = ply_state[ply].material[WHITE] == ply_state[ply].material[BLACK];
      if (!equal_material) {
        EXPECT_EQ(s.scale[BLACK], c.white_scale) << "swapped " << to_move;
        EXPECT_EQ(s.scale[WHITE], c.black_scale) << "swapped " << to_move;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The same tables through the evaluation tool, which sets each position up as the
// "position" command does and computes the pawn structure itself.
// ---------------------------------------------------------------------------

struct ToolLine {
  int score = 0, scale[2] = {0, 0};
  std::string rule;
  bool ok = false;
};

// Runs karvesh-eval --trace over the FENs from the build directory (where kpk.bin is).
std::vector<ToolLine> run_traces(const std::vector<std::string>& fens) {
  const std::string tool = KARVESH_EVAL_BIN;
  const ToolRun run = run_eval_tool(tool.substr(0, tool.rfind('/')), "--trace", fens);
  EXPECT_EQ(run.status, 0);
  std::vector<ToolLine> lines;
  static const std::regex score("^\\{\"score\":(-?[0-9]+)"), rule("\"rule\":(null|\"([^\"]*)\")"),
      white("\"white\":\\{[^}]*\"scale\":([0-9]+)"), black("\"black\":\\{[^}]*\"scale\":([0-9]+)");
  for (const std::string& text : run.lines) {
    ToolLine line;
    std::smatch m, r, w, b;
    line.ok = std::regex_search(text, m, score) && std::regex_search(text, r, rule) &&
              std::regex_search(text, w, white) && std::regex_search(text, b, black);
    if (line.ok) {
      line.score = std::stoi(m[1]);
      line.rule = r[2];
      line.scale[WHITE] = std::stoi(w[1]);
      line.scale[BLACK] = std::stoi(b[1]);
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(EndgameTool, TablesThroughTheEvaluationTool) {
  struct Expected {
    std::string fen;
    int score;  // or a scale pair below
    int scale[2];
    bool scales;
    std::string rule;
  };
  std::vector<Expected> expected;
  auto add = [&](const EvaluatorCase& c) {
    expected.push_back({fen_of(c.men, 'w'), c.white_to_move, {0, 0}, false, c.rule});
    expected.push_back({fen_of(c.men, 'b'), c.black_to_move, {0, 0}, false, c.rule});
  };
  for (const EvaluatorCase& c : evaluator_cases) add(c);
  for (const EvaluatorCase& c : krpkr_cases) add(c);
  for (const ScaleCase& c : scale_cases)
    expected.push_back({fen_of(c.men, 'w'), 0, {c.white_scale, c.black_scale}, true, c.rule});
  std::vector<std::string> fens;
  for (const Expected& e : expected) fens.push_back(e.fen);
  const std::vector<ToolLine> lines = run_traces(fens);
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    const Expected& e = expected[i];
    const ToolLine& l = lines[i];
    SCOPED_TRACE(e.fen);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.rule, e.rule);
    if (e.scales) {
      EXPECT_EQ(l.scale[WHITE], e.scale[WHITE]);
      EXPECT_EQ(l.scale[BLACK], e.scale[BLACK]);
      if (e.scale[WHITE] == 0 && e.scale[BLACK] == 0) {
        EXPECT_EQ(l.score, 0);
      }
    } else {
      EXPECT_EQ(l.score, e.score);
    }
  }
}

// Where neither colour can win, evaluate() returns 0 whatever the rest of the sums say.
TEST_F(EndgameTest, DrawnMaterialEvaluatesToZero) {
  for (const char* men :
       {"Kc3 ke8", "Kc3 Nd1 ke8", "Kc3 Nd1 Ne1 ke8", "Kc3 Rd1 ke8 rh8", "Kc3 Bd1 ke8 bh5",
        "Ke2 Bf1 Ph5 kg8", "Ke2 Bf1 Ph3 kg5", "Kb2 ke7 bd3 pa4"})
    for (char to_move : {'w', 'b'}) EXPECT_EQ(Evaluate(men, to_move), 0) << men << " " << to_move;
}

// The recognition hands over exactly the endings of the evaluators and no others.
TEST_F(EndgameTest, OnlyTheirOwnMaterialReachesTheEvaluators) {
  struct Case {
    const char* men;
    const char* rule;
  };
  const Case cases[] = {
      {"Kc3 Rd1 ke8 pa5 pb5", "scale:small-edge"},  // rook against two pawns
      {"Kc3 Rd1 Pa2 ke8 rh8", "krpkr"},
      {"Kc3 Rd1 Pa2 Pb2 ke8 rh8", ""},           // two pawns more: general evaluation
      {"Kc3 Qd1 ke8 rh8 pa5", ""},               // queen against rook and pawn
      {"Kc3 Bc1 Nb1 Pa2 ke8", "kxk"},            // bishop, knight and pawn: the general mate
      {"Kc3 Pa2 Pb2 ke8", "scale:no-material"},  // two pawns: not enough for kxk
      {"Kc3 Pa2 ke8 pa7", ""},                   // a pawn each
  };
  for (const Case& c : cases) {
    std::string rule;
    Evaluate(c.men, 'w', &rule);
    EXPECT_EQ(rule, c.rule) << c.men;
  }
}

// ---------------------------------------------------------------------------
// KPK probe: normalisation of colour and file.
// ---------------------------------------------------------------------------

TEST_F(EndgameTest, KpkProbeNormalisesColourAndFile) {
  // Ke1 Pe2 / ke8 reads the d-file placement Kd1 Pd2 / kd8, pawn side to move.
  SET_FEN(fen_of("Ke1 Pe2 ke8", 'w').c_str());
  const int white = evaluate_kpk();
  const int bit_index = kpk_index(square_of("d2"), square_of("d1"), square_of("d8"), 1, WHITE);
  EXPECT_EQ(bit_index, ((((1 - 1) * 4 + 3) * 64 + 3) * 64 + 59) * 2 + 0);
  const bool won = (kpk_bitbase[bit_index >> 3] >> (bit_index & 7)) & 1;
  EXPECT_EQ(white, won ? 5345 : 0);
  // Colours reversed: the same score for the side to move.
  SET_FEN(fen_of("ke8 pe7 Ke1", 'b').c_str());
  EXPECT_EQ(evaluate_kpk(), white);
  SET_FEN(fen_of("Kd1 Pd2 kd8", 'w').c_str());
  EXPECT_EQ(evaluate_kpk(), white);
}

}  // namespace
