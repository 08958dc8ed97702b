// The position in memory: 0x88 board, piece lists, position variables and the
// constant tables built once at start-up.
#include <cstring>

#include "karvesh.h"
#include "board.h"

// Builds the lookup tables that spare attack tests, move generation and king-safety code from
// working out board geometry, and defines the position variables. On a 0x88 board the difference
// of two squares fixes their file and rank offset, so the attack, distance and king-zone tables
// are indexed by a difference instead of a pair. init_board_tables must run before
// init_king_zone_tables, because the walks in both stop at border marks that reset_board writes.
// update_castling_masks stands apart: it depends on the start files held in pos.
AttackEntry attack_table_memory[256];
uint8_t distance_table_memory[256];
uint8_t relative_rank[2][128];

// Zero ends each row. The order matters: bit i of a king_zone_directions mask means entry i here,
// and direction_set turns the bit back into that step.
const int8_t piece_directions[16][9] = {
    {0},
    {15, 17, 0},
    {33, 31, 18, 14, -14, -18, -31, -33, 0},
    {17, 15, -15, -17, 0},
    {16, 1, -1, -16, 0},
    {17, 16, 15, 1, -1, -15, -16, -17, 0},
    {17, 16, 15, 1, -1, -15, -16, -17, 0},
    {0},
    {0},
    {-15, -17, 0},
    {-33, -31, -18, -14, 14, 18, 31, 33, 0},
    {-17, -15, 15, 17, 0},
    {-16, -1, 1, 16, 0},
    {-17, -16, -15, -1, 1, 15, 16, 17, 0},
    {-17, -16, -15, -1, 1, 15, 16, 17, 0},
    {0},
};

const uint8_t slider_kind[16] = {0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0};
const uint8_t attack_kind[64] = {0, 1, 4, 16, 32, 64, 8, 0, 0, 2, 4, 16, 32, 64, 8, 0};
const int pawn_push[2] = {16, -16};

int8_t onboard_directions[16][128][9];
uint8_t king_zone[2][256];
uint8_t king_zone_directions[15][256];
DirectionSet direction_set[14][256];

PER_THREAD Position pos = {};
PER_THREAD int ply;
PER_THREAD uint64_t key_history[KEY_HISTORY_SIZE];
PER_THREAD ScoredMove move_stack[MOVE_STACK_SIZE];
PER_THREAD PlyState ply_state[MAX_PLY_STATES];

static void init_board_relative_rank();
static void mirror_piece_square_rows();
static void init_attack_table();
static void init_distance_table();
static void init_onboard_directions();

// Start-up steps 1 to 7: relative ranks, the keys, the board template, the
// black piece-square rows, the attack and distance tables.
void init_board_tables() {
  init_board_relative_rank();
  mt_seed();
  generate_zobrist_keys();
  // Has to come before init_attack_table, whose on_board calls read the border from board.
  reset_board();
  mirror_piece_square_rows();
  init_attack_table();
  init_distance_table();
  init_onboard_directions();
}

static void init_board_relative_rank() {
  for (int s = 0; s < 128; s++) {
    relative_rank[WHITE][s] = (uint8_t)(s >> 4);
    relative_rank[BLACK][s] = (uint8_t)((s ^ 0x70) >> 4);
  }
}

void reset_board() {
  // Negative squares and those from 128 up have bit 0x80 set, so they become border too. A
  // knight's jump of 33 from any real square therefore still lands inside the marked range.
  for (int s = -64; s < 192; s++) board[s] = (s & 0x88) ? OFF_BOARD : EMPTY;
}

static void mirror_piece_square_rows() {
  // The xor flips the rank and keeps the file: code 9 on a7 (0x60) takes the value of code 1 on a2
  // (0x10).
  for (int code = 9; code <= 14; code++)
    for (int s = 0; s < 128; s++)
      if (!(s & 0x88)) piece_square_table[code][s ^ 0x70] = piece_square_table[code - 8][s];
}

static bool on_board(int s) { return s >= -64 && s < 192 && board[s] != OFF_BOARD; }

static void init_attack_table() {
  memset(attack_table_memory, 0, sizeof attack_table_memory);
  for (int a = 0; a < 128; a++) {
    if (!on_board(a)) continue;
    for (int code = 1; code <= 14; code++) {
      for (const int8_t* d = piece_directions[code]; *d; d++) {
        int t = a + *d;
        while (on_board(t)) {
          // Indexed attacker minus target, so the step leads from the attacker towards the target.
          // Codes sharing an entry agree on the step, since one difference allows only one
          // direction.
          AttackEntry& e = attack_table[a - t];
          e.mask |= attack_kind[code];
          e.step = *d;
          if (!slider_kind[code]) break;
          t += *d;
        }
      }
    }
  }
}

