// Pseudo-legal move generation and legal check evasions, in a fixed order
// that decides the order among equally scored moves.
#include "karvesh.h"
#include "board.h"

// Steps run from -17 to 17: a step plus this is a bit number of a 64-bit set.
constexpr int RAY_BIT_BIAS = 17;

static inline bool is_open(int code, int enemy) { return code == EMPTY || side_of(code) == enemy; }

static inline ScoredMove* add_promotions(ScoredMove* list, int from, int to, int captured) {
  for (int p = QUEEN; p >= KNIGHT; p--) (list++)->move = encode_move(from, to, PAWN, captured, p);
  return list;
}

static ScoredMove* add_castling(ScoredMove* list, int k, int r, int d, int e, bool queen_side) {
  const int lo = k < d ? k : d, hi = k < d ? d : k;
  for (int s = lo; s <= hi; s++)
    if (s != k && s != r && board[s] != EMPTY) return list;
  const int rlo = r < e ? r : e, rhi = r < e ? e : r;
  for (int s = rlo; s <= rhi; s++)
    if (s != k && s != r && board[s] != EMPTY) return list;
  if (queen_side && pos.queen_rook_file == 1) {
    int base = pos.side_to_move * 112;
    int c = board[base];
    if (c == piece_code(pos.other_side, ROOK) || c == piece_code(pos.other_side, QUEEN)) return list;
  }
  // The king's own square is not attacked: castling is generated only when
  // the side to move is not in check.
  for (int s = lo; s <= hi; s++)
    if (s != k && square_attacked(s, pos.other_side)) return list;
  (list++)->move = encode_move(k, d, KING) | MOVE_CASTLING;
  return list;
}

static ScoredMove* add_en_passant(ScoredMove* list) {
  const int own_pawn = piece_code(pos.side_to_move, PAWN);
  for (const int8_t* d = piece_directions[piece_code(pos.other_side, PAWN)]; *d; d++) {
    int f = pos.ep_square + *d;
    if (board[f] == own_pawn) (list++)->move = encode_move(f, pos.ep_square, PAWN, PAWN) | MOVE_EN_PASSANT;
  }
  return list;
}

// Moves of the pieces of one side, walking its chain type by type (king,
// queens, rooks, bishops, knights, pawns), each type in list order.
template <int side>
static ScoredMove* generate_piece_moves(ScoredMove* list) {
  constexpr int enemy = 1 - side;
  constexpr int push = side == WHITE ? 16 : -16;
  for (int type = KING; type > PAWN; type--) {
    if (slider_kind[piece_code(side, type)]) {
      for (int f = first_square(side, type); is_square_node(f); f = next_node(f)) {
        const Move base = ((Move)f << MOVE_FROM_SHIFT) | ((Move)type << MOVE_MOVER_SHIFT);
        for (const int8_t* d = onboard_directions[piece_code(side, type)][f]; *d; d++) {
          int t = f + *d;
          int tc;
          while ((tc = board[t]) == EMPTY) {
            (list++)->move = base | (Move)t;
            t += *d;
          }
          list = add_capture(list, base, t, tc, enemy);
        }
      }
    } else {
      for (int f = first_square(side, type); is_square_node(f); f = next_node(f)) {
        const Move base = ((Move)f << MOVE_FROM_SHIFT) | ((Move)type << MOVE_MOVER_SHIFT);
        for (const int8_t* d = onboard_directions[piece_code(side, type)][f]; *d; d++) {
          const int t = f + *d;
          const int tc = board[t];
          if (tc == EMPTY)
            (list++)->move = base | (Move)t;
          else
            list = add_capture(list, base, t, tc, enemy);
        }
      }
    }
  }
  constexpr int seventh_rank = side == WHITE ? 6 : 1, second_rank = side == WHITE ? 1 : 6;
  for (int f = first_square(side, PAWN); is_square_node(f); f = next_node(f)) {
    const Move base = ((Move)f << MOVE_FROM_SHIFT) | ((Move)PAWN << MOVE_MOVER_SHIFT);
    const int rank = f >> 4;
    if (rank == seventh_rank) {
      if (board[f + push] == EMPTY) list = add_promotions(list, f, f + push, 0);
      for (int i = 0; i < 2; i++) {
        const int t = f + pawn_capture_steps[side][i];
        const int tc = board[t];
        if (side_of(tc) != enemy) continue;
        if (relative_rank[side][t] == 7)
          list = add_promotions(list, f, t, type_of(tc));
        else
          (list++)->move = base | (Move)t | ((Move)type_of(tc) << MOVE_CAPTURE_SHIFT);
      }
    } else {
      if (board[f + push] == EMPTY) {
        (list++)->move = base | (Move)(f + push);
        if (rank == second_rank && board[f + 2 * push] == EMPTY)
          (list++)->move = base | (Move)(f + 2 * push);
      }
      list = add_pawn_captures<side>(list, base, f);
    }
  }
  return list;
}

