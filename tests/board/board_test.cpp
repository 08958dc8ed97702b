// Board tables, keys, piece lists and FEN set-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {


// Compares the engine's constant tables, random keys, piece lists and FEN reader with values
// worked out separately, by hand or from plain file and rank arithmetic. The fixture initialises
// the engine before each test; tests that need a position load one with SET_FEN or a position
// command and then read the globals pos, board, ply and ply_state[0]. Refused FEN texts are judged
// by copying that state beforehand and comparing it afterwards. Because the state is global, it
// carries over between set-ups inside a test, which some tests use to show that old values are
// overwritten or kept.
int sign(int x) { return (x > 0) - (x < 0); }

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override { init_engine_for_tests(); }
};

// Everything a FEN set-up writes, copied for comparison.
struct Snapshot {
  // The whole array is copied, 256 bytes for a board whose highest square number is 119, so a
  // stray write to the border shows up as well as a changed piece.
  uint8_t board[256];
  // Nodes 0 to 127 are indexed by square, 128 + piece code gives a list head and 143 is the
  // terminator, hence 144 entries. The links of unoccupied squares are copied too.
  PieceListNode list[144];
  int side, other, castling, ep, clock, ply_index, moves_made;
  int king_start, king_rook, queen_rook;
  uint64_t hash, pawn;
  // The key stored before the first move of the game. RefusedFen has one move played, so this
  // entry holds the key from before a2a4 and shows whether a refused set-up wrote to the history.
  uint64_t history0;
  int material[2], placement[2], pawn_count[2], balance, checkers_count, checkers[2];

  // Reads record 0 rather than ply_state[ply], because FEN set-up and the position command leave
  // ply at 0 and that record holds their sums and checkers.
  static Snapshot take() {
    Snapshot s;
    memcpy(s.board, pos.board_memory, sizeof s.board);
    memcpy(s.list, pos.piece_list, sizeof s.list);
    s.side = pos.side_to_move, s.other = pos.other_side, s.castling = pos.castling_lost, s.ep = pos.ep_square;
    s.clock = pos.rule50, s.ply_index = ply, s.moves_made = pos.game_ply;
    s.king_start = pos.king_start_file, s.king_rook = pos.king_rook_file, s.queen_rook = pos.queen_rook_file;
    s.hash = pos.hash_key, s.pawn = pos.pawn_key, s.history0 = key_history[0];
    const PlyState& r = ply_state[0];
    for (int c = 0; c < 2; c++) {
      s.material[c] = r.material[c];
      s.placement[c] = r.placement[c];
      s.pawn_count[c] = r.pawn_count[c];
      s.checkers[c] = r.checkers[c];
    }
    s.balance = r.balance, s.checkers_count = r.checkers_count;
    return s;
  }
};

// Uses EXPECT rather than ASSERT so that one damaged field does not hide the others. Board and
// lists are compared as raw bytes, which is stricter than asking for the same position: equal
// pieces in another list order count as a difference.
void expect_same(const Snapshot& a, const Snapshot& b, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(0, memcmp(a.board, b.board, sizeof a.board)) << "board";
  EXPECT_EQ(0, memcmp(a.list, b.list, sizeof a.list)) << "piece lists";
  EXPECT_EQ(a.side, b.side);
  EXPECT_EQ(a.other, b.other);
  EXPECT_EQ(a.castling, b.castling);
  EXPECT_EQ(a.ep, b.ep);
  EXPECT_EQ(a.clock, b.clock);
  EXPECT_EQ(a.ply_index, b.ply_index);
  EXPECT_EQ(a.moves_made, b.moves_made);
  EXPECT_EQ(a.king_start, b.king_start);
  EXPECT_EQ(a.king_rook, b.king_rook);
  EXPECT_EQ(a.queen_rook, b.queen_rook);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.pawn, b.pawn);
  EXPECT_EQ(a.history0, b.history0);
  for (int c = 0; c < 2; c++) {
    EXPECT_EQ(a.material[c], b.material[c]);
    EXPECT_EQ(a.placement[c], b.placement[c]);
    EXPECT_EQ(a.pawn_count[c], b.pawn_count[c]);
    EXPECT_EQ(a.checkers[c], b.checkers[c]);
  }
  EXPECT_EQ(a.balance, b.balance);
  EXPECT_EQ(a.checkers_count, b.checkers_count);
}


