// The quiescence search: standing pat, captures and queen promotions, all
// evasions in check, and quiet checks at the first ply of checking lines.
#include "karvesh.h"
#include "board.h"
#include "eval.h"
#include "search.h"

PER_THREAD int qsearch_nodes;

// The full treatment (table probe, quiet checks) is kept for the first plies of
// a quiescence search, a bounded number of its nodes, and scores not already won.
constexpr int QS_FULL_MIN_DEPTH = -179;
constexpr int QS_FULL_MAX_NODES = 399;
constexpr int QS_FULL_MAX_ALPHA = 1663;
// Futility margins: small with many pieces on the board, huge when one side
// has at most a pawn left (a capture may decide everything there).
constexpr int QS_MARGIN = 100, QS_MARGIN_FEW_PIECES = 200, QS_MARGIN_BARE = 2544;

// Ordering scores of the capture list.
constexpr int QS_SCORE_HASH = 100000000, QS_SCORE_PROMOTION = 10000000,
              QS_SCORE_RECAPTURE = 10000000, QS_SCORE_CAPTURE = 9000000;

// "stop" while the root moves are being scored (iteration 1): unwind at once,
// the root uses nothing that comes back. In the iterations a stopped
// quiescence search runs to its end and the main search above it unwinds.
static inline bool root_scoring_stopped() { return iteration == 1 && search_state == SEARCH_STOP; }

static inline ScoredMove* add(ScoredMove* list, Move m) {
  list->move = m;
  return list + 1;
}

// Captures and queen promotions of one side, walking its chain type by type
// (king, queens, rooks, bishops, knights, pawns), each type in list order.
template <int side>
static ScoredMove* add_captures(ScoredMove* list) {
  constexpr int enemy = 1 - side;
  constexpr int push = side == WHITE ? 16 : -16;
  constexpr int seventh_rank = side == WHITE ? 6 : 1;
  for (int type = KING; type > PAWN; type--) {
    const int code = piece_code(side, type);
    if (slider_kind[code]) {
      for (int f = first_square(side, type); is_square_node(f); f = next_node(f)) {
        const Move base = ((Move)f << MOVE_FROM_SHIFT) | ((Move)type << MOVE_MOVER_SHIFT);
        for (const int8_t* d = onboard_directions[code][f]; *d; d++) {
          int t = f + *d;
          int tc;
          while ((tc = board[t]) == EMPTY) t += *d;
          list = add_capture(list, base, t, tc, enemy);
        }
      }
    } else {
      for (int f = first_square(side, type); is_square_node(f); f = next_node(f)) {
        const Move base = ((Move)f << MOVE_FROM_SHIFT) | ((Move)type << MOVE_MOVER_SHIFT);
        for (const int8_t* d = onboard_directions[code][f]; *d; d++) {
          const int t = f + *d;
          list = add_capture(list, base, t, board[t], enemy);
        }
      }
    }
  }
  for (int f = first_square(side, PAWN); is_square_node(f); f = next_node(f)) {
    // From the seventh rank the push and both captures promote to a queen.
    const Move promotion = (f >> 4) == seventh_rank ? (Move)QUEEN << MOVE_PROMOTION_SHIFT : 0;
    const Move base = ((Move)f << MOVE_FROM_SHIFT) | ((Move)PAWN << MOVE_MOVER_SHIFT) | promotion;
    if (promotion && board[f + push] == EMPTY) (list++)->move = base | (Move)(f + push);
    list = add_pawn_captures<side>(list, base, f);
  }
  return list;
}

void generate_captures() {
  const int S = pos.side_to_move, O = pos.other_side;
  ScoredMove* list = ply_state[ply].move_list;
  list = S == WHITE ? add_captures<WHITE>(list) : add_captures<BLACK>(list);
  if (pos.ep_square) {
    for (const int8_t* d = piece_directions[piece_code(O, PAWN)]; *d; d++) {
      int f = pos.ep_square + *d;
      if (board[f] == piece_code(S, PAWN))
        list = add(list, encode_move(f, pos.ep_square, PAWN, PAWN) | MOVE_EN_PASSANT);
    }
  }
  ply_state[ply + 1].move_list = list;
}

