// Static exchange evaluation: the material outcome of a capture sequence on
// one square, each side recapturing with its least valuable piece.
#include "karvesh.h"
#include "board.h"

static inline int value_on(int sq) {
  int c = board[sq];
  return c < 16 ? piece_value[c] : 0;
}

constexpr int KING_VALUE = 4096;  // piece_value of a king

struct AttackerList {
  int count;
  int squares[32];
};

// A slider behind `sq` (seen from `to`) joins the exchange once `sq` is vacated.
static void add_hidden_attacker(AttackerList* lists, int sq, int to) {
  const AttackEntry& e = attack_table[sq - to];
  if (!(e.mask & AK_QUEEN)) return;
  int q = sq;
  do q -= e.step;
  while (board[q] == EMPTY);
  int c = board[q];
  // An off-board square (attack kind 0) ends the walk; its difference from
  // `to` may lie outside the attack table.
  if (attack_kind[c] && (attack_kind[c] & attack_table[q - to].mask)) {
    AttackerList& l = lists[side_of(c)];
    if (l.count < 32) l.squares[l.count++] = q;
  }
}

static void add_type(AttackerList* lists, Side s, PieceType type, int bit, int from, int to) {
  for (int q = first_square(s, type); is_square_node(q); q = next_node(q)) {
    const AttackEntry& e = attack_table[q - to];
    if (!(e.mask & bit) || q == from) continue;
    if (type != KNIGHT && type != KING) {
      int x = q + e.step;
      while (x != to && board[x] == EMPTY) x += e.step;
      if (x != to) continue;
    }
    AttackerList& l = lists[s];
    if (l.count < 32) l.squares[l.count++] = q;
  }
}

// The attackers of `to` of one colour, cheapest kinds first: pawns, knights,
// bishops, rooks, queens, the king.
static void add_side(AttackerList* lists, Side s, int from, int to) {
  AttackerList& l = lists[s];
  const int pawn = piece_code(s, PAWN);
  const int first = to + (s == WHITE ? -17 : 17), second = to + (s == WHITE ? -15 : 15);
  if (board[first] == pawn && first != from) l.squares[l.count++] = first;
  if (board[second] == pawn && second != from) l.squares[l.count++] = second;
  add_type(lists, s, KNIGHT, AK_KNIGHT, from, to);
  add_type(lists, s, BISHOP, AK_BISHOP, from, to);
  add_type(lists, s, ROOK, AK_ROOK, from, to);
  add_type(lists, s, QUEEN, AK_QUEEN, from, to);
  const int k = king_square(s);
  if (is_square_node(k) && (attack_table[k - to].mask & AK_KING) && k != from && l.count < 32)
    l.squares[l.count++] = k;
}

int see(Square from, Square to) {
  AttackerList lists[2];
  lists[0].count = lists[1].count = 0;
  add_hidden_attacker(lists, from, to);
  // The side that may recapture first: without an attacker there is no
  // exchange, and the other side's pieces need not be looked at.
  const Side mover = side_of(board[from]);
  int side = 1 - mover;
  add_side(lists, side, from, to);
  if (lists[side].count == 0) return value_on(to);
  // A king that moves to an attacked square is taken at once: the exchange ends there,
  // whatever its own side could add.
  if (board[from] == piece_code(mover, KING)) return -KING_VALUE;
  add_side(lists, mover, from, to);

  int gain[34];
  gain[0] = value_on(to);
  int v = value_on(from);
  int d = 1;
  for (;;) {
    AttackerList& l = lists[side];
    int best = 0;
    for (int i = 1; i < l.count; i++)
      if (value_on(l.squares[i]) < value_on(l.squares[best])) best = i;
    const int sq = l.squares[best];
    l.squares[best] = l.squares[--l.count];
    add_hidden_attacker(lists, sq, to);
    if (v == KING_VALUE) {
      gain[d] = KING_VALUE;
      break;
    }
    gain[d] = v - gain[d - 1];
    v = value_on(sq);
    side ^= 1;
    if (lists[side].count == 0 || d == 32) break;
    d++;
  }
  for (; d >= 1; d--)
    if (-gain[d] < gain[d - 1]) gain[d - 1] = -gain[d];
  return gain[0];
}
