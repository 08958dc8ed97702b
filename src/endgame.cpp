// The specialised endgame evaluators. Each looks only at the few men on the board and
// returns the whole evaluation: the strong side's score, negated when the weak side is
// to move.
#include "karvesh.h"
#include "endgame.h"

// Added to a mating side's score so that it stands above any ordinary advantage: with a
// queen or a rook, or more material than this in other men.
constexpr int SURE_WIN_BONUS = 5088;
constexpr int SURE_WIN_MATERIAL = 2047;
constexpr int KQKR_BASE = 1252;
constexpr int KRKN_BASE = 10;

// High near the edge and in the corners, where a lone king is mated.
static constexpr SquareTable<uint8_t> edge_bonus = on_0x88<uint8_t>({
    100,  90,  80,  70,  70,  80,  90, 100,   // rank 1
     90,  70,  60,  50,  50,  60,  70,  90,   // rank 2
     80,  60,  40,  30,  30,  40,  60,  80,   // rank 3
     70,  50,  30,  20,  20,  30,  50,  70,   // rank 4
     70,  50,  30,  20,  20,  30,  50,  70,   // rank 5
     80,  60,  40,  30,  30,  40,  60,  80,   // rank 6
     90,  70,  60,  50,  50,  60,  70,  90,   // rank 7
    100,  90,  80,  70,  70,  80,  90, 100,   // rank 8
});

// Bishop and knight mate only in a corner of the bishop's colour: high towards the
// dark corners a1 and h8 (a light-squared bishop reads the table mirrored).
static constexpr SquareTable<uint8_t> bn_corner_bonus = on_0x88<uint8_t>({
    200, 190, 180, 170, 160, 150, 140, 130,   // rank 1
    190, 180, 170, 160, 150, 140, 130, 140,   // rank 2
    180, 170, 155, 140, 140, 125, 140, 150,   // rank 3
    170, 160, 140, 120, 110, 140, 150, 160,   // rank 4
    160, 150, 140, 110, 120, 140, 160, 170,   // rank 5
    150, 140, 125, 140, 140, 155, 170, 180,   // rank 6
    140, 130, 140, 150, 160, 170, 180, 190,   // rank 7
    130, 140, 150, 160, 170, 180, 190, 200,   // rank 8
});

// By the distance between the kings: the attacking king should come close.
static constexpr int king_closeness_bonus[8] = {0, 0, 100, 80, 60, 40, 20, 10};
// By the distance between the defending king and its knight: a knight cut off from its
// king is lost.
static constexpr int knight_distance_bonus[8] = {0, 0, 4, 10, 20, 32, 48, 70};
// Rook and pawn against rook with the defending king not in front of the pawn: by
// file(pawn) - file(defending king) + 7, how well the king still covers the pawn.
static constexpr int krpkr_king_file_penalty[11] = {-168, -144, -120, -96, -72, 0,
                                                    48,   128,  96,   24,  -17};

// A king near a pawn that moves towards rank 1, read at pawn - king + 128
// with pawn - king = 16 * dr + df (dr > 0: the king stands in front of the
// pawn). Line n holds the differences 16 * dr .. 16 * dr + 15 for the dr in its
// comment: files 0..+3 at its start, files -3..-1 of the next dr at its end.
const int king_pawn_proximity[256] = {
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // -8
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // -7
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // -6
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // -5
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  5,  // -4
     8,  5,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  5, 10,  // -3
    15, 10,  5,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  5, 13, 22,  // -2
    25, 22, 13,  5,  0,  0,  0,  0,  0,  0,  0,  0,  0,  8, 20, 30,  // -1
     0, 30, 20,  8,  0,  0,  0,  0,  0,  0,  0,  0,  0, 10, 25, 40,  // +0
    40, 40, 25, 10,  0,  0,  0,  0,  0,  0,  0,  0,  0, 10, 22, 33,  // +1
    35, 33, 22, 10,  0,  0,  0,  0,  0,  0,  0,  0,  0,  7, 14, 22,  // +2
    22, 22, 14,  7,  0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  7, 10,  // +3
    10, 10,  7,  2,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // +4
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // +5
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // +6
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // +7
};

static inline int signed_for(Side strong, int score) {
  return pos.side_to_move == strong ? score : -score;
}

