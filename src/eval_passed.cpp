// Passed pawns valued afresh at every call by the pieces around them, pawns
// that the enemy king cannot catch, and the kings' closeness to pawns.
#include "karvesh.h"
#include "board.h"
#include "endgame.h"
#include "eval.h"

// By the pawn's rank counted from its own side.
constexpr int passed_pawn_bonus[8] = {0, 30, 30, 60, 100, 160, 256, 0};
// A pawn on the sixth or seventh rank that can step forward without loss,
// by rank and by who is to move.
constexpr int FREE_SEVENTH_TO_MOVE = 200, FREE_SEVENTH_WAITING = 100;
constexpr int FREE_SIXTH_TO_MOVE = 40, FREE_SIXTH_WAITING = 16;
constexpr int RANK_SIXTH = 5, RANK_SEVENTH = 6;

static inline bool is_minor_or_king(int code, Side o) {
  return code == piece_code(o, KNIGHT) || code == piece_code(o, BISHOP) || code == piece_code(o, KING);
}

void evaluate_king_activity(EvalSide* e) {
  // One walk over the pawns serves both kings.
  const int kw = king_square(WHITE), kb = king_square(BLACK);
  int sum_w = 0, sum_b = 0;
  for (int p = first_square(WHITE, PAWN); is_square_node(p); p = next_node(p)) {
    sum_w += king_pawn_proximity[kw - p + 128];
    sum_b += king_pawn_proximity[kb - p + 128];
  }
  for (int p = first_square(BLACK, PAWN); is_square_node(p); p = next_node(p)) {
    sum_w += king_pawn_proximity[p - kw + 128];
    sum_b += king_pawn_proximity[p - kb + 128];
  }
  e[WHITE].king_activity = sum_w / 2;
  e[BLACK].king_activity = sum_b / 2;
}

void evaluate_passed_pawns(Side c, EvalSide* e) {
  const PawnHashEntry& pe = pawn_hash_slot();  // probed at the start of this evaluation
  // Most positions have no passed pawn: leave before setting anything up.
  if (!pe.passed[c][0]) return;
  const Side o = 1 - c;
  const int d = pawn_push[c];
  const int own_pawn = piece_code(c, PAWN);
  const int own_rook = piece_code(c, ROOK), enemy_rook = piece_code(o, ROOK);
  const Square own_king = king_square(c), enemy_king = king_square(o);
  const Square kw = c == WHITE ? own_king : enemy_king, kb = c == WHITE ? enemy_king : own_king;
  const bool to_move = pos.side_to_move == c;
  // A lone knight is the worst piece against a passed pawn.
  const bool lone_knight =
      !e[o].queens && !e[o].rooks && !e[o].bishops && e[o].knights == 1;
  for (int i = 0; i < 8 && pe.passed[c][i]; i++) {
    const Square p = pe.passed[c][i];
    const int r = relative_rank[c][p];
    const int bonus = passed_pawn_bonus[r];
    const int front = board[p + d];
    const Square behind = p - d;

    // Base value: half when an enemy piece blocks the pawn; more when it can
    // safely step on from the sixth or seventh rank.
    int v;
    if (side_of(front) == o) {
      v = bonus / 2;
    } else {
      v = bonus;
      if ((r == RANK_SIXTH || r == RANK_SEVENTH) && front == EMPTY && !e[o].queens &&
          see(p, p + d) == 0) {
        if (r == RANK_SEVENTH)
          v += to_move ? FREE_SEVENTH_TO_MOVE : FREE_SEVENTH_WAITING;
        else
          v += to_move ? FREE_SIXTH_TO_MOVE : FREE_SIXTH_WAITING;
      }
    }

    // Support: a pawn beside it, or defenders behind it on the neighbouring
    // files (worth less when a minor piece or the king blocks them).
    if (board[p - 1] == own_pawn || board[p + 1] == own_pawn) {
      v += bonus;
    } else if (is_minor_or_king(front, o)) {
      v += bonus / 2 * ((board[behind - 1] == own_pawn) + (board[behind + 1] == own_pawn));
    } else {
      if (board[behind - 1] == own_pawn) v += is_minor_or_king(board[p - 1], o) ? bonus / 2 : bonus;
      if (board[behind + 1] == own_pawn) v += is_minor_or_king(board[p + 1], o) ? bonus / 2 : bonus;
    }

    // The enemy king in front of the pawn, on its file or a neighbouring one.
    const int df = file_of(enemy_king) - file_of(p);
    if (df >= -1 && df <= 1 && relative_rank[c][enemy_king] >= r) v -= bonus / 4;

    // A rook behind the pawn: ours pushes it, theirs holds it back.
    const Square x = first_occupied(p, -d);
    if (board[x] == own_rook)
      v += bonus / 4;
    else if (board[x] == enemy_rook)
      v -= bonus / 4;

    if (lone_knight) v += v / 2;
    e[c].passed_score += v;

    // In a pawn ending, the square rule: the enemy king cannot reach the
    // promotion square in time. Every man on the way costs a move.
    if (e[o].non_pawn_material == 0) {
      const Square queening = c == WHITE ? 112 + file_of(p) : file_of(p);
      int m = distance_table[p - queening] + (to_move ? 0 : 1) - distance_table[enemy_king - queening];
      if (m < 0) {
        int n = 7 - r;
        for (Square y = p + d; !(y & 0x88); y += d)
          if (board[y] != EMPTY) n++, m++;
        if (m < 0) {
          e[c].unstoppable_count++;
          if (n < e[c].unstoppable_moves) e[c].unstoppable_moves = n;
        }
      }
    }

    // Both kings count twice their closeness to a passed pawn.
    if (c == WHITE) {
      e[WHITE].king_activity += 2 * king_pawn_proximity[kw - p + 128];
      e[BLACK].king_activity += 2 * king_pawn_proximity[kb - p + 128];
    } else {
      e[WHITE].king_activity += 2 * king_pawn_proximity[p - kw + 128];
      e[BLACK].king_activity += 2 * king_pawn_proximity[p - kb + 128];
    }
  }
}
