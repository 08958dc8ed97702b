// Recognition of endings that need special treatment, and draw scaling: with little
// material left, hand the position to a specialised evaluator, or lower the part of a
// colour's endgame advantage that counts when it cannot (or can hardly) win.
#include "karvesh.h"
#include "board.h"
#include "endgame.h"
#include "eval.h"

// Above the recognition threshold a pawnless colour with at most this much material and
// at most a minor piece more than the other cannot expect to win.
constexpr int PAWNLESS_EDGE_MATERIAL = 3416;
constexpr int PAWNLESS_EDGE_SCALE = 48;

// Slots of endgame_evaluators.
enum { SLOT_KXK, SLOT_KPK, SLOT_KRKB, SLOT_KRKN, SLOT_KRKP, SLOT_KBNK, SLOT_KRPKR, SLOT_KQKR };
static const char* const slot_names[8] = {"kxk",  "kpk",  "krkb",  "krkn",
                                          "krkp", "kbnk", "krpkr", "kqkr"};

static inline void trace(const char* rule) {
  if (eval_trace_enabled) eval_trace.rule = rule;
}
static inline bool dispatch(int slot, int* value) {
  trace(slot_names[slot]);
  *value = endgame_evaluators[slot]();
  return true;
}

// Whether a piece of side s other than the king attacks x (sliders need a clear line).
static bool defender_attacks(Side s, Square x) {
  for (int t = QUEEN; t >= PAWN; t--)
    for (Square q = first_square(s, t); is_square_node(q); q = next_node(q))
      if (piece_reaches(q, x)) return true;
  return false;
}

// Minor piece and pawn of strong against weak: the drawn set-ups of the wrong rook-pawn bishop, the
// king in front of a bishop's pawn and opposite-coloured bishops. True when one applied
// (strong's scale is then 0 and recognition stops).
static bool minor_and_pawn_draw(EvalSide* e, Side strong, const PawnHashEntry* pe) {
  const Side weak = 1 - strong;
  const PlyState& st = ply_state[ply];
  const Square p = first_square(strong, PAWN), k = king_square(weak);
  const Square b = first_square(strong, BISHOP);
  const bool bishop = is_square_node(b);
  const int pawn_rank = relative_rank[strong][p], king_rank = relative_rank[strong][k];
  const int file_gap = file_of(k) > file_of(p) ? file_of(k) - file_of(p) : file_of(p) - file_of(k);

  // A rook's pawn whose promotion corner the bishop does not cover: the defending king
  // in front of the pawn or next to the corner cannot be driven away.
  const int files = pe->pawnless_files[strong];
  if (bishop && (files == 0x7F || files == 0xFE)) {
    const Square corner = (strong == WHITE ? 0x70 : 0x00) + (files == 0x7F ? 7 : 0);
    if (square_colour[b] != square_colour[corner] &&
        ((king_rank > pawn_rank && file_gap <= 1) || king_distance(k, corner) <= 1)) {
      e[strong].scale = 0;
      trace("scale:wrong-bishop");
      return true;
    }
  }
  if (st.material[weak] < ONE_MINOR) return false;

  // The defending king on the pawn's path on a square the bishop cannot attack, or still
  // far enough back, holds the draw.
  if (bishop && file_gap == 0 && king_rank > pawn_rank &&
      (square_colour[k] != square_colour[b] || king_rank <= 5)) {
    e[strong].scale = 0;
    trace("scale:king-blocks-bishop-pawn");
    return true;
  }

  // Opposite-coloured bishops: drawn with the pawn not yet on the sixth, or when the
  // defence controls a square of its path while its bishop is not tied to the pawn.
  const Square wb = first_square(weak, BISHOP);
  if (st.material[weak] == ONE_MINOR && bishop && is_square_node(wb) &&
      square_colour[b] != square_colour[wb]) {
    bool draw = pawn_rank <= 4;
    for (Square x = p + pawn_push[strong]; !draw && !(x & 0x88); x += pawn_push[strong])
      draw = x == k || (king_distance(wb, p) > 2 && defender_attacks(weak, x));
    if (draw) {
      e[strong].scale = 0;
      trace("scale:opposite-bishops");
      return true;
    }
  }
  return false;
}

