// The KPK bitbase (kpk.bin, read through kpk_index) against the Gaviota
// tablebase, plus the file format and the generator's behaviour.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "karvesh.h"
#include "board.h"
#include "endgame.h"
#include "eval.h"
#include "frontend.h"
#include "search.h"
#include "test_support.h"

#ifdef HAVE_GAVIOTA
#include <gtb-probe.h>
#endif

namespace {

constexpr int kLegalPlacementsPerQuarter = 165676;  // pawn on files a-d, either side to move

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int bit_at(const std::vector<uint8_t>& bytes, int index) {
  return (bytes[index >> 3] >> (index & 7)) & 1;
}

std::string square_name(Square s) {
  return std::string(1, char('a' + file_of(s))) + char('1' + rank_of(s));
}

Square square(const char* name) { return (name[1] - '1') * 16 + (name[0] - 'a'); }

bool kings_touch(Square a, Square b) {
  int dr = rank_of(a) - rank_of(b), df = file_of(a) - file_of(b);
  return dr >= -1 && dr <= 1 && df >= -1 && df <= 1;
}

// A white pawn attacks the two squares diagonally in front of it.
bool white_pawn_attacks(Square pawn, Square s) {
  int df = file_of(s) - file_of(pawn);
  return rank_of(s) == rank_of(pawn) + 1 && (df == 1 || df == -1);
}

struct Placement {
  Square white_king, pawn, black_king;
  bool white_to_move;
};

// Calls visit for every legal placement of a white king, a white pawn on
// ranks 2-7 within files [file_lo, file_hi], and a black king.
template <class Visit>
void for_each_placement(int file_lo, int file_hi, Visit visit) {
  for (int r = 1; r <= 6; ++r)
    for (int f = file_lo; f <= file_hi; ++f) {
      Square pawn = r * 16 + f;
      for (int a = 0; a < 64; ++a)
        for (int b = 0; b < 64; ++b) {
          Square wk = (a >> 3) * 16 + (a & 7), bk = (b >> 3) * 16 + (b & 7);
          if (wk == pawn || bk == pawn || wk == bk || kings_touch(wk, bk)) continue;
          // Black to move is always legal here; white to move needs black out of check.
          visit(Placement{wk, pawn, bk, false});
          if (!white_pawn_attacks(pawn, bk)) visit(Placement{wk, pawn, bk, true});
        }
    }
}

// The placement with colours swapped and the board turned over: a black pawn
// side standing where the white one stood.
struct BlackPlacement {
  Square pawn, strong_king, weak_king;
  bool pawn_side_to_move;
};

BlackPlacement colour_mirror(const Placement& p) {
  return BlackPlacement{p.pawn ^ 0x70, p.white_king ^ 0x70, p.black_king ^ 0x70, p.white_to_move};
}

int run_command(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string temp_path(const char* tag) {
  return testing::TempDir() + "kpkgen_" + tag + "_" + std::to_string(getpid()) + ".bin";
}

// ---------------------------------------------------------------------------
// Index symmetry
// ---------------------------------------------------------------------------

TEST(KpkIndex, BlackPawnSideMirrorsOntoWhite) {
  struct Case {
    const char *white_king, *pawn, *black_king;
    bool white_to_move;
  };
  const Case cases[] = {
      {"d1", "d2", "d8", true},  {"e1", "e2", "e8", true},  {"a1", "a7", "c7", false},
      {"h3", "h6", "f8", false}, {"c5", "b4", "g2", true},  {"g6", "f2", "b8", false},
  };
  for (const Case& c : cases) {
    Placement white{square(c.white_king), square(c.pawn), square(c.black_king), c.white_to_move};
    BlackPlacement black = colour_mirror(white);
    SCOPED_TRACE(std::string("K") + c.white_king + " P" + c.pawn + " k" + c.black_king +
                 (c.white_to_move ? " wtm" : " btm"));
    EXPECT_EQ(kpk_index(white.pawn, white.white_king, white.black_king, white.white_to_move, WHITE),
              kpk_index(black.pawn, black.strong_king, black.weak_king, black.pawn_side_to_move,
                        BLACK));
  }
}

TEST(KpkIndex, PawnOnFilesEToHMirrorsOntoFilesAToD) {
  // Ke1 Pe2 / ke8 is the d-file position Kd1 Pd2 / kd8 seen in a mirror.
  EXPECT_EQ(kpk_index(square("e2"), square("e1"), square("e8"), 1, WHITE),
            kpk_index(square("d2"), square("d1"), square("d8"), 1, WHITE));
  // The same for Black: ...Pe7 with ke8 / Ke1 is White's Pd2 with Kd1 / kd8.
  EXPECT_EQ(kpk_index(square("e7"), square("e8"), square("e1"), 1, BLACK),
            kpk_index(square("d2"), square("d1"), square("d8"), 1, WHITE));
  EXPECT_EQ(kpk_index(square("h7"), square("g3"), square("a1"), 0, WHITE),
            kpk_index(square("a7"), square("b3"), square("h1"), 0, WHITE));
  // The kings are mirrored together with the pawn.
  EXPECT_EQ(kpk_index(square("e4"), square("h1"), square("a8"), 1, WHITE),
            kpk_index(square("d4"), square("a1"), square("h8"), 1, WHITE));
  EXPECT_NE(kpk_index(square("e4"), square("h1"), square("a8"), 1, WHITE),
            kpk_index(square("d4"), square("h1"), square("a8"), 1, WHITE));
}

TEST(KpkIndex, EveryNormalisedPlacementHasItsOwnBitInTheFile) {
  std::vector<bool> seen(KPK_SIZE * 8, false);
  int distinct = 0;
  for (int r = 1; r <= 6; ++r)
    for (int f = 0; f < 4; ++f)
      for (int s = 0; s < 64; ++s)
        for (int w = 0; w < 64; ++w)
          for (int stm = 0; stm < 2; ++stm) {
            int i = kpk_index(r * 16 + f, (s >> 3) * 16 + (s & 7), (w >> 3) * 16 + (w & 7), stm,
                              WHITE);
            ASSERT_GE(i, 0);
            ASSERT_LT(i, KPK_SIZE * 8);
            if (!seen[i]) ++distinct;
            seen[i] = true;
          }
  EXPECT_EQ(distinct, KPK_SIZE * 8);
}

// ---------------------------------------------------------------------------
// The file and the generator
// ---------------------------------------------------------------------------

TEST(KpkFile, HasTheExactSizeAndTheEngineAcceptsIt) {
  std::vector<uint8_t> bytes = read_file(KPK_BIN_PATH);
  ASSERT_EQ(bytes.size(), size_t(KPK_SIZE)) << KPK_BIN_PATH;
  ASSERT_TRUE(load_kpk(KPK_BIN_PATH));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), kpk_bitbase));
}

