// Move generation, make/unmake, attack and check tests, draws, move text and
// the move list of the position command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {


// Tests move generation, legality, check detection, make and unmake, draws and move text by
// setting up positions and comparing the engine with slower, independent answers. A generator
// fills the list between the move_list pointers of two neighbouring ply records; the helpers copy
// it out, play moves on the global position and take them back. Board scans provide reference
// keys, sums and attacks, and making a move and then testing the king provides reference legality.
// Evasion generation relies on the checkers stored in the current record, which SET_FEN fills.
// Each move made has to be unmade before the next case, since the tests share one position.
class MovegenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    engine_options.chess960 = 0;
  }
  // The option is global and one test switches it on, so it is cleared after each test as well as
  // before, even if an ASSERT left the test early.
  void TearDown() override { engine_options.chess960 = 0; }
};

// Copies the list that starts at the current record and ends where the next one starts. Working on
// a copy lets callers make moves or generate again while they iterate.
std::vector<Move> current_list() {
  std::vector<Move> out;
  for (ScoredMove* s = ply_state[ply].move_list; s < ply_state[ply + 1].move_list; s++)
    out.push_back(s->move);
  return out;
}

// The generated move (pseudo-legal, no legality filter) with this text, or 0.
Move find_generated(const std::string& text) {
  // Generates afresh, which replaces the current list, and returns the first match. Where two
  // moves share a text, the one generated earlier wins.
  generate_moves();
  for (Move m : current_list())
    if (text_of(m) == text) return m;
  // No real move encodes as 0, so callers can test the result with ASSERT_NE(0u, m).
  return 0;
}

// Picks by flag and target file, because text is not enough in Chess960, where b1c1 can be a king
// step or castling. The king lands on the g-file (6) on the king side and on the c-file otherwise.
Move find_castling(bool king_side) {
  generate_moves();
  for (Move m : current_list())
    if ((m & MOVE_CASTLING) && (file_of(move_to(m)) == 6) == king_side) return m;
  return 0;
}

// Full legality: make the move and look at the mover's king.
bool legal_by_make(Move m) {
  make_move(m);
  // make_move has swapped the sides, so other_side is now the mover and side_to_move the possible
  // attacker.
  bool attacked = square_attacked(king_square(pos.other_side), pos.side_to_move);
  unmake_move(m);
  return !attacked;
}

// Filters the pseudo-legal list by playing each move. The set drops the order, so results can be
// compared with a generator that lists moves differently.
std::set<std::string> legal_set_by_make() {
  generate_moves();
  std::vector<Move> moves = current_list();
  std::set<std::string> out;
  for (Move m : moves)
    if (legal_by_make(m)) out.insert(text_of(m));
  return out;
}

// No legality filter here: generate_evasions is expected to produce legal moves by itself, and
// comparing this set with legal_set_by_make shows whether it does.
std::set<std::string> evasion_set() {
  generate_evasions();
  std::set<std::string> out;
  for (Move m : current_list()) out.insert(text_of(m));
  return out;
}

std::vector<int> type_list(int code) {
  std::vector<int> out;
  // A type's squares follow its head at 128 + code and end at the next head or at LIST_END. Both
  // lie above the highest square, 119, so one comparison stops the walk. The size limit ends it if
  // links form a loop.
  for (int i = pos.piece_list[128 + code].next; i < 120 && out.size() < 64; i = pos.piece_list[i].next)
    out.push_back(i);
  return out;
}

// Position state that make + unmake must restore, with the piece set of each
// code (list order aside).
struct State {
  uint8_t board[256];
  int side, other, castling, ep, clock, ply_index, moves_made;
  uint64_t hash, pawns;
  // Sorted squares for each piece code. Unmaking a capture puts the piece back at the front of its
  // list, so comparing the raw order would report a difference after a correct round trip.
  std::vector<int> pieces[16];

  static State take() {
    State s;
    memcpy(s.board, pos.board_memory, sizeof s.board);
    s.side = pos.side_to_move, s.other = pos.other_side, s.castling = pos.castling_lost, s.ep = pos.ep_square;
    s.clock = pos.rule50, s.ply_index = ply, s.moves_made = pos.game_ply;
    s.hash = pos.hash_key, s.pawns = pos.pawn_key;
    for (int code = 1; code <= 14; code++) {
      // Codes 7 and 8 belong to no piece and have no list to read.
      if ((code & 7) == 0 || (code & 7) == 7) continue;
      s.pieces[code] = type_list(code);
      std::sort(s.pieces[code].begin(), s.pieces[code].end());
    }
    return s;
  }
  // Material and placement sums are not compared here, because they live in the ply records;
  // sums_problem tests those against the board.
  bool operator==(const State& o) const {
    if (memcmp(board, o.board, sizeof board)) return false;
    for (int c = 0; c < 16; c++)
      if (pieces[c] != o.pieces[c]) return false;
    return side == o.side && other == o.other && castling == o.castling && ep == o.ep &&
           clock == o.clock && ply_index == o.ply_index && moves_made == o.moves_made &&
           hash == o.hash && pawns == o.pawns;
  }
};

// The lists describe the board: both chains run through the heads in the
// fixed order, every node's square holds a piece of the segment's code, the
// prev links mirror the next links, and every piece is listed once.
std::string lists_problem() {
  int listed = 0;
  for (int side = 0; side < 2; side++) {
    // Counts down from king (6) to pawn (1) as heads are met, so it must be 0 once the chain has
    // ended. code stays -1 until the first head is seen.
    int expected_type = KING, code = -1, prev = -1;
    int i = king_head(side);
    for (int steps = 0; i != LIST_END && steps < 200; steps++, i = pos.piece_list[i].next) {
      // The king's head starts the chain, so its prev link is not tested; other nodes must point
      // back to the node just left.
      if (prev >= 0 && pos.piece_list[i].prev != prev && i != king_head(side))
        return "prev link of " + std::to_string(i);
      prev = i;
      // LIST_END is also above 128, but the loop condition stops there first, so what arrives here
      // is a head. It sets the code that the following squares must hold: for black's queen head
      // that is 1 * 8 + 5 = 13.
      if (i >= 128) {
        if (i != type_head(side, expected_type)) return "head order at " + std::to_string(i);
        code = side * 8 + expected_type--;
        continue;
      }
      if (!on_board(i) || board[i] != code)
        return "node " + std::to_string(i) + " in list of code " + std::to_string(code);
      listed++;
    }
    if (i != LIST_END || expected_type != 0) return "chain of side " + std::to_string(side);
  }
  // The walk shows that listed squares hold the right piece; comparing the totals finds a man on
  // the board that no list mentions.
  int on_the_board = 0;
  for (int s = 0; s < 128; s++)
    if (on_board(s) && board[s] != EMPTY) on_the_board++;
  if (on_the_board != listed)
    return "listed " + std::to_string(listed) + " of " + std::to_string(on_the_board);
  return "";
}


// The running sums of the current record against a board scan.
std::string sums_problem() {
  // Reads the record at the current ply, so it can be called before and after a move. The balance
  // must be from the view of whoever moves now, which is why S and O come from the position rather
  // than being fixed colours.
  const BoardSums sums = scan_sums();
  const int *material = sums.material, *placement = sums.placement, *pawns = sums.pawns;
  const PlyState& r = ply_state[ply];
  for (int s = 0; s < 2; s++) {
    if (r.material[s] != material[s]) return "material of side " + std::to_string(s);
    if (r.placement[s] != placement[s]) return "placement of side " + std::to_string(s);
    if (r.pawn_count[s] != pawns[s]) return "pawn count of side " + std::to_string(s);
  }
  int S = pos.side_to_move, O = pos.other_side;
  if (r.balance != placement[S] + material[S] - placement[O] - material[O]) return "balance";
  return "";
}

// A castling right may only be held while its king and rook are at home.
std::string rights_problem() {
  for (int s = 0; s < 2; s++) {
    // 112 is a8, so the base is the first square of the side's home rank. Files are added from the
    // position, as Chess960 games start with king and rooks elsewhere.
    int base = s * 112;
    bool king_home = board[base + pos.king_start_file] == s * 8 + KING;
    // A clear bit means the right is still held. The king-side bit is 1 for white and 4 for black,
    // the queen-side bit 2 and 8.
    if (!(pos.castling_lost & (1 << (2 * s))) &&
        (!king_home || board[base + pos.king_rook_file] != s * 8 + ROOK))
      return "king-side right of side " + std::to_string(s);
    if (!(pos.castling_lost & (2 << (2 * s))) &&
        (!king_home || board[base + pos.queen_rook_file] != s * 8 + ROOK))
      return "queen-side right of side " + std::to_string(s);
  }
  return "";
}