int evaluate_kxk() {
  const PlyState& st = ply_state[ply];
  const Side strong = st.material[WHITE] ? WHITE : BLACK;
  const int m = st.material[strong];
  const Square s = king_square(strong), w = king_square(1 - strong);
  int score = m + edge_bonus.v[w] + king_closeness_bonus[king_distance(s, w)];
  if (has_piece(strong, QUEEN) || has_piece(strong, ROOK) || m > SURE_WIN_MATERIAL)
    score += SURE_WIN_BONUS;
  return signed_for(strong, score);
}

int evaluate_kbnk() {
  const Side strong = ply_state[ply].material[WHITE] ? WHITE : BLACK;
  Square s = king_square(strong), w = king_square(1 - strong);
  const Square b = first_square(strong, BISHOP);
  // Mirror a light-squared bishop's ending so that its mating corners are a1 and h8.
  if ((file_of(b) + rank_of(b)) & 1) {
    s ^= MIRROR_FILES;
    w ^= MIRROR_FILES;
  }
  return signed_for(strong, SURE_WIN_BONUS + bn_corner_bonus.v[w] +
                                king_closeness_bonus[king_distance(s, w)]);
}

static inline Side rook_side() {
  return ply_state[ply].material[WHITE] == ONE_ROOK ? WHITE : BLACK;
}

int evaluate_krkb() {
  const Side strong = rook_side();
  return signed_for(strong, edge_bonus.v[king_square(1 - strong)]);
}

int evaluate_krkn() {
  const Side strong = rook_side();
  const Square w = king_square(1 - strong), n = first_square(1 - strong, KNIGHT);
  return signed_for(strong, edge_bonus.v[w] + KRKN_BASE + knight_distance_bonus[king_distance(w, n)]);
}

int evaluate_kqkr() {
  const Side strong = ply_state[ply].material[WHITE] == ONE_QUEEN ? WHITE : BLACK;
  const Square s = king_square(strong), w = king_square(1 - strong);
  return signed_for(strong, KQKR_BASE + edge_bonus.v[w] + king_closeness_bonus[king_distance(s, w)]);
}

// Rook against pawn, seen with the pawn running towards rank 1: won when the rook side's
// king gets in front of the pawn or the defending king is too far; otherwise a race
// scored by the kings' closeness to the pawn.
int evaluate_krkp() {
  const Side strong = ply_state[ply].pawn_count[BLACK] == 0 ? BLACK : WHITE;
  Square s = king_square(strong), w = king_square(1 - strong);
  Square r = first_square(strong, ROOK), p = first_square(1 - strong, PAWN);
  if (strong == BLACK) {
    s ^= FLIP_RANKS;
    w ^= FLIP_RANKS;
    r ^= FLIP_RANKS;
    p ^= FLIP_RANKS;
  }
  const Square q = file_of(p);  // promotion square on rank 1
  const int tempo = pos.side_to_move == strong ? 1 : 0;
  const int lag = 1 - tempo;  // a move the rook side is behind when it is not to move
  int score;
  if (file_of(s) == file_of(p) && rank_of(s) < rank_of(p))
    score = ONE_ROOK - king_distance(s, p);  // the king blocks the pawn's path
  else if (king_distance(s, q) + lag < king_distance(w, q))
    score = ONE_ROOK - king_distance(s, p);  // the king reaches the promotion square first
  else if (king_distance(w, p) - lag > 2 && king_distance(w, r) > 2)
    score = ONE_ROOK - king_distance(s, p);  // the defending king is far from pawn and rook
  else if (rank_of(p) <= 2 && king_distance(w, p) == 1 && rank_of(s) > 2 &&
           king_distance(s, p) - tempo > 2)
    score = 8 * (10 - king_distance(s, p));  // an advanced, escorted pawn: close to a draw
  else
    score = king_pawn_proximity[p - s + 128] + 200 - king_pawn_proximity[p - w + 128] +
            8 * rank_of(p);
  return signed_for(strong, score);
}

