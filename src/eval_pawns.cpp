// Pawn structure: everything that depends on the pawns alone, computed once
// per pawn structure and cached by pawn key.
#include <cstring>

#include "karvesh.h"
#include "eval.h"

PER_THREAD PawnHashEntry* pawn_hash_table;
#ifdef KARVESH_PAWN_HASH_STATS
PER_THREAD uint64_t pawn_hash_probes, pawn_hash_misses;
#endif

// Doubled, isolated and backward pawns cost the same by file: a weak pawn in
// the centre is worse than one on the rim.
constexpr int weak_pawn_penalty[8] = {4, 8, 14, 20, 20, 14, 8, 4};
// By the number of weak-pawn flags of one colour; larger counts (many doubled
// and isolated pawns at once) take the last entry.
constexpr int weakness_penalty[9] = {0, 0, 3, 10, 25, 50, 60, 60, 60};
constexpr int MAX_WEAKNESSES = 8;
constexpr int CONNECTED_BONUS = 10;
// By the candidate's file; the endgame takes it whole, the middle game half.
constexpr int candidate_bonus[8] = {0, 10, 10, 20, 33, 53, 0, 0};
// Bonuses for storming with a file free of own pawns (a file to open).
constexpr int STORM_NO_H_PAWN = 30, STORM_NO_G_PAWN = 30, STORM_NO_F_PAWN = 20;
constexpr int STORM_NO_A_PAWN = 20, STORM_NO_B_PAWN = 30, STORM_NO_C_PAWN = 20;
constexpr int MAX_CENTRE = 24;
// The passed-pawn and outpost lists keep the first eight squares in list
// order; a set-up position may have more pawns than a game can.
constexpr int PAWN_LIST_SIZE = 8;

// Pawns advancing on a king castled on the king side, by square.
static constexpr ColourSquareTable<int8_t> storm_king_side_table = both_colours({
    0, 0, 0,  0,  0,   0,   0,   0,   // rank 1
    0, 0, 0, -3, -9, -15, -18, -18,   // rank 2
    0, 0, 0, -3, -6,  -9, -12, -12,   // rank 3
    0, 0, 0,  0,  6,   6,   6,   6,   // rank 4
    0, 0, 0,  0,  6,  12,  18,  18,   // rank 5
    0, 0, 0,  0,  6,  18,  27,  24,   // rank 6
    0, 0, 0,  0,  0,  21,  27,  21,   // rank 7
    0, 0, 0,  0,  0,   0,   0,   0,   // rank 8
});

// The same on the queen side.
static constexpr ColourSquareTable<int8_t> storm_queen_side_table = both_colours({
      0,   0,   0,  0,  0, 0, 0, 0,   // rank 1
    -15, -15, -15, -9, -3, 0, 0, 0,   // rank 2
     -3,  -6,  -6, -6, -3, 0, 0, 0,   // rank 3
      6,  12,  15, 12,  6, 0, 0, 0,   // rank 4
     15,  21,  21, 15,  0, 0, 0, 0,   // rank 5
     21,  27,  27, 21,  0, 0, 0, 0,   // rank 6
     21,  27,  27, 21,  0, 0, 0, 0,   // rank 7
      0,   0,   0,  0,  0, 0, 0, 0,   // rank 8
});

// Central space a pawn claims, by square.
static constexpr ColourSquareTable<int8_t> centre_table = both_colours({
    0, 0, 0, 0, 0, 0, 0, 0,   // rank 1
    0, 0, 0, 0, 0, 0, 0, 0,   // rank 2
    0, 0, 0, 2, 2, 0, 0, 0,   // rank 3
    0, 0, 2, 4, 4, 2, 0, 0,   // rank 4
    0, 0, 2, 4, 4, 2, 0, 0,   // rank 5
    0, 0, 0, 0, 0, 0, 0, 0,   // rank 6
    0, 0, 0, 0, 0, 0, 0, 0,   // rank 7
    0, 0, 0, 0, 0, 0, 0, 0,   // rank 8
});

constexpr int WHITE_PAWN = piece_code(WHITE, PAWN), BLACK_PAWN = piece_code(BLACK, PAWN);
constexpr int FILE_A = 0, FILE_B = 1, FILE_C = 2, FILE_D = 3, FILE_E = 4, FILE_F = 5, FILE_G = 6, FILE_H = 7;

static inline bool on_board(int s) { return !(s & 0x88); }
static inline bool is_pawn(int s) { return type_of(board[s]) == PAWN; }

// A storm pawn is worth more when an enemy pawn stands in front of it on the
// neighbouring file (x walks that file), most when that pawn has no pawn
// beside it. `wing` is 0 for a rook's pawn, 1 for a knight's pawn and 2 for a
// bishop's pawn.
static int storm_value(int v, int x, int d, int enemy, int wing) {
  for (; on_board(x); x += d) {
    if (board[x] != enemy) continue;
    const bool neighbour = board[x - 1] == enemy || board[x + 1] == enemy;
    switch (wing) {
      case 0: return neighbour ? v + v / 2 : 2 * v;
      case 1: return neighbour ? v + v / 2 + v / 4 : 2 * v + v / 2;
      default: return neighbour ? v + v / 4 : v + v / 2;
    }
  }
  return v;
}