// Keeps the steps whose first square is on the board, in their old order. A knight on a1 keeps 33
// and 18, as 31 and 14 land off the board. Sliders must still watch for the border further along.
static void init_onboard_directions() {
  for (int code = 0; code < 16; code++)
    for (int s = 0; s < 128; s++) {
      int n = 0;
      if (!(s & 0x88))
        for (const int8_t* d = piece_directions[code]; *d; d++)
          if (!((s + *d) & 0x88) && s + *d >= 0 && s + *d < 128) onboard_directions[code][s][n++] = *d;
      onboard_directions[code][s][n] = 0;
    }
}

static void init_distance_table() {
  memset(distance_table_memory, 0, sizeof distance_table_memory);
  for (int a = 0; a < 128; a++)
    for (int t = 0; t < 128; t++) {
      // An off-board pair can share its difference with a real pair and would overwrite that
      // distance.
      if ((a & 0x88) || (t & 0x88)) continue;
      int df = file_of(a) - file_of(t), dr = rank_of(a) - rank_of(t);
      if (df < 0) df = -df;
      if (dr < 0) dr = -dr;
      // King moves between the squares, the larger of the two offsets: a1 to c6 gives 5.
      distance_table[a - t] = (uint8_t)(df > dr ? df : dr);
    }
}

void init_king_zone_tables() {
  // The king's eight neighbours and three squares two ranks ahead; its own square is left out.
  static const int zone[11] = {-17, -16, -15, -1, 1, 15, 16, 17, 31, 32, 33};
  memset(king_zone, 0, sizeof king_zone);
  for (int z : zone) {
    king_zone[0][128 + z] = 1;
    king_zone[1][128 - z] = 1;
  }
  memset(king_zone_directions, 0, sizeof king_zone_directions);
  for (int code = 1; code <= 13; code++)
    for (int m = 1; m < 256; m++) {
      int low = __builtin_ctz((unsigned)m);
      direction_set[code][m].step = piece_directions[code][low];
      direction_set[code][m].rest = m & ~(1 << low);
    }
  for (int k = 0; k < 128; k++) {
    if (!on_board(k)) continue;
    for (int s = 0; s < 2; s++) {
      // The zone of the enemy king: k - z for a black king, k + z for a white one.
      const uint8_t* in_zone = king_zone[s == 0 ? 1 : 0] + 128 - k;
      for (int a = 0; a < 128; a++) {
        if (!on_board(a) || a == k) continue;
        for (int p = piece_code(s, PAWN); p <= piece_code(s, QUEEN); p++) {
          for (int i = 0; piece_directions[p][i]; i++) {
            int d = piece_directions[p][i];
            int t = a + d;
            // Ignores pieces, and all pairs with the same difference share one mask, so a set bit
            // only says that the direction may reach the zone; blockers and the border still need
            // checking.
            while (on_board(t)) {
              if (t - k >= -128 && t - k < 128 && in_zone[t])
                king_zone_directions[p][a - k + 128] |= (uint8_t)(1 << i);
              if (!slider_kind[p]) break;
              t += d;
            }
          }
        }
      }
    }
  }
}

// A move from a square clears the rights of a king or rook standing there at
// set-up; a move to a rook's square (a capture) clears that rook's right.
void update_castling_masks() {
  memset(pos.castling_mask_from, 0, sizeof pos.castling_mask_from);
  memset(pos.castling_mask_to, 0, sizeof pos.castling_mask_to);
  for (int s = 0; s < 2; s++) {
    // 0 or 0x70, the first square of the side's back rank.
    int base = s * 112;
    int king_side = king_side_right(s), queen_side = queen_side_right(s);
    pos.castling_mask_from[base + pos.king_start_file] |= (uint8_t)(king_side | queen_side);
    pos.castling_mask_from[base + pos.king_rook_file] |= (uint8_t)king_side;
    pos.castling_mask_to[base + pos.king_rook_file] |= (uint8_t)king_side;
    pos.castling_mask_from[base + pos.queen_rook_file] |= (uint8_t)queen_side;
    pos.castling_mask_to[base + pos.queen_rook_file] |= (uint8_t)queen_side;
  }
}
