// Making and unmaking moves and the null move, with incremental keys, piece
// lists and per-ply material and piece-square sums.
#include "karvesh.h"
#include "board.h"

static inline void unlink_node(int sq) {
  PieceListNode n = pos.piece_list[sq];
  pos.piece_list[n.prev].next = n.next;
  pos.piece_list[n.next].prev = n.prev;
}

static inline void insert_after_head(int sq, int code) {
  int head = list_head(code);
  int next = next_node(head);
  pos.piece_list[sq].next = (uint8_t)next;
  pos.piece_list[next].prev = (uint8_t)sq;
  pos.piece_list[sq].prev = (uint8_t)head;
  pos.piece_list[head].next = (uint8_t)sq;
}

// The node of `from` moves to `to`, keeping its place in the chain.
static inline void move_node(int from, int to) {
  PieceListNode n = pos.piece_list[from];
  pos.piece_list[to] = n;
  pos.piece_list[n.prev].next = (uint8_t)to;
  pos.piece_list[n.next].prev = (uint8_t)to;
}

// What unmake restores, saved in the record of the ply the move (0: the null move) is made
// from, and the key for repetition detection.
static inline void save_undo_record(PlyState& r, Move m) {
  r.current_move = m;
  r.saved_hash_key = pos.hash_key;
  r.saved_castling_lost = pos.castling_lost;
  r.saved_ep_square = pos.ep_square;
  r.saved_rule50 = pos.rule50;
  r.saved_pawn_key = pos.pawn_key;  // (the null move keeps the pawns, and does not restore it)
  key_history[pos.game_ply] = pos.hash_key;
}

// The next ply starts from this ply's sums; it has not been evaluated and
// its checkers are not known yet.
static inline void carry_sums(const PlyState& r, PlyState& n) {
  n.placement[0] = r.placement[0];
  n.placement[1] = r.placement[1];
  n.material[0] = r.material[0];
  n.material[1] = r.material[1];
  n.pawn_count[0] = r.pawn_count[0];
  n.pawn_count[1] = r.pawn_count[1];
  n.eval_valid = 0;
  n.checkers_known = 0;
}

static inline void set_balance(PlyState& n) {
  n.balance = n.placement[pos.side_to_move] + n.material[pos.side_to_move] - n.placement[pos.other_side] -
              n.material[pos.other_side];
}

// Whether every man on the board is in its own list exactly once, and every
// list node stands on a square holding its piece (checked in debug builds).
bool piece_lists_agree() {
  int listed = 0;
  for (int c = 0; c < 16; c++) {
    if (type_of(c) < PAWN || type_of(c) > KING) continue;
    const int head = list_head(c);
    int prev = head;
    for (int i = next_node(head); is_square_node(i); i = next_node(i)) {
      if (board[i] != c || pos.piece_list[i].prev != prev) return false;
      prev = i;
      listed++;
    }
  }
  int men = 0;
  for (int sq = 0; sq < 128; sq++)
    if (!(sq & 0x88) && board[sq] != EMPTY) men++;
  return listed == men;
}

void rebuild_piece_lists() {
  for (int s = 0; s < 2; s++) {
    for (int t = KING; t > PAWN; t--) {
      pos.piece_list[type_head(s, t)].next = (uint8_t)type_head(s, t - 1);
      pos.piece_list[type_head(s, t - 1)].prev = (uint8_t)type_head(s, t);
    }
    pos.piece_list[type_head(s, PAWN)].next = LIST_END;
  }
  for (int sq = 0; sq < 120; sq++) {
    int c = board[sq];
    if (c != EMPTY && c != OFF_BOARD) insert_after_head(sq, c);
  }
}

// The square of the man that move m of side S captures: its target, or the
// square behind it for en passant.
static inline Square captured_square(Move m, Side S) {
  return move_is_en_passant(m) ? move_to(m) - pawn_push[S] : move_to(m);
}

// Whether mover A's step from -> to is a double step that an enemy pawn beside
// the target could take en passant (the board before or after the move: the
// squares beside the target are not touched by it).
static inline bool opens_en_passant(int A, Square from, Square to) {
  const int S = pos.side_to_move, enemy_pawn = piece_code(S ^ 1, PAWN);
  return type_of(A) == PAWN && to - from == 2 * pawn_push[S] &&
         (board[to + 1] == enemy_pawn || board[to - 1] == enemy_pawn);
}