// Follows the next links from a head and returns the nodes passed, heads included. LIST_END is
// pushed before the loop breaks, so a complete chain ends in 143. The limit of 200 exceeds the 144
// nodes there are, so it is reached only when the links form a loop.
std::vector<int> chain_from(int head) {
  std::vector<int> out;
  for (int i = head; out.size() < 200; i = pos.piece_list[i].next) {
    out.push_back(i);
    if (i == LIST_END) break;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Constant tables

TEST_F(BoardTest, AttackTableExamples) {
  // The index is attacker minus target, and the step leads from attacker to target. For -15 the
  // target lies one rank up and one file to the left: a white pawn (1), king (8), bishop (16) and
  // queen (64) reach it, which adds up to 89, with step 15.
  struct Case {
    int diff, mask, step;
  } cases[] = {
      {-15, 89, 15},  {15, 90, -15}, {-33, 4, 33},   {1, 104, -1},   {-32, 96, 16},
      {0, 0, 0},      {19, 0, 0},    {-35, 0, 0},    {2, 96, -1},    {34, 80, -17},
      {-16, 104, 16}, {-17, 89, 17}, {17, 90, -17},  {33, 4, -33},   {-31, 4, 31},
      {14, 4, -14},   {-18, 4, 18},  {119, 80, -17}, {-119, 80, 17}, {112, 96, -16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("difference " + std::to_string(c.diff));
    EXPECT_EQ(c.mask, attack_table[c.diff].mask);
    EXPECT_EQ(c.step, attack_table[c.diff].step);
  }
  // Two to seven ranks straight up leave only rook (32) and queen (64), 96 together; the king's
  // bit appears at distance one alone, where the table above expects 104.
  for (int k = 2; k <= 7; k++) {
    SCOPED_TRACE("difference -16 * " + std::to_string(k));
    EXPECT_EQ(96, attack_table[-16 * k].mask);
    EXPECT_EQ(16, attack_table[-16 * k].step);
  }
}

// Every entry against the geometry of the pieces, and every difference that no
// pair of squares produces left empty.
TEST_F(BoardTest, AttackTableMatchesGeometryForEverySquarePair) {
  // Differences between two squares run from -119 to 119, so adding 128 gives indexes 9 to 247 and
  // keeps the negative ones inside the array.
  bool realised[256] = {};
  int wrong = 0;
  for (int a = 0; a < 128; a++) {
    for (int t = 0; t < 128; t++) {
      if (!on_board(a) || !on_board(t)) continue;
      int df = file_of(t) - file_of(a), dr = rank_of(t) - rank_of(a);
      int adf = abs(df), adr = abs(dr);
      int mask = 0, step = 0;
      bool diagonal = adf == adr && adf != 0;
      // Comparing the two tests with != acts as an exclusive or: exactly one of the differences is
      // zero. The same square twice is therefore neither straight nor diagonal and keeps mask and
      // step 0.
      bool straight = (adf == 0) != (adr == 0);
      if (dr == 1 && adf == 1) mask |= AK_WHITE_PAWN;
      if (dr == -1 && adf == 1) mask |= AK_BLACK_PAWN;
      // Both assignments belong to the if through the comma operator. A knight does not slide, so
      // its step is the whole jump, for example 33 for two ranks up and one file right.
      if ((adf == 1 && adr == 2) || (adf == 2 && adr == 1)) mask |= AK_KNIGHT, step = dr * 16 + df;
      if (adf <= 1 && adr <= 1 && (adf | adr)) mask |= AK_KING;
      if (diagonal) mask |= AK_BISHOP | AK_QUEEN;
      if (straight) mask |= AK_ROOK | AK_QUEEN;
      // Line steps are one square long whatever the distance, so a walk from the attacker visits
      // each square between. A knight's jump is never on a line, so this cannot overwrite the step
      // set for it.
      if (diagonal || straight) step = sign(dr) * 16 + sign(df);
      realised[a - t + 128] = true;
      const AttackEntry& e = attack_table[a - t];
      if (e.mask != mask || e.step != step) {
        // Prints at most nine mismatches, since one wrong entry is met by many square pairs; the
        // count goes on and is tested at the end.
        if (++wrong < 10)
          ADD_FAILURE() << "a=" << a << " t=" << t << " mask " << int(e.mask) << " want " << mask
                        << " step " << int(e.step) << " want " << step;
      }
    }
  }
  // On the 0x88 board a difference fixes both the file and the rank distance. A value such as 8
  // would need files eight apart, so no pair gives it and its entry must stay empty.
  for (int d = -128; d < 128; d++) {
    if (realised[d + 128]) continue;
    EXPECT_EQ(0, attack_table[d].mask) << "unused difference " << d;
    EXPECT_EQ(0, attack_table[d].step) << "unused difference " << d;
  }
  EXPECT_EQ(0, wrong);
}

// The distance is the number of king steps, the larger of file and rank difference. From h1 to e2
// that is max(3, 1) = 3.
TEST_F(BoardTest, DistanceTable) {
  EXPECT_EQ(7, distance_table[square_of("a1") - square_of("h8")]);
  EXPECT_EQ(2, distance_table[square_of("a1") - square_of("b3")]);
  EXPECT_EQ(0, distance_table[square_of("e4") - square_of("e4")]);
  EXPECT_EQ(3, distance_table[square_of("h1") - square_of("e2")]);
  bool realised[256] = {};
  for (int a = 0; a < 128; a++)
    for (int t = 0; t < 128; t++) {
      if (!on_board(a) || !on_board(t)) continue;
      int want = std::max(abs(file_of(a) - file_of(t)), abs(rank_of(a) - rank_of(t)));
      realised[a - t + 128] = true;
      // ASSERT ends the test at the first mismatch, because a wrong formula would otherwise report
      // thousands of square pairs.
      ASSERT_EQ(want, distance_table[a - t]) << "a=" << a << " t=" << t;
    }
  for (int d = -128; d < 128; d++) {
    if (!realised[d + 128]) {
      EXPECT_EQ(0, distance_table[d]) << "unused difference " << d;
    }
  }
}

// Ranks count from 0 as the side itself sees them. For black c7 is 7 - 6 = 1, the rank its pawns
// start on, and g2 is 7 - 1 = 6, one step before promotion.
TEST_F(BoardTest, RelativeRank) {
  for (int s = 0; s < 128; s++) {
    if (!on_board(s)) continue;
    EXPECT_EQ(rank_of(s), relative_rank[WHITE][s]) << s;
    EXPECT_EQ(7 - rank_of(s), relative_rank[BLACK][s]) << s;
  }
  EXPECT_EQ(1, relative_rank[BLACK][square_of("c7")]);
  EXPECT_EQ(6, relative_rank[BLACK][square_of("g2")]);
  EXPECT_EQ(6, relative_rank[WHITE][square_of("g7")]);
}

// A full board must leave every byte of the border at the off-board value, so
// that a step of up to 33 from any square reads 32.
TEST_F(BoardTest, BorderReadsOffBoard) {
  // Men stand on all 28 edge squares, so a set-up that wrote one file or rank too far would hit a
  // border byte.
  SET_FEN("rnbqkbnr/n6n/n6n/n6n/N6N/N6N/N6N/RNBQKBNR w - - 0 1");
  // Offsets 33 and 31 are the longest knight jumps. From the corners they land on -33, 152, 143
  // and -24, which have to be readable border entries for move loops to stop without a separate
  // range test.
  EXPECT_EQ(OFF_BOARD, board[square_of("a1") - 33]);
  EXPECT_EQ(OFF_BOARD, board[square_of("h8") + 33]);
  EXPECT_EQ(OFF_BOARD, board[square_of("a8") + 31]);
  EXPECT_EQ(OFF_BOARD, board[square_of("h1") - 31]);
  for (int s = -64; s < 192; s++) {
    // Negative numbers and those from 128 up have bit 0x80 set, and the eight columns beside the
    // board have bit 0x08, so this one test selects the whole border.
    if (s & 0x88) {
      EXPECT_EQ(OFF_BOARD, board[s]) << "square value " << s;
    }
  }
  // Code shifted right by 3 gives a piece's colour. Empty and border values must yield neither 0
  // nor 1, or a plain colour comparison would take them for a man of one side.
  for (int side = 0; side < 2; side++) {
    EXPECT_NE(side, EMPTY >> 3);
    EXPECT_NE(side, OFF_BOARD >> 3);
  }
}

// Row numbers are piece codes, black's being white's plus 8. XOR with 0x70 flips the rank and
// keeps the file: e2 is 0x14 and becomes 0x64, which is e7, so both pawns are worth 14 there.
TEST_F(BoardTest, BlackPieceSquareRowsMirrorWhite) {
  EXPECT_EQ(14, piece_square_table[9][square_of("e7")]);
  EXPECT_EQ(14, piece_square_table[1][square_of("e2")]);
  EXPECT_EQ(20, piece_square_table[14][square_of("g8")]);
  EXPECT_EQ(20, piece_square_table[6][square_of("g1")]);
  for (int type = PAWN; type <= KING; type++)
    for (int s = 0; s < 128; s++) {
      if (on_board(s))
        EXPECT_EQ(piece_square_table[type][s], piece_square_table[type + 8][s ^ 0x70])
            << "type " << type << " square " << s;
      else
        EXPECT_EQ(0, piece_square_table[type + 8][s]) << "type " << type << " square " << s;
    }
}

// A table written rank by rank lands on the 0x88 square of each entry: distinct values
// show a wrong rank or file step, and the columns off the board stay 0. Black's table is
// white's seen from the other side, or the one given.
TEST_F(BoardTest, SquareTablesSpreadRanksOver0x88) {
  // Entry i holds i + 1, which makes a misplaced value traceable to its source square. The last is
  // 200 instead of 64 to show that the unsigned element type does not wrap above 127.
  static constexpr int ranks[64] = {
      1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
      33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
      49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 200,
  };
  // Only the two corner entries differ from 0, and both are negative, so the signed table is
  // tested for sign as well as for place.
  static constexpr int other[64] = {
      -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -64,
  };
  static constexpr SquareTable<uint8_t> spread = on_0x88<uint8_t>(ranks);
  static constexpr ColourSquareTable<uint8_t> mirrored = both_colours<uint8_t>(ranks);
  // With two tables given, black's is used as written and not mirrored: -1 stays on a1, whereas a
  // mirrored table would carry it to a8.
  static constexpr ColourSquareTable<int8_t> given = both_colours({0}, other);
  EXPECT_EQ(1, spread.v[square_of("a1")]);
  EXPECT_EQ(8, spread.v[square_of("h1")]);
  EXPECT_EQ(9, spread.v[square_of("a2")]);
  EXPECT_EQ(200, spread.v[square_of("h8")]) << "an unsigned table keeps values above 127";
  // Black's a1 takes white's a8 entry, index 56 in the list, whose value is 57.
  EXPECT_EQ(57, mirrored.v[BLACK][square_of("a1")]);
  EXPECT_EQ(-1, given.v[BLACK][square_of("a1")]);
  EXPECT_EQ(-64, given.v[BLACK][square_of("h8")]);
  for (int s = 0; s < 128; s++) {
    if (on_board(s)) {
      EXPECT_EQ(ranks[sq64(s)], spread.v[s]) << "square " << s;
      EXPECT_EQ(spread.v[s], mirrored.v[WHITE][s]) << "square " << s;
      EXPECT_EQ(spread.v[s], mirrored.v[BLACK][s ^ FLIP_RANKS]) << "square " << s;
      EXPECT_EQ(other[sq64(s)], given.v[BLACK][s]) << "square " << s;
    } else {
      EXPECT_EQ(0, spread.v[s]) << "square " << s;
      EXPECT_EQ(0, mirrored.v[BLACK][s]) << "square " << s;
      EXPECT_EQ(0, given.v[BLACK][s]) << "square " << s;
    }
  }
}

// ---------------------------------------------------------------------------
// Random numbers and keys

TEST_F(BoardTest, MersenneTwisterReferenceOutputs) {
  // Reseeding restarts the sequence, so the second call below makes random_key draw the first two
  // outputs again: 1067595299 is 0x3fa23623 and 955945823 is 0x38fa935f, joined in that order.
  mt_seed();
  const uint32_t expected[5] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
  for (uint32_t e : expected) EXPECT_EQ(e, mt_next());
  mt_seed();
  EXPECT_EQ(0x3fa2362338fa935full, random_key()) << "first output is the high half";
}

// The drawing order is part of the contract, since one extra or missing draw changes the keys
// after it. Rows are piece code minus 1, so the 14 rows include codes 7 and 8, which no piece uses
// but which still take 64 draws each.
TEST_F(BoardTest, KeysAreDrawnInTheFixedOrder) {
  EXPECT_EQ(0x3fa2362338fa935full, piece_keys[0][0]);
  EXPECT_EQ(0x2c3a3d90223224e5ull, piece_keys[13][63]);
  EXPECT_EQ(0xd9bdd3fc20a3d08bull, side_key);
  EXPECT_EQ(0u, ep_keys[0]);
  // Replaying the generator from its seed gives every key in drawing order.
  mt_seed();
  for (int row = 0; row < 14; row++)
    for (int s = 0; s < 64; s++) ASSERT_EQ(random_key(), piece_keys[row][s]) << row << "/" << s;
  // Starts at 1 because index 0 takes no draw and stays 0. Square 0 stands for no en-passant
  // square, and XOR with its key leaves a hash unchanged.
  for (int s = 1; s < 64; s++) ASSERT_EQ(random_key(), ep_keys[s]) << "ep " << s;
  for (int c = 0; c < 16; c++) ASSERT_EQ(random_key(), castling_keys[c]) << "castling " << c;
  EXPECT_EQ(random_key(), side_key);
}

// ---------------------------------------------------------------------------
// Start position

TEST_F(BoardTest, StartPositionPieceListChains) {
  // A side's chain runs king, queen, rook, bishop, knight, pawn, each head (134 down to 129 for
  // white) followed by its squares. After a set-up the squares of one type go from the highest
  // number to the lowest, as in 7, 0 for the white rooks.
  SET_FEN(START_FEN);
  std::vector<int> white = {134, 4,   133, 3,  132, 7,  0,  131, 5,  2,  130, 6,
                            1,   129, 23,  22, 21,  20, 19, 18,  17, 16, 143};
  std::vector<int> black = {142, 116, 141, 115, 140, 119, 112, 139, 117, 114, 138, 118,
                            113, 137, 103, 102, 101, 100, 99,  98,  97,  96,  143};
  EXPECT_EQ(white, chain_from(134));
  EXPECT_EQ(black, chain_from(142));
  // The loop leaves out the first head, which has no predecessor in the chain, and the final 143,
  // which both chains share and whose prev link therefore cannot match both.
  for (const auto* chain : {&white, &black})
    for (size_t i = 1; i + 1 < chain->size(); i++)
      EXPECT_EQ((*chain)[i - 1], pos.piece_list[(*chain)[i]].prev) << "prev of " << (*chain)[i];
  EXPECT_EQ(square_of("e1"), king_square(WHITE));
  EXPECT_EQ(square_of("e8"), king_square(BLACK));
}

TEST_F(BoardTest, StartPositionState) {
  SET_FEN(START_FEN);
  EXPECT_EQ(WHITE, pos.side_to_move);
  EXPECT_EQ(BLACK, pos.other_side);
  EXPECT_EQ(0, pos.castling_lost);
  EXPECT_EQ(4, pos.king_start_file);
  EXPECT_EQ(7, pos.king_rook_file);
  EXPECT_EQ(0, pos.queen_rook_file);
  EXPECT_EQ(0, pos.ep_square);
  EXPECT_EQ(0, pos.rule50);
  EXPECT_EQ(0, pos.game_ply);
  EXPECT_EQ(0, ply);
  const PlyState& r = ply_state[0];
  // Comes to 2048 + 1664 + 1664 + 2584 + 2544 = 10504 for each side; the king adds nothing.
  const int material = 8 * 256 + 2 * 832 + 2 * 832 + 2 * 1292 + 2544;
  for (int s = 0; s < 2; s++) {
    EXPECT_EQ(material, r.material[s]);
    EXPECT_EQ(8, r.pawn_count[s]);
  }
  EXPECT_EQ(r.placement[0], r.placement[1]);
  EXPECT_EQ(0, r.balance);
  EXPECT_EQ(0, r.checkers_count);
  EXPECT_EQ(move_stack, r.move_list);
  uint64_t h, p;
  scan_keys(&h, &p);
  EXPECT_EQ(h, pos.hash_key);
  EXPECT_EQ(p, pos.pawn_key);
  EXPECT_NE(0u, pos.pawn_key);
}

// Material, placement and pawn counts of record 0 against a board scan, in a
// position with black to move and uneven material.
TEST_F(BoardTest, SearchStatePreparationSumsTheBoard) {
  SET_FEN("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1");
  const BoardSums sums = scan_sums();
  const int *material = sums.material, *placement = sums.placement, *pawns = sums.pawns;
  const PlyState& r = ply_state[0];
  for (int s = 0; s < 2; s++) {
    EXPECT_EQ(material[s], r.material[s]);
    EXPECT_EQ(placement[s], r.placement[s]);
    EXPECT_EQ(pawns[s], r.pawn_count[s]);
  }
  // The balance is seen from the side to move. Black moves here, so black's sums come first; with
  // white to move the signs would be reversed.
  EXPECT_EQ(placement[1] + material[1] - placement[0] - material[0], r.balance);
  uint64_t h, p;
  scan_keys(&h, &p);
  EXPECT_EQ(h, pos.hash_key);
  EXPECT_EQ(p, pos.pawn_key);
}

// ---------------------------------------------------------------------------
// FEN set-up

TEST_F(BoardTest, FenCastlingField) {
  // Set bits in castling_lost are rights that are gone: 1 and 2 for white's king and queen side, 4
  // and 8 for black's. So Kk leaves 2 | 8 = 10, and a letter given twice, as in KQkqK, takes the
  // right away again. Files without a granted right keep the defaults 4, 7 and 0.
  struct Case {
    const char* fen;
    int castling_lost, king_start, king_rook, queen_rook;
  } cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0, 4, 7, 0},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", 0, 4, 7, 0},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w qkQK - 0 1", 0, 4, 7, 0},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1", 15, 4, 7, 0},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w Kk - 0 1", 10, 4, 7, 0},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w Qq - 0 1", 5, 4, 7, 0},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkqK - 0 1", 1, 4, 7, 0},
      {"1r1k1r2/8/8/8/8/8/8/1R1K1R2 w BFbf - 0 1", 0, 3, 5, 1},
      {"1r1k1r2/8/8/8/8/8/8/1R1K1R2 w FBfb - 0 1", 0, 3, 5, 1},
      // Black's letters alone take the start file from the black king.
      {"r2k3r/8/8/8/8/8/8/4K3 w ha - 0 1", 3, 3, 7, 0},
      {"rk2r3/8/8/8/8/8/8/RK2R3 b EAea - 0 1", 0, 1, 4, 0},
      // A right whose rook is missing is dropped, the other kept.
      {"rnbqkbn1/pppppppp/8/8/8/8/PPPPPPPP/1NBQKBNR w KQkq - 0 1", 2 | 4, 4, 7, 0},
      // A king off its square loses both rights of its colour.
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPKPP/RNBQ1BNR w KQkq - 0 1", 1 | 2, 4, 7, 0},
      // X-FEN: K, Q, k, q name the outermost rook on that side of the king,
      // the one on the h- or a-file whenever it is there.
      {"1r2k1r1/8/8/8/8/8/8/1R2K1R1 w KQkq - 0 1", 0, 4, 6, 1},
      {"rnbkqbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBKQBNR w KQkq - 0 1", 0, 3, 7, 0},
      {"nrbkqbrn/pppppppp/8/8/8/8/PPPPPPPP/NRBKQBRN w KQkq - 0 1", 0, 3, 6, 1},
      {"r3k3/8/8/8/8/8/8/R3KRR1 w KQ - 0 1", 12, 4, 6, 0},
      {"4k3/8/8/8/8/8/8/R2RK2R w KQ - 0 1", 12, 4, 7, 0},
      {"1rk3r1/8/8/8/8/8/8/4K3 w kq - 0 1", 3, 2, 6, 1},
      // No rook on that side at all: the right is dropped as before.
      {"4k3/8/8/8/8/8/8/1R2K3 w KQ - 0 1", 13, 4, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    SET_FEN(c.fen);
    EXPECT_EQ(c.castling_lost, pos.castling_lost);
    EXPECT_EQ(c.king_start, pos.king_start_file);
    EXPECT_EQ(c.king_rook, pos.king_rook_file);
    EXPECT_EQ(c.queen_rook, pos.queen_rook_file);
    uint64_t h, p;
    scan_keys(&h, &p);
    EXPECT_EQ(h, pos.hash_key) << "castling key part of the hash";
  }
}