static void score_captures(Move hash_move) {
  PlyState& st = ply_state[ply];
  const int last_to = ply > 0 ? move_to(ply_state[ply - 1].current_move) : -1;
  for (ScoredMove* s = st.move_list; s < ply_state[ply + 1].move_list; s++) {
    const Move m = s->move;
    if (same_move(m, hash_move))
      s->score = QS_SCORE_HASH;
    else if (move_promotion(m) == QUEEN && see(move_from(m), move_to(m)) >= 0)
      s->score = QS_SCORE_PROMOTION + move_captured(m);
    else if (move_captured(m) && move_to(m) == last_to)
      s->score = QS_SCORE_RECAPTURE - move_mover(m);
    else if (move_captured(m))
      s->score = piece_value[move_captured(m)] - move_mover(m) + QS_SCORE_CAPTURE;
    else
      s->score = 0;
  }
  st.next_move_index = 0;
}

// Direction from the piece on f toward the enemy king k when moving it off
// that line would uncover a check by a slider of the side to move; else 0.
static int discovery_direction(int f, int k) {
  const AttackEntry& e = attack_table[f - k];
  if (!(e.mask & AK_QUEEN)) return 0;
  int x = f + e.step;
  while (board[x] == EMPTY) x += e.step;
  if (x != k) return 0;
  int y = f - e.step;
  while (board[y] == EMPTY) y -= e.step;
  const Side own = pos.side_to_move;
  const int c = board[y];
  if (c == piece_code(own, QUEEN)) return e.step;
  if (e.mask & AK_ROOK) return c == piece_code(own, ROOK) ? e.step : 0;
  return c == piece_code(own, BISHOP) ? e.step : 0;
}

static inline bool discovers(int disc, int d) { return disc && disc != d && disc != -d; }

static void generate_quiet_checks() {
  const int side = pos.side_to_move;
  const int k = king_square(pos.other_side);
  ScoredMove* list = ply_state[ply].move_list;
  for (int f = next_node(king_head(side)); f != LIST_END; f = next_node(f)) {
    if (!is_square_node(f)) continue;
    const int c = board[f], type = type_of(c);
    const int kind = attack_kind[c];
    const int disc = discovery_direction(f, k);
    const int8_t* dirs = piece_directions[c];
    if (type == PAWN) {
      if (relative_rank[side][f] == 6) continue;
      const int push = pawn_push[side];
      const int t = f + push;
      if (board[t] != EMPTY) continue;
      if (discovers(disc, push) || (attack_table[t - k].mask & kind)) list = add(list, encode_move(f, t, PAWN));
      const int t2 = t + push;
      if (relative_rank[side][f] == 1 && board[t2] == EMPTY &&
          (discovers(disc, push) || (attack_table[t2 - k].mask & kind)))
        list = add(list, encode_move(f, t2, PAWN));
    } else if (slider_kind[c]) {
      for (; *dirs; dirs++) {
        for (int t = f + *dirs; board[t] == EMPTY; t += *dirs) {
          bool check = discovers(disc, *dirs);
          if (!check && (attack_table[t - k].mask & kind)) {
            int step = attack_table[t - k].step;
            int x = t + step;
            while (board[x] == EMPTY) x += step;
            check = x == k;
          }
          if (check) list = add(list, encode_move(f, t, type));
        }
      }
    } else {
      for (; *dirs; dirs++) {
        int t = f + *dirs;
        if (board[t] == EMPTY && (discovers(disc, *dirs) || (attack_table[t - k].mask & kind)))
          list = add(list, encode_move(f, t, type));
      }
    }
  }
  ply_state[ply + 1].move_list = list;
}

