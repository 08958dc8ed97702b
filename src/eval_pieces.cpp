// Piece terms: mobility, minor pieces in front of the centre pawns, trapped
// bishops and rooks, rooks on files without own pawns, the early queen and
// development; then a second pass over the colour's counts (seventh rank, low
// mobility, bishop pair, pieces against pawns) and the outposts.
#include <cstring>

#include "karvesh.h"
#include "board.h"
#include "eval.h"

// A square by file letter and rank number, as white sees it; rel() gives the
// same square for black (the vertical mirror).
static constexpr Square sq(char file, int rank) { return (rank - 1) * 16 + (file - 'a'); }
static constexpr Square rel(Side c, Square s) { return s ^ (0x70 * c); }

// What the square where a jump lands or a ray stops adds to a piece's
// mobility, by the byte on it: an empty square or any enemy piece +1, an own
// pawn -1 (it blocks the piece and cannot get out of the way by capturing),
// another own piece or the edge of the board 0.
static constexpr int8_t mobility_gain[2][OFF_BOARD + 1] = {
    //  P  N  B  R  Q  K        p  n  b  r  q  k     empty
    {0, -1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 1},
    {0, 1, 1, 1, 1, 1, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1},
};

// Mobility values by count. A knight reaches at most 8 squares, a bishop 13,
// a rook 14 and a queen 27, so the bishop, rook and queen counts always fall
// inside their tables.
static constexpr int knight_mobility[9] = {-10, -4, 2, 8, 14, 18, 22, 24, 25};
static constexpr int bishop_mobility[16] = {-20, -10, 0, 10, 20, 30, 38, 44,
                                            48,  52,  54, 57, 58, 59, 60, 60};
static constexpr int rook_mobility_mg[16] = {-12, -8, -4, 0, 4, 8, 11, 14, 16, 18, 19, 20, 21, 22, 23, 24};
static constexpr int rook_mobility_eg[16] = {-20, -12, -4, 4, 12, 20, 28, 36,
                                             44,  50,  54, 56, 57, 58, 59, 60};
static constexpr int queen_mobility_mg[32] = {-10, -8, -6, -4, -2, 0,  2,  4,  6,  8,  10,
                                              12,  13, 14, 15, 16, 16, 16, 16, 16, 16, 16,
                                              16,  16, 16, 16, 16, 16, 16, 16, 16, 16};
static constexpr int queen_mobility_eg[32] = {-20, -15, -10, -5, 0,  5,  10, 15, 19, 23, 27,
                                              29,  30,  30,  30, 30, 30, 30, 30, 30, 30, 30,
                                              30,  30,  30,  30, 30, 30, 30, 30, 30, 30};

// By the number of undeveloped pieces (2 per knight on the first rank, 1 or 2
// per bishop there, 1 per rook shut in by its king in Chess960).
static constexpr int development_penalty[13] = {0, -4, -12, -20, -30, -40, -50, -60, -70, -80, -90, -100, -110};
// By 2 per rook and 1 per queen on the seventh and eighth ranks.
static constexpr int seventh_rank_bonus[32] = {0,   16,  32,  64,  110, 150, 150, 150, 150, 150, 150,
                                               150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150,
                                               150, 150, 150, 150, 150, 150, 150, 150, 150, 150};
// By the number of badly placed pieces with little mobility.
static constexpr int low_mobility_penalty[8] = {0, 2, 6, 20, 50, 80, 120, 120};
// By the centre type of the pawn structure: never computed, open, half open,
// locked, rammed, tension, full. A locked centre leaves the bishops nothing.
static constexpr int bishop_pair_bonus[7] = {60, 100, 80, 0, 30, 70, 60};

// Outposts, by square for white; black's are the mirror.
static constexpr ColourSquareTable<int8_t> outpost_bonus = both_colours({
      0,   0,   0,   0,   0,   0,   0,   0,   // rank 1
      0,   0,   0,   0,   0,   0,   0,   0,   // rank 2
      0,   0,   5,  10,  10,   5,   0,   0,   // rank 3
      0,   0,  10,  15,  15,  10,   0,   0,   // rank 4
      0,   0,  15,  20,  20,  15,   0,   0,   // rank 5
      0,   0,   5,   5,   5,   5,   0,   0,   // rank 6
      0,   0,   0,   0,   0,   0,   0,   0,   // rank 7
      0,   0,   0,   0,   0,   0,   0,   0,   // rank 8
});