// A file letter for a king that is not on its first rank grants nothing, and
// the king's start file stays a file.
TEST_F(BoardTest, FenFileLetterForAKingOffItsFirstRank) {
  const char* fens[] = {
      "4k3/8/8/8/8/8/4K3/R7 w A - 0 1",
      "4k3/8/8/8/8/8/7K/R6R w HA - 0 1",
      "r6r/7k/8/8/8/8/8/4K3 w ha - 0 1",
  };
  for (const char* fen : fens) {
    SCOPED_TRACE(fen);
    // Loading the start position first puts full rights in place, so rights left standing from an
    // earlier set-up would be noticed.
    SET_FEN(START_FEN);
    SET_FEN(fen);
    EXPECT_EQ(15, pos.castling_lost);
    EXPECT_GE(pos.king_start_file, 0);
    EXPECT_LE(pos.king_start_file, 7);
    EXPECT_GE(pos.king_rook_file, 0);
    EXPECT_LE(pos.king_rook_file, 7);
    EXPECT_GE(pos.queen_rook_file, 0);
    EXPECT_LE(pos.queen_rook_file, 7);
    generate_moves();
    for (ScoredMove* s = ply_state[0].move_list; s < ply_state[1].move_list; s++)
      EXPECT_FALSE(s->move & MOVE_CASTLING);
  }
}