// Whether a pawn of `code` stands on x - 1 or x + 1.
static inline bool beside(int x, int code) { return board[x - 1] == code || board[x + 1] == code; }

// Whether a pawn of `code` stands beside any square x, x + d, x + 2d, ...
// up to the board's edge.
static bool beside_along(int x, int d, int code) {
  for (; on_board(x); x += d)
    if (beside(x, code)) return true;
  return false;
}

// The classification of the d- and e-file pawns; n counts the (colour, file)
// pairs with at least one pawn.
static int classify_centre(const PawnHashEntry& e) {
  constexpr int D_E = (1 << FILE_D) | (1 << FILE_E);
  const int n = __builtin_popcount(~e.pawnless_files[WHITE] & D_E) +
                __builtin_popcount(~e.pawnless_files[BLACK] & D_E);
  if (n < 2) return CENTRE_OPEN;
  // A lever: a white centre pawn attacked by a black pawn on the other centre file.
  for (int r = 1; r <= 5; r++) {
    const int d = r * 16 + FILE_D, e4 = r * 16 + FILE_E;
    if (board[d] == WHITE_PAWN && board[e4 + 16] == BLACK_PAWN) return CENTRE_TENSION;
    if (board[e4] == WHITE_PAWN && board[d + 16] == BLACK_PAWN) return CENTRE_TENSION;
  }
  bool ram[2] = {false, false};
  for (int f = 0; f < 2; f++)
    for (int s = 16 + FILE_D + f; s < 112; s += 16)
      if (board[s] == WHITE_PAWN && board[s + 16] == BLACK_PAWN) ram[f] = true;
  if (n < 4) return ram[0] || ram[1] ? CENTRE_RAMMED : CENTRE_HALF_OPEN;
  int type = ram[0] ? CENTRE_RAMMED : CENTRE_FULL;
  if (ram[1]) type = type == CENTRE_FULL ? CENTRE_RAMMED : CENTRE_LOCKED;
  return type;
}

