// Static exchange evaluation: the material outcome of a capture sequence on
// one square, each side recapturing with its least valuable piece.
#include "karvesh.h"
#include "board.h"

static inline int value_on(int sq) {
  int c = board[sq];
  return c < 16 ? piece_value[c] : 0;
}

constexpr int KING_VALUE = 4096;  // piece_value of a king
constexpr int LIST_SIZE = 32;
constexpr int MAX_SLIDERS = 32;  // held-up sliders: at most one entry for each slider of either colour
constexpr int NO_SLIDER = -1;

struct AttackerList {
  int count;
  int squares[LIST_SIZE];
};

// The attackers of both colours, and the sliders held up on their way to `to`: the walk
// of slider[i] toward `to` stops at the man on blocker[i]. The squares between are empty,
// so that slider is the first man behind the blocker, and it joins the exchange once the
// blocker has been taken off. A square blocks at most one slider.
struct Exchange {
  AttackerList lists[2];
  int held_count;
  int behind_from[2];  // per colour: its slider that stands first behind the mover, or NO_SLIDER
  int blocker[MAX_SLIDERS];
  int slider[MAX_SLIDERS];
};

static inline void append(AttackerList& l, int q) {
  if (l.count < LIST_SIZE) l.squares[l.count++] = q;
}

// The slider behind `sq` (seen from `to`) joins the exchange once `sq` is vacated.
static void add_hidden_attacker(Exchange& x, int sq) {
  for (int i = 0; i < x.held_count; i++)
    if (x.blocker[i] == sq) {
      append(x.lists[side_of(board[x.slider[i]])], x.slider[i]);
      return;
    }
}

// The slider behind the man on `from`, which moves first, comes before every other
// attacker of its colour.
static void put_first(AttackerList& l, int q) {
  const int n = l.count < LIST_SIZE ? l.count : LIST_SIZE - 1;
  for (int k = n; k > 0; k--) l.squares[k] = l.squares[k - 1];
  l.squares[0] = q;
  l.count = n + 1;
}

// The men of one kind that attack `to`. A slider held up on the way is remembered with
// the man that holds it up, the man on `from` too (it may stand behind another).
template <Side s, PieceType type, int bit>
static void add_type(Exchange& x, int from, int to) {
  for (int q = first_square(s, type); is_square_node(q); q = next_node(q)) {
    const AttackEntry& e = attack_table[q - to];
    if (!(e.mask & bit)) continue;
    if (type != KNIGHT) {
      int w = q + e.step;
      while (w != to && board[w] == EMPTY) w += e.step;
      if (w != to) {
        x.blocker[x.held_count] = w;
        x.slider[x.held_count++] = q;
        if (w == from) x.behind_from[s] = q;
        continue;
      }
    }
    if (q != from) append(x.lists[s], q);
  }
}

// The attackers of `to` of one colour, cheapest kinds first: pawns, knights,
// bishops, rooks, queens, the king. One copy per colour, so that the pawn squares
// and the list heads are constants.
template <Side s>
static void add_side(Exchange& x, int from, int to) {
  AttackerList& l = x.lists[s];
  const int pawn = piece_code(s, PAWN);
  const int first = to + (s == WHITE ? -17 : 17), second = to + (s == WHITE ? -15 : 15);
  if (board[first] == pawn && first != from) l.squares[l.count++] = first;
  if (board[second] == pawn && second != from) l.squares[l.count++] = second;
  add_type<s, KNIGHT, AK_KNIGHT>(x, from, to);
  add_type<s, BISHOP, AK_BISHOP>(x, from, to);
  add_type<s, ROOK, AK_ROOK>(x, from, to);
  add_type<s, QUEEN, AK_QUEEN>(x, from, to);
  const int k = king_square(s);
  if (is_square_node(k) && (attack_table[k - to].mask & AK_KING) && k != from) append(l, k);
}

static void collect(Exchange& x, Side s, int from, int to) {
  if (s == WHITE)
    add_side<WHITE>(x, from, to);
  else
    add_side<BLACK>(x, from, to);
}

int see(Square from, Square to) {
  Exchange x;
  x.lists[0].count = x.lists[1].count = 0;
  x.held_count = 0;
  x.behind_from[0] = x.behind_from[1] = NO_SLIDER;
  // The side that may recapture first: without an attacker there is no
  // exchange, and the other side's pieces need not be looked at.
  const Side mover = side_of(board[from]);
  int side = 1 - mover;
  collect(x, side, from, to);
  if (x.behind_from[side] != NO_SLIDER) put_first(x.lists[side], x.behind_from[side]);
  if (x.lists[side].count == 0) return value_on(to);
  // A king that moves to an attacked square is taken at once: the exchange ends there,
  // whatever its own side could add.
  if (board[from] == piece_code(mover, KING)) return -KING_VALUE;
  collect(x, mover, from, to);
  if (x.behind_from[mover] != NO_SLIDER) put_first(x.lists[mover], x.behind_from[mover]);

  int gain[34];
  gain[0] = value_on(to);
  int v = value_on(from);
  int d = 1;
  for (;;) {
    AttackerList& l = x.lists[side];
    int best = 0, best_value = value_on(l.squares[0]);
    for (int i = 1; i < l.count; i++) {
      const int value = value_on(l.squares[i]);
      if (value < best_value) best = i, best_value = value;
    }
    const int sq = l.squares[best];
    l.squares[best] = l.squares[--l.count];
    add_hidden_attacker(x, sq);
    if (v == KING_VALUE) {
      gain[d] = KING_VALUE;
      break;
    }
    gain[d] = v - gain[d - 1];
    v = best_value;
    side ^= 1;
    if (x.lists[side].count == 0 || d == 32) break;
    d++;
  }
  for (; d >= 1; d--)
    if (-gain[d] < gain[d - 1]) gain[d - 1] = -gain[d];
  return gain[0];
}