// A count beyond a table's end takes the last entry. Only many promoted
// pieces produce such counts; the tables never read past their end.
template <size_t N>
static inline int bounded(const int (&table)[N], int count) {
  return table[count < (int)N ? count : (int)N - 1];
}

constexpr int CENTRE_BLOCK_PENALTY = 30;   // minor piece on d3/e3 in front of an unmoved pawn
constexpr int TRAPPED_BISHOP_PENALTY = 300;
constexpr int CORNER_BISHOP_SHUT = 200, CORNER_BISHOP_CRAMPED = 100, CORNER_BISHOP = 50;
constexpr int FREE_FILE_BONUS = 30;
constexpr int TRAPPED_ROOK_PENALTY = 180;
constexpr int EARLY_QUEEN_PENALTY = 50;
constexpr int NO_MINOR_PIECES_BONUS = 30;  // bishop pair against neither bishop nor knight

// A white bishop that took a pawn on a7 (h7) is caught by ...b6 (...g6):
// trapped at once with c7 (f7) guarding as well, else when neither taking the
// b6 pawn nor retreating to b8 holds its ground.
struct BishopTrap {
  Square bishop, pawn, second_pawn, retreat;
};
static constexpr BishopTrap bishop_traps[2] = {
    {sq('a', 7), sq('b', 6), sq('c', 7), sq('b', 8)},
    {sq('h', 7), sq('g', 6), sq('f', 7), sq('g', 8)},
};

// Chess960: a bishop starting in the corner behind its own b2 (g2) pawn.
struct CornerBishop {
  Square bishop, pawn, front, side_pawn;
};
static constexpr CornerBishop corner_bishops[2] = {
    {sq('a', 1), sq('b', 2), sq('b', 3), sq('c', 3)},
    {sq('h', 1), sq('g', 2), sq('g', 3), sq('f', 3)},
};

// Mobility along the lines through a slider, from a 64-bit set of the
// occupied squares instead of a walk square by square: the ray ends are found
// by table look-up, without a branch per square. Each ray counts its empty
// squares and adds what the square that stops it holds (0 for the edge of the
// board). The set is file by file: bit file * 8 + rank.

constexpr uint64_t BYTE_LOW_BITS = 0x0101010101010101ULL;
constexpr uint64_t EMPTY_BITS = 0x1010101010101010ULL;  // EMPTY (16) in each byte
// Gathers bit 0 of each byte into the top byte (byte k to bit 56 + k).
constexpr uint64_t GATHER_BYTES = 0x0102040810204080ULL;

uint64_t occupied_squares() {
  // On the board a byte is a piece code below EMPTY or EMPTY itself, so bit 4
  // marks the empty squares: rank r's bits shift to bit r of each file's byte.
  uint64_t empty = 0;
  for (int r = 0; r < 8; r++) {
    uint64_t row;
    memcpy(&row, &board[16 * r], sizeof row);
    const uint64_t bits = row & EMPTY_BITS;
    empty |= r < 4 ? bits >> (4 - r) : bits << (r - 4);
  }
  return ~empty;
}

// By the slider's place on a line and the line's 8 occupancy bits: the empty
// squares up to the first man towards the higher places (low nibble) and
// towards the lower places (high nibble).
struct RayRuns {
  uint8_t run[8][256];
};
static constexpr RayRuns ray_runs = [] {
  RayRuns t{};
  for (int i = 0; i < 8; i++)
    for (int occ = 0; occ < 256; occ++) {
      int up = 0, down = 0;
      for (int j = i + 1; j < 8 && !((occ >> j) & 1); j++) up++;
      for (int j = i - 1; j >= 0 && !((occ >> j) & 1); j--) down++;
      t.run[i][occ] = (uint8_t)(up | down << 4);
    }
  return t;
}();

