// The main alpha-beta search: principal-variation search with null move,
// internal iterative deepening, futility pruning and late-move reductions.
#include "karvesh.h"
#include "board.h"
#include "eval.h"
#include "search.h"

PER_THREAD int max_ply;

// Null move: the depth it takes away, more with plenty of pieces on the board.
constexpr int NULL_MOVE_REDUCTION = 3 * ONE_PLY, NULL_MOVE_REDUCTION_LATE = 4 * ONE_PLY;
constexpr int NULL_MOVE_MANY_PIECES = 4 * ONE_ROOK;  // non-pawn material of both colours
// A lone king with pawns (or a rook's worth at most) may be in zugzwang.
constexpr int NULL_MOVE_MIN_PIECES = ONE_ROOK;
// A null-move score mated this near (plies after the pass) means a mate threat.
constexpr int MATE_THREAT_PLIES = 3;

// Internal iterative deepening: depths, the margin below alpha, and the score
// bounds beyond which its result is returned at once.
constexpr int IID_PV_DEPTH = 3 * ONE_PLY, IID_DEPTH = 6 * ONE_PLY, IID_REDUCTION = 2 * ONE_PLY;
constexpr int IID_MARGIN = 511;
constexpr int IID_DECISIVE = 29900;

// Futility pruning of quiet and capture moves below three plies: margins
// double when little material is left, since single moves swing more then.
constexpr int FUTILITY_DEPTH = 3 * ONE_PLY, FUTILITY_NEAR_DEPTH = 2 * ONE_PLY;
constexpr int FUTILITY_FAR_MARGIN = 1536, FUTILITY_NEAR_MARGIN = 512;
constexpr int FUTILITY_PAWN_RANK = 5;  // pawns this far up are never pruned

// Late-move reductions: from the fourth legal move, two plies deep or more,
// by two plies, when the previous ply was barely extended.
constexpr int LMR_MIN_MOVES = 4, LMR_MIN_DEPTH = 2 * ONE_PLY, LMR_REDUCED_DEPTH = 2 * ONE_PLY;
constexpr int LMR_MAX_PARENT_EXTENSION = ONE_PLY / 2;
constexpr int LMR_CUTOFF_SHARE = 8;  // reduce when at most 1/8 of tries cut off

// A stopped search unwinds at once; the root restores the position.
static inline int abandon() {
  ply = 0;
  return 0;
}

int futility_value(Move m, int static_eval) {
  const int from = move_from(m), to = move_to(m);
  const int mc = board[from];
  const int captured = move_captured(m);
  const int cc = captured ? piece_code(pos.other_side, captured) : 0;
  const int promotion = move_promotion(m);
  if (promotion) {
    const int pc = piece_code(pos.side_to_move, promotion);
    return static_eval + piece_value[cc] + piece_value[pc] - PAWN_VALUE + piece_square_table[pc][to] -
           piece_square_table[mc][from] + piece_square_table[cc][to];
  }
  return static_eval + piece_value[cc] + piece_square_table[mc][to] - piece_square_table[mc][from] +
         piece_square_table[cc][to];
}

// The line of node p becomes m followed by the line of its child.
void update_pv(PlyState& st, int p, Move m) {
  st.pv[p] = m;
  const Move* child = ply_state[p + 1].pv;
  int i = p + 1;
  for (; child[i]; i++) st.pv[i] = child[i];
  st.pv[i] = 0;
}