void generate_moves() {
  ScoredMove* list = ply_state[ply].move_list;
  const int S = pos.side_to_move;
  list = S == WHITE ? generate_piece_moves<WHITE>(list) : generate_piece_moves<BLACK>(list);
  if (pos.ep_square) list = add_en_passant(list);
  if (!ply_state[ply].checkers_count) {
    const int base = S * 112, k = base + pos.king_start_file;
    if (!(pos.castling_lost & king_side_right(S)))
      list = add_castling(list, k, base + pos.king_rook_file, base + KING_SIDE_KING_FILE,
                          base + KING_SIDE_ROOK_FILE, false);
    if (!(pos.castling_lost & queen_side_right(S)))
      list = add_castling(list, k, base + pos.queen_rook_file, base + QUEEN_SIDE_KING_FILE,
                          base + QUEEN_SIDE_ROOK_FILE, true);
  }
  ply_state[ply + 1].move_list = list;
}

// The side to move's men pinned to its king k: for each enemy slider on a
// line it moves along with k, the single own man between them. Returns how
// many; step[i] is the step from square[i] towards the king.
static int find_pins(Square k, int* square, int* step) {
  const int O = pos.other_side;
  int n = 0;
  for (int type = QUEEN; type >= BISHOP; type--) {
    for (int y = first_square(O, type); is_square_node(y); y = next_node(y)) {
      const AttackEntry& e = attack_table[y - k];
      if (!(e.mask & attack_kind[board[y]])) continue;
      int x = y + e.step;
      while (board[x] == EMPTY) x += e.step;
      if (x == k || side_of(board[x]) != pos.side_to_move) continue;
      int z = x + e.step;
      while (board[z] == EMPTY) z += e.step;
      if (z != k) continue;
      square[n] = x;
      step[n++] = e.step;
    }
  }
  return n;
}

void generate_evasions() {
  PlyState& st = ply_state[ply];
  ScoredMove* const start = st.move_list;
  ScoredMove* list = start;
  const int side = pos.side_to_move, enemy = pos.other_side;
  const int k = king_square(side);

  // King steps first, tested with the king lifted off the board so that it does
  // not hide the squares behind it from a checking slider.
  board[k] = EMPTY;
  for (const int8_t* d = piece_directions[KING]; *d; d++) {
    int t = k + *d;
    int tc = board[t];
    if (is_open(tc, enemy) && !square_attacked(t, enemy))
      (list++)->move = encode_move(k, t, KING, tc == EMPTY ? 0 : type_of(tc));
  }
  board[k] = (uint8_t)piece_code(side, KING);

  // Against a double check only the king can move. Against one checker: capture it,
  // or block the line of a sliding checker, with pieces that are not pinned.
  if (st.checkers_count == 1) {
    const int checker = st.checkers[0];
    const bool sliding_check = slider_kind[board[checker]] != 0;
    // The squares that answer the check: the checker's, and those between it
    // and the king when it slides.
    uint8_t answers[128] = {};
    int answer_square[8], answer_count = 0;
    answers[checker] = 1;
    answer_square[answer_count++] = checker;
    if (sliding_check) {
      const int check_step = attack_table[checker - k].step;
      for (int x = checker + check_step; x != k; x += check_step) {
        answers[x] = 1;
        answer_square[answer_count++] = x;
      }
    }
    const int push = pawn_push[side];
    // A pinned man moves only along its pin line, which meets the line of the
    // check at the king alone: it can neither take the checker nor block.
    int pin_square[8], pin_step[8];
    const int pins = find_pins(k, pin_square, pin_step);
    for (int f = next_node(k); f != LIST_END; f = next_node(f)) {
      if (!is_square_node(f)) continue;
      bool pinned = false;
      for (int i = 0; i < pins; i++) pinned |= pin_square[i] == f;
      if (pinned) continue;
      const int c = board[f];
      const int8_t* dirs = piece_directions[c];
      // Pawns: pushes that block and captures of the checker, promoting on the last rank.
      if (type_of(c) == PAWN) {
        const int r = relative_rank[side][f];
        if (sliding_check) {
          if (r > 5) {
            if (board[f + push] == EMPTY && answers[f + push]) list = add_promotions(list, f, f + push, 0);
            for (; *dirs; dirs++) {
              int t = f + *dirs;
              if (side_of(board[t]) != enemy || !answers[t]) continue;
              if (relative_rank[side][t] == 7)
                list = add_promotions(list, f, t, type_of(board[t]));
              else
                (list++)->move = encode_move(f, t, PAWN, type_of(board[t]));
            }
          } else {
            if (board[f + push] == EMPTY) {
              if (answers[f + push]) (list++)->move = encode_move(f, f + push, PAWN);
              if (r == 1 && board[f + 2 * push] == EMPTY && answers[f + 2 * push])
                (list++)->move = encode_move(f, f + 2 * push, PAWN);
            }
            for (; *dirs; dirs++) {
              int t = f + *dirs;
              if (side_of(board[t]) == enemy && answers[t])
                (list++)->move = encode_move(f, t, PAWN, type_of(board[t]));
            }
          }
        } else {
          for (; *dirs; dirs++) {
            if (f + *dirs != checker) continue;
            if (relative_rank[side][checker] == 7)
              list = add_promotions(list, f, checker, type_of(board[checker]));
            else
              (list++)->move = encode_move(f, checker, PAWN, type_of(board[checker]));
          }
        }
      // Sliders: the square of each ray that answers the check. A ray meets the
      // line of the check once at most, so only the rays that lead to an answer
      // square are walked, in their usual order.
      } else if (slider_kind[c]) {
        const int type = type_of(c), kind = attack_kind[c];
        uint64_t rays = 0;  // bit step + RAY_BIT_BIAS for every step toward an answer square
        for (int i = 0; i < answer_count; i++) {
          const AttackEntry& e = attack_table[f - answer_square[i]];
          if (e.mask & kind) rays |= 1ull << (e.step + RAY_BIT_BIAS);
        }
        if (!rays) continue;
        for (; *dirs; dirs++) {
          if (!((rays >> (*dirs + RAY_BIT_BIAS)) & 1)) continue;
          int t = f + *dirs;
          while (board[t] == EMPTY && !answers[t]) t += *dirs;
          if (board[t] == EMPTY || t == checker)
            (list++)->move = encode_move(f, t, type, board[t] == EMPTY ? 0 : type_of(board[t]));
        }
      // Knights.
      } else {
        for (; *dirs; dirs++) {
          int t = f + *dirs;
          if (sliding_check) {
            if (is_open(board[t], enemy) && answers[t])
              (list++)->move = encode_move(f, t, KNIGHT, board[t] == EMPTY ? 0 : type_of(board[t]));
          } else if (t == checker) {
            (list++)->move = encode_move(f, t, KNIGHT, type_of(board[t]));
          }
        }
      }
    }
    // En passant last, tried on the board: it removes a man off the target square.
    if (pos.ep_square) {
      const int own_pawn = piece_code(side, PAWN);
      for (const int8_t* d = piece_directions[piece_code(enemy, PAWN)]; *d; d++) {
        int f = pos.ep_square + *d;
        if (board[f] != own_pawn) continue;
        const Move m = encode_move(f, pos.ep_square, PAWN, PAWN) | MOVE_EN_PASSANT;
        if (leaves_king_safe(m)) (list++)->move = m;
      }
    }
  }
  st.evasion_count = (int)(list - start);
  ply_state[ply + 1].move_list = list;
}