// The two diagonals through each square (by 0x88 square) in the layout of
// the set, and the ranks they miss (read as occupied, so that a run stops at
// the board's edge).
struct DiagonalMasks {
  uint64_t squares[2][128];
  uint8_t missed_ranks[2][128];
};
static constexpr DiagonalMasks diagonal_masks = [] {
  DiagonalMasks t{};
  for (int s = 0; s < 128; s++) {
    if (s & 0x88) continue;
    for (int d = 0; d < 2; d++) {
      uint8_t ranks = 0;
      for (int x = 0; x < 128; x++) {
        if (x & 0x88) continue;
        const int rx = x >> 4, fx = x & 7, rs = s >> 4, fs = s & 7;
        if (d == 0 ? rx - fx == rs - fs : rx + fx == rs + fs) {
          t.squares[d][s] |= 1ULL << (fx * 8 + rx);
          ranks |= (uint8_t)(1 << rx);
        }
      }
      t.missed_ranks[d][s] = (uint8_t)~ranks;
    }
  }
  return t;
}();

// The two rays of one line: `runs` from ray_runs, UP the step towards the
// higher places.
template <int UP>
static inline int line_mobility(const int8_t* gain, Square p, int runs) {
  const int up = runs & 15, down = runs >> 4;
  return up + down + gain[board[p + (up + 1) * UP]] + gain[board[p - (down + 1) * UP]];
}
// A file (places by rank, step 16) is a byte of the set; a rank (places by
// file, step 1) is gathered from the eight bytes.
static inline int file_mobility(const int8_t* gain, Square p, uint64_t occupied) {
  return line_mobility<16>(gain, p, ray_runs.run[p >> 4][(occupied >> (8 * (p & 7))) & 0xFF]);
}
static inline int rank_mobility(const int8_t* gain, Square p, uint64_t occupied) {
  const int line = (int)((((occupied >> (p >> 4)) & BYTE_LOW_BITS) * GATHER_BYTES) >> 56);
  return line_mobility<1>(gain, p, ray_runs.run[p & 7][line]);
}
// The diagonals, places by rank: a1-h8 (up step 17) and h1-a8 (up step 15).
// Their squares lie on distinct ranks, so the multiplication stacks them
// into the top byte without carries.
template <int D, int UP>
static inline int diagonal_line(const int8_t* gain, Square p, uint64_t occupied) {
  const int line = (int)(((occupied & diagonal_masks.squares[D][p]) * BYTE_LOW_BITS) >> 56) |
                   diagonal_masks.missed_ranks[D][p];
  return line_mobility<UP>(gain, p, ray_runs.run[p >> 4][line]);
}
static inline int diagonal_mobility(const int8_t* gain, Square p, uint64_t occupied) {
  return diagonal_line<0, 17>(gain, p, occupied) + diagonal_line<1, 15>(gain, p, occupied);
}

// The sum over a slider's rays, a negative total counting 0.
static inline int at_least_0(int m) { return m < 0 ? 0 : m; }
static inline int bishop_count(const int8_t* gain, Square p, uint64_t occupied) {
  return at_least_0(diagonal_mobility(gain, p, occupied));
}
static inline int rook_count(const int8_t* gain, Square p, uint64_t occupied) {
  return at_least_0(rank_mobility(gain, p, occupied) + file_mobility(gain, p, occupied));
}
static inline int queen_count(const int8_t* gain, Square p, uint64_t occupied) {
  return at_least_0(diagonal_mobility(gain, p, occupied) + rank_mobility(gain, p, occupied) +
                    file_mobility(gain, p, occupied));
}

// A minor piece on d3/e3 in front of its own unmoved centre pawn.
static inline bool blocks_centre_pawn(Side c, Square p) {
  const Square r = rel(c, p);
  return (r == sq('d', 3) || r == sq('e', 3)) && board[p - pawn_push[c]] == piece_code(c, PAWN);
}

// Standard chess: a rook on h1/g1 (a1/b1) with its own king between it and
// the centre, where castling can no longer free it. By the rook's file on the
// first rank, the files of the king squares that shut it in: a1 by b1 and c1,
// b1 by c1, g1 by f1, h1 by g1 and f1. A table rather than a switch on the
// square, whose branches the processor cannot foresee.
static constexpr uint8_t shutting_king_files[8] = {0x06, 0x04, 0, 0, 0, 0, 0x20, 0x60};
static inline bool rook_shut_in(Square rook, Square king) {
  const bool first_rank = ((rook | king) & 0x70) == 0;
  return first_rank & ((shutting_king_files[rook & 7] >> (king & 7)) & 1);
}

