// The main alpha-beta search: principal-variation search with null move,
// internal iterative deepening, futility pruning and late-move reductions.
#include "karvesh.h"

int max_ply;

// A stopped search unwinds at once; the root restores the position.
static inline int abandon() {
  ply = 0;
  return 0;
}

int futility_value(Move m, int static_eval) {
  const int from = move_from(m), to = move_to(m);
  const int mc = board[from];
  const int captured = move_captured(m);
  const int cc = captured ? captured + other_side * 8 : 0;
  const int promotion = move_promotion(m);
  if (promotion) {
    const int pc = promotion + side_to_move * 8;
    return static_eval + piece_value[cc] + piece_value[pc] - 256 + piece_square_table[pc][to] -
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
  st.pv[p] = 0;
  if (p > max_ply) max_ply = p;
  if (alpha > 29999 - p) return alpha;
  if (p > 59) return evaluate();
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

  Move tt_move;
  int mate_threat;
  {
    int a = alpha, b = beta;
    tt_probe(&a, &b, depth, &tt_move, &mate_threat, &null_ok);
    if (beta - alpha == 1) {
      alpha = a;
      beta = b;
    }
    if (alpha >= beta) return alpha;
  }
  Move hash_move = follow_pv && ply_state[0].pv[p] ? ply_state[0].pv[p] : tt_move;

  new_node();
  if (!st.eval_valid) {
    st.static_eval = evaluate();
    st.eval_valid = 1;
  }
  const int stm = side_to_move;
  const int king_attack_change = st.king_attack[stm] - ply_state[p - 1].king_attack[stm];
  const bool in_check = st.checkers_count != 0;

  // Null move
  if (null_ok && !in_check && !mate_threat && st.static_eval >= beta && st.material[0] > 0 &&
      st.material[1] > 0 &&
      !(st.material[0] == 256 * st.pawn_count[0] && st.material[1] == 256 * st.pawn_count[1]) &&
      (st.pawn_count[stm] > 0 || st.material[stm] > 1292)) {
    const int non_pawn = st.material[0] + st.material[1] - 256 * (st.pawn_count[0] + st.pawn_count[1]);
    const int null_depth = depth - (non_pawn > 5168 ? 240 : 180);
    make_null_move();
    int score = -search(-beta, -beta + 1, null_depth, 0, 0);
    if (search_state == 4) return abandon();
    unmake_null_move();
    if (score >= beta) return score;
    if (score < p - 29997) mate_threat = 1;
    st.threat_move = ply_state[p + 1].current_move;
    if (ply_state[p - 1].reduced && move_from(st.threat_move) == move_to(ply_state[p - 1].current_move))
      return alpha - 1;
  }

  // Internal iterative deepening
  if (!hash_move && ((depth > 180 && beta - alpha > 1) || (depth > 360 && st.static_eval >= alpha - 511))) {
    int score = search(alpha, beta, depth - 120, 0, 0);
    if (search_state == 4) return abandon();
    if (score >= (beta > 29900 ? beta : 29900) || score < (alpha < -29900 ? alpha : -29900)) return score;
    hash_move = st.pv[p];
  }

  if (in_check) {
    generate_evasions();
    if (st.evasion_count == 0) return p - MATE_SCORE;
  } else {
    generate_moves();
  }
  score_moves(hash_move);

  const int total_material = st.material[0] + st.material[1];
  const int far_margin = total_material < 6753 ? 3072 : 1536;
  const int near_margin = total_material < 6753 ? 1024 : 512;
  const Move previous = ply_state[p - 1].current_move;
  const bool may_prune = !in_check && depth < 180 && st.static_eval >= -5087 &&
                         !move_promotion(previous) && !mate_threat &&
                         !(ply_state[p - 1].extension_flags & 8);
  int best = -SCORE_INFINITE, legal = 0;
  const int original_alpha = alpha;
  Move m;
  while ((m = pick_next_move())) {
    if (!is_legal(m)) continue;
    legal++;
    const int from = move_from(m), to = move_to(m);
    const bool quiet = !(m & (MOVE_CAPTURE_MASK | MOVE_PROMOTION_MASK));
    if (quiet) cutoff_stats[board[from] - 1][sq64(to)].tried++;
    if (may_prune && !move_promotion(m)) {
      const int f = futility_value(m, st.static_eval);
      const bool advanced_pawn = move_mover(m) == PAWN && relative_rank[stm][to] >= 5;
      if (!advanced_pawn && (f < alpha - far_margin || (depth < 120 && f < alpha - near_margin)) &&
          !gives_check(m))
        continue;
    }
    make_move(m);
    const int ext = move_extension(m, king_attack_change, mate_threat);
    const int new_depth = depth - ONE_PLY + ext;
    int score;
    if (legal == 1) {
      score = -search(-beta, -alpha, new_depth, follow_pv, 1);
    } else {
      bool full_search = true;
      if (ext == 0 && legal >= 4 && depth >= 120 && quiet && m != st.killer1 && m != st.killer2 &&
          (p < 2 || (m != ply_state[p - 2].killer1 && m != ply_state[p - 2].killer2)) &&
          ply_state[p - 1].extension <= 30) {
        const CutoffCounter& cs = cutoff_stats[board[to] - 1][sq64(to)];
        if (cs.cutoffs <= cs.tried / 8) {
          st.reduced = 1;
          score = -search(-alpha - 1, -alpha, depth - 120, 0, 1);
          st.reduced = 0;
          if (search_state == 4) return abandon();
          full_search = score > alpha;
        }
      }
      if (full_search) {
        score = -search(-alpha - 1, -alpha, new_depth, 0, 1);
        if (search_state == 4) return abandon();
        if (alpha < score && score < beta) score = -search(-beta, -alpha, new_depth, 0, 1);
      }
    }
    if (search_state == 4) return abandon();
    unmake_move(m);
    if (raise_best(score, &best, &alpha, beta, st, p, m)) {
      record_cutoff(m, stm, depth, score);
      break;
    }
  }

  if (legal == 0) return 0;
  if (best >= beta)
    tt_store(best, depth, st.pv[p], TT_LOWER, mate_threat);
  else if (alpha == original_alpha)
    tt_store(best, depth, 0, TT_UPPER, mate_threat);
  else
    tt_store(best, depth, st.pv[p], TT_EXACT, mate_threat);
  return alpha;
}