// Rook and pawn against rook, seen with the pawn running towards rank 8 on files a-d:
// the known drawing set-ups score 0, two winning ones score high, everything else by the
// pawn's rank and the defenders' distance to it.
int evaluate_krpkr() {
  const Side strong = ply_state[ply].pawn_count[WHITE] == 0 ? BLACK : WHITE;
  Square s = king_square(strong), w = king_square(1 - strong);
  Square r = first_square(strong, ROOK), wr = first_square(1 - strong, ROOK);
  Square p = first_square(strong, PAWN);
  const int view = pawn_side_view(strong, p);
  s ^= view;
  w ^= view;
  r ^= view;
  wr ^= view;
  p ^= view;
  const int f = file_of(p), rank = rank_of(p);
  const Square q = 0x70 + f, front = p + 16;
  const int tempo = pos.side_to_move == strong ? 1 : 0;
  auto abs_diff = [](int a, int b) { return a > b ? a - b : b - a; };

  // Defending king at the promotion square, pawn not beyond the fifth: the third-rank
  // defence, or a pawn too far back to make progress.
  if (rank <= 4 && king_distance(w, q) <= 1 && rank_of(s) <= 4) {
    if (rank_of(wr) == 5) return 0;
    if (rank <= 2 && rank_of(r) != 5) return 0;
  }
  // Pawn on the sixth, king at the promotion square: checks from behind or from the side.
  if (rank == 5 && king_distance(w, q) <= 1 && rank_of(s) + tempo <= 5) {
    if (rank_of(wr) == 0) return 0;
    if (!tempo && abs_diff(file_of(wr), f) > 2) return 0;
  }
  // King on the promotion square, rook checking from the first rank.
  if (rank >= 5 && w == q && rank_of(wr) == 0) {
    if (!tempo) return 0;
    if (king_distance(s, p) > 1) return 0;
  }
  // Rook in front of its a7-pawn, defending king in the corner zone g7/h7.
  if (r == 0x70 && p == 0x60 && (w == 0x66 || w == 0x67)) {
    if (file_of(wr) == 0 && rank_of(wr) <= 2) return 0;
    if (file_of(wr) == 0 && (file_of(s) > 2 || rank_of(s) <= 4)) return 0;
  }
  // Pawn on the seventh with its rook behind it on the file: won when the
  // strong king gets to the promotion square first.
  if (rank == 6 && f != 0 && file_of(r) == f && r != front) {
    if (king_distance(s, q) < king_distance(w, q) + tempo - 2 &&
        king_distance(s, q) < king_distance(w, r) + tempo)
      return signed_for(strong, ONE_ROOK + tempo - king_distance(s, q));
  }
  // Rook behind the pawn and the strong king ahead of the defender on the way in.
  if (f != 0 && file_of(r) == f && rank_of(r) < rank) {
    const int t = king_distance(w, r) + tempo;
    if (king_distance(s, q) < king_distance(w, q) + tempo - 1 &&
        king_distance(s, front) < king_distance(w, front) + tempo - 1 &&
        (t > 2 || (king_distance(s, q) < t && king_distance(s, front) < t)))
      return signed_for(strong, 4 * (16 * rank - king_distance(s, q)) + 256);
  }
  // Defending king right in front of a pawn not past the fifth, the strong pieces far off.
  if (rank <= 4 && w == front) {
    if (king_distance(s, p) - tempo > 1 && king_distance(s, wr) - tempo > 1) return 0;
  }
  // General score: an advanced pawn is worth more, a defending rook near it and a
  // defending king in front of it less.
  int v = 4 * rank + (f == 0 ? 196 : 256) - 6 * abs_diff(file_of(wr), f) - 4 * king_distance(p, wr);
  if (rank > rank_of(w))
    v += 40 * (rank - rank_of(w));
  else
    v -= krpkr_king_file_penalty[f - file_of(w) + 7];
  if (rank > rank_of(s)) v -= 16 * (rank - rank_of(s));
  if (file_of(wr) == f && rank_of(wr) < rank) v -= 40;
  if (v > 256) v = 5 * v - 1024;
  return signed_for(strong, v);
}

const EndgameEvaluator endgame_evaluators[8] = {
    evaluate_kxk,  evaluate_kpk,  evaluate_krkb,  evaluate_krkn,
    evaluate_krkp, evaluate_kbnk, evaluate_krpkr, evaluate_kqkr,
};