// Chess960: a rook on the wing side of its king (on the first rank or the
// rook's rank), every file on that wing holding an own pawn, and an own pawn
// in front of the rook on its file.
static bool rook_shut_in_chess960(Side c, Square p, Square king, int pawnless) {
  if (relative_rank[c][king] != 0 && rank_of(king) != rank_of(p)) return false;
  const int kf = file_of(king), rf = file_of(p);
  int wing;
  if (kf >= 4 && rf > kf)
    wing = 0xFF & (0xFF << (kf + 1));
  else if (kf <= 3 && rf < kf)
    wing = (1 << kf) - 1;
  else
    return false;
  if (pawnless & wing) return false;
  const int d = pawn_push[c];
  for (Square x = p + d; board[x] != OFF_BOARD; x += d)
    if (board[x] == piece_code(c, PAWN)) return true;
  return false;
}

void evaluate_pieces(Side c, EvalSide* e) { evaluate_pieces(c, e, occupied_squares()); }

void evaluate_pieces(Side c, EvalSide* e, uint64_t occupied) {
  EvalSide& s = e[c];
  const PawnHashEntry& pe = pawn_hash_slot();
  const int8_t* gain = mobility_gain[c];
  const uint8_t* rank = relative_rank[c];
  const Side o = c ^ 1;
  int undeveloped = 0;

  // Knights: a knight left at home is two steps behind in development.
  const int knight = piece_code(c, KNIGHT);
  for (Square p = first_square(c, KNIGHT); is_square_node(p); p = next_node(p)) {
    s.knights++;
    if (rank[p] == 0) undeveloped += 2;
    if (blocks_centre_pawn(c, p)) s.extra_mg -= CENTRE_BLOCK_PENALTY;
    // The eight jumps; one that leaves the board lands on an off-board byte (0).
    int m = gain[board[p + 33]] + gain[board[p + 31]] + gain[board[p + 18]] + gain[board[p + 14]] +
            gain[board[p - 14]] + gain[board[p - 18]] + gain[board[p - 31]] + gain[board[p - 33]];
    if (m < 0) m = 0;
    const int v = bounded(knight_mobility, m);
    s.mobility_mg += v;
    s.mobility_eg += v;
    // A knight with few squares counts as badly placed only away from the centre.
    if (m <= 2 && piece_square_table[knight][p] <= 9) s.low_mobility++;
  }

  // Bishops.
  for (Square p = first_square(c, BISHOP); is_square_node(p); p = next_node(p)) {
    s.bishops++;
    s.bishop_colours |= square_colour[p];
    const int m = bishop_count(gain, p, occupied);
    s.mobility_mg += bishop_mobility[m];
    s.mobility_eg += bishop_mobility[m];
    if (m <= 2) s.low_mobility++;
    // A bishop at home counts once, twice when its own pawns still shut it in.
    if (rank[p] == 0) undeveloped += m <= 2 ? 2 : 1;
    if (blocks_centre_pawn(c, p)) s.extra_mg -= CENTRE_BLOCK_PENALTY;

    // A bishop caught on a7/h7 behind an enemy pawn chain.
    if (rank[p] == 6) {
      for (const BishopTrap& t : bishop_traps) {
        if (p != rel(c, t.bishop) || board[rel(c, t.pawn)] != piece_code(o, PAWN)) continue;
        if (board[rel(c, t.second_pawn)] == piece_code(o, PAWN) ||
            (see(p, rel(c, t.pawn)) < 0 && see(p, rel(c, t.retreat)) < 0))
          s.piece_bonus -= TRAPPED_BISHOP_PENALTY;
      }
    }

    // Chess960: a corner bishop behind its own pawn, worse the more the
    // diagonal in front of that pawn is blocked.
    if (engine_options.chess960 && rank[p] == 0) {
      for (const CornerBishop& t : corner_bishops) {
        if (p != rel(c, t.bishop) || board[rel(c, t.pawn)] != piece_code(c, PAWN)) continue;
        if (board[rel(c, t.front)] != EMPTY)
          s.piece_bonus -= CORNER_BISHOP_SHUT;
        else if (board[rel(c, t.side_pawn)] == piece_code(c, PAWN))
          s.piece_bonus -= CORNER_BISHOP_CRAMPED;
        else
          s.piece_bonus -= CORNER_BISHOP;
      }
    }
  }

  // Rooks: a file without own pawns is free (enemy pawns on it or not).
  const Square king = king_square(c);
  for (Square p = first_square(c, ROOK); is_square_node(p); p = next_node(p)) {
    s.rooks++;
    const int m = rook_count(gain, p, occupied);
    s.mobility_mg += rook_mobility_mg[m];
    s.mobility_eg += rook_mobility_eg[m];
    const bool free_file = (pe.pawnless_files[c] >> file_of(p)) & 1;
    if (m < 4 && !free_file) s.low_mobility++;
    if (rank[p] > 5) s.seventh_rank += 2;
    if (free_file) {
      s.piece_bonus += FREE_FILE_BONUS;
    } else if (m <= 4) {
      // A rook with few squares shut in on the wing by its own king.
      if (!engine_options.chess960) {
        if (rook_shut_in(rel(c, p), rel(c, king))) s.piece_bonus -= TRAPPED_ROOK_PENALTY;
      } else if (rook_shut_in_chess960(c, p, king, pe.pawnless_files[c])) {
        undeveloped++;
        // Worse once castling can no longer bring the rook out.
        const bool cannot_castle = ((pos.castling_lost >> (2 * c)) & 3) == 3;
        s.piece_bonus -= cannot_castle ? 180 - 16 * m : 90 - 8 * m;
      }
    }
  }

  // Queens.
  const int queen = piece_code(c, QUEEN);
  for (Square p = first_square(c, QUEEN); is_square_node(p); p = next_node(p)) {
    s.queens++;
    if (rank[p] > 5) s.seventh_rank += 1;
    const int m = queen_count(gain, p, occupied);
    s.mobility_mg += queen_mobility_mg[m];
    s.mobility_eg += queen_mobility_eg[m];
  }

  // Development, and a queen that left home while the minor pieces stayed.
  s.development_score = bounded(development_penalty, undeveloped);
  if (undeveloped > 3 && s.queens > 0 && board[rel(c, sq('d', 1))] != queen)
    s.extra_mg -= EARLY_QUEEN_PENALTY;
}