TEST_F(BoardTest, FenEnPassantKeptOnlyWhereAPawnJustPassed) {
  // Squares are 0x88 numbers: e3 is 2 * 16 + 4 = 36 and d6 is 5 * 16 + 3 = 83. The set-up keeps
  // the square even if no enemy pawn stands beside the pushed one, as in the first case, whereas
  // make_move sets it only when such a pawn is there.
  struct Case {
    const char* fen;
    int ep;
  } cases[] = {
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", 36},
      {"rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 1", 83},
      {"rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6extra 0 1", 83},
      // wrong rank for the side to move
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e3 0 1", 0},
      {"rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR b KQkq d6 0 1", 0},
      // wrong rank although the squares around it would fit
      {"4k3/8/8/8/8/3Pp3/8/4K3 w - e4 0 1", 0},
      {"4k3/8/4Pp2/8/8/8/8/4K3 b - e5 0 1", 0},
      // no pawn in front of the square
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", 0},
      // the square itself is occupied
      {"rnbqkbnr/pppppppp/8/8/4P3/4P3/PPP2PPP/RNBQKBNR b KQkq e3 0 1", 0},
      // the square behind is occupied
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPPPPPP/RNBQKBN1 b kq e3 0 1", 0},
      // malformed fields
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e9 0 1", 0},
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq i3 0 1", 0},
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq x 0 1", 0},
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    SET_FEN(c.fen);
    EXPECT_EQ(c.ep, pos.ep_square);
    uint64_t h, p;
    scan_keys(&h, &p);
    EXPECT_EQ(h, pos.hash_key) << "en-passant key in the hash exactly when the square is kept";
  }
  // The key of the square makes the difference between the two set-ups.
  SET_FEN("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  uint64_t with_ep = pos.hash_key;
  SET_FEN("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  EXPECT_EQ(with_ep ^ ep_keys[sq64(36)], pos.hash_key);
}

TEST_F(BoardTest, FenClockAndShortTexts) {
  // Fields missing at the end fall back to no rights, no en-passant square and clock 0. Rights are
  // not guessed from the board: a rook on a8 and king on e8 without a castling field still give
  // 15.
  struct Case {
    const char* fen;
    int side, castling_lost, ep, rule50;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 w - - 57 80", WHITE, 15, 0, 57},
      {"4k3/8/8/8/8/8/8/4K3 b - - 57", BLACK, 15, 0, 57},
      {"4k3/8/8/8/8/8/8/4K3 w - -", WHITE, 15, 0, 0},
      {"4k3/8/8/8/8/8/8/4K3 w - - x", WHITE, 15, 0, 0},
      {"4k3/8/8/8/8/8/8/4K3 w -", WHITE, 15, 0, 0},
      {"r3k3/8/8/8/8/8/8/4K3 b", BLACK, 15, 0, 0},
      {"r3k3/8/8/8/8/8/8/4K3 w   ", WHITE, 15, 0, 0},
      {"4k3/8/8/8/8/8/8/4K3 W - - 3 1", WHITE, 15, 0, 3},
      {"4k3/8/8/8/8/8/8/4K3 B - - 0 1", BLACK, 15, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    // Start from a position with a clock, rights and an en-passant square to overwrite.
    SET_FEN("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 9 1");
    SET_FEN(c.fen);
    EXPECT_EQ(c.side, pos.side_to_move);
    EXPECT_EQ(1 - c.side, pos.other_side);
    EXPECT_EQ(c.castling_lost, pos.castling_lost);
    EXPECT_EQ(c.ep, pos.ep_square);
    EXPECT_EQ(c.rule50, pos.rule50);
    EXPECT_EQ(0, pos.game_ply);
  }
}

TEST_F(BoardTest, FenPlacementThatStopsEarlyLeavesTheRestEmpty) {
  SET_FEN("k7/8/8/K7 w - - 0 1");
  EXPECT_EQ(14, board[square_of("a8")]);
  EXPECT_EQ(6, board[square_of("a5")]);
  for (int s = 0; s < 64; s++) {
    // Spreads 0 to 63 over the 0x88 board, for example 32 to 4 * 16 + 0 = 64, which is a5.
    int sq = (s >> 3) * 16 + (s & 7);
    if (sq != square_of("a8") && sq != square_of("a5")) {
      EXPECT_EQ(EMPTY, board[sq]) << sq;
    }
  }
  EXPECT_EQ(square_of("a5"), king_square(WHITE));
}

// The digit 0 moves nothing and a lone '/' ends a rank early.
TEST_F(BoardTest, FenDigitsAndSlashes) {
  // After the rook on a8 the 0 skips nothing and the 3 skips b8 to d8, which puts the king on e8.
  SET_FEN("r03k/8/8/8/8/8/8/R3K3 w - - 0 1");
  EXPECT_EQ(12, board[square_of("a8")]);
  EXPECT_EQ(14, board[square_of("e8")]);
  SET_FEN("k/8/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(14, board[square_of("a8")]);
  EXPECT_EQ(6, board[square_of("e1")]);
}

class RefusedFen : public BoardTest {
 protected:
  // The base set-up runs first because the command needs an initialised engine. A failed ASSERT in
  // here makes GoogleTest skip the test body, so no case runs from a wrong starting position.
  void SetUp() override {
    BoardTest::SetUp();
    // A position with a move played, rights, an en-passant square and a clock.
    char line[] =
        "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 3 1 moves "
        "a2a4\n";
    testing::internal::CaptureStdout();
    handle_command(line);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ("", out);
    ASSERT_EQ(1, pos.game_ply);
    // The square is set because a black pawn on b4 stands beside the pawn that arrives on a4.
    ASSERT_EQ(square_of("a3"), pos.ep_square);
  }
};

TEST_F(RefusedFen, KeepsThePreviousPositionAndPrintsError) {
  struct Case {
    const char* why;
    const char* fen;
  } cases[] = {
      {"letter x in the placement", "rnbqkbnr/ppppxppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
      {"side letter x", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1"},
      {"no space before the end", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"},
      {"empty text", ""},
      {"placement then nothing after the space", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR "},
      {"no white king", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQ1BNR w kq - 0 1"},
      {"two black kings", "k3k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"empty board", "8/8/8/8/8/8/8/8 w - - 0 1"},
      {"digit overruns the rank", "9p/4k3/8/8/8/8/8/4K3 w - - 0 1"},
      {"nine men on a rank", "nnnnnnnnn/4k3/8/8/8/8/8/4K3 w - - 0 1"},
      {"a man beyond h1", "4k3/8/8/8/8/8/8/4K3N w - - 0 1"},
      {"a man beyond the board's top", "88p/4k3/8/8/8/8/8/4K3 w - - 0 1"},
      {"seventeen white men", "k7/8/8/NNNNNNNN/NNNNNNNN/8/8/K7 w - - 0 1"},
      {"seventeen black men", "K7/8/8/nnnnnnnn/nnnnnnnn/8/8/k7 w - - 0 1"},
      {"white pawn on the first rank", "4k3/8/8/8/8/8/8/P3K3 w - - 0 1"},
      {"black pawn on the first rank", "4k3/8/8/8/8/8/8/p3K3 w - - 0 1"},
      {"white pawn on the last rank", "P3k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"black pawn on the last rank", "p3k3/8/8/8/8/8/8/4K3 b - - 0 1"},
      {"side not to move in check", "4k3/8/8/8/8/8/8/4K2r b - - 0 1"},
      {"side not to move in check (white to move)", "4k3/4R3/8/8/8/8/8/4K3 w - - 0 1"},
      {"kings side by side", "8/8/8/3kK3/8/8/8/8 w - - 0 1"},
  };
  // Taken once and not renewed in the loop, so each refused text is compared with the original
  // state and damage cannot build up unnoticed from case to case.
  const Snapshot before = Snapshot::take();
  const std::vector<std::string> moves_before = [] {
    generate_moves();
    return generated_moves_text();
  }();
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    bool accepted = set_position_from_fen(c.fen);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(accepted) << c.why;
    EXPECT_EQ("Error!\n", out) << c.why;
    // Compared after each text rather than once at the end, so the trace names the case that first
    // changed something.
    expect_same(before, Snapshot::take(), c.why);
  }
  generate_moves();
  EXPECT_EQ(moves_before, generated_moves_text()) << "the kept position still generates its moves";
}

// The position command hands a refused FEN's move list to nobody.
TEST_F(RefusedFen, PositionCommandKeepsPositionAndSkipsItsMoves) {
  const Snapshot before = Snapshot::take();
  char line[] = "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQ1BNR w - - 0 1 moves e2e4\n";
  testing::internal::CaptureStdout();
  handle_command(line);
  std::string out = testing::internal::GetCapturedStdout();
  // The exact text also shows that e2e4 was not tried: it is no move in the kept position, where
  // black is to move, and trying it would have added an "Illegal move" line.
  EXPECT_EQ("Error!\n", out);
  Snapshot after = Snapshot::take();
  EXPECT_EQ(0, memcmp(before.board, after.board, sizeof before.board));
  EXPECT_EQ(0, memcmp(before.list, after.list, sizeof before.list));
  EXPECT_EQ(before.hash, after.hash);
  EXPECT_EQ(before.moves_made, after.moves_made);
  EXPECT_EQ(before.side, after.side);
  EXPECT_EQ(before.ep, after.ep);
}

}  // namespace