// Positions whose outcome is textbook knowledge, read straight from the file
// with its documented layout (white pawn on files a-d, bit (index & 7) of byte
// index >> 3). These hold even where Gaviota is not installed.
TEST(KpkFile, TextbookPositions) {
  struct Case {
    const char *king, *pawn, *other_king;
    bool white_to_move;
    int wins;
    const char* why;
  };
  const Case cases[] = {
      {"d6", "d2", "d8", true, 1, "king on the sixth in front of its pawn"},
      {"d6", "d2", "d8", false, 1, "king on the sixth in front of its pawn"},
      {"d5", "d4", "d7", false, 1, "the defender has to give way"},
      {"d5", "d4", "d7", true, 0, "the defender keeps the opposition"},
      {"b6", "a5", "a8", true, 0, "rook pawn against a king in the corner"},
      {"c6", "c7", "c8", true, 1, "the king steps aside and escorts the pawn"},
      {"c6", "c7", "c8", false, 0, "the defender is stalemated"},
      {"a1", "b7", "c7", true, 0, "the new piece is taken at once, else the pawn falls"},
      {"a5", "c7", "a7", true, 1, "c8=Q is stalemate, c8=R wins"},
      {"a4", "b7", "a6", true, 1, "b8=Q is stalemate, b8=R wins"},
  };
  std::vector<uint8_t> bytes = read_file(KPK_BIN_PATH);
  ASSERT_EQ(bytes.size(), size_t(KPK_SIZE));
  for (const Case& c : cases) {
    Square pawn = square(c.pawn);
    int index = ((((rank_of(pawn) - 1) * 4 + file_of(pawn)) * 64 + sq64(square(c.king))) * 64 +
                 sq64(square(c.other_king))) * 2 + (c.white_to_move ? 0 : 1);
    EXPECT_EQ(bit_at(bytes, index), c.wins)
        << "K" << c.king << " P" << c.pawn << " / k" << c.other_king
        << (c.white_to_move ? " white" : " black") << " to move: " << c.why;
  }
}

TEST(KpkGenerator, RerunGivesTheSameFileQuickly) {
  std::vector<uint8_t> built = read_file(KPK_BIN_PATH);
  ASSERT_EQ(built.size(), size_t(KPK_SIZE));
  std::string out = temp_path("rerun");
  std::remove(out.c_str());
  auto start = std::chrono::steady_clock::now();
  int rc = run_command(std::string("'") + KPKGEN_PATH + "' '" + out + "'");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<uint8_t> again = read_file(out);
  std::remove(out.c_str());
  ASSERT_EQ(rc, 0);
  std::printf("generator run: %.3f s\n", seconds);
  EXPECT_LT(seconds, 1.0);
  ASSERT_EQ(again.size(), size_t(KPK_SIZE));
  EXPECT_TRUE(again == built) << "a second run produced a different bitbase";
}