uint64_t key_after_move(Move m) {
  const int from = move_from(m), to = move_to(m);
  const int promotion = move_promotion(m), captured = move_captured(m);
  const int side = pos.side_to_move, enemy = pos.other_side;
  const int mover = board[from];
  const int arriving = promotion ? piece_code(side, promotion) : mover;
  // The mover leaves its square and the arriving piece (the promoted one or the mover)
  // comes in; the side and the old en-passant square change.
  uint64_t h =
      pos.hash_key ^ side_key ^ ep_key(pos.ep_square) ^ piece_key(arriving, to) ^ piece_key(mover, from);
  if (captured) h ^= piece_key(piece_code(enemy, captured), captured_square(m, side));
  // A double step that an enemy pawn could take sets a new en-passant square.
  if (opens_en_passant(mover, from, to)) h ^= ep_key((from + to) / 2);
  if (move_is_castling(m)) {
    const int base = side * 112, rook = piece_code(side, ROOK);
    const bool king_side = castles_king_side(m);
    h ^= piece_key(rook, base + (king_side ? pos.king_rook_file : pos.queen_rook_file)) ^
         piece_key(rook, base + (king_side ? KING_SIDE_ROOK_FILE : QUEEN_SIDE_ROOK_FILE));
  }
  const int rights = pos.castling_lost | pos.castling_mask_from[from] | pos.castling_mask_to[to];
  return h ^ castling_keys[pos.castling_lost] ^ castling_keys[rights];
}

uint64_t pawn_key_after_move(Move m) {
  const int from = move_from(m), to = move_to(m);
  const int S = pos.side_to_move;
  uint64_t k = pos.pawn_key;
  // A pawn leaves its square and, unless it promotes, arrives on the target.
  if (move_mover(m) == PAWN) {
    k ^= piece_key(piece_code(S, PAWN), from);
    if (!move_promotion(m)) k ^= piece_key(piece_code(S, PAWN), to);
  }
  // A captured pawn leaves the target square (behind it for en passant).
  if (move_captured(m) == PAWN)
    k ^= piece_key(piece_code(S ^ 1, PAWN), captured_square(m, S));
  return k;
}

void make_move(Move m) { make_move_with_key(m, key_after_move(m)); }

void make_move_with_key(Move m, uint64_t new_key) {
  assert(new_key == key_after_move(m));
  PlyState& r = ply_state[ply];
  PlyState& n = ply_state[ply + 1];
  const int from = move_from(m), to = move_to(m);
  const int promotion = move_promotion(m), captured = move_captured(m);
  const int side = pos.side_to_move, enemy = pos.other_side;

  save_undo_record(r, m);

  carry_sums(r, n);

  // The mover becomes the arriving piece on the target square: the promoted piece or itself.
  const int mover = board[from];
  const int arriving = promotion ? piece_code(side, promotion) : mover;
  pos.rule50 = (captured || type_of(mover) == PAWN) ? 0 : pos.rule50 + 1;

  n.material[side] += piece_value[arriving] - piece_value[mover];
  n.placement[side] += piece_square_table[arriving][to] - piece_square_table[mover][from];

  pos.pawn_key = pawn_key_after_move(m);

  // A captured man leaves its list, the board, the keys and the sums (behind the
  // target square for en passant).
  if (captured) {
    const int victim = piece_code(enemy, captured);
    const int q = captured_square(m, side);
    unlink_node(q);
    board[q] = EMPTY;
    n.material[enemy] -= piece_value[victim];
    n.placement[enemy] -= piece_square_table[victim][q];
    if (captured == PAWN) n.pawn_count[enemy]--;
  }

  // The mover's list node follows it; a promoted pawn joins the new piece's list.
  if (promotion) {
    unlink_node(from);
    insert_after_head(to, arriving);
    n.pawn_count[side]--;
  } else {
    move_node(from, to);
  }
  board[to] = (uint8_t)arriving;
  board[from] = EMPTY;

  // A double step sets the en-passant square only when an enemy pawn could take.
  pos.ep_square = 0;
  if (opens_en_passant(mover, from, to)) pos.ep_square = (from + to) / 2;

  // Castling: the rook jumps too; squares may overlap in Chess960, so the lists are rebuilt.
  if (move_is_castling(m)) {
    const int base = side * 112, rook = piece_code(side, ROOK), king = piece_code(side, KING);
    int rook_from, rook_to, king_to;
    if (castles_king_side(m)) {
      rook_from = base + pos.king_rook_file;
      rook_to = base + KING_SIDE_ROOK_FILE, king_to = base + KING_SIDE_KING_FILE;
    } else {
      rook_from = base + pos.queen_rook_file;
      rook_to = base + QUEEN_SIDE_ROOK_FILE, king_to = base + QUEEN_SIDE_KING_FILE;
    }
    board[rook_from] = EMPTY;
    board[rook_to] = (uint8_t)rook;
    board[king_to] = (uint8_t)king;
    n.placement[side] += piece_square_table[rook][rook_to] - piece_square_table[rook][rook_from];
    rebuild_piece_lists();
  }

  // Rights lost by moving from or onto a king or rook square.
  pos.castling_lost |= pos.castling_mask_from[from] | pos.castling_mask_to[to];
  pos.hash_key = new_key;

  pos.side_to_move ^= 1;
  pos.other_side ^= 1;
  ply++;
  pos.game_ply++;
  set_balance(n);
  assert(ply < MAX_PLY_STATES - 1);
  assert(piece_lists_agree());
}