void evaluate_piece_extras(Side c, EvalSide* e) {
  EvalSide& s = e[c];
  const EvalSide& o = e[c ^ 1];

  // Heavy pieces on the seventh and eighth ranks; in the endgame only while
  // they keep the enemy king on its first rank.
  const int seventh = bounded(seventh_rank_bonus, s.seventh_rank);
  s.extra_mg += seventh;
  if (relative_rank[c ^ 1][king_square(c ^ 1)] == 0) s.extra_eg += seventh;

  s.extra_mg -= bounded(low_mobility_penalty, s.low_mobility);

  // The bishop pair, worth more the more open the centre, and more again
  // when the opponent has no minor piece at all.
  if (s.bishop_colours == 3) {
    int v = bishop_pair_bonus[pawn_hash_slot().centre_type];
    if (o.bishops == 0 && o.knights == 0) v += NO_MINOR_PIECES_BONUS;
    s.extra_mg += v;
    s.extra_eg += v;
  }

  // Rooks gain as pawns come off, knights lose; several heavy pieces overlap.
  int balance = 32 * s.rooks * (5 - s.pawns) + 16 * s.knights * (s.pawns - 6);
  if (s.rooks > 0) balance += 16 * (2 - 2 * s.rooks - s.queens);
  s.extra_mg += balance;
  s.extra_eg += balance;
}

void evaluate_outposts(Side c, EvalSide* e) {
  EvalSide& s = e[c];
  const EvalSide& o = e[c ^ 1];
  const uint8_t* squares = pawn_hash_slot().outposts[c];
  const int d = pawn_push[c];
  for (int i = 0; i < 8 && squares[i]; i++) {
    const Square q = squares[i];
    // A knight makes the most of a square no enemy pawn can chase it from.
    int v;
    if (board[q] == piece_code(c, KNIGHT))
      v = 2 * outpost_bonus.v[c][q];
    else if (board[q] == piece_code(c, BISHOP))
      v = outpost_bonus.v[c][q];
    else
      continue;
    // A rook behind the piece backs it up along the file.
    if (board[first_occupied(q, -d)] == piece_code(c, ROOK)) v += v / 4;
    // Nor can an enemy minor piece exchange it.
    if (o.knights == 0 && !(o.bishop_colours & square_colour[q])) v *= o.bishops > 0 ? 3 : 2;
    s.piece_bonus += v;
  }
}