// Chosen to reach the special cases of make and unmake: captures, promotions, en passant for both
// colours, castling, and Chess960 placements given by file letters. Some have the side to move in
// check, so the evasion generator is covered too.
const char* const ROUND_TRIP_FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "rnbqkbnr/pppp1ppp/8/8/3PpP2/8/PPP1P1PP/RNBQKBNR b KQkq f3 0 3",
    "4k3/8/8/8/8/8/8/5KR1 w G - 0 1",
    "4k3/8/8/8/8/8/8/RK6 w A - 0 1",
    "1r3kr1/pppp1ppp/8/4q3/8/8/PPPP1PPP/1R2NKR1 w GBgb - 0 1",
    "1k2r3/ppp2ppp/8/3q4/8/8/PPP2PPP/RK2R3 w AEe - 0 1",
    "rk2r3/pppppppp/8/8/8/8/PPPPPPPP/RKR5 w ACa - 0 1",
    "4k3/8/8/8/8/8/r7/1R1K4 w B - 0 1",
};

// ---------------------------------------------------------------------------
// Generation order

TEST_F(MovegenTest, StartPositionMovesInGenerationOrder) {
  SET_FEN(START_FEN);
  generate_moves();
  // Pieces come before pawns and each type follows its list, so g1 is ahead of b1 and the pawns
  // run from h2 to a2. The exact order matters because it decides which of two equal texts is
  // found first.
  std::vector<std::string> want = {"g1h3", "g1f3", "b1c3", "b1a3", "h2h3", "h2h4", "g2g3",
                                   "g2g4", "f2f3", "f2f4", "e2e3", "e2e4", "d2d3", "d2d4",
                                   "c2c3", "c2c4", "b2b3", "b2b4", "a2a3", "a2a4"};
  EXPECT_EQ(want, generated_moves_text());
  for (Move m : current_list()) {
    // A move word uses the low 25 bits; anything above them must be clear.
    EXPECT_EQ(0u, m & ~0x1ffffffu);
    EXPECT_EQ(0, move_captured(m));
    // In the start position knights are the only first-rank pieces able to move, so the rank of
    // the origin tells the expected mover.
    EXPECT_EQ(rank_of(move_from(m)) == 0 ? KNIGHT : PAWN, move_mover(m));
  }
  EXPECT_EQ(encode_move(square_of("e2"), square_of("e4"), PAWN), find_generated("e2e4"));
}