void unmake_move(Move m) {
  assert(ply > 0);
  pos.game_ply--;
  ply--;
  pos.side_to_move ^= 1;
  pos.other_side ^= 1;
  const PlyState& r = ply_state[ply];
  const int side = pos.side_to_move, enemy = pos.other_side;
  const int from = move_from(m), to = move_to(m);
  pos.ep_square = r.saved_ep_square;
  pos.castling_lost = r.saved_castling_lost;
  pos.rule50 = r.saved_rule50;
  pos.hash_key = r.saved_hash_key;
  pos.pawn_key = r.saved_pawn_key;

  const int mover = piece_code(side, move_mover(m));
  if (move_promotion(m)) {
    unlink_node(to);
    insert_after_head(from, mover);
  } else {
    move_node(to, from);
  }
  board[to] = EMPTY;
  board[from] = (uint8_t)mover;

  if (int captured = move_captured(m)) {
    const int victim = piece_code(enemy, captured);
    const int q = captured_square(m, side);
    board[q] = (uint8_t)victim;
    insert_after_head(q, victim);
  }

  if (move_is_castling(m)) {
    const int base = side * 112;
    if (castles_king_side(m)) {
      board[base + KING_SIDE_KING_FILE] = EMPTY;
      board[base + KING_SIDE_ROOK_FILE] = EMPTY;
      board[base + pos.king_rook_file] = (uint8_t)piece_code(side, ROOK);
    } else {
      board[base + QUEEN_SIDE_KING_FILE] = EMPTY;
      board[base + QUEEN_SIDE_ROOK_FILE] = EMPTY;
      board[base + pos.queen_rook_file] = (uint8_t)piece_code(side, ROOK);
    }
    board[base + pos.king_start_file] = (uint8_t)piece_code(side, KING);
    rebuild_piece_lists();
  }
  assert(piece_lists_agree());
}

void make_null_move() {
  PlyState& r = ply_state[ply];
  PlyState& n = ply_state[ply + 1];
  save_undo_record(r, 0);
  carry_sums(r, n);
  n.move_list = r.move_list;
  pos.hash_key ^= side_key ^ ep_key(pos.ep_square);
  pos.side_to_move ^= 1;
  pos.ep_square = 0;
  pos.rule50++;
  pos.other_side ^= 1;
  ply++;
  pos.game_ply++;
  set_balance(n);
}

void unmake_null_move() {
  pos.game_ply--;
  pos.other_side ^= 1;
  pos.side_to_move ^= 1;
  ply--;
  const PlyState& r = ply_state[ply];
  pos.ep_square = r.saved_ep_square;
  pos.hash_key = r.saved_hash_key;
  pos.castling_lost = r.saved_castling_lost;
  pos.rule50 = r.saved_rule50;
}
