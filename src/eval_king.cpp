// King safety: the pawn shelter in front of each king and of its castling
// squares, the attack on a king by the enemy pieces that reach its zone, and
// pawn storms against a king on the other wing.
#include "karvesh.h"
#include "board.h"
#include "eval.h"

// Cover that a piece in front of its own king gives, by the byte on the
// square: own pawn 4, own bishop 2, own knight 1, anything else 0.
static constexpr uint8_t shelter_value[2][OFF_BOARD + 1] = {
    //  P  N  B              p  n  b
    {0, 4, 1, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1, 2},
};

// Base danger of the king's square, by square for each colour. The two
// colours' tables are not mirrors: black's fifth rank is a little safer.
static constexpr ColourSquareTable<uint8_t> king_danger = both_colours<uint8_t>(
    {
          2,   0,   2,   5,   5,   2,   0,   2,   // rank 1
          2,   2,   4,   8,   8,   4,   2,   2,   // rank 2
          7,  10,  12,  12,  12,  12,  10,   7,   // rank 3
         15,  15,  15,  15,  15,  15,  15,  15,   // rank 4
         15,  15,  15,  15,  15,  15,  15,  15,   // rank 5
         15,  15,  15,  15,  15,  15,  15,  15,   // rank 6
         15,  15,  15,  15,  15,  15,  15,  15,   // rank 7
          0,   0,   0,   0,   0,   0,   0,   0,   // rank 8
    },
    {
         15,  15,  15,  15,  15,  15,  15,  15,   // rank 1
         15,  15,  15,  15,  15,  15,  15,  15,   // rank 2
         15,  15,  15,  15,  15,  15,  15,  15,   // rank 3
         15,  15,  15,  15,  15,  15,  15,  15,   // rank 4
         11,  13,  15,  15,  15,  15,  13,  11,   // rank 5
          7,  10,  12,  12,  12,  12,  10,   7,   // rank 6
          2,   2,   4,   8,   8,   4,   2,   2,   // rank 7
          2,   0,   2,   5,   5,   2,   0,   2,   // rank 8
    });

// How dangerous a set of attacking kinds is, by kinds * 8 + attackers (the
// queens, rooks, bishops and knights that reach the zone, at most 7). Pawns
// set their bit but are not counted as attackers.
static constexpr uint8_t attack_pattern[256] = {
    0,  2,  6,  9,  10, 11, 11, 11,  // none
    0,  0,  0,  0,  0,  0,  0,  0,   // P
    0,  0,  2,  4,  4,  4,  4,  4,   // N
    0,  0,  0,  0,  0,  0,  0,  0,   // N+P
    0,  0,  2,  4,  4,  4,  4,  4,   // B
    0,  0,  0,  0,  0,  0,  0,  0,   // B+P
    2,  2,  2,  4,  4,  4,  4,  4,   // B+N
    3,  3,  3,  3,  3,  3,  3,  3,   // B+N+P
    0,  0,  5,  5,  6,  7,  7,  7,   // R
    2,  2,  2,  2,  2,  2,  2,  2,   // R+P
    5,  5,  5,  5,  5,  5,  5,  5,   // R+N
    5,  5,  5,  5,  5,  5,  5,  5,   // R+N+P
    5,  5,  5,  5,  5,  5,  5,  5,   // R+B
    5,  5,  5,  5,  5,  5,  5,  5,   // R+B+P
    5,  5,  5,  5,  5,  5,  5,  5,   // R+B+N
    5,  5,  5,  5,  5,  5,  5,  5,   // R+B+N+P
    2,  2,  6,  9,  10, 11, 11, 11,  // Q
    3,  3,  3,  3,  3,  3,  3,  3,   // Q+P
    5,  5,  5,  8,  10, 10, 10, 10,  // Q+N
    7,  7,  7,  7,  7,  7,  7,  7,   // Q+N+P
    5,  5,  5,  8,  10, 10, 10, 10,  // Q+B
    7,  7,  7,  7,  7,  7,  7,  7,   // Q+B+P
    8,  8,  8,  8,  10, 10, 10, 10,  // Q+B+N
    8,  8,  8,  8,  8,  8,  8,  8,   // Q+B+N+P
    6,  6,  6,  9,  10, 11, 11, 11,  // Q+R
    7,  7,  7,  7,  7,  7,  7,  7,   // Q+R+P
    9,  9,  9,  9,  10, 11, 11, 11,  // Q+R+N
    9,  9,  9,  9,  9,  9,  9,  9,   // Q+R+N+P
    9,  9,  9,  9,  10, 11, 11, 11,  // Q+R+B
    9,  9,  9,  9,  9,  9,  9,  9,   // Q+R+B+P
    10, 10, 10, 10, 10, 11, 11, 11,  // Q+R+B+N
    10, 10, 10, 10, 10, 10, 10, 10,  // Q+R+B+N+P
};