TEST(KpkGenerator, FailsWithAMessageWhenTheFileCannotBeWritten) {
  struct Case {
    const char* args;
    const char* what;
  };
  std::vector<Case> cases = {
      {"", "no output argument"},
      {"/nonexistent-kpk-dir/kpk.bin", "a directory that does not exist"},
  };
  // /dev/full accepts the open and fails only when the data is flushed.
  if (access("/dev/full", W_OK) == 0) cases.push_back({"/dev/full", "a full device"});
  std::string err = temp_path("stderr");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int rc = run_command(std::string("'") + KPKGEN_PATH + "' " + c.args + " 2>'" + err + "'");
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(read_file(err).empty()) << "no message on stderr";
  }
  std::remove(err.c_str());
}

// ---------------------------------------------------------------------------
// Against the Gaviota tablebase
// ---------------------------------------------------------------------------

#ifdef HAVE_GAVIOTA

class KpkGaviota : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    paths_ = tbpaths_init();
    paths_ = tbpaths_add(paths_, GAVIOTA_TB_PATH);
    tb_init(0, tb_CP4, paths_);
    tbcache_init(16 * 1024 * 1024, 96);
    // Bit 1: every three-man table is present.
    ready_ = paths_ && tb_is_initialized() && (tb_availability() & 2) != 0;
  }
  static void TearDownTestSuite() {
    tbcache_done();
    tb_done();
    paths_ = tbpaths_done(paths_);
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "Gaviota three-man tables not usable in " GAVIOTA_TB_PATH;
    bytes_ = read_file(KPK_BIN_PATH);
    ASSERT_EQ(bytes_.size(), size_t(KPK_SIZE)) << KPK_BIN_PATH;
  }

  // 1 when the pawn side wins, 0 when it does not, -1 when the probe fails.
  static int gaviota_pawn_side_wins(Square pawn, Square strong_king, Square weak_king,
                                    bool pawn_side_to_move, Side pawn_side) {
    unsigned strong_sq[3] = {unsigned(sq64(strong_king)), unsigned(sq64(pawn)), tb_NOSQUARE};
    unsigned char strong_pc[3] = {tb_KING, tb_PAWN, tb_NOPIECE};
    unsigned weak_sq[2] = {unsigned(sq64(weak_king)), tb_NOSQUARE};
    unsigned char weak_pc[2] = {tb_KING, tb_NOPIECE};
    bool white = pawn_side == WHITE;
    unsigned stm = pawn_side_to_move == white ? tb_WHITE_TO_MOVE : tb_BLACK_TO_MOVE;
    unsigned info = tb_UNKNOWN, plies = 0;
    int ok = white ? tb_probe_hard(stm, tb_NOSQUARE, tb_NOCASTLE, strong_sq, weak_sq, strong_pc,
                                   weak_pc, &info, &plies)
                   : tb_probe_hard(stm, tb_NOSQUARE, tb_NOCASTLE, weak_sq, strong_sq, weak_pc,
                                   strong_pc, &info, &plies);
    if (!ok || info == tb_FORBID || info == tb_UNKNOWN) return -1;
    return info == unsigned(white ? tb_WMATE : tb_BMATE) ? 1 : 0;
  }

  // Compares one placement; counts it and reports the first few disagreements.
  void check(Square pawn, Square strong_king, Square weak_king, bool pawn_side_to_move,
             Side pawn_side) {
    ++checked_;
    int truth = gaviota_pawn_side_wins(pawn, strong_king, weak_king, pawn_side_to_move, pawn_side);
    int bit = bit_at(bytes_,
                     kpk_index(pawn, strong_king, weak_king, pawn_side_to_move ? 1 : 0, pawn_side));
    if (truth == bit) return;
    if (++mismatches_ <= 10) {
      ADD_FAILURE() << (pawn_side == WHITE ? "white" : "black") << " pawn " << square_name(pawn)
                    << ", its king " << square_name(strong_king) << ", other king "
                    << square_name(weak_king) << ", " << (pawn_side_to_move ? "pawn side" : "defender")
                    << " to move: bitbase " << bit << ", Gaviota "
                    << (truth < 0 ? "probe failed" : truth ? "win" : "no win");
    }
  }

  static inline const char** paths_ = nullptr;
  static inline bool ready_ = false;
  std::vector<uint8_t> bytes_;
  int checked_ = 0;
  int mismatches_ = 0;
};