// keeps_king_safe with the pins of the node found once: a pinned man stays
// on its line, others are free; king steps and en passant take the full test.
static inline bool keeps_king_safe_pinned(Move m, Square k, const int* pin_square,
                                          const int* pin_step, int pins) {
  if (move_mover(m) == KING || move_is_en_passant(m)) return keeps_king_safe(m, k);
  const int from = move_from(m);
  for (int i = 0; i < pins; i++)
    if (pin_square[i] == from) return attack_table[move_to(m) - k].step == pin_step[i];
  return true;
}

// Leaves of the legal move tree below the current position: evasions in
// check, otherwise the pseudo-legal moves that keep the king safe (the test
// of is_legal); the last ply is counted without making its moves.
uint64_t perft(int depth) {
  PlyState& st = ply_state[ply];
  st.checkers_count = ply == 0 ? find_checkers(st.checkers) : find_checkers_after_move(st.checkers);
  const bool in_check = st.checkers_count != 0;
  if (in_check)
    generate_evasions();
  else
    generate_moves();
  ScoredMove* const begin = st.move_list;
  ScoredMove* const end = ply_state[ply + 1].move_list;
  uint64_t count = 0;
  // Evasions are legal already; other moves are tested against the king.
  if (in_check) {
    if (depth == 1) return (uint64_t)(end - begin);
    for (ScoredMove* s = begin; s < end; s++) {
      make_move(s->move);
      count += perft(depth - 1);
      unmake_move(s->move);
    }
    return count;
  }
  const Square k = king_square(pos.side_to_move);
  int pin_square[8], pin_step[8];
  const int pins = find_pins(k, pin_square, pin_step);
  if (depth == 1) {
    // King steps lead the list; castling and en passant close it. Between them,
    // only a pinned man can have an illegal move. Castling is legal as generated:
    // the generator has tested every square the king crosses, on this board.
    ScoredMove* s = begin;
    ScoredMove* e = end;
    for (; e > s && move_is_castling(e[-1].move); e--) count++;
    for (; s < e && move_from(s->move) == k; s++) count += !square_attacked(move_to(s->move), pos.other_side);
    for (; e > s && move_is_en_passant(e[-1].move); e--) count += keeps_king_safe(e[-1].move, k);
    if (!pins) return count + (uint64_t)(e - s);
    for (; s < e; s++) count += keeps_king_safe_pinned(s->move, k, pin_square, pin_step, pins);
    return count;
  }
  for (ScoredMove* s = begin; s < end; s++) {
    Move m = s->move;
    if (!keeps_king_safe_pinned(m, k, pin_square, pin_step, pins)) continue;
    make_move(m);
    count += perft(depth - 1);
    unmake_move(m);
  }
  return count;
}
