// Attack, check, pin and legality tests: one attack-table lookup per piece,
// and a walk over empty squares for sliders only.
#include "karvesh.h"
#include "board.h"

// First non-empty square from s + step onwards in direction step.

bool piece_reaches(Square a, Square t) {
  int c = board[a];
  const AttackEntry& e = attack_table[a - t];
  if (!(e.mask & attack_kind[c])) return false;
  if (!slider_kind[c]) return true;
  // Walk over empty squares until t itself (which may be empty) or a blocker.
  int x = a + e.step;
  while (x != t && board[x] == EMPTY) x += e.step;
  return x == t;
}

// Whether a slider on a, already known to share a line with t, sees t.
static inline bool line_clear(int a, int t, int step) {
  int x = a + step;
  while (x != t && board[x] == EMPTY) x += step;
  return x == t;
}

// The queens, rooks, bishops and knights of `by` type by type along the
// chain, each type with its own attack bit and no look at the board for it.
static inline bool pieces_attack(Square s, Side by) {
  for (int i = first_square(by, QUEEN); is_square_node(i); i = next_node(i)) {
    const AttackEntry& e = attack_table[i - s];
    if ((e.mask & AK_QUEEN) && line_clear(i, s, e.step)) return true;
  }
  for (int i = first_square(by, ROOK); is_square_node(i); i = next_node(i)) {
    const AttackEntry& e = attack_table[i - s];
    if ((e.mask & AK_ROOK) && line_clear(i, s, e.step)) return true;
  }
  for (int i = first_square(by, BISHOP); is_square_node(i); i = next_node(i)) {
    const AttackEntry& e = attack_table[i - s];
    if ((e.mask & AK_BISHOP) && line_clear(i, s, e.step)) return true;
  }
  for (int i = first_square(by, KNIGHT); is_square_node(i); i = next_node(i))
    if (attack_table[i - s].mask & AK_KNIGHT) return true;
  return false;
}

// Pawns are tested by the two squares they would attack from.
static inline bool pawns_attack(Square s, Side by) {
  const int pawn = piece_code(by, PAWN), behind = s + (by == WHITE ? -16 : 16);
  return board[behind - 1] == pawn || board[behind + 1] == pawn;
}

bool square_attacked(Square s, Side by) {
  return pawns_attack(s, by) || (attack_table[king_square(by) - s].mask & AK_KING) || pieces_attack(s, by);
}

bool attacked_by_men(Square s, Side by) { return pawns_attack(s, by) || pieces_attack(s, by); }

int find_checkers(int* out) {
  int k = king_square(pos.side_to_move);
  out[0] = out[1] = 0;
  int count = 0;
  for (int i = next_node(king_head(pos.other_side)); i != LIST_END; i = next_node(i)) {
    if (is_square_node(i) && piece_reaches(i, k)) {
      out[count++] = i;
      if (count == 2) break;
    }
  }
  return count;
}

int find_checkers_after_move(int* out) {
  Move m = ply_state[ply - 1].current_move;
  if (!m) return 0;
  if (m & (MOVE_CASTLING | MOVE_EN_PASSANT | MOVE_PROMOTION_MASK)) return find_checkers(out);
  int k = king_square(pos.side_to_move);
  int from = move_from(m), to = move_to(m);
  out[0] = out[1] = 0;
  int count = 0;
  if (piece_reaches(to, k)) out[count++] = to;
  if (attack_table[from - k].mask & AK_QUEEN) {
    int st = attack_table[from - k].step;
    if (first_occupied(from, st) != k) return count;
    int y = first_occupied(from, -st);
    int c = board[y];
    if (side_of(c) == pos.other_side && (attack_table[y - k].mask & attack_kind[c])) out[count++] = y;
  }
  return count;
}

int pin_direction(Square f) {
  int c = board[f];
  int k = king_square(side_of(c));
  const AttackEntry& e = attack_table[f - k];
  if (!(e.mask & AK_QUEEN)) return 0;
  int st = e.step;
  if (first_occupied(f, st) != k) return 0;
  int y = first_occupied(f, -st);
  const Side enemy = 1 - side_of(c);
  int yc = board[y];
  if (yc == piece_code(enemy, QUEEN)) return st;
  if (e.mask & AK_ROOK) return yc == piece_code(enemy, ROOK) ? st : 0;
  return yc == piece_code(enemy, BISHOP) ? st : 0;
}

bool gives_check(Move m) {
  int ek = king_square(pos.other_side);
  int from = move_from(m), to = move_to(m);
  int p = piece_code(pos.side_to_move, move_mover(m));
  const AttackEntry& e = attack_table[to - ek];
  if (e.mask & attack_kind[p]) {
    if (!slider_kind[p]) return true;
    if (first_occupied(to, e.step) == ek) return true;
  }
  const AttackEntry& fe = attack_table[from - ek];
  if ((fe.mask & AK_QUEEN) && fe.step != e.step) {
    if (first_occupied(from, fe.step) != ek) return false;
    int y = first_occupied(from, -fe.step);
    int c = board[y];
    return side_of(c) == pos.side_to_move && (attack_table[y - ek].mask & attack_kind[c]);
  }
  return false;
}

bool leaves_king_safe(Move m) {
  make_move(m);
  const bool attacked = square_attacked(king_square(pos.other_side), pos.side_to_move);
  unmake_move(m);
  return !attacked;
}

// The part of the legality test that needs walking: the piece on from
// stands on a line with its own king.
bool is_legal_on_king_line(Move m, int k) {
  const int from = move_from(m), to = move_to(m);
  const int st = attack_table[from - k].step;
  if (attack_table[to - k].step == st) return true;
  if (first_occupied(from, st) != k) return true;
  int y = first_occupied(from, -st);
  int c = board[y];
  return !(side_of(c) == pos.other_side && slider_kind[c] && (attack_table[y - k].mask & attack_kind[c]));
}

bool en_passant_keeps_king_safe(Move m, Square k) {
  const int from = move_from(m), to = move_to(m);
  const AttackEntry& line = attack_table[from - k];
  if (line.mask & AK_QUEEN) {
    // Both pawns leave the king's rank at once: played out, as no single walk
    // sees through two vacated squares.
    if (line.step == 1 || line.step == -1) return leaves_king_safe(m);
    if (!is_legal_on_king_line(m, k)) return false;
  }
  // The captured pawn may have stood on a diagonal between the king and an
  // enemy bishop or queen. Neither the pawn's start nor its target lies on a
  // diagonal through the captured pawn's square, so the present board shows
  // that diagonal as it will be after the capture.
  const int captured = to - pawn_push[pos.side_to_move];
  const AttackEntry& diagonal = attack_table[captured - k];
  if (!(diagonal.mask & AK_BISHOP)) return true;
  const int toward_captured = -diagonal.step;
  if (first_occupied(k, toward_captured) != captured) return true;
  const int y = first_occupied(captured, toward_captured);
  const int c = board[y];
  return !((c >> 3) == pos.other_side && slider_kind[c] && (diagonal.mask & attack_kind[c]));
}
