// Pawn structure and the pawn hash: entries of small pawn structures worked
// out by hand, the cache's hit and miss behaviour, the slot of a position
// without pawns, and positions with more pawns than a game can have.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "test_support.h"

namespace {

class PawnStructure : public ::testing::Test {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    set_option_defaults();
  }

  // The entry of a FEN's pawns, computed afresh: its slot is cleared first.
  static const PawnHashEntry& fresh_entry(const char* fen) {
    EXPECT_TRUE(set_position_from_fen(fen)) << fen;
    memset(&pawn_hash_slot(), 0, sizeof(PawnHashEntry));
    return *probe_pawn_structure();
  }
};

// A square list of the entry as text ("e4 f3"), up to its 0 byte or 8 squares.
std::string squares(const uint8_t* list) {
  std::string out;
  for (int i = 0; i < 8 && list[i]; i++) {
    if (!out.empty()) out += ' ';
    out += char('a' + file_of(list[i]));
    out += char('1' + rank_of(list[i]));
  }
  return out;
}

// Scores of both colours. Working, per pawn: doubled/isolated/backward cost
// 4 8 14 20 20 14 8 4 by file, connected +10, a candidate +bonus/2 (mg) and
// +bonus (eg) by file (0 10 10 20 33 53 0 0), weaknesses 0..8 cost
// 0 0 3 10 25 50 60 60 60.
TEST_F(PawnStructure, Scores) {
  const struct {
    const char* name;
    const char* fen;
    int mg[2], eg[2];
  } cases[] = {
      // e4: d6 and f6 in front on the neighbouring files, so no candidate;
      // defended by f3: +10. f3 blocked by f6, not backward (e4 beside the
      // square in front). d6 isolated -20, connected to f6 (two files right)
      // +10; f6 isolated -14; two weaknesses -3.
      {"e4 against d6 and f6", "7k/8/3p1p2/8/4P3/5P2/8/K7 w - - 0 1", {10, -27}, {10, -27}},
      // Without f6: e4 is a candidate (one enemy pawn in front, f3 behind on
      // a neighbouring file): +33/2 and +33; connected +10. f3 passed.
      {"e4 candidate with d6, f3 behind", "7k/8/3p4/8/4P3/5P2/8/K7 w - - 0 1", {26, -20}, {43, -20}},
      // Nothing beside or behind e4: isolated, no candidate.
      {"e4 against d6 alone", "7k/8/3p4/8/4P3/8/8/K7 w - - 0 1", {-20, -20}, {-20, -20}},
      // e3 doubled and isolated, e2 isolated: 3 x 20 and weakness_penalty[3].
      {"doubled e2 e3", "7k/8/8/8/8/4P3/4P3/K7 w - - 0 1", {-70, 0}, {-70, 0}},
      // d3 cannot be defended and d4 is attacked by e5: backward -20; c4
      // defended by d3 +10. e5 isolated -20.
      {"backward d3", "7k/8/8/4p3/2P5/3P4/8/K7 w - - 0 1", {-10, -20}, {-10, -20}},
      // The same with the attacker on c5: d3 backward, e4 defended +10.
      {"backward d3, attacker from the a-file side", "7k/8/8/2p5/4P3/3P4/8/K7 w - - 0 1",
       {-10, -14}, {-10, -14}},
      // An enemy pawn on c4 (diagonally in front towards the a-file) means d3
      // is not backward; e4 +10; c4 isolated -14.
      {"enemy pawn on p + d - 1", "7k/8/8/8/2p1P3/3P4/8/K7 w - - 0 1", {10, -14}, {10, -14}},
      // e4 attacks d3 from the h-file side, which does not count; d4 leads
      // nowhere and e6 attacks d5: backward. e4 doubled (e6 behind it from
      // black's side) and isolated, e6 isolated: -60 and -10.
      {"enemy pawn on p + d + 1", "7k/8/4p3/2P5/4p3/3P4/8/K7 w - - 0 1", {-20, -70}, {-20, -70}},
      // Twelve pawns on a, c, e and g: 12 isolated and 8 doubled flags cost
      // 5 x (4 + 14 + 20 + 8) = 230; 20 weaknesses take the last entry, 60;
      // nine pawns connected two files to the right +90.
      {"twenty weaknesses", "7k/8/8/8/P1P1P1P1/P1P1P1P1/P1P1P1P1/K7 w - - 0 1", {-200, 0}, {-200, 0}},
      // d3 would be backward (e5 controls d4, the e6 pawn keeps it from being
      // isolated) but for the black c4 diagonally in front towards the a-file.
      // c4 isolated -14, e5 isolated -20, two weaknesses -3.
      {"enemy pawn on p + d - 1 decides", "7k/8/4P3/4p3/2p5/3P4/8/K7 w - - 0 1", {0, -37}, {0, -37}},
      // d3 has e3 beside it, so c5's control of d4 does not make it backward;
      // with e3 beside it d3 is a candidate (+10/+20) and connected (+10).
      // c5 isolated -14.
      {"a pawn beside is support", "7k/8/8/2p5/8/3PP3/8/K7 w - - 0 1", {20, -14}, {30, -14}},
      // e4 is blocked by e5, so not a candidate although d3 supports it: +10
      // connected. d3 backward -20 (e5 controls d4). e5 isolated -20.
      // d2 on the second rank keeps e4 from being isolated; it also supports it.
      {"a neighbour on the second rank", "7k/8/8/8/4P3/8/3P4/K7 w - - 0 1", {0, 0}, {0, 0}},
      {"a pawn directly in front stops a candidate", "7k/8/8/4p3/4P3/3P4/8/K7 w - - 0 1", {-10, -20},
       {-10, -20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PawnHashEntry& e = fresh_entry(c.fen);
    for (int side = 0; side < 2; side++) {
      EXPECT_EQ(e.score_mg[side], c.mg[side]) << "mg of colour " << side;
      EXPECT_EQ(e.score_eg[side], c.eg[side]) << "eg of colour " << side;
    }
  }
}

TEST_F(PawnStructure, PassedPawnsAndOutposts) {
  const struct {
    const char* name;
    const char* fen;
    const char* passed[2];
    const char* outposts[2];  // squares for that colour's pieces
  } cases[] = {
      {"f3 passed; d6 isolated and guarded by e4 leaves d5", "7k/8/3p4/8/4P3/5P2/8/K7 w - - 0 1",
       {"f3", ""}, {"d5", ""}},
      {"two isolated pawns give an outpost each", "7k/8/3p4/8/4P3/8/8/K7 w - - 0 1", {"", ""},
       {"d5", "e5"}},
      {"backward d3 leaves d4, isolated e5 leaves e4", "7k/8/8/4p3/2P5/3P4/8/K7 w - - 0 1", {"c4", ""},
       {"e4", "d4"}},
      // An enemy pawn further up the file can drive a piece off the square.
      {"e7 behind the guard", "7k/4p3/3p4/8/4P3/8/8/K7 w - - 0 1", {"", ""}, {"", ""}},
      // Only the c- to f-files give outposts: b3 is isolated, b4 guarded by c5.
      {"b-file pawn", "7k/8/8/2p5/8/1P6/8/K7 w - - 0 1", {"", ""}, {"c4", ""}},
      // Passed pawns in list order (descending squares after a set-up).
      {"doubled passed pawns", "7k/8/8/8/8/4P3/4P3/K7 w - - 0 1", {"e3 e2", ""}, {"", ""}},
      // Isolated g3, g4 guarded by h5: the g-file gives no outpost.
      {"g-file pawn", "7k/8/8/7p/8/6P1/8/K7 w - - 0 1", {"", ""}, {"", ""}},
      // e4 isolated and e5 guarded by d6, but e6 stands right above e5.
      {"an enemy pawn just above the square", "7k/8/3pp3/8/4P3/8/8/K7 w - - 0 1", {"", ""}, {"", ""}},
      // Twelve passed pawns: the list keeps the first eight, without an end byte.
      {"more than eight passed pawns", "7k/8/8/8/P1P1P1P1/P1P1P1P1/P1P1P1P1/K7 w - - 0 1",
       {"g4 e4 c4 a4 g3 e3 c3 a3", ""}, {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PawnHashEntry& e = fresh_entry(c.fen);
    for (int side = 0; side < 2; side++) {
      EXPECT_EQ(squares(e.passed[side]), c.passed[side]) << "passed of colour " << side;
      EXPECT_EQ(squares(e.outposts[side]), c.outposts[side]) << "outposts of colour " << side;
    }
  }
}

// Storm values. Working: the table value v of an f-, g- or h-pawn (a-, b-,
// c-pawn on the queen side) is multiplied when an enemy pawn stands in front
// of it on the neighbouring file; files without own pawns add 30/30/20
// (h, g, f) and 20/30/20 (a, b, c); the sums are signed bytes.
TEST_F(PawnStructure, Storms) {
  const struct {
    const char* name;
    const char* fen;
    int king_side[2], queen_side[2];
    int pawnless[2];
  } cases[] = {
      // e3 -6, e2 -9 (+80); queen side -3 -3 (+70). Black: no pawns, 80 on
      // the king side and 20 + 30 + 20 = 70 on the queen side.
      {"a colour without pawns", "7k/8/8/8/8/4P3/4P3/K7 w - - 0 1", {65, 80}, {64, 70}, {0xEF, 0xFF}},
      // g5 18 against a lone h6: 2v + v/2 = 45, +30 (h) +20 (f). Black h6 -12
      // against g5 without a neighbour: 2v = -24, +30 +20.
      {"g5 against a lone h6", "7k/8/7p/6P1/8/8/8/K7 w - - 0 1", {95, 26}, {70, 70}, {0xBF, 0x7F}},
      // h6 has g6 beside it: v + v/2 + v/4 = 31. Black g6 -12 finds nothing on
      // the h-file in front, h6 -24, +20 (f).
      {"g5 against h6 with g6", "7k/8/6pp/6P1/8/8/8/K7 w - - 0 1", {81, -16}, {70, 70}, {0xBF, 0x3F}},
      // f2 -15 against g7 alone: v + v/2 with division toward zero = -22 (not
      // -23); +30 +30. Black g7 -18, nothing on the h-file; +30 (h) +20 (f).
      {"negative values divide toward zero", "7k/6p1/8/8/8/8/5P2/K7 w - - 0 1", {38, 32}, {70, 70},
       {0xDF, 0xBF}},
      // 22 + 46 + 36 + 15 + 31 + 27 = 177 wraps to -79. Black g7 -31, h7 -27, +20.
      {"the byte wraps", "k7/6pp/5PPP/5PPP/8/8/8/K7 w - - 0 1", {-79, -38}, {70, 70}, {0x1F, 0x3F}},
      // Queen side: b5 21 against a lone a6 (the b-file as the g-file):
      // 2v + v/2 = 52, +20 (a) +20 (c). Black a6 -3 against b5: 2v = -6, +30 +20.
      {"b5 against a lone a6", "7k/8/p7/1P6/8/8/8/K7 w - - 0 1", {80, 80}, {92, 44}, {0xFD, 0xFE}},
      // c4 15 against b7 (the c-file as the f-file): v + v/2 = 22, +20 +30.
      // Black b7 -15 finds nothing on the a-file, +20 +20.
      {"c4 against a lone b7", "7k/1p6/8/8/2P5/8/8/K7 w - - 0 1", {80, 80}, {72, 25}, {0xFB, 0xFD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PawnHashEntry& e = fresh_entry(c.fen);
    for (int side = 0; side < 2; side++) {
      EXPECT_EQ(e.storm_king_side[side], c.king_side[side]) << "king side of colour " << side;
      EXPECT_EQ(e.storm_queen_side[side], c.queen_side[side]) << "queen side of colour " << side;
      EXPECT_EQ(e.pawnless_files[side], c.pawnless[side]) << "pawnless files of colour " << side;
    }
  }
}

TEST_F(PawnStructure, CentreCountAndType) {
  const struct {
    const char* name;
    const char* fen;
    int centre[2];
    int type;
  } cases[] = {
      {"d4 against e5: a lever", "7k/8/8/4p3/3P4/8/8/K7 w - - 0 1", {4, 4}, CENTRE_TENSION},
      // d4 4; e5 4 + 2 (d4 behind it); d5 4 + 2 (e6 behind); e6 2.
      {"d4 e5 against d5 e6: both files rammed", "7k/8/4p3/3pP3/3P4/8/8/K7 w - - 0 1", {10, 8},
       CENTRE_LOCKED},
      {"d4 e4 against d5 e5: the lever wins over the rams", "7k/8/8/3pp3/3PP3/8/8/K7 w - - 0 1",
       {16, 16}, CENTRE_TENSION},
      {"one centre pawn", "7k/8/8/8/3P4/8/8/K7 w - - 0 1", {4, 0}, CENTRE_OPEN},
      {"no pawns", "7k/8/8/8/8/8/8/K7 w - - 0 1", {0, 0}, CENTRE_OPEN},
      {"d4 against e6", "7k/8/4p3/8/3P4/8/8/K7 w - - 0 1", {4, 2}, CENTRE_HALF_OPEN},
      {"three pairs, d-file ram", "7k/8/8/3p4/3P4/4P3/8/K7 w - - 0 1", {8, 4}, CENTRE_RAMMED},
      // d4 4 + 2 (e3 behind it), e3 2; black d6 2.
      {"three pairs, no ram", "7k/8/3p4/8/3P4/4P3/8/K7 w - - 0 1", {8, 2}, CENTRE_HALF_OPEN},
      {"four pairs, no contact", "7k/8/3pp3/8/8/3PP3/8/K7 w - - 0 1", {8, 8}, CENTRE_FULL},
      {"four pairs, d-file ram only", "7k/8/4p3/3p4/3P4/4P3/8/K7 w - - 0 1", {8, 8}, CENTRE_RAMMED},
      {"four pairs, e-file ram only", "7k/8/3p4/4p3/4P3/3P4/8/K7 w - - 0 1", {8, 8}, CENTRE_RAMMED},
      {"lever from the sixth rank", "7k/3p4/4P3/8/8/8/8/K7 w - - 0 1", {0, 0}, CENTRE_TENSION},
      {"lever from the second rank", "7k/8/8/8/8/4p3/3P4/K7 w - - 0 1", {0, 0}, CENTRE_TENSION},
      // c4 2+2, d4 4+4, e4 4+4, f4 2+2 and the same on rank 5: 48, capped.
      {"eight central pawns", "7k/8/8/2PPPP2/2PPPP2/8/8/K7 w - - 0 1", {24, 0}, CENTRE_HALF_OPEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PawnHashEntry& e = fresh_entry(c.fen);
    EXPECT_EQ(e.centre[WHITE], c.centre[WHITE]);
    EXPECT_EQ(e.centre[BLACK], c.centre[BLACK]);
    EXPECT_EQ(e.centre_type, c.type);
  }
}

// ---------------------------------------------------------------------------
// The cache
// ---------------------------------------------------------------------------

class PawnHash : public PawnStructure {};

TEST_F(PawnHash, HitIsReturnedUntouchedAndAnotherKeyIsRecomputed) {
  SET_FEN("7k/8/3p4/8/4P3/5P2/8/K7 w - - 0 1");
  PawnHashEntry* first = probe_pawn_structure();
  ASSERT_EQ(first, &pawn_hash_table[pos.pawn_key & 0xFFFF]) << "the slot is chosen by the low 16 bits";
  ASSERT_EQ(first->key, pos.pawn_key);
  const int real_mg = first->score_mg[WHITE];

  // A hit is not recomputed: a marked field stays.
  first->score_mg[WHITE] = 12345;
  EXPECT_EQ(probe_pawn_structure()->score_mg[WHITE], 12345);

  // The same slot holding a key that differs only above the low 16 bits (a
  // collision): recomputed and stamped with the current key.
  first->key = pos.pawn_key ^ (1ull << 40);
  PawnHashEntry* again = probe_pawn_structure();
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->key, pos.pawn_key);
  EXPECT_EQ(again->score_mg[WHITE], real_mg);
}

TEST_F(PawnHash, PawnlessPositionInANeverWrittenTable) {
  // A zero-filled table, as at start-up: the key of a position without pawns
  // is 0 and matches slot 0's zero key, yet the slot must be computed.
  PawnHashEntry* saved = pawn_hash_table;
  pawn_hash_table = (PawnHashEntry*)calloc(1, PAWN_HASH_BYTES);
  ASSERT_NE(pawn_hash_table, nullptr);
  ASSERT_TRUE(set_position_from_fen("7k/8/8/8/8/8/8/KR6 w - - 0 1"));
  ASSERT_EQ(pos.pawn_key, 0u);
  const PawnHashEntry e = *probe_pawn_structure();
  free(pawn_hash_table);
  pawn_hash_table = saved;

  EXPECT_EQ(e.key, 0u);
  EXPECT_EQ(e.centre_type, CENTRE_OPEN);
  for (int side = 0; side < 2; side++) {
    SCOPED_TRACE(side);
    EXPECT_EQ(e.pawnless_files[side], 0xFF);
    EXPECT_EQ(e.storm_king_side[side], 80);
    EXPECT_EQ(e.storm_queen_side[side], 70);
    EXPECT_EQ(e.passed[side][0], 0);
    EXPECT_EQ(e.outposts[side][0], 0);
    EXPECT_EQ(e.score_mg[side], 0);
    EXPECT_EQ(e.centre[side], 0);
  }
}

// Positions with up to fifteen pawns a side (the set-up accepts sixteen
// men): the lists never overrun (an ASan build checks the memory), and the
// passed-pawn list and the pawnless files agree with a plain board scan.
TEST_F(PawnHash, CrowdedPositionsStayInsideTheEntry) {
  std::mt19937 rng(2024);
  int tested = 0, overfull = 0;
  for (int round = 0; round < 3000; round++) {
    char cells[64];
    memset(cells, 0, sizeof cells);
    auto place = [&](char piece, int lo, int hi) {
      for (int tries = 0; tries < 100; tries++) {
        int s = lo + (int)(rng() % (unsigned)(hi - lo));
        if (!cells[s]) {
          cells[s] = piece;
          return;
        }
      }
    };
    place('K', 0, 64);
    place('k', 0, 64);
    const int white_pawns = (int)(rng() % 16), black_pawns = (int)(rng() % 16);
    for (int i = 0; i < white_pawns; i++) place('P', 8, 56);
    for (int i = 0; i < black_pawns; i++) place('p', 8, 56);
    const std::string fen = fen_placement(cells, 8) + (rng() % 2 ? " w - - 0 1" : " b - - 0 1");
    fflush(stdout);
    const int saved_stdout = dup(1), quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);  // the refusal's "Error!" line
    const bool accepted = set_position_from_fen(fen.c_str());
    fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    close(quiet);
    if (!accepted) continue;  // a king in check on the wrong side
    tested++;
    SCOPED_TRACE(fen);
    memset(&pawn_hash_slot(), 0, sizeof(PawnHashEntry));
    const PawnHashEntry& e = *probe_pawn_structure();
    for (int side = 0; side < 2; side++) {
      const int d = side == WHITE ? 16 : -16, own = side * 8 + PAWN, enemy = (1 - side) * 8 + PAWN;
      std::string expected;
      int count = 0, files = 0xFF, ranks = 0;
      for (int p = pos.piece_list[type_head(side, PAWN)].next; p < 120; p = pos.piece_list[p].next) {
        files &= ~(1 << file_of(p));
        ranks |= 1 << rank_of(p);
        bool passed = true;
        for (int x = p + d; x >= 0 && x < 128 && !(x & 0x88); x += d)
          for (int df = -1; df <= 1; df++)
            if (file_of(x) + df >= 0 && file_of(x) + df < 8 && board[x + df] == enemy) passed = false;
        if (passed && count++ < 8) {
          if (!expected.empty()) expected += ' ';
          expected += char('a' + file_of(p));
          expected += char('1' + rank_of(p));
        }
        ASSERT_EQ(board[p], own);
      }
      overfull += count > 8;
      EXPECT_EQ(squares(e.passed[side]), expected) << "colour " << side;
      EXPECT_EQ(e.pawnless_files[side], files) << "colour " << side;
      EXPECT_EQ(e.pawn_ranks[side], ranks) << "colour " << side;
      EXPECT_LE(e.centre[side], 24);
      for (int i = 0; i < 8 && e.outposts[side][i]; i++) {
        const int q = e.outposts[side][i];
        EXPECT_TRUE(on_board(q) && (board[q] & 7) != PAWN) << "outpost " << q;
      }
    }
    EXPECT_GE(e.centre_type, CENTRE_OPEN);
    EXPECT_LE(e.centre_type, CENTRE_FULL);
    const int v = evaluate();  // the rest of the evaluation over the same entry
    EXPECT_GT(v, -30000);
    EXPECT_LT(v, 30000);
  }
  EXPECT_GT(tested, 1000);
  EXPECT_GT(overfull, 10) << "the sample must include colours with more than eight passed pawns";
}

}  // namespace