// Part of the attacker's non-pawn material (in 1/4096) that the attack
// index costs the defender; it rises steeply once several things add up.
constexpr int ATTACK_INDEX_MAX = 63;
static constexpr int king_attack_curve[ATTACK_INDEX_MAX + 1] = {
    0,   0,   0,   1,   1,   2,   3,   4,   5,   6,   8,   10,  13,  16,  20,  25,
    30,  36,  42,  48,  55,  62,  70,  80,  90,  100, 110, 120, 130, 140, 150, 160,
    170, 180, 190, 200, 210, 220, 230, 240, 250, 260, 270, 280, 290, 300, 310, 320,
    330, 340, 350, 360, 370, 380, 390, 400, 410, 420, 430, 440, 450, 460, 470, 480,
};

// Cover of a king on k: the three squares in front count fully, the three
// beyond them half (each halved on its own); off-board squares count 0.
static inline int shelter_of(Side c, Square k) {
  const uint8_t* v = shelter_value[c];
  const int d = pawn_push[c];
  return v[board[k + d - 1]] + v[board[k + d]] + v[board[k + d + 1]] + v[board[k + 2 * d - 1]] / 2 +
         v[board[k + 2 * d]] / 2 + v[board[k + 2 * d + 1]] / 2;
}

void evaluate_shelter(EvalSide* e) {
  for (Side c = 0; c < 2; c++) {
    // Where the king may still castle, the shelter waiting on g1/c1 counts too.
    const int here = shelter_of(c, king_square(c));
    const Square g1 = c ? 118 : 6, c1 = c ? 114 : 2;
    e[c].shelter = here;
    e[c].shelter_king_side = (pos.castling_lost >> (2 * c)) & 1 ? here : shelter_of(c, g1);
    e[c].shelter_queen_side = (pos.castling_lost >> (2 * c + 1)) & 1 ? here : shelter_of(c, c1);
  }
}

// The eight line steps; nibble i of a ray word belongs to step i.
constexpr int line_step[8] = {17, 16, 15, 1, -1, -15, -16, -17};
constexpr int line_file[8] = {1, 0, -1, 1, -1, 1, 0, -1};
constexpr int line_rank[8] = {1, 1, 1, 0, 0, -1, -1, -1};
constexpr uint32_t DIAGONAL_NIBBLES = 0xF0F00F0F, STRAIGHT_NIBBLES = 0x0F0FF0F0;

// Whether the square df files and dr ranks from c's king is in its zone: the
// king's neighbours and the three squares two ranks in front of it.
static constexpr bool in_zone(Side c, int df, int dr) {
  if (c) df = -df, dr = -dr;
  return df >= -1 && df <= 1 && dr >= -1 && dr <= 2 && (df || dr);
}

// Steps from a slider to the zone of c's king along each line, by the 0x88
// difference q - k + 128 of the slider on q and the king on k: nibble i holds
// the count of line_step[i] steps to the first zone square, 0 when the line
// never meets the zone. File and rank differences are followed apart, so no
// line wraps round an edge; a first zone square off the board (a king on the
// edge) is found by the walk, which stops there.
struct ZoneRays {
  uint32_t steps[2][256];
};
static constexpr ZoneRays make_zone_rays() {
  ZoneRays t{};
  for (int c = 0; c < 2; c++)
    for (int df = -7; df <= 7; df++)
      for (int dr = -7; dr <= 7; dr++)
        for (int i = 0; i < 8; i++)
          for (int n = 1; n <= 7; n++) {
            const int f = df + n * line_file[i], r = dr + n * line_rank[i];
            if (f < -7 || f > 7 || r < -7 || r > 7) break;
            if (in_zone(c, f, r)) {
              t.steps[c][16 * dr + df + 128] |= (uint32_t)n << (4 * i);
              break;
            }
          }
  return t;
}
static constexpr ZoneRays zone_rays = make_zone_rays();

// What the attacking pieces do to the zone of c's king on k: the squares next
// to the king they hit, counted in near and, when no piece of c but the king
// guards them, in undefended.
struct KingZone {
  Side c;
  Square k;
  const uint8_t* zone;      // zone[x]: 1 when x is in the king's zone
  const uint8_t* distance;  // distance[x]: king distance of x from k
  int near, undefended;
};

// Whether a slider on q, along the lines in nibbles, sees into the zone. Each
// ray walks the empty squares before the zone, then the zone squares up to its
// first blocker; the zone is a rectangle holding all the king's neighbours, so
// a ray that has passed through it can find nothing more.
static inline bool ray_reaches_zone(KingZone& z, uint32_t nibbles, Square q) {
  bool hit = false;
  for (uint32_t m = zone_rays.steps[z.c][q - z.k + 128] & nibbles; m;) {
    const int shift = __builtin_ctz(m) & ~3, i = shift >> 2;
    const int entry = (m >> shift) & 15, step = line_step[i];
    m &= ~(15u << shift);
    Square x = q + step;
    int n = 1;
    while (n < entry && board[x] == EMPTY) x += step, n++;
    if (n < entry) continue;
    for (; board[x] != OFF_BOARD && z.zone[x]; x += step) {
      hit = true;
      if (z.distance[x] == 1) {
        z.near++;
        if (!attacked_by_men(x, z.c)) z.undefended++;
      }
      if (board[x] != EMPTY) break;
    }
  }
  return hit;
}

