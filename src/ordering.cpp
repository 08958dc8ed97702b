// Move ordering: scores for the generated moves, best-first picking and the
// history, killer and cut-off statistics learnt from beta cut-offs.
#include <cstring>

#include "karvesh.h"
#include "board.h"
#include "search.h"

PER_THREAD uint32_t history[2][64][64];
PER_THREAD CutoffCounter cutoff_stats[14][64];

// Score bands, best first: the hash move, the mate killer, winning captures and queen
// promotions (by the exchange or the captured type), the other captures (by the exchange),
// the killers of this ply and of two plies up, then quiet moves by history.
constexpr int32_t ORDER_HASH_MOVE = 100000000;
constexpr int32_t ORDER_MATE_KILLER = 99999999;
constexpr int32_t ORDER_GOOD_CAPTURE = 10000000;
constexpr int32_t ORDER_CAPTURE = 9000000;
constexpr int32_t ORDER_KILLER = 9000000, ORDER_SECOND_KILLER = 8999999;
constexpr int32_t ORDER_GRANDPARENT_KILLER = 8999998, ORDER_SECOND_GRANDPARENT_KILLER = 8999997;
// Below every score a move can have.
constexpr int32_t ORDER_NONE = -10000000;
// The first picks scan the rest of the list for the best; later moves come as they lie.
constexpr int SELECTED_PICKS = 16;

void clear_ordering_statistics() {
  memset(history, 0, sizeof history);
  memset(cutoff_stats, 0, sizeof cutoff_stats);
}


void score_moves(Move hash_move) {
  PlyState& st = ply_state[ply];
  const int last_to = ply > 0 ? move_to(ply_state[ply - 1].current_move) : -1;
  const Move k1 = st.killer1, k2 = st.killer2;
  const Move gk1 = ply >= 2 ? ply_state[ply - 2].killer1 : 0;
  const Move gk2 = ply >= 2 ? ply_state[ply - 2].killer2 : 0;
  for (ScoredMove* s = st.move_list; s < ply_state[ply + 1].move_list; s++) {
    const Move m = s->move;
    const int from = move_from(m), to = move_to(m);
    if (same_move(m, hash_move)) {
      s->score = ORDER_HASH_MOVE;
      if (to == last_to && see(from, to) > 0) st.winning_capture = 1;
    } else if (m == st.mate_killer) {
      s->score = ORDER_MATE_KILLER;
    } else if (move_promotion(m) == QUEEN && see(from, to) >= 0) {
      s->score = ORDER_GOOD_CAPTURE + move_captured(m);
    } else if (move_captured(m)) {
      int v = see(from, to);
      if (to == last_to && v > 0) {
        st.winning_capture = 1;
        s->score = ORDER_GOOD_CAPTURE + v;
      } else {
        s->score = ORDER_CAPTURE + v;
      }
    } else if (m == k1) {
      s->score = ORDER_KILLER;
    } else if (m == k2) {
      s->score = ORDER_SECOND_KILLER;
    } else if (ply >= 2 && m == gk1) {
      s->score = ORDER_GRANDPARENT_KILLER;
    } else if (ply >= 2 && m == gk2) {
      s->score = ORDER_SECOND_GRANDPARENT_KILLER;
    } else {
      s->score = (int32_t)history[pos.side_to_move][sq64(from)][sq64(to)];
    }
  }
  st.next_move_index = 0;
}

// Four list entries (move, score pairs) as two vectors of ints; GCC's vector
// extensions lower them to SSE2 on x86-64 and to plain code elsewhere.
typedef int32_t Lanes __attribute__((vector_size(16), may_alias, aligned(4)));
constexpr int LANE_ENTRIES = sizeof(Lanes) / sizeof(ScoredMove);  // entries per vector
constexpr int SCAN_ENTRIES = 2 * LANE_ENTRIES;                    // entries per step of the scan
constexpr int VECTOR_SCAN_MIN = 8;  // shorter lists are walked once

// The first entry of the highest score in [p, end), or nullptr when none
// scores above ORDER_NONE. A long list is scanned four entries a step for the
// score, then walked to its first entry; a short one in a single walk.
static inline ScoredMove* best_entry(ScoredMove* p, ScoredMove* const end) {
  if (end - p < VECTOR_SCAN_MIN) {
    ScoredMove* best = nullptr;
    int32_t best_score = ORDER_NONE;
    for (ScoredMove* s = p; s < end; s++) {
      const bool better = s->score > best_score;
      best_score = better ? s->score : best_score;
      best = better ? s : best;
    }
    return best;
  }
  Lanes top = {ORDER_NONE, ORDER_NONE, ORDER_NONE, ORDER_NONE};
  const ScoredMove* s = p;
  for (; end - s >= SCAN_ENTRIES; s += SCAN_ENTRIES) {
    const Lanes a = *(const Lanes*)s, b = *(const Lanes*)(s + LANE_ENTRIES);
    const Lanes scores = __builtin_shuffle(a, b, Lanes{1, 3, 5, 7});
    top = scores > top ? scores : top;
  }
  int32_t best_score = top[0];
  for (int i = 1; i < 4; i++) best_score = top[i] > best_score ? top[i] : best_score;
  for (; s < end; s++) best_score = s->score > best_score ? s->score : best_score;
  if (best_score == ORDER_NONE) return nullptr;
  while (p->score != best_score) p++;
  return p;
}

Move pick_next_move() {
  PlyState& st = ply_state[ply];
  const int i = st.next_move_index;
  ScoredMove* p = st.move_list + i;
  ScoredMove* const end = ply_state[ply + 1].move_list;
  if (p >= end) return 0;
  if (i < SELECTED_PICKS) {
    ScoredMove* best = best_entry(p, end);
    if (!best) return 0;
    ScoredMove t = *best;
    *best = *p;
    *p = t;
  }
  st.next_move_index = i + 1;
  return p->move;
}

void record_cutoff(Move move, Side side, int depth, int score) {
  PlyState& st = ply_state[ply];
  if (!move_is_capture(move) && !move_is_promotion(move)) {
    const int from = move_from(move), to = move_to(move);
    history[side][sq64(from)][sq64(to)] += (uint32_t)(depth >> 5);
    cutoff_stats[board[from] - 1][sq64(to)].cutoffs++;
    st.killer2 = st.killer1;
    st.killer1 = move;
  }
  if (score == MATE_SCORE - 1 - ply) st.mate_killer = move;
}