int qsearch(int alpha, int beta, int depth, int follow_pv, int check_ply) {
  const int p = ply;
  PlyState& st = ply_state[p];
  // Mate-distance cut, node count, ply limit, draws.
  if (enter_node(st, p, alpha)) return alpha;
  qsearch_nodes++;
  if (p >= MAX_PLY) return evaluate();
  if (is_draw()) return 0;

  // Full nodes probe the table and try quiet checks; the others only capture.
  const bool full = p <= check_ply && depth >= QS_FULL_MIN_DEPTH &&
                    qsearch_nodes <= QS_FULL_MAX_NODES && alpha <= QS_FULL_MAX_ALPHA;
  Move tt_move = 0;
  if (full) {
    int threat, null_ok = 0;  // the quiescence search has no use for either
    if (tt_probe_decides(&alpha, &beta, 0, &tt_move, &threat, &null_ok)) return alpha;
  }
  const Move hash_move = follow_pv && ply_state[0].pv[p] ? ply_state[0].pv[p] : tt_move;

  // Node entry and the one evaluation of the node.
  new_node();
  if (!st.eval_valid) {
    st.static_eval = evaluate();
    st.eval_valid = 1;
  }
  const int original_alpha = alpha;
  const bool in_check = st.checkers_count != 0;
  int child_check_ply = check_ply;
  int best;
  // In check every evasion is searched (a single one extends the checking line);
  // otherwise the side to move may stand pat on its static value.
  if (in_check) {
    generate_evasions();
    if (st.evasion_count == 0) return p - MATE_SCORE;
    if (st.evasion_count == 1) child_check_ply = check_ply + 2;
    best = -SCORE_INFINITE;
    score_moves(hash_move);
  } else {
    if (st.static_eval >= beta) return st.static_eval;
    if (st.static_eval > alpha) alpha = st.static_eval;
    best = st.static_eval;
    generate_captures();
    score_captures(hash_move);
  }

  const int stm = pos.side_to_move;
  const int total_material = st.material[0] + st.material[1];
  const int margin = total_material >= FUTILITY_FEW_PIECES ? QS_MARGIN
                     : (st.material[0] <= PAWN_VALUE || st.material[1] <= PAWN_VALUE)
                         ? QS_MARGIN_BARE
                         : QS_MARGIN_FEW_PIECES;
  const bool may_prune = !move_promotion(ply_state[p - 1].current_move) && st.material[stm] != 0 &&
                         st.static_eval >= FUTILITY_MIN_EVAL;
  // Captures (or evasions): futile ones and losing exchanges are skipped.
  int count = 0;
  Move m;
  while ((m = pick_next_move())) {
    if (may_prune && !move_promotion(m) && futility_value(m, st.static_eval) < alpha - margin &&
        !(full && alpha <= QS_FULL_MAX_ALPHA && gives_check(m)))
      continue;
    const uint64_t key = key_after_move(m);
    prefetch_node_entries(key, m);
    if (!is_legal(m)) continue;
    const int from = move_from(m), to = move_to(m);
    if (!in_check && piece_value[move_mover(m)] > piece_value[move_captured(m)] && see(from, to) < 0)
      continue;
    count++;
    make_move_with_key(m, key);
    int score = -qsearch(-beta, -alpha, depth - ONE_PLY, count == 1 ? follow_pv : 0, child_check_ply);
    unmake_move(m);
    if (root_scoring_stopped()) return alpha;
    if (raise_best(score, &best, &alpha, beta, st, p, m)) break;
  }

  // Quiet checks that lose nothing, at full nodes only; a cut-off is stored at once.
  if (full && alpha <= QS_FULL_MAX_ALPHA && alpha < beta && !in_check) {
    generate_quiet_checks();
    score_moves(hash_move);
    count = 0;
    while ((m = pick_next_move())) {
      const uint64_t key = key_after_move(m);
      prefetch_node_entries(key, m);
      if (!is_legal(m) || see(move_from(m), move_to(m)) != 0) continue;
      count++;
      make_move_with_key(m, key);
      int score = -qsearch(-beta, -alpha, depth - ONE_PLY, count == 1 ? follow_pv : 0, check_ply);
      unmake_move(m);
      if (root_scoring_stopped()) return alpha;
      if (raise_best(score, &best, &alpha, beta, st, p, m)) {
        tt_store(score, 0, st.pv[p], TT_LOWER, 0);
        return score;
      }
    }
  }

  // Only full nodes store their result.
  if (!full) return alpha;
  tt_store_result(best, alpha, original_alpha, beta, 0, st.pv[p], 0);
  return alpha;
}