// Whether a knight or pawn (code) on q hits the zone: one square along each
// of its jumps that can land there.
static inline bool jumps_reach_zone(KingZone& z, int code, Square q) {
  bool hit = false;
  for (int m = king_zone_directions[code][q - z.k + 128]; m;) {
    const DirectionSet& ds = direction_set[code][m];
    m = ds.rest;
    const Square x = q + ds.step;
    if (board[x] != OFF_BOARD && z.zone[x]) {
      hit = true;
      if (z.distance[x] == 1) {
        z.near++;
        if (!attacked_by_men(x, z.c)) z.undefended++;
      }
    }
  }
  return hit;
}

// The ranks from which an enemy pawn can hit the zone (four, from the king's
// rank outwards for white's king, inwards for black's), and the files (the
// king's and two either side), as bits shifted to the king's rank and file.
constexpr int ZONE_RANKS = 0xF, ZONE_PAWN_FILES = 0x1F;

KingZoneAttack king_zone_attack(Side c) {
  const Side a = c ^ 1;
  const Square k = king_square(c);
  KingZone z = {c, k, king_zone[c] + 128 - k, distance_table - k, 0, 0};
  const PawnHashEntry& pe = pawn_hash_slot();
  const int pawnless = pe.pawnless_files[a];
  int attackers = 0, kinds = 0;

  // A heavy piece on a file without the attacker's pawns, on or next to the
  // king's file, counts even while its way is still blocked.
  auto heavy_on_open_file = [&](Square q) {
    return ((pawnless >> file_of(q)) & 1) && file_of(q) - file_of(k) <= 1 && file_of(k) - file_of(q) <= 1;
  };
  // Every enemy piece but the king, queens first: which kinds reach the
  // zone, and how many of the queens, rooks, bishops and knights.
  constexpr uint32_t ALL_NIBBLES = DIAGONAL_NIBBLES | STRAIGHT_NIBBLES;
  for (Square q = first_square(a, QUEEN); is_square_node(q); q = next_node(q))
    if (ray_reaches_zone(z, ALL_NIBBLES, q) || heavy_on_open_file(q)) kinds |= KIND_QUEEN, attackers++;
  for (Square q = first_square(a, ROOK); is_square_node(q); q = next_node(q))
    if (ray_reaches_zone(z, STRAIGHT_NIBBLES, q) || heavy_on_open_file(q)) kinds |= KIND_ROOK, attackers++;
  for (Square q = first_square(a, BISHOP); is_square_node(q); q = next_node(q))
    if (ray_reaches_zone(z, DIAGONAL_NIBBLES, q)) kinds |= KIND_BISHOP, attackers++;
  for (Square q = first_square(a, KNIGHT); is_square_node(q); q = next_node(q))
    if (jumps_reach_zone(z, piece_code(a, KNIGHT), q)) kinds |= KIND_KNIGHT, attackers++;
  // An enemy pawn in the zone adds its kind but does not count as an attacker.
  // Only pawns on the four ranks next to the zone and the five files round the
  // king's can hit it; most positions have none there, and the walk is skipped.
  const int kr = rank_of(k), kf = file_of(k);
  const int pawn_rank_band = c == WHITE ? ZONE_RANKS << kr : (ZONE_RANKS << kr) >> 3;
  const int pawn_file_band = (ZONE_PAWN_FILES << kf) >> 2;
  if ((pe.pawn_ranks[a] & pawn_rank_band) && (~pawnless & 0xFF & pawn_file_band))
    for (Square q = first_square(a, PAWN); is_square_node(q); q = next_node(q))
      if (jumps_reach_zone(z, piece_code(a, PAWN), q)) kinds |= KIND_PAWN;
  return {z.near, z.undefended, kinds, attackers};
}

void evaluate_king_attack(Side c, EvalSide* e) {
  const Side a = c ^ 1;
  // Without a queen the attacker has no mating force worth fearing.
  if (!is_square_node(first_square(a, QUEEN))) {
    e[c].king_attack = 0;
    return;
  }
  const Square k = king_square(c);
  const KingZoneAttack z = king_zone_attack(c);
  const int attackers = z.attackers;
  int index = king_danger.v[c][k] - e[c].shelter / 2 + 3 * (z.near + z.undefended) +
              2 * attack_pattern[z.kinds * 8 + (attackers < 7 ? attackers : 7)];
  // Many attacked squares next to the king (many promoted pieces) take the top of the curve.
  if (index < 0) index = 0;
  if (index > ATTACK_INDEX_MAX) index = ATTACK_INDEX_MAX;
  e[c].king_attack = -(e[a].non_pawn_material * king_attack_curve[index] / 4096);
}

void evaluate_storm(Side c, EvalSide* e) {
  // Pawns run at the enemy king only when the kings stand on opposite wings.
  const PawnHashEntry& pe = pawn_hash_slot();
  const int kf = file_of(king_square(c)), ef = file_of(king_square(c ^ 1));
  if (kf <= 3 && ef >= 5)
    e[c].storm = pe.storm_king_side[c];
  else if (kf >= 5 && ef <= 3)
    e[c].storm = pe.storm_queen_side[c];
}