int search(int alpha, int beta, int depth, int follow_pv, int null_ok) {
  const int p = ply;
  PlyState& st = ply_state[p];
  if (enter_node(st, p, alpha)) return alpha;
  if (p >= MAX_PLY) return evaluate();
  // Below one ply the quiescence search takes over; it may try quiet checks
  // when no checks were given on the way here (or after a null move).
  if (depth < ONE_PLY) {
    qsearch_nodes = 0;
    int check_ply = 0;
    if (ply_state[p - 1].current_move == 0) {
      check_ply = p;
    } else {
      for (int i = p - 1; i >= 0; i -= 2)
        if (ply_state[i].checkers_count) {
          check_ply = p;
          break;
        }
    }
    return qsearch(alpha, beta, depth, follow_pv, check_ply);
  }
  if (is_draw()) return 0;

  // Table probe: a null window takes the stored bounds, a cut-off ends the node.
  Move tt_move;
  int mate_threat;
  if (tt_probe_decides(&alpha, &beta, depth, &tt_move, &mate_threat, &null_ok)) return alpha;
  Move hash_move = follow_pv && ply_state[0].pv[p] ? ply_state[0].pv[p] : tt_move;

  // Node entry: count, poll, check information; one evaluation per node.
  new_node();
  if (!st.eval_valid) {
    st.static_eval = evaluate();
    st.eval_valid = 1;
  }
  const int stm = pos.side_to_move;
  const int king_attack_change = st.king_attack[stm] - ply_state[p - 1].king_attack[stm];
  const bool in_check = st.checkers_count != 0;

  // Null move: give the opponent a free move; if we still reach beta the node is too good
  // to need a full search. Not in check, not with a mate threat, not with pawns alone.
  if (null_ok && !in_check && !mate_threat && st.static_eval >= beta && st.material[0] > 0 &&
      st.material[1] > 0 &&
      !(st.material[0] == PAWN_VALUE * st.pawn_count[0] &&
        st.material[1] == PAWN_VALUE * st.pawn_count[1]) &&
      (st.pawn_count[stm] > 0 || st.material[stm] > NULL_MOVE_MIN_PIECES)) {
    const int non_pawn =
        st.material[0] + st.material[1] - PAWN_VALUE * (st.pawn_count[0] + st.pawn_count[1]);
    const int null_depth =
        depth - (non_pawn > NULL_MOVE_MANY_PIECES ? NULL_MOVE_REDUCTION_LATE : NULL_MOVE_REDUCTION);
    make_null_move();
    prefetch_node_entries(pos.hash_key);
    int score = -search(-beta, -beta + 1, null_depth, 0, 0);
    if (search_state == SEARCH_STOP) return abandon();
    unmake_null_move();
    if (score >= beta) return score;
    // Mated after passing: the opponent threatens mate; remember the threat.
    if (score < p + MATE_THREAT_PLIES - MATE_SCORE) mate_threat = 1;
    st.threat_move = ply_state[p + 1].current_move;
    // The threat uses the square the reduced parent move left: that move was no waste
    // of time, so fail low here and let the parent search it in full.
    if (ply_state[p - 1].reduced && move_from(st.threat_move) == move_to(ply_state[p - 1].current_move))
      return alpha - 1;
  }

  // Internal iterative deepening: without a move to try first, a shallower search finds one.
  if (!hash_move && ((depth > IID_PV_DEPTH && beta - alpha > 1) ||
                     (depth > IID_DEPTH && st.static_eval >= alpha - IID_MARGIN))) {
    int score = search(alpha, beta, depth - IID_REDUCTION, 0, 0);
    if (search_state == SEARCH_STOP) return abandon();
    if (score >= (beta > IID_DECISIVE ? beta : IID_DECISIVE) ||
        score < (alpha < -IID_DECISIVE ? alpha : -IID_DECISIVE))
      return score;
    hash_move = st.pv[p];
  }

  // Moves: legal evasions in check (none: mated), pseudo-legal moves otherwise; then order.
  if (in_check) {
    generate_evasions();
    if (st.evasion_count == 0) return p - MATE_SCORE;
  } else {
    generate_moves();
  }
  score_moves(hash_move);

  // Futility pruning is allowed near the leaves, out of check, without threats, and not
  // right after a promotion or an extension that asks for a full look.
  const int total_material = st.material[0] + st.material[1];
  const int far_margin = total_material < FUTILITY_FEW_PIECES ? 2 * FUTILITY_FAR_MARGIN : FUTILITY_FAR_MARGIN;
  const int near_margin =
      total_material < FUTILITY_FEW_PIECES ? 2 * FUTILITY_NEAR_MARGIN : FUTILITY_NEAR_MARGIN;
  const Move previous = ply_state[p - 1].current_move;
  const bool may_prune = !in_check && depth < FUTILITY_DEPTH && st.static_eval >= FUTILITY_MIN_EVAL &&
                         !move_promotion(previous) && !mate_threat &&
                         !(ply_state[p - 1].extension_flags & EXTENSION_FLAG_NO_PRUNING);
  int best = -SCORE_INFINITE, legal = 0;
  const int original_alpha = alpha;
  Move m;
  while ((m = pick_next_move())) {
    if (!is_legal(m)) continue;
    const uint64_t key = key_after_move(m);
    prefetch_node_entries(key, m);
    legal++;
    const int from = move_from(m), to = move_to(m);
    const bool quiet = !move_is_capture(m) && !move_is_promotion(m);
    if (quiet) cutoff_stats[board[from] - 1][sq64(to)].tried++;
    // Futility: a move that cannot bring the score near alpha is skipped, unless it is
    // an advanced pawn push or gives check.
    if (may_prune && !move_promotion(m)) {
      const int f = futility_value(m, st.static_eval);
      const bool advanced_pawn = move_mover(m) == PAWN && relative_rank[stm][to] >= FUTILITY_PAWN_RANK;
      if (!advanced_pawn &&
          (f < alpha - far_margin || (depth < FUTILITY_NEAR_DEPTH && f < alpha - near_margin)) &&
          !gives_check(m))
        continue;
    }
    make_move_with_key(m, key);
    const int ext = move_extension(m, king_attack_change, mate_threat);
    const int new_depth = depth - ONE_PLY + ext;
    // The first move gets the full window; later ones a null window (reduced first when
    // late and quiet), re-searched when they beat alpha.
    int score;
    if (legal == 1) {
      score = -search(-beta, -alpha, new_depth, follow_pv, 1);
    } else {
      bool full_search = true;
      if (ext == 0 && legal >= LMR_MIN_MOVES && depth >= LMR_MIN_DEPTH && quiet &&
          m != st.killer1 && m != st.killer2 &&
          (p < 2 || (m != ply_state[p - 2].killer1 && m != ply_state[p - 2].killer2)) &&
          ply_state[p - 1].extension <= LMR_MAX_PARENT_EXTENSION) {
        const CutoffCounter& cs = cutoff_stats[board[to] - 1][sq64(to)];
        if (cs.cutoffs <= cs.tried / LMR_CUTOFF_SHARE) {
          st.reduced = 1;
          score = -search(-alpha - 1, -alpha, depth - LMR_REDUCED_DEPTH, 0, 1);
          st.reduced = 0;
          if (search_state == SEARCH_STOP) return abandon();
          full_search = score > alpha;
        }
      }
      if (full_search) {
        score = -search(-alpha - 1, -alpha, new_depth, 0, 1);
        if (search_state == SEARCH_STOP) return abandon();
        if (alpha < score && score < beta) score = -search(-beta, -alpha, new_depth, 0, 1);
      }
    }
    if (search_state == SEARCH_STOP) return abandon();
    unmake_move(m);
    if (raise_best(score, &best, &alpha, beta, st, p, m)) {
      record_cutoff(m, stm, depth, score);
      break;
    }
  }

  // Not in check and no legal move: stalemate.
  if (legal == 0) return 0;
  // Store the result with its bound: lower after a cut-off, upper when nothing beat alpha.
  tt_store_result(best, alpha, original_alpha, beta, depth, st.pv[p], mate_threat);
  return alpha;
}