TEST_F(MovegenTest, PawnOnSeventhPromotesAheadThenBothCaptureSides) {
  // Each pawn has twelve moves: four promotions straight ahead and four on each capture side.
  // White takes by +15 first (e7 to d8) and then +17 (f8); black takes by -15 first (e2 to f1) and
  // then -17 (d1).
  struct Case {
    const char* fen;
    const char* pawn;
    std::vector<std::string> moves;
    int first_capture, second_capture;
  } cases[] = {
      {"3r1n1k/4P3/8/8/8/8/8/K7 w - - 0 1",
       "e7",
       {"e7e8q", "e7e8r", "e7e8b", "e7e8n", "e7d8q", "e7d8r", "e7d8b", "e7d8n", "e7f8q", "e7f8r",
        "e7f8b", "e7f8n"},
       ROOK,
       KNIGHT},
      {"k7/8/8/8/8/8/4p3/3R1B1K b - - 0 1",
       "e2",
       {"e2e1q", "e2e1r", "e2e1b", "e2e1n", "e2f1q", "e2f1r", "e2f1b", "e2f1n", "e2d1q", "e2d1r",
        "e2d1b", "e2d1n"},
       BISHOP,
       ROOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    SET_FEN(c.fen);
    generate_moves();
    std::vector<std::string> got;
    std::vector<Move> moves;
    for (Move m : current_list())
      if (text_of(m).compare(0, 2, c.pawn) == 0) got.push_back(text_of(m)), moves.push_back(m);
    ASSERT_EQ(c.moves, got);
    for (int i = 0; i < 12; i++) {
      EXPECT_EQ(PAWN, move_mover(moves[i]));
      // Promotions count down from queen 5 to knight 2, so i % 4 = 3 gives 5 - 3 = 2. Entries 0 to
      // 3 are pushes without a captured piece, 4 to 7 the first capture and 8 to 11 the second.
      EXPECT_EQ(QUEEN - i % 4, move_promotion(moves[i]));
      EXPECT_EQ(i < 4 ? 0 : i < 8 ? c.first_capture : c.second_capture, move_captured(moves[i]));
    }
  }
}

TEST_F(MovegenTest, EnPassantListedAfterPieceMovesAndBeforeCastling) {
  // Only the end of the list is compared. With the square on f6 (85), the pawn on 85 - 15 = 70,
  // g5, is listed before the one on 85 - 17 = 68, e5; king-side castling precedes queen-side.
  struct Case {
    const char* fen;
    std::vector<std::string> tail;
  } cases[] = {
      {"r3k2r/8/8/3pP3/8/8/8/R3K2R w KQkq d6 0 1", {"e5d6", "e1g1", "e1c1"}},
      // Both captures, the one from pos.ep_square - 15 first.
      {"r3k2r/8/8/4PpP1/8/8/8/R3K2R w KQkq f6 0 1", {"g5f6", "e5f6", "e1g1", "e1c1"}},
      {"r3k2r/8/8/8/2pPp3/8/8/R3K2R b KQkq d3 0 1", {"c4d3", "e4d3", "e8g8", "e8c8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    SET_FEN(c.fen);
    generate_moves();
    std::vector<std::string> all = generated_moves_text();
    // Guards the subtraction from end() below, which would be undefined for a list shorter than
    // the expected tail.
    ASSERT_GE(all.size(), c.tail.size());
    std::vector<std::string> tail(all.end() - c.tail.size(), all.end());
    EXPECT_EQ(c.tail, tail);
    std::vector<Move> moves = current_list();
    for (size_t i = moves.size() - c.tail.size(); i < moves.size(); i++) {
      Move m = moves[i];
      if (m & MOVE_CASTLING) continue;
      EXPECT_TRUE(m & MOVE_EN_PASSANT);
      EXPECT_EQ(PAWN, move_mover(m));
      EXPECT_EQ(PAWN, move_captured(m));
      EXPECT_EQ(pos.ep_square, move_to(m));
    }
  }
}

TEST_F(MovegenTest, EnPassantMoveWordLayout) {
  SET_FEN("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
  Move m = find_generated("e5d6");
  // From the low end: target d6 = 83 in seven bits, origin e5 = 68 from bit 7, the two pawn codes
  // (mover and captured, each 1) at bits 17 and 20, and the en-passant flag at bit 23.
  EXPECT_EQ(83u | (68u << 7) | (1u << 17) | (1u << 20) | 0x800000u, m);
}

// ---------------------------------------------------------------------------
// Castling

TEST_F(MovegenTest, CastlingGeneratedOnlyWhenPathAndSquaresAllow) {
  // Squares the king starts on, crosses or lands on must not be attacked, while squares passed by
  // the rook alone need only be empty; that is why an attack on b1 is harmless and a knight there
  // is not. With the rook on b1 and an enemy rook or queen on a1, castling would uncover the rank
  // to the king on c1, so it is refused, whereas a bishop on a1 does not attack along the rank.
  struct Case {
    const char* why;
    const char* fen;
    std::vector<std::string> castling;
  } cases[] = {
      {"both sides free", "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", {"e1g1", "e1c1"}},
      {"f1 attacked", "4k3/8/8/8/8/7b/8/4K2R w K - 0 1", {}},
      {"g1 attacked", "4k1r1/8/8/8/8/8/8/R3K2R w KQ - 0 1", {"e1c1"}},
      {"d1 attacked", "3rk3/8/8/8/8/8/8/R3K2R w KQ - 0 1", {"e1g1"}},
      {"b1 attacked does not matter", "1r2k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", {"e1g1", "e1c1"}},
      {"b1 occupied", "4k3/8/8/8/8/8/8/RN2K2R w KQ - 0 1", {"e1g1"}},
      {"g1 occupied", "4k3/8/8/8/8/8/8/R3K1NR w KQ - 0 1", {"e1c1"}},
      {"in check", "4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1", {}},
      {"black both sides", "r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1", {"e8g8", "e8c8"}},
      {"black f8 attacked", "r3k2r/8/7B/8/8/8/8/4K3 b kq - 0 1", {"e8c8"}},
      {"rights lost", "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", {}},
      {"960 king f1 rook g1", "4k3/8/8/8/8/8/8/5KR1 w G - 0 1", {"f1g1"}},
      {"960 rook square g1 attacked", "4k1r1/8/8/8/8/8/8/5KR1 w G - 0 1", {}},
      {"960 king b1 rook a1", "4k3/8/8/8/8/8/8/RK6 w A - 0 1", {"b1c1"}},
      {"960 rook path blocked beyond the king", "4k3/8/8/8/8/8/8/RK1N4 w A - 0 1", {}},
      {"960 king b1 both rooks", "7k/8/8/8/8/8/8/RK2R3 w AE - 0 1", {"b1g1", "b1c1"}},
      {"960 king b1 king side d1 attacked", "3q3k/8/8/8/8/8/8/RK2R3 w AE - 0 1", {"b1c1"}},
      {"960 rook b1, enemy rook a1", "4k3/8/8/8/8/8/8/rR1K4 w B - 0 1", {}},
      {"960 rook b1, enemy queen a1", "4k3/8/8/8/8/8/8/qR1K4 w B - 0 1", {}},
      {"960 rook b1, enemy bishop a1", "4k3/8/8/8/8/8/8/bR1K4 w B - 0 1", {"d1c1"}},
      {"960 rook b1, enemy rook a2", "4k3/8/8/8/8/8/r7/1R1K4 w B - 0 1", {"d1c1"}},
      {"960 rook b1 king c1, enemy rook a1", "4k3/8/8/8/8/8/8/rRK5 w B - 0 1", {}},
      {"960 rook b1 king c1", "4k3/8/8/8/8/8/r7/1RK5 w B - 0 1", {"c1c1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.fen);
    SET_FEN(c.fen);
    generate_moves();
    std::vector<std::string> got;
    for (Move m : current_list()) {
      if (!(m & MOVE_CASTLING)) continue;
      got.push_back(text_of(m));
      EXPECT_EQ(KING, move_mover(m));
      EXPECT_EQ(0, move_captured(m));
      // The origin is the king's start square on its home rank, for example 112 + 4 = 116 for
      // black on e8.
      EXPECT_EQ(pos.side_to_move * 112 + pos.king_start_file, move_from(m));
    }
    EXPECT_EQ(c.castling, got);
  }
}

TEST_F(MovegenTest, CastlingRightsAfterMovesAndCaptures) {
  // Expected bits are 1 and 2 for white's king and queen side, 4 and 8 for black's. A rook taking
  // a rook on its start square costs both sides a right: h1h8 gives 1 | 4 = 5.
  struct Case {
    const char* fen;
    const char* move;
    int castling_lost;
  } cases[] = {
      {"r3k2r/8/8/8/8/8/1b4b1/R3K2R b KQkq - 0 1", "b2a1", 2},
      {"r3k2r/8/8/8/8/8/1b4b1/R3K2R b KQkq - 0 1", "g2h1", 1},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1d1", 1 | 2},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", 1 | 2},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1b1", 2},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "h1h8", 1 | 4},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1a8", 2 | 8},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", 4 | 8},
      // A king away from its start square keeps the other colour's rights.
      {"r3k2r/8/8/8/8/8/4K3/8 w kq - 0 1", "e2e3", 1 | 2},
      // Chess960: a capture on the king-side rook's start square g1.
      {"1r3kr1/8/8/8/8/8/4n3/1R3KR1 b GBgb - 0 1", "e2g1", 1},
      {"1r3kr1/8/8/8/8/8/4n3/1R3KR1 b GBgb - 0 1", "b8b1", 2 | 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.move);
    SET_FEN(c.fen);
    Move m = find_generated(c.move);
    ASSERT_NE(0u, m);
    make_move(m);
    EXPECT_EQ(c.castling_lost, pos.castling_lost);
    // The keys are recomputed from the board, so a right removed without updating the castling
    // part of the hash is caught.
    uint64_t h, p;
    scan_keys(&h, &p);
    EXPECT_EQ(h, pos.hash_key);
    unmake_move(m);
  }
  // After the rook on h1 has been taken, castling there is never offered,
  // while the queen side still is.
  SET_FEN("r3k2r/8/8/8/8/8/6b1/R3K2R b KQkq - 0 1");
  Move take = find_generated("g2h1");
  ASSERT_NE(0u, take);
  make_move(take);
  // The check status of the new record is filled in by hand before generating, since castling
  // depends on whether the king stands in check.
  ply_state[ply].checkers_count = find_checkers(ply_state[ply].checkers);
  ASSERT_EQ(0, ply_state[ply].checkers_count);
  generate_moves();
  std::vector<std::string> castling;
  for (Move m : current_list())
    if (m & MOVE_CASTLING) castling.push_back(text_of(m));
  EXPECT_EQ(std::vector<std::string>{"e1c1"}, castling);
  unmake_move(take);
}

// ---------------------------------------------------------------------------
// Check evasions, pins, checkers

TEST_F(MovegenTest, DoubleCheckEvasionsAreKingMovesOnly) {
  // The rook on e8 and the knight on d3 both attack e1. Taking the knight with the c2 pawn would
  // answer one check and leave the other, so just king moves remain; e2 is on the rook's file and
  // f2 is covered by the knight.
  SET_FEN("4r2k/8/8/8/8/3n4/2P5/4K3 w - - 0 1");
  ASSERT_EQ(2, ply_state[0].checkers_count);
  EXPECT_EQ(square_of("e8"), ply_state[0].checkers[0]);
  EXPECT_EQ(square_of("d3"), ply_state[0].checkers[1]);
  generate_evasions();
  // King steps are tried in a fixed order, seen here as +15, +1 and -1 from e1.
  EXPECT_EQ((std::vector<std::string>{"e1d2", "e1f1", "e1d1"}), generated_moves_text());
  EXPECT_EQ(3, ply_state[0].evasion_count);
  EXPECT_EQ(legal_set_by_make(), evasion_set());

  // Black's king steps come in the same order as white's.
  SET_FEN("4k3/2p5/3N4/8/8/8/8/4R2K b - - 0 1");
  ASSERT_EQ(2, ply_state[0].checkers_count);
  generate_evasions();
  // From e8 the steps are +1, -1 and -17. f7 is missing because the knight covers it, and e7
  // because it lies on the rook's file.
  EXPECT_EQ((std::vector<std::string>{"e8f8", "e8d8", "e8d7"}), generated_moves_text());
  EXPECT_EQ(legal_set_by_make(), evasion_set());

  // Mate by double check: nothing at all.
  SET_FEN("7k/8/8/8/8/8/5nPP/4r2K w - - 0 1");
  ASSERT_EQ(2, ply_state[0].checkers_count);
  generate_evasions();
  EXPECT_TRUE(generated_moves_text().empty());
  EXPECT_EQ(0, ply_state[0].evasion_count);
  // An empty list leaves the start of the next record's list equal to this one's, so a loop over
  // the range runs zero times.
  EXPECT_EQ(ply_state[0].move_list, ply_state[1].move_list);
}

TEST_F(MovegenTest, SingleCheckEvasionsAreExactlyTheLegalMoves) {
  // The named moves are samples that explain each case; the real test is that the whole evasion
  // set equals the legal set. A legal move missing from the generator fails it just as an illegal
  // one does.
  struct Case {
    const char* why;
    const char* fen;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"bishop pinned on a diagonal cannot block a rook",
       "4r2k/8/8/8/1b6/8/3B4/4K3 w - - 0 1",
       {"e1f2", "e1d1"},
       {"d2e3"}},
      {"pinned knight gives nothing", "4r2k/8/8/b7/8/8/3N4/4K3 w - - 0 1", {}, {"d2e4"}},
      {"two pinned men, on two diagonals, block nothing",
       "4r2k/8/8/8/1b5q/8/3B1N2/4K3 w - - 0 1",
       {"e1f1", "e1d1"},
       {"d2e3", "f2e4"}},
      {"knight on the last rank taken with promotion",
       "4n2k/3P4/5K2/8/8/8/8/8 w - - 0 1",
       {"d7e8q", "d7e8r", "d7e8b", "d7e8n"},
       {"d7d8q"}},
      {"en passant removes the checking pawn", "4k3/8/8/3pP3/4K3/8/8/8 w - d6 0 1", {"e5d6"}, {}},
      {"en passant that opens a diagonal to the king",
       "4k3/5b2/8/3pP3/2K5/8/8/8 w - d6 0 1",
       {},
       {"e5d6", "c4d5"}},
      {"double push blocks, single push does not",
       "4k3/8/8/8/K6r/8/2P5/8 w - - 0 1",
       {"c2c4"},
       {"c2c3"}},
      {"king may not step back along the checking line",
       "4k3/8/8/8/8/8/8/r3K3 w - - 0 1",
       {"e1e2"},
       {"e1f1", "e1d1"}},
      {"capture of an unprotected checker", "4k3/8/8/8/8/8/3q4/4K3 w - - 0 1", {"e1d2"}, {}},
      {"protected checker", "4k3/8/8/8/8/1n6/3q4/4K3 w - - 0 1", {}, {"e1d2"}},
      {"pawn check captured by a pawn", "4k3/8/8/8/8/3p4/2P1K3/8 w - - 0 1", {"c2d3"}, {}},
      {"black in check from a knight", "4k3/8/3N4/8/8/8/8/4K2R b - - 0 1", {"e8e7"}, {"e8f7"}},
      {"rook check blocked by promotion",
       "K6r/4P3/8/8/8/8/8/4k3 w - - 0 1",
       {"e7e8q", "e7e8n"},
       {}},
      {"queen check along the first rank",
       "r3k2r/8/8/8/8/8/PPP2PPP/R1B1K2q w Qkq - 0 1",
       {"e1d2", "e1e2"},
       {"e1d1", "e1c1"}},
      {"bishop check in Kiwipete",
       "r3k2r/p1ppqBb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPB1PPP/R3K2R b KQkq - 0 1",
       {"e7f7", "e8d8", "e8f8"},
       {"e8f7", "e8g8", "e8c8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.fen);
    SET_FEN(c.fen);
    ASSERT_NE(0, ply_state[0].checkers_count);
    // Uses the ordinary generator although the side is in check, then drops what leaves the king
    // attacked. It runs first because both generators write to the same list and the next call
    // replaces it.
    std::set<std::string> legal = legal_set_by_make();
    std::set<std::string> evasions = evasion_set();
    EXPECT_EQ(legal, evasions);
    // The count is taken from the generator and the size from a set without duplicates, so a move
    // listed twice is noticed here.
    EXPECT_EQ((int)evasions.size(), ply_state[0].evasion_count);
    for (const std::string& m : c.present) EXPECT_TRUE(evasions.count(m)) << m;
    for (const std::string& m : c.absent) EXPECT_FALSE(evasions.count(m)) << m;
  }
  // The capturing promotions come in the order queen, rook, bishop, knight.
  SET_FEN("4n2k/3P4/5K2/8/8/8/8/8 w - - 0 1");
  generate_evasions();
  // Read from the ordered list, as the set above sorts by text and would hide the promotion order.
  std::vector<std::string> promotions;
  for (const std::string& m : generated_moves_text())
    if (m.compare(0, 2, "d7") == 0) promotions.push_back(m);
  EXPECT_EQ((std::vector<std::string>{"d7e8q", "d7e8r", "d7e8b", "d7e8n"}), promotions);
}

TEST_F(MovegenTest, PinDirection) {
  // The result is the step from the pinned piece towards its own king, or 0 if it is free: from e2
  // to e1 that is -16, from black's d7 to e8 it is 17. The enemy piece must be able to move along
  // that line, so a rook on a diagonal or a bishop on a file pins nothing.
  struct Case {
    const char* fen;
    const char* square;
    int step;
  } cases[] = {
      {"4r1k1/8/8/8/8/8/4N3/4K3 w - - 0 1", "e2", -16},
      {"4b1k1/8/8/8/8/8/4N3/4K3 w - - 0 1", "e2", 0},
      {"4q1k1/8/8/8/8/8/4N3/4K3 w - - 0 1", "e2", -16},
      {"6k1/8/8/b7/8/8/3P4/4K3 w - - 0 1", "d2", -15},
      {"6k1/8/8/r7/8/8/3P4/4K3 w - - 0 1", "d2", 0},
      {"6k1/8/8/q7/8/8/3P4/4K3 w - - 0 1", "d2", -15},
      {"6k1/8/8/8/8/8/8/r2BK3 w - - 0 1", "d1", 1},
      {"6k1/8/8/8/8/8/8/rN1BK3 w - - 0 1", "d1", 0},     // an own knight shields the bishop
      {"4r1k1/8/8/8/4N3/8/4N3/4K3 w - - 0 1", "e2", 0},  // second own piece on the line
      {"4r1k1/8/8/8/4N3/8/4N3/4K3 w - - 0 1", "e4", 0},
      {"4r1k1/8/8/8/8/8/3N4/4K3 w - - 0 1", "d2", 0},  // not on a line with the king
      {"4k3/4n3/8/8/8/8/8/4RK2 b - - 0 1", "e7", 16},
      {"4k3/3p4/8/1B6/8/8/8/5K2 b - - 0 1", "d7", 17},
      {"4k3/3p4/8/1R6/8/8/8/5K2 b - - 0 1", "d7", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.square);
    SET_FEN(c.fen);
    EXPECT_EQ(c.step, pin_direction(square_of(c.square)));
  }
}

TEST_F(MovegenTest, IsLegalAgreesWithMakeAndTest) {
  // In the a5 and h5 cases, en passant takes two pawns off the king's rank in one move. Each pawn
  // alone would still shield the king, so an ordinary pin test on the capturing pawn would not see
  // it.
  struct Case {
    const char* fen;
    const char* move;
    bool legal;
  } cases[] = {
      {"4r1k1/8/8/8/8/8/4R3/4K3 w - - 0 1", "e2e5", true},   // along the pin line
      {"4r1k1/8/8/8/8/8/4R3/4K3 w - - 0 1", "e2e8", true},   // capturing the pinner
      {"4r1k1/8/8/8/8/8/4R3/4K3 w - - 0 1", "e2d2", false},  // off the pin line
      {"4r1k1/8/8/8/8/8/4N3/4K3 w - - 0 1", "e2c3", false},
      {"4k3/8/8/8/8/3p4/8/4K3 w - - 0 1", "e1e2", false},  // onto a pawn-covered square
      {"4k3/8/8/8/8/3p4/8/4K3 w - - 0 1", "e1d2", true},
      {"4k3/8/8/8/8/3p4/8/4K3 w - - 0 1", "e1f1", true},
      {"4k3/8/8/8/8/8/8/4KR2 b - - 0 1", "e8f8", false},  // into a rook's file
      {"4k3/8/8/8/8/8/8/4KR2 b - - 0 1", "e8f7", false},
      {"4k3/8/8/8/8/8/8/4KR2 b - - 0 1", "e8d7", true},
      {"4k3/8/8/K2Pp2r/8/8/8/8 w - e6 0 1", "d5e6", false},  // both pawns leave the rank
      {"4k3/8/8/K2Pp3/7r/8/8/8 w - e6 0 1", "d5e6", true},
      {"4k3/8/8/K2Pp3/7r/8/8/8 w - e6 0 1", "d5d6", true},
      {"4k3/8/8/KP1p3r/8/8/8/8 w - d6 0 1", "b5b6", true},
      {"8/8/8/8/k2Pp2R/8/8/4K3 b - d3 0 1", "e4d3", false},
      {"8/8/8/8/k2pP2R/8/8/4K3 b - e3 0 1", "d4e3", false},
      {"1k6/8/8/3Pp3/8/8/8/K5B1 w - e6 0 1", "d5e6", true},
      {"4k3/8/8/r2Pp2K/8/8/8/8 w - e6 0 1", "d5e6", false},
      {"4k3/8/8/rN1Pp2K/8/8/8/8 w - e6 0 1", "d5e6", true},
      {"4k3/1b6/8/3Pp3/8/5K2/8/8 w - e6 0 1", "d5e6", false},  // the pawn leaves the diagonal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.move);
    SET_FEN(c.fen);
    ASSERT_EQ(0, ply_state[0].checkers_count);
    Move m = find_generated(c.move);
    ASSERT_NE(0u, m);
    // is_legal runs while moves are being chosen, so it must leave board, keys, clock and piece
    // sets as they were; list order is tested separately below.
    const State before = State::take();
    EXPECT_EQ(c.legal, is_legal(m));
    EXPECT_TRUE(before == State::take()) << "is_legal left the position changed";
    // Plays the move as a cross-check on the expectation written in the table, so a failure here
    // points to the case and not to is_legal.
    EXPECT_EQ(c.legal, legal_by_make(m)) << "case itself is wrong";
  }
}

// Generation follows the piece lists, so a legality test that played the
// capture out would reorder them (unmake puts the captured pawn back at the
// front of its list) and change what is searched next. Off the king's rank
// the verdict must come from the board alone.
TEST_F(MovegenTest, EnPassantVerdictOffTheKingsRankKeepsListOrder) {
  struct Case {
    const char* name;
    const char* fen;
    const char* move;
    bool legal;
  } cases[] = {
      {"captured pawn shields a bishop's diagonal", "8/8/1k6/7P/2pP4/8/5BK1/8 b - d3 0 1", "c4d3", false},
      {"captured pawn shields a queen's diagonal", "8/8/1k6/7P/2pP4/8/5QK1/8 b - d3 0 1", "c4d3", false},
      {"white takes, a bishop behind the captured pawn", "8/p4bk1/8/2Pp4/8/1K6/8/8 w - d6 0 1", "c5d6", false},
      {"a knight on the diagonal instead", "8/8/1k6/7P/2pP4/8/5NK1/8 b - d3 0 1", "c4d3", true},
      {"the diagonal blocked before the pawn", "8/8/1k6/2N4P/2pP4/8/5BK1/8 b - d3 0 1", "c4d3", true},
      {"an own bishop behind the captured pawn", "8/8/1k6/7P/2pP4/8/5bK1/8 b - d3 0 1", "c4d3", true},
      {"the capturing pawn leaves the king's file", "2k5/8/7P/8/2pP4/8/8/2R1K3 b - d3 0 1", "c4d3", false},
      {"the capturing pawn leaves the king's diagonal", "4k3/1b5p/8/3Pp3/8/5K2/8/8 w - e6 0 1", "d5e6", false},
      {"the king far from both pawns", "4k3/p7/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SET_FEN(c.fen);
    const Side enemy = (Side)pos.other_side;
    // The captured pawn belongs to the side not to move. Each position gives that side a second
    // pawn on a higher square, which comes first in the list: h5 (71) before d4 (51) in the first
    // case.
    const std::vector<int> lists_before = type_list(enemy * 8 + PAWN);
    Move m = find_generated(c.move);
    ASSERT_TRUE(m & MOVE_EN_PASSANT);
    ASSERT_EQ(0, ply_state[0].checkers_count);
    EXPECT_EQ(c.legal, is_legal(m));
    EXPECT_EQ(lists_before, type_list(enemy * 8 + PAWN)) << "the legality test reordered the pawns";
    // The fixture shows the fault: playing the capture out does reorder them.
    EXPECT_EQ(c.legal, legal_by_make(m)) << "case itself is wrong";
    // Unmaking puts d4 back at the front, so the order h5, d4 becomes d4, h5. If this did not
    // change, the comparison after is_legal would prove nothing about reordering.
    EXPECT_NE(lists_before, type_list(enemy * 8 + PAWN)) << "fixture: make/unmake keeps this order";
  }
}

// Whether a piece of `by` attacks s, from a plain board scan with file and
// rank arithmetic: no attack table, no piece lists.
bool attacked_by_scan(int s, Side by) {
  const int sf = file_of(s), sr = rank_of(s);
  for (int a = 0; a < 128; a++) {
    if (a & 0x88) continue;
    const int c = board[a];
    if (c == EMPTY || (c >> 3) != by) continue;
    const int df = sf - file_of(a), dr = sr - rank_of(a);
    const int adf = df < 0 ? -df : df, adr = dr < 0 ? -dr : dr;
    // A piece does not attack its own square. Without this the king test below, which accepts
    // differences of 0 or 1, would say that it does.
    if (adf == 0 && adr == 0) continue;
    const int type = c & 7;
    bool hit = false;
    // Differences run from attacker to target, so a white pawn attacks one rank up and a black one
    // a rank down, each on the neighbouring files.
    if (type == PAWN) hit = adf == 1 && dr == (by == WHITE ? 1 : -1);
    else if (type == KNIGHT) hit = adf * adr == 2;
    else if (type == KING) hit = adf <= 1 && adr <= 1;
    else {
      const bool diagonal = adf == adr, straight = adf == 0 || adr == 0;
      // Pawn, knight and king are handled above, so the type is bishop, rook or queen: a diagonal
      // serves all but the rook, a straight line all but the bishop.
      if ((diagonal && type != ROOK) || (straight && type != BISHOP)) {
        const int step = (dr > 0) - (dr < 0), fstep = (df > 0) - (df < 0);
        int x = a + step * 16 + fstep;
        while (x != s && board[x] == EMPTY) x += step * 16 + fstep;
        // The walk ends at the target or at the first man in between. The target is tested before
        // its contents, so an occupied square counts as attacked too. As it lies on the line
        // walked, the walk cannot run off the board.
        hit = x == s;
      }
    }
    if (hit) return true;
  }
  return false;
}

// Compares square_attacked with the scan for every square and both sides in
// every position of a small tree; returns the first disagreement or "".
std::string attack_disagreement(int depth) {
  // Compares 64 squares for two sides before going deeper, so a fault is reported at the
  // shallowest position of its branch.
  for (int s = 0; s < 128; s++) {
    if (s & 0x88) continue;
    for (Side by = 0; by < 2; by++)
      if (square_attacked(s, by) != attacked_by_scan(s, by))
        return std::string(by == WHITE ? "white" : "black") + " on " + (char)('a' + file_of(s)) +
               (char)('1' + rank_of(s));
  }
  if (depth == 0) return "";
  generate_moves();
  const std::vector<Move> moves = current_list();
  for (Move m : moves) {
    // Illegal moves are left out so that the tree holds positions that can occur, without a king
    // that could be taken next.
    if (!legal_by_make(m)) continue;
    make_move(m);
    std::string problem = attack_disagreement(depth - 1);
    unmake_move(m);
    // Each level puts its move in front on the way back, so the final text reads as the path from
    // the root followed by the attacking side and the square. The move is unmade before returning,
    // which keeps ply right even after a disagreement.
    if (!problem.empty()) return text_of(m) + " " + problem;
  }
  return "";
}

TEST_F(MovegenTest, SquareAttackedAgreesWithABoardScan) {
  // Depth 3 from the start position already gives 1 + 20 + 400 + 8902 = 9323 positions, each
  // scanned in full, so the positions with more moves use depth 2.
  struct Case {
    const char* name;
    const char* fen;
    int depth;
  } cases[] = {
      {"start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 3},
      {"Kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 2},
      // pawns on the edge files and on the last ranks, where the two squares
      // a pawn attacks from may lie off the board
      {"edge pawns", "8/P6p/8/k6P/p6K/8/P6p/8 w - - 0 1", 3},
      // promoted pieces: several queens and knights in one chain
      {"promotions", "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", 3},
      {"crowded queens", "Q2q4/1Q4q1/8/2k5/5K2/8/1q4Q1/q6Q w - - 0 1", 2},
      {"kings only", "8/8/8/3k4/8/3K4/8/8 w - - 0 1", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.fen);
    SET_FEN(c.fen);
    EXPECT_EQ("", attack_disagreement(c.depth));
    EXPECT_EQ(0, ply);
  }
}

TEST_F(MovegenTest, GivesCheck) {
  // The move is judged before it is made. Besides direct attacks from the target square this
  // covers lines opened by leaving the origin: d4d3 uncovers the bishop on a1, while d4e5 stays on
  // the same diagonal and still blocks it.
  struct Case {
    const char* fen;
    const char* move;
    bool check;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", "b1d2", false},
      {"4k3/8/8/8/8/8/3N4/4K3 w - - 0 1", "d2f3", false},
      {"4k3/8/8/8/4N3/8/8/4K3 w - - 0 1", "e4d6", true},  // one knight jump from the king
      {"4k3/8/8/8/4N3/8/8/4K3 w - - 0 1", "e4f6", true},
      {"4k3/8/8/8/4N3/8/8/4K3 w - - 0 1", "e4c5", false},
      {"7k/P7/8/8/8/8/8/K7 w - - 0 1", "a7a8q", false},  // only the queen would check
      {"7k/8/8/8/8/8/8/R5K1 w - - 0 1", "a1a8", true},   // rook along the rank
      {"7k/8/8/8/8/8/8/R5K1 w - - 0 1", "a1a7", false},
      {"7k/8/5p2/8/8/8/8/2B3K1 w - - 0 1", "c1b2", false},  // line blocked by a pawn
      {"7k/8/8/8/8/8/8/2B3K1 w - - 0 1", "c1b2", true},
      {"4k3/8/8/8/4B3/8/8/K3R3 w - - 0 1", "e4d5", true},     // discovered by the bishop
      {"7k/8/8/8/3K4/8/8/B7 w - - 0 1", "d4d3", true},        // discovered by the king
      {"7k/8/8/8/3K4/8/8/B7 w - - 0 1", "d4e5", false},       // along the line it blocks
      {"4k3/8/8/4p3/4B3/8/8/K3R3 w - - 0 1", "e4d5", false},  // another blocker remains
      {"5k2/8/4P3/8/8/8/8/K7 w - - 0 1", "e6e7", true},       // pawn check
      {"5k2/8/8/4P3/8/8/8/K7 w - - 0 1", "e5e6", false},
      {"4k3/8/8/8/8/3p4/8/4K3 b - - 0 1", "d3d2", true},  // black pawn check
      {"4k3/8/8/8/3p4/8/8/4K3 b - - 0 1", "d4d3", false},
      {"4k3/8/8/8/4n3/8/8/3K4 b - - 0 1", "e4d6", false},
      {"4k3/8/8/8/4n3/8/8/3K4 b - - 0 1", "e4f2", true},
      {"4k3/8/8/8/4n3/8/8/3K4 b - - 0 1", "e4c3", true},
      {"3qk3/8/8/8/8/8/8/2K5 b - - 0 1", "d8a5", false},
      {"3qk3/8/8/8/8/8/8/2K5 b - - 0 1", "d8g5", true},
      {"3qk3/8/8/8/8/8/8/2K5 b - - 0 1", "d8c8", true},
      {"3qk3/8/8/8/8/8/8/2K5 b - - 0 1", "d8d2", true},
      {"4k3/8/8/8/8/8/4r3/3K4 b - - 0 1", "e2d2", true},
      {"3rk3/3b4/8/8/8/8/8/3K4 b - - 0 1", "d7a4", true},  // discovered by a black bishop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.move);
    SET_FEN(c.fen);
    Move m = find_generated(c.move);
    ASSERT_NE(0u, m);
    EXPECT_EQ(c.check, gives_check(m));
  }
}

TEST_F(MovegenTest, CheckersAfterMove) {
  struct Case {
    const char* why;
    const char* fen;
    const char* move;
    // In the order reported: the piece that moved comes first, then the one it uncovered, as in d6
    // before e1 for the double check.
    std::vector<const char*> checkers;
  } cases[] = {
      {"discovered by a bishop leaving the line",
       "4k3/8/8/8/4B3/8/8/K3R3 w - - 0 1",
       "e4d5",
       {"e1"}},
      {"double: knight jumps off the rook's line with check",
       "4k3/8/8/8/4N3/8/8/K3R3 w - - 0 1",
       "e4d6",
       {"d6", "e1"}},
      {"direct rook check", "4k3/8/8/8/8/8/8/K6R w - - 0 1", "h1h8", {"h8"}},
      {"no check", "4k3/8/8/8/8/8/8/K6R w - - 0 1", "h1h2", {}},
      {"castling rook gives check", "5k2/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", {"f1"}},
      {"promotion gives check", "8/1P6/8/8/8/8/8/1k2K3 w - - 0 1", "b7b8q", {"b8"}},
      {"under-promotion gives no check", "8/1P6/8/8/8/8/8/1k2K3 w - - 0 1", "b7b8n", {}},
      {"en passant discovers a rook", "8/8/8/R2pP2k/8/8/8/4K3 w - d6 0 1", "e5d6", {"a5"}},
      {"black discovered check", "3rk3/3b4/8/8/8/8/8/3K4 b - - 0 1", "d7a4", {"a4", "d8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.fen + " " + c.move);
    SET_FEN(c.fen);
    Move m = find_generated(c.move);
    ASSERT_NE(0u, m);
    make_move(m);
    // Starts with values that are no squares, so an entry left unwritten cannot match an expected
    // checker by chance.
    int out[2] = {-1, -1};
    int count = find_checkers_after_move(out);
    // Must be fatal, as the loop below indexes the expected list with the returned count.
    ASSERT_EQ((int)c.checkers.size(), count);
    for (int i = 0; i < count; i++) EXPECT_EQ(square_of(c.checkers[i]), out[i]) << i;
    int full[2];
    // Compares the shortcut, which works from the last move, with the full search. Just the
    // numbers are compared, because the two may list a double check in different orders.
    EXPECT_EQ(count, find_checkers(full));
    unmake_move(m);
  }
}

TEST_F(MovegenTest, NoCheckersAfterNullMove) {
  SET_FEN("4k3/8/8/8/8/8/8/K6R w - - 0 1");
  make_null_move();
  // Arbitrary marker values. They must still be there afterwards, since without a moved piece the
  // function returns 0 and writes nothing.
  int out[2] = {77, 78};
  EXPECT_EQ(0, find_checkers_after_move(out));
  EXPECT_EQ(77, out[0]);
  EXPECT_EQ(78, out[1]);
  unmake_null_move();
}

// ---------------------------------------------------------------------------
// Make and unmake

TEST_F(MovegenTest, MakeUnmakeRoundTripForEveryGeneratedMove) {
  for (const char* fen : ROUND_TRIP_FENS) {
    SCOPED_TRACE(fen);
    SET_FEN(fen);
    ASSERT_EQ("", lists_problem());
    ASSERT_EQ("", sums_problem());
    // The ordinary generator leaves out castling in check but not other moves that ignore the
    // check; the evasion generator gives the moves that answer it.
    if (ply_state[0].checkers_count)
      generate_evasions();
    else
      generate_moves();
    const std::vector<Move> moves = current_list();
    ASSERT_FALSE(moves.empty());
    // No legality filter is applied, so moves that expose the mover's king are played as well.
    // make_move and unmake_move have to handle those, because legal_by_make depends on it.
    for (Move m : moves) {
      SCOPED_TRACE(text_of(m));
      const State before = State::take();
      // Read before the move, as the origin is empty afterwards and a promoted pawn arrives as
      // another piece.
      const int mover_code = board[move_from(m)];
      const uint64_t predicted = key_after_move(m);  // what the searches prefetch by
      make_move(m);
      EXPECT_EQ(predicted, pos.hash_key);
      EXPECT_EQ(before.ply_index + 1, ply);
      EXPECT_EQ(before.moves_made + 1, pos.game_ply);
      EXPECT_EQ(before.hash, key_history[pos.game_ply - 1]);
      EXPECT_EQ(1 - before.side, pos.side_to_move);
      EXPECT_EQ(before.side, pos.other_side);
      EXPECT_EQ(m, ply_state[ply - 1].current_move);
      // The new record must not pass off an evaluation from another position as its own.
      EXPECT_EQ(0, ply_state[ply].eval_valid);
      // The lists first: compute_keys walks them.
      ASSERT_EQ("", lists_problem());
      uint64_t h, p, ch, cp;
      // Two references for the incremental keys: one scans the board, the other walks the piece
      // lists. If they disagree, the lists are at fault and not the key update.
      scan_keys(&h, &p);
      compute_keys(&ch, &cp);
      EXPECT_EQ(h, pos.hash_key);
      EXPECT_EQ(p, pos.pawn_key);
      EXPECT_EQ(ch, pos.hash_key);
      EXPECT_EQ(cp, pos.pawn_key);
      EXPECT_EQ("", sums_problem());
      EXPECT_EQ("", rights_problem());
      // Captures and pawn moves restart the clock. Castling and plain king or rook moves do not,
      // even though they give up rights.
      bool irreversible = move_captured(m) || (mover_code & 7) == PAWN;
      EXPECT_EQ(irreversible ? 0 : before.clock + 1, pos.rule50);
      // The en-passant square exists exactly after a double push beside an enemy pawn.
      int from = move_from(m), to = move_to(m), expect_ep = 0;
      // The sides are already swapped, so side_to_move is the player who could capture en passant.
      int enemy_pawn = pos.side_to_move * 8 + PAWN;
      // Looking at to + 1 and to - 1 needs no file test: beside the a- and h-file lie border
      // entries, which never equal a pawn. For e2e4 the square expected is (20 + 52) / 2 = 36, e3.
      if ((mover_code & 7) == PAWN && abs(to - from) == 32 &&
          (board[to + 1] == enemy_pawn || board[to - 1] == enemy_pawn))
        expect_ep = (from + to) / 2;
      EXPECT_EQ(expect_ep, pos.ep_square);
      unmake_move(m);
      EXPECT_TRUE(before == State::take()) << "position not restored";
      // Needed besides the state comparison, which reads the next links alone; this one also tests
      // the prev links and the order of the heads.
      EXPECT_EQ("", lists_problem());
    }
  }
}

// Moves are generated in list order, so the order after an unmake affects what comes first in
// later searches. Here g8, b8 becomes b8, g8 once the capture on b8 is taken back.
TEST_F(MovegenTest, CapturedPieceReturnsFirstInItsList) {
  SET_FEN("rn2k1nr/8/8/8/8/8/8/1R2K3 w - - 0 1");
  EXPECT_EQ((std::vector<int>{square_of("g8"), square_of("b8")}), type_list(10));
  Move m = find_generated("b1b8");
  ASSERT_NE(0u, m);
  EXPECT_EQ(KNIGHT, move_captured(m));
  make_move(m);
  EXPECT_EQ((std::vector<int>{square_of("g8")}), type_list(10));
  // A knight counts 832. Record 0 keeps the old sum while record 1 holds the new one, so going
  // back a ply restores it without arithmetic.
  EXPECT_EQ(ply_state[0].material[1] - 832, ply_state[1].material[1]);
  unmake_move(m);
  EXPECT_EQ((std::vector<int>{square_of("b8"), square_of("g8")}), type_list(10));

  // A promoted pawn comes back at the front of the pawn list.
  SET_FEN("4k3/P7/8/8/8/8/6PP/4K3 w - - 0 1");
  EXPECT_EQ((std::vector<int>{square_of("a7"), square_of("h2"), square_of("g2")}), type_list(1));
  m = find_generated("a7a8q");
  make_move(m);
  EXPECT_EQ((std::vector<int>{square_of("a8")}), type_list(5));
  EXPECT_EQ((std::vector<int>{square_of("h2"), square_of("g2")}), type_list(1));
  unmake_move(m);
  EXPECT_EQ((std::vector<int>{square_of("a7"), square_of("h2"), square_of("g2")}), type_list(1));
  EXPECT_TRUE(type_list(5).empty());
}

TEST_F(MovegenTest, PromotionAndPawnCaptureChangeMaterialAndPawnCounts) {
  SET_FEN("1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1");
  const PlyState& r = ply_state[0];
  for (const char* text : {"a7a8q", "a7a8r", "a7a8b", "a7a8n", "a7b8q", "a7b8n"}) {
    SCOPED_TRACE(text);
    Move m = find_generated(text);
    ASSERT_NE(0u, m);
    make_move(m);
    const PlyState& n = ply_state[1];
    int promoted = move_promotion(m);
    // The pawn's 256 is exchanged for the new piece: a queen changes white's material by 2544 -
    // 256 = 2288. The captured rook on b8 costs black 1292.
    EXPECT_EQ(r.material[0] + piece_value[promoted] - 256, n.material[0]);
    EXPECT_EQ(r.pawn_count[0] - 1, n.pawn_count[0]);
    EXPECT_EQ(move_captured(m) ? r.material[1] - 1292 : r.material[1], n.material[1]);
    EXPECT_EQ(0, pos.rule50);
    unmake_move(m);
  }
  SET_FEN("4k3/8/8/3p4/4P3/8/8/4K3 w - - 5 1");
  Move m = find_generated("e4d5");
  make_move(m);
  EXPECT_EQ(0, ply_state[1].pawn_count[1]);
  EXPECT_EQ(1, ply_state[1].pawn_count[0]);
  EXPECT_EQ(0, pos.rule50);
  unmake_move(m);
  // The clock cannot be worked back from 0, so unmake has to return the stored value.
  EXPECT_EQ(5, pos.rule50);
}

TEST_F(MovegenTest, DoublePushSetsEnPassantOnlyBesideAnEnemyPawn) {
  SET_FEN(START_FEN);
  Move m = find_generated("e2e4");
  uint64_t before = pos.hash_key;
  make_move(m);
  EXPECT_EQ(0, pos.ep_square);
  // The change is the side key and the pawn's two squares, nothing more. Leaving out an unusable
  // en-passant square keeps the hash equal to that of the same position reached by single steps.
  EXPECT_EQ(before ^ side_key ^ piece_keys[0][sq64(square_of("e2"))] ^
                piece_keys[0][sq64(square_of("e4"))],
            pos.hash_key)
      << "no en-passant key without a pawn to capture";
  unmake_move(m);

  SET_FEN("rnbqkbnr/ppp1pppp/8/8/3p4/8/PPPPPPPP/RNBQKBNR w KQkq - 0 3");
  for (const char* text : {"e2e4", "c2c4"}) {
    SCOPED_TRACE(text);
    m = find_generated(text);
    make_move(m);
    // White pushed, so the square passed over lies 16 below the target: e4 (52) gives 36 and c4
    // (50) gives 34. Both are beside the black pawn on d4.
    EXPECT_EQ(move_to(m) - 16, pos.ep_square);
    uint64_t h, p;
    scan_keys(&h, &p);
    EXPECT_EQ(h, pos.hash_key);
    // A key of 0 would make the hash comparison above succeed even if the square had been left
    // out.
    EXPECT_NE(0u, ep_keys[sq64(pos.ep_square)]);
    unmake_move(m);
  }
}

TEST_F(MovegenTest, Chess960CastlingMakeAndUnmake) {
  // King and rook may swap squares (f1 and g1) or one of them may stay put (king on c1, or rook
  // already on f1 or d1). Writing one piece before lifting the other would erase it, which the
  // counts below reveal.
  struct Case {
    const char* fen;
    bool king_side;
    const char* king_to;
    const char* rook_to;
    const char* king_from;
    const char* rook_from;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", true, "g1", "f1", "f1", "g1"},
      {"4k3/8/8/8/8/8/8/RK6 w A - 0 1", false, "c1", "d1", "b1", "a1"},
      {"4k3/8/8/8/8/8/r7/1RK5 w B - 0 1", false, "c1", "d1", "c1", "b1"},
      {"7k/8/8/8/8/8/8/RK2R3 w AE - 0 1", true, "g1", "f1", "b1", "e1"},
      {"k7/8/8/8/8/8/8/4RK1R w H - 0 1", true, "g1", "f1", "f1", "h1"},
      {"4k3/8/8/8/8/8/8/2R3KR w H - 0 1", true, "g1", "f1", "g1", "h1"},
      {"2r1k1r1/8/8/8/8/8/8/3K4 b gc - 0 1", false, "c8", "d8", "e8", "c8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    SET_FEN(c.fen);
    const State before = State::take();
    Move m = find_castling(c.king_side);
    ASSERT_NE(0u, m);
    make_move(m);
    // The castling side, recovered after the move from the player now to move.
    int S = 1 - pos.side_to_move;
    EXPECT_EQ(S * 8 + KING, board[square_of(c.king_to)]);
    EXPECT_EQ(S * 8 + ROOK, board[square_of(c.rook_to)]);
    int kings = 0, rooks = 0;
    for (int f = 0; f < 8; f++) {
      kings += board[S * 112 + f] == S * 8 + KING;
      rooks += board[S * 112 + f] == S * 8 + ROOK;
    }
    EXPECT_EQ(1, kings);
    // The list length must not change, and at least one rook stands on the home rank; the count
    // there can be two when the other rook has not moved.
    EXPECT_EQ(before.pieces[S * 8 + ROOK].size(), type_list(S * 8 + ROOK).size());
    EXPECT_GE(rooks, 1);
    uint64_t h, p;
    scan_keys(&h, &p);
    EXPECT_EQ(h, pos.hash_key);
    EXPECT_EQ("", lists_problem());
    EXPECT_EQ("", sums_problem());
    // The mask is 3 for white and 12 for black, both rights of one colour, whatever the opponent
    // still holds.
    EXPECT_EQ(3 << (2 * S), pos.castling_lost & (3 << (2 * S)))
        << "both rights of the castling side gone";
    unmake_move(m);
    EXPECT_EQ(S * 8 + KING, board[square_of(c.king_from)]);
    EXPECT_EQ(S * 8 + ROOK, board[square_of(c.rook_from)]);
    EXPECT_TRUE(before == State::take());
  }
}

TEST_F(MovegenTest, NullMoveRoundTrip) {
  SET_FEN("rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 4 3");
  ASSERT_EQ(square_of("d6"), pos.ep_square);
  const State before = State::take();
  const uint64_t key = pos.hash_key;
  make_null_move();
  // Passing the move swaps the side and gives up the en-passant chance, so exactly those two keys
  // change.
  EXPECT_EQ(key ^ side_key ^ ep_keys[sq64(square_of("d6"))], pos.hash_key);
  EXPECT_EQ(0, pos.ep_square);
  EXPECT_EQ(5, pos.rule50);
  EXPECT_EQ(BLACK, pos.side_to_move);
  EXPECT_EQ(WHITE, pos.other_side);
  EXPECT_EQ(1, ply);
  EXPECT_EQ(1, pos.game_ply);
  EXPECT_EQ(key, key_history[0]);
  // The stored 0 marks the ply as a null move, and find_checkers_after_move then has no moved
  // piece to examine.
  EXPECT_EQ(0u, ply_state[0].current_move);
  // Nothing was generated at ply 0, so the next list may begin at the same place.
  EXPECT_EQ(ply_state[0].move_list, ply_state[1].move_list);
  EXPECT_EQ("", sums_problem());
  uint64_t h, p;
  scan_keys(&h, &p);
  EXPECT_EQ(h, pos.hash_key);
  unmake_null_move();
  EXPECT_TRUE(before == State::take());
}

// ---------------------------------------------------------------------------
// Draws

TEST_F(MovegenTest, DrawByClockAndMaterial) {
  // Above 100 the clock alone decides. At exactly 100 a side in check is not yet drawn, since the
  // last move may have given mate. Bare kings with at most one knight or bishop on the board are a
  // draw; two knights, or one on each side, are not.
  struct Case {
    const char* fen;
    bool draw;
  } cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 101 80", true},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 100 80", true},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 99 80", false},
      {"4k3/8/8/8/8/8/4r3/R3K2R w - - 100 80", false},  // in check at exactly 100
      {"4k3/8/8/8/8/8/4r3/R3K2R w - - 101 80", true},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", true},
      {"4k3/8/8/8/8/8/8/4KN2 w - - 0 1", true},
      {"4k3/8/8/8/8/8/8/4KB2 b - - 0 1", true},
      {"4kb2/8/8/8/8/8/8/4K3 w - - 0 1", true},
      {"4k3/8/8/8/8/8/8/4KR2 w - - 0 1", false},
      {"4k3/8/8/8/8/8/8/3NKN2 w - - 0 1", false},
      {"4kn2/8/8/8/8/8/8/4KN2 w - - 0 1", false},
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", false},
      {"4k3/4p3/8/8/8/8/8/4K3 w - - 0 1", false},
      {"4k3/4p3/8/8/8/8/8/4KN2 w - - 0 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    SET_FEN(c.fen);
    EXPECT_EQ(c.draw, is_draw());
  }
}

// The command is copied into a writable buffer with its own terminator, and what handle_command
// prints is returned so callers can compare it.
std::string run_command(const std::string& command) {
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  testing::internal::CaptureStdout();
  handle_command(line.data());
  return testing::internal::GetCapturedStdout();
}

TEST_F(MovegenTest, RepetitionWindow) {
  // One earlier occurrence is enough for a draw here. The cases fit even distances that are
  // smaller than both the clock and the number of moves made: with both at 4 just distance 2 is
  // compared, so the return to the start position is not yet a draw, and at 5 distance 4 is
  // included.
  struct Case {
    const char* command;
    bool draw;
    int game_ply, rule50;
  } cases[] = {
      {"position startpos moves g1f3 g8f6 f3g1 f6g8\n", false, 4, 4},
      {"position startpos moves g1f3 g8f6 f3g1 f6g8 g1f3\n", true, 5, 5},
      {"position startpos moves e2e4 g8f6 g1f3 f6g8 f3g1\n", false, 5, 4},
      {"position startpos moves e2e4 g8f6 g1f3 f6g8 f3g1 g8f6\n", true, 6, 5},
      // Clock 4 plus six moves: distances 2 and 4 only, so the FEN position
      // six plies back is never compared.
      {"position fen r3k3/8/8/8/8/8/8/4K2R w - - 4 20 moves e1d1 e8d8 d1d2 d8d7 d2e1 d7e8\n", false,
       6, 10},
      {"position fen r3k3/8/8/8/8/8/8/4K2R w - - 4 20 moves e1d1 e8d8 d1d2 d8d7 d2d1 d7d8\n", true,
       6, 10},
      // A pawn move closes the window.
      {"position startpos moves g1f3 g8f6 f3g1 f6g8 e2e3 b8c6 g1f3 c6b8 f3g1\n", false, 9, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ("", run_command(c.command));
    EXPECT_EQ(c.game_ply, pos.game_ply);
    EXPECT_EQ(c.rule50, pos.rule50);
    EXPECT_EQ(0, ply);
    EXPECT_EQ(c.draw, is_draw());
  }
}

// ---------------------------------------------------------------------------
// Move text

TEST_F(MovegenTest, MoveToText) {
  char buffer[8];
  EXPECT_STREQ("0000", move_to_text(0, buffer));
  EXPECT_STREQ("e7e8n", move_to_text(encode_move(square_of("e7"), square_of("e8"), PAWN, 0, KNIGHT),
                                     buffer));
  EXPECT_STREQ(
      "a2b1q",
      move_to_text(encode_move(square_of("a2"), square_of("b1"), PAWN, ROOK, QUEEN), buffer));
  EXPECT_STREQ("h8a1", move_to_text(encode_move(square_of("h8"), square_of("a1"), QUEEN), buffer));

  // The two texts for the same castling move: the king's target normally, and the king's start
  // followed by the rook's square in Chess960. They coincide where the rook already stands on the
  // king's target, as with f1g1.
  struct Case {
    const char* fen;
    bool king_side;
    const char* standard;
    const char* chess960;
  } cases[] = {
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true, "e1g1", "e1h1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1c1", "e1a1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", true, "e8g8", "e8h8"},
      {"4k3/8/8/8/8/8/8/RK6 w A - 0 1", false, "b1c1", "b1a1"},
      {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", true, "f1g1", "f1g1"},
      {"2r1k1r1/8/8/8/8/8/8/3K4 b gc - 0 1", false, "e8c8", "e8c8"},
      {"1r3kr1/8/8/8/8/8/8/3K4 b gb - 0 1", false, "f8c8", "f8b8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    SET_FEN(c.fen);
    Move m = find_castling(c.king_side);
    ASSERT_NE(0u, m);
    engine_options.chess960 = 0;
    EXPECT_STREQ(c.standard, move_to_text(m, buffer));
    engine_options.chess960 = 1;
    EXPECT_STREQ(c.chess960, move_to_text(m, buffer));
    // Both written forms are read back in either setting.
    for (int option : {0, 1}) {
      engine_options.chess960 = option;
      EXPECT_EQ(m, text_to_move(c.chess960)) << "option " << option;
      // b1c1 is also the king's own step, which is listed first.
      if (strcmp(c.standard, "b1c1") != 0) {
        EXPECT_EQ(m, text_to_move(c.standard)) << "option " << option;
      }
    }
  }
  engine_options.chess960 = 0;
}

TEST_F(MovegenTest, TextToMove) {
  SET_FEN("k7/4P3/8/8/8/8/4P3/4K3 w - - 0 1");
  // A fifth character counts when it is a promotion letter, in either case, so e2e4q is refused
  // while e2e4x passes as e2e4. A promotion without its letter has no match, and square names must
  // be in lower case.
  struct Case {
    const char* token;
    const char* expect;  // nullptr: rejected
  } cases[] = {
      {"e2e4", "e2e4"},   {"e2e3", "e2e3"},   {"e2e4x", "e2e4"},  {"e2e4 ", "e2e4"},
      {"E2E4", nullptr},  {"e2E4", nullptr},  {"e2e5", nullptr},  {"i2i4", nullptr},
      {"e0e1", nullptr},  {"e7e8q", "e7e8q"}, {"e7e8Q", "e7e8q"}, {"e7e8R", "e7e8r"},
      {"e7e8b", "e7e8b"}, {"e7e8N", "e7e8n"}, {"e7e8", nullptr},  {"e7e8k", nullptr},
      {"e1d1", "e1d1"},   {"e1g1", nullptr},  {"e2e4q", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    Move m = text_to_move(c.token);
    if (c.expect)
      EXPECT_EQ(c.expect, text_of(m));
    else
      EXPECT_EQ(0u, m);
  }
  // In Chess960 with the king on b1 the text b1c1 is the king's own step,
  // listed before castling; b1a1 is the castling move.
  SET_FEN("4k3/8/8/8/8/8/8/RK6 w A - 0 1");
  // The text fits both moves and the first in the list is taken. A client that means castling here
  // has to send b1a1.
  Move step = text_to_move("b1c1");
  EXPECT_EQ(encode_move(square_of("b1"), square_of("c1"), KING), step);
  EXPECT_TRUE(text_to_move("b1a1") & MOVE_CASTLING);
}

// A move that leaves the mover's king attacked is refused as text.
TEST_F(MovegenTest, TextToMoveRefusesMovesIntoCheck) {
  // The knight on e2 is pinned by the rook on e8. The generator lists e2c3 all the same, so the
  // refusal comes from a legality test within text_to_move.
  SET_FEN("4r1k1/8/8/8/8/8/4N3/4K3 w - - 0 1");
  EXPECT_EQ(0u, text_to_move("e2c3"));
  EXPECT_NE(0u, text_to_move("e1d1"));
  SET_FEN("4k3/8/8/8/8/3p4/8/4K3 w - - 0 1");
  EXPECT_EQ(0u, text_to_move("e1e2"));
  EXPECT_NE(0u, text_to_move("e1d2"));
  // Taking en passant would clear both d5 and e5 and open the rank from h5 to the king on a5; the
  // plain push d5d6 leaves e5 as a shield.
  SET_FEN("4k3/8/8/K2Pp2r/8/8/8/8 w - e6 0 1");
  EXPECT_EQ(0u, text_to_move("d5e6"));
  EXPECT_NE(0u, text_to_move("d5d6"));
}

// ---------------------------------------------------------------------------
// The move list of the position command

TEST_F(MovegenTest, PositionCommandPlaysMoves) {
  EXPECT_EQ("", run_command("position startpos moves e2e4 e7e5\n"));
  // Moves from the command advance game_ply but not ply, so a search begins from record 0 with the
  // move list at the start of the stack.
  EXPECT_EQ(0, ply);
  EXPECT_EQ(2, pos.game_ply);
  EXPECT_EQ(WHITE, pos.side_to_move);
  EXPECT_EQ(1, board[square_of("e4")]);
  EXPECT_EQ(9, board[square_of("e5")]);
  EXPECT_EQ(EMPTY, board[square_of("e2")]);
  EXPECT_EQ("", sums_problem());
  EXPECT_EQ(move_stack, ply_state[0].move_list);
  const uint64_t after_two = pos.hash_key;

  // A text that fails is reported and skipped, and the list goes on: e7e5 is still played, so the
  // position equals the one after the two good moves.
  EXPECT_EQ("Illegal move: zz\n", run_command("position startpos moves e2e4 zz e7e5\n"));
  EXPECT_EQ(2, pos.game_ply);
  EXPECT_EQ(after_two, pos.hash_key);

  EXPECT_EQ("Illegal move: e2e5\nIllegal move: abc\n",
            run_command("position startpos moves e2e5 e2e4 abc e7e5\n"));
  EXPECT_EQ(after_two, pos.hash_key);

  // Without startpos or fen the moves continue the current game.
  EXPECT_EQ("", run_command("position moves g1f3 b8c6\n"));
  EXPECT_EQ(4, pos.game_ply);
  EXPECT_EQ(2, board[square_of("f3")]);
  EXPECT_EQ(10, board[square_of("c6")]);
  // Entry n holds the key from before move n + 1, so the history runs on across commands and
  // repetition tests can look back past the second one.
  EXPECT_EQ(after_two, key_history[2]);

  // A position command without any moves leaves the position as it is.
  const uint64_t now = pos.hash_key;
  EXPECT_EQ("", run_command("position\n"));
  EXPECT_EQ(now, pos.hash_key);
  EXPECT_EQ(4, pos.game_ply);
}

TEST_F(MovegenTest, PositionCommandRefusesMovesIntoCheck) {
  EXPECT_EQ("Illegal move: e2c3\n",
            run_command("position fen 4r1k1/8/8/8/8/8/4N3/4K3 w - - 0 1 moves e2c3 e1d1\n"));
  // The refused move changes neither the position nor the turn, so white's next text, e1d1, is
  // played as the first move.
  EXPECT_EQ(1, pos.game_ply);
  EXPECT_EQ(6, board[square_of("d1")]);
  EXPECT_EQ(2, board[square_of("e2")]);
}

// The check status is brought up to date after every move of the list, so
// castling is matched once the check is gone and refused once there is one.
TEST_F(MovegenTest, PositionCommandRefreshesCheckAfterEachMove) {
  // The bishop on b4 gives check at the start and b1d2 blocks it. If the first check status were
  // still in the record when e1g1 is read, castling would not be generated and the move would be
  // refused.
  EXPECT_EQ("",
            run_command("position fen 4k3/8/8/8/1b6/8/8/RN2K2R w KQ - 0 1 moves b1d2 e8d8 e1g1\n"));
  EXPECT_EQ(3, pos.game_ply);
  EXPECT_EQ(6, board[square_of("g1")]);
  EXPECT_EQ(4, board[square_of("f1")]);
  EXPECT_EQ(EMPTY, board[square_of("h1")]);

  // The opposite case: the starting position has no check, a1e1 gives one along the e-file, and
  // castling out of it must then be refused.
  EXPECT_EQ("Illegal move: e8g8\n",
            run_command("position fen r3k2r/8/8/8/8/8/8/R5K1 w kq - 0 1 moves a1e1 e8g8\n"));
  EXPECT_EQ(1, pos.game_ply);
  EXPECT_EQ(1, ply_state[0].checkers_count);
}

}  // namespace