TEST_F(KpkGaviota, EveryWhitePawnPlacementOnFilesAToD) {
  for_each_placement(0, 3, [&](const Placement& p) {
    check(p.pawn, p.white_king, p.black_king, p.white_to_move, WHITE);
  });
  std::printf("checked %d placements, %d mismatches\n", checked_, mismatches_);
  EXPECT_EQ(checked_, kLegalPlacementsPerQuarter);
  EXPECT_EQ(mismatches_, 0);
}

// The other three quarters of the board reach the same bits only through the
// mirrors inside kpk_index.
TEST_F(KpkGaviota, MirroredPlacementsReachTheRightBits) {
  for_each_placement(4, 7, [&](const Placement& p) {
    check(p.pawn, p.white_king, p.black_king, p.white_to_move, WHITE);
  });
  for_each_placement(0, 7, [&](const Placement& p) {
    BlackPlacement b = colour_mirror(p);
    check(b.pawn, b.strong_king, b.weak_king, b.pawn_side_to_move, BLACK);
  });
  std::printf("checked %d placements, %d mismatches\n", checked_, mismatches_);
  EXPECT_EQ(checked_, 3 * kLegalPlacementsPerQuarter);
  EXPECT_EQ(mismatches_, 0);
}

// FEN of a king and pawn against a king; pawn_side_to_move picks the side to move.
std::string kpk_fen(Square pawn, Square strong_king, Square weak_king, bool pawn_side_to_move,
                    Side pawn_side) {
  char grid[64];
  std::fill(grid, grid + 64, '1');
  grid[sq64(pawn)] = pawn_side == WHITE ? 'P' : 'p';
  grid[sq64(strong_king)] = pawn_side == WHITE ? 'K' : 'k';
  grid[sq64(weak_king)] = pawn_side == WHITE ? 'k' : 'K';
  std::string fen;
  for (int r = 7; r >= 0; r--) {
    fen.append(grid + r * 8, 8);
    if (r) fen += '/';
  }
  const bool white_to_move = pawn_side_to_move == (pawn_side == WHITE);
  return fen + (white_to_move ? " w - - 0 1" : " b - - 0 1");
}

// The whole evaluation of every legal KPK position, set up as a game position, against
// the tablebase: a win for the pawn side scores 5344 plus the pawn's rank from its own
// side for the side to move, everything else exactly 0.
TEST_F(KpkGaviota, EvaluationOfEveryPositionAgreesWithTheTablebase) {
  init_engine_for_tests();
  ASSERT_TRUE(load_kpk(KPK_BIN_PATH));
  int wins = 0, draws = 0;
  auto check_evaluation = [&](Square pawn, Square strong_king, Square weak_king,
                              bool pawn_side_to_move, Side pawn_side) {
    ++checked_;
    const std::string fen = kpk_fen(pawn, strong_king, weak_king, pawn_side_to_move, pawn_side);
    if (!set_position_from_fen(fen.c_str())) {
      if (++mismatches_ <= 10) ADD_FAILURE() << "refused: " << fen;
      return;
    }
    const int truth =
        gaviota_pawn_side_wins(pawn, strong_king, weak_king, pawn_side_to_move, pawn_side);
    const int win = 5344 + relative_rank[pawn_side][pawn];
    const int expected = truth == 1 ? (pawn_side_to_move ? win : -win) : 0;
    (truth == 1 ? wins : draws)++;
    const int value = evaluate();
    if (truth >= 0 && value == expected) return;
    if (++mismatches_ <= 10)
      ADD_FAILURE() << fen << ": evaluate " << value << ", expected " << expected
                    << (truth < 0 ? " (probe failed)" : "");
  };
  for_each_placement(0, 7, [&](const Placement& p) {
    check_evaluation(p.pawn, p.white_king, p.black_king, p.white_to_move, WHITE);
    BlackPlacement b = colour_mirror(p);
    check_evaluation(b.pawn, b.strong_king, b.weak_king, b.pawn_side_to_move, BLACK);
  });
  std::printf("checked %d positions (%d won, %d drawn), %d mismatches\n", checked_, wins, draws,
              mismatches_);
  EXPECT_EQ(checked_, 4 * kLegalPlacementsPerQuarter);
  EXPECT_EQ(mismatches_, 0);
  EXPECT_GT(wins, 0);
  EXPECT_GT(draws, 0);
}

#else

TEST(KpkGaviota, EveryWhitePawnPlacementOnFilesAToD) {
  GTEST_SKIP() << "built without the Gaviota probing library (gtb-probe.h, -lgaviotatb)";
}

#endif

}  // namespace