// Analyses the pawns of one colour into the entry.
static void compute_colour(PawnHashEntry& e, Side c) {
  const Side o = 1 - c;
  const int d = pawn_push[c];
  const int own = piece_code(c, PAWN), enemy = piece_code(o, PAWN);
  int mg = 0, eg = 0, weaknesses = 0, centre = 0;
  int storm_ks = 0, storm_qs = 0;
  int passed = 0, outposts = 0;
  // Ranks holding own and enemy pawns, file by file (index file + 1, so that
  // the neighbours of the edge files read as empty).
  uint8_t own_ranks[10] = {}, enemy_ranks[10] = {};
  for (int p = first_square(c, PAWN); is_square_node(p); p = next_node(p))
    own_ranks[file_of(p) + 1] |= (uint8_t)(1 << rank_of(p));
  for (int p = first_square(o, PAWN); is_square_node(p); p = next_node(p))
    enemy_ranks[file_of(p) + 1] |= (uint8_t)(1 << rank_of(p));
  for (int p = first_square(c, PAWN); is_square_node(p); p = next_node(p)) {
    const int f = file_of(p);
    const int r = rank_of(p);
    const int ahead = c == WHITE ? (0xFF << (r + 1)) & 0xFF : (1 << r) - 1;
    const int behind = 0xFF & ~ahead & ~(1 << r);
    const int enemy_left = enemy_ranks[f] & ahead, enemy_right = enemy_ranks[f + 2] & ahead;
    e.pawnless_files[c] &= (uint8_t)~(1 << f);
    e.pawn_ranks[c] |= (uint8_t)(1 << r);

    // King-side storm: f-, g- and h-pawns look along the neighbouring file.
    int v = storm_king_side_table.v[c][p];
    if (v && f >= FILE_F) {
      const int x = f == FILE_H ? p + d - 1 : p + d + 1;
      v = storm_value(v, x, d, enemy, FILE_H - f);
    }
    storm_ks += v;
    // Queen-side storm: the a-, b- and c-pawns, mirrored.
    v = storm_queen_side_table.v[c][p];
    if (v && f <= FILE_C) {
      const int x = f == FILE_A ? p + d + 1 : p + d - 1;
      v = storm_value(v, x, d, enemy, f);
    }
    storm_qs += v;

    // Central space, more for a pawn with a neighbour beside or behind it.
    v = centre_table.v[c][p];
    if (v) {
      centre += v;
      if (beside(p, own))
        centre += v;
      else if (beside(p - d, own))
        centre += v / 2;
    }

    // A passed pawn has no enemy pawn in front of it on its own or a
    // neighbouring file.
    const bool is_passed = !((enemy_ranks[f + 1] & ahead) | enemy_left | enemy_right);
    if (is_passed && passed < PAWN_LIST_SIZE) e.passed[c][passed++] = (uint8_t)p;

    // A candidate has an open file ahead, at most one enemy pawn on the
    // neighbouring files in front and an own pawn beside or behind.
    bool candidate = false;
    if (!is_passed) {
      const bool open = !((own_ranks[f + 1] | enemy_ranks[f + 1]) & ahead);
      const bool at_most_one = (enemy_left == 0 && (enemy_right & (enemy_right - 1)) == 0) ||
                               (enemy_right == 0 && (enemy_left & (enemy_left - 1)) == 0);
      candidate = open && at_most_one && (beside(p, own) || beside_along(p - d, -d, own));
    }

    // Doubled: an own pawn behind on the same file (only the front pawn is flagged).
    const bool doubled = (own_ranks[f + 1] & behind) != 0;

    // Isolated: no own pawn on a neighbouring file between the second and the
    // seventh rank (an edge file's outer neighbour is an empty entry).
    const bool isolated = !((own_ranks[f] | own_ranks[f + 2]) & 0x7E);

    // Backward: no own pawn can defend it, and the way to a neighbour that
    // could is controlled by enemy pawns (or there is no such neighbour).
    bool backward = false;
    if (!is_passed && !isolated && !beside(p, own) && !beside_along(p - d, -d, own) &&
        board[p + d - 1] != enemy) {
      for (int x = p + d;; x += d) {
        if (!on_board(x) || board[x + d - 1] == enemy || board[x + d + 1] == enemy) {
          backward = true;
          break;
        }
        if (beside(x, own)) break;
      }
    }

    // A weak pawn leaves the square in front of it to the opponent's pieces,
    // when the opponent's pawns guard it and cannot be driven off up the file.
    if ((isolated || backward) && f >= FILE_C && f <= FILE_F) {
      const int q = p + d, rank = rank_of(q);
      if (rank >= 2 && rank <= 5 && !is_pawn(q) && beside(q + d, enemy)) {
        bool clear = true;
        for (int x = q + d; on_board(x); x += d)
          if (board[x] == enemy) {
            clear = false;
            break;
          }
        if (clear && outposts < PAWN_LIST_SIZE) e.outposts[o][outposts++] = (uint8_t)q;
      }
    }

    // Connected: an own pawn one or two files to the right on the same rank,
    // or an own pawn defending it.
    const bool connected = board[p + 1] == own || board[p + 2] == own || board[p - d - 1] == own ||
                           board[p - d + 1] == own;

    if (doubled) mg -= weak_pawn_penalty[f], eg -= weak_pawn_penalty[f], weaknesses++;
    if (isolated) mg -= weak_pawn_penalty[f], eg -= weak_pawn_penalty[f], weaknesses++;
    if (backward) mg -= weak_pawn_penalty[f], eg -= weak_pawn_penalty[f], weaknesses++;
    if (connected) mg += CONNECTED_BONUS, eg += CONNECTED_BONUS;
    if (candidate) mg += candidate_bonus[f] / 2, eg += candidate_bonus[f];
  }
  if (passed < PAWN_LIST_SIZE) e.passed[c][passed] = 0;
  if (outposts < PAWN_LIST_SIZE) e.outposts[o][outposts] = 0;

  // Files without own pawns are files to open against a castled king.
  const int none = e.pawnless_files[c];
  if (none & (1 << FILE_H)) storm_ks += STORM_NO_H_PAWN;
  if (none & (1 << FILE_G)) storm_ks += STORM_NO_G_PAWN;
  if (none & (1 << FILE_F)) storm_ks += STORM_NO_F_PAWN;
  if (none & (1 << FILE_A)) storm_qs += STORM_NO_A_PAWN;
  if (none & (1 << FILE_B)) storm_qs += STORM_NO_B_PAWN;
  if (none & (1 << FILE_C)) storm_qs += STORM_NO_C_PAWN;

  const int w = weakness_penalty[weaknesses < MAX_WEAKNESSES ? weaknesses : MAX_WEAKNESSES];
  e.score_mg[c] = (int16_t)(mg - w);
  e.score_eg[c] = (int16_t)(eg - w);
  // The storm values are bytes: they wrap like one.
  e.storm_king_side[c] = (int8_t)storm_ks;
  e.storm_queen_side[c] = (int8_t)storm_qs;
  e.centre[c] = (uint8_t)(centre < MAX_CENTRE ? centre : MAX_CENTRE);
}

static void compute_pawn_entry(PawnHashEntry& e) {
  memset(&e, 0, sizeof e);
  e.key = pos.pawn_key;
  e.pawnless_files[WHITE] = e.pawnless_files[BLACK] = 0xFF;
  compute_colour(e, WHITE);
  compute_colour(e, BLACK);
  e.centre_type = (uint8_t)classify_centre(e);
}

PawnHashEntry* probe_pawn_structure() {
  PawnHashEntry* e = &pawn_hash_slot();
  if (!pawn_entry_current(*e)) compute_pawn_entry(*e);
  return e;
}