// Recognition at or below ENDGAME_MATERIAL. True when a specialised evaluator decided
// (its score in *value); otherwise the scales of e may have been lowered.
bool recognise_endgame(EvalSide* e, int* value) {
  const PlyState& st = ply_state[ply];
  const int total = st.material[WHITE] + st.material[BLACK];
  if (total == PAWN_VALUE) return dispatch(SLOT_KPK, value);

  // A colour without material cannot win.
  for (int c = 0; c < 2; c++)
    if (st.material[c] == 0) {
      e[c].scale = 0;
      trace("scale:no-material");
    }

  // strong is the colour with more material, white on equal material.
  const Side strong = st.material[WHITE] >= st.material[BLACK] ? WHITE : BLACK, weak = 1 - strong;
  const int ms = st.material[strong], mw = st.material[weak];

  // Against a bare king: two knights cannot force mate, bishop and knight need their own
  // evaluator, everything else drives the king to the edge.
  if (mw == 0 && ms >= ONE_ROOK) {
    if (ms != MINOR_PAIR || (has_piece(strong, BISHOP) && !has_piece(strong, KNIGHT)))
      return dispatch(SLOT_KXK, value);
    if (has_piece(strong, BISHOP)) return dispatch(SLOT_KBNK, value);
    e[strong].scale = 0;
    trace("scale:two-knights");
    return false;
  }

  // A lone minor piece cannot win.
  for (int c = 0; c < 2; c++)
    if (st.pawn_count[c] == 0 && st.material[c] == ONE_MINOR) {
      e[c].scale = 0;
      trace("scale:lone-minor");
    }

  switch (ms) {
    case ONE_QUEEN:
      if (mw == ONE_ROOK) return dispatch(SLOT_KQKR, value);
      break;
    case ONE_ROOK:
      if (mw == PAWN_VALUE) return dispatch(SLOT_KRKP, value);
      if (mw == ONE_MINOR) return dispatch(has_piece(weak, KNIGHT) ? SLOT_KRKN : SLOT_KRKB, value);
      break;
    case ROOK_PAWN:
      if (mw == ONE_ROOK) return dispatch(SLOT_KRPKR, value);
      break;
    case ROOK_TWO_PAWNS: {
      // Rook and two pawns against rook and pawn without a passed pawn: hard to win while
      // the pawns are far back.
      const PawnHashEntry* pe = probe_pawn_structure();
      if (mw != ROOK_PAWN || pe->passed[strong][0] != 0) break;
      int r = 0;
      for (Square p = first_square(strong, PAWN); is_square_node(p); p = next_node(p))
        if (relative_rank[strong][p] > r) r = relative_rank[strong][p];
      if (r == 1 || r == 2)
        e[strong].scale = 30;
      else if (r == 3)
        e[strong].scale = 40;
      else if (r == 4)
        e[strong].scale = 70;
      else if (r == 5)
        e[strong].scale = 128;
      trace("scale:krppkrp");
      return false;
    }
    case MINOR_PAWN:
      if (minor_and_pawn_draw(e, strong, probe_pawn_structure())) return false;
      break;
  }

  // General rule for a pawnless strong side with at most a minor piece more: equal material is a
  // draw, rook and minor against rook is nearly one, anything else counts half.
  if (st.pawn_count[strong] == 0 && e[strong].scale > 0 && ms - mw <= ONE_MINOR) {
    if (ms == mw) {
      e[strong].scale = 0;
      if (st.pawn_count[weak] == 0) e[weak].scale = 0;
      trace("scale:equal-material");
    } else if (ms == ROOK_MINOR && mw == ONE_ROOK) {
      e[weak].scale = 0;
      const bool bishop = has_piece(strong, BISHOP);
      e[strong].scale = bishop ? 32 : 8;
      trace(bishop ? "scale:krbkr" : "scale:krnkr");
    } else {
      e[strong].scale = 64;
      if (st.pawn_count[weak] == 0) e[weak].scale = 0;
      trace("scale:small-edge");
    }
  }
  return false;
}

// Above ENDGAME_MATERIAL: a colour without pawns and without a clear material edge keeps
// only part of its endgame advantage.
void scale_material_edge(EvalSide* e) {
  const PlyState& st = ply_state[ply];
  for (int c = 0; c < 2; c++)
    if (st.pawn_count[c] == 0 && st.material[c] <= PAWNLESS_EDGE_MATERIAL &&
        e[c].non_pawn_material - e[1 - c].non_pawn_material <= ONE_MINOR) {
      e[c].scale = PAWNLESS_EDGE_SCALE;
      trace("scale:pawnless");
    }
}
