// FEN set-up and the preparation of the search state at the root.
#include <cstdio>
#include <cstring>

#include "karvesh.h"
#include "board.h"
#include "search.h"  // reset_search_counters alone: a set-up restarts the search's counters

const char START_FEN[] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w AHah - 0 0";

static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static int piece_code_of_letter(char c) {
  switch (c) {
    case 'P': return 1;
    case 'N': return 2;
    case 'B': return 3;
    case 'R': return 4;
    case 'Q': return 5;
    case 'K': return 6;
    case 'p': return 9;
    case 'n': return 10;
    case 'b': return 11;
    case 'r': return 12;
    case 'q': return 13;
    case 'k': return 14;
    default: return 0;
  }
}

static bool refuse(const Position& backup) {
  printf("Error!\n");
  pos = backup;
  return false;
}

void compute_keys(uint64_t* hash_out, uint64_t* pawn_out) {
  uint64_t h = 0, p = 0;
  for (int s = 0; s < 2; s++) {
    for (int i = next_node(king_head(s)); i != LIST_END; i = next_node(i))
      if (is_square_node(i)) h ^= piece_key(board[i], i);
    for (int i = first_square(s, PAWN); is_square_node(i); i = next_node(i))
      p ^= piece_key(board[i], i);
  }
  h ^= ep_keys[sq64(pos.ep_square)] ^ castling_keys[pos.castling_lost];
  if (pos.side_to_move == BLACK) h ^= side_key;
  *hash_out = h;
  *pawn_out = p;
}

// A position the search can work on: one king a side, at most sixteen men a
// side, no pawn on the first or last rank, the side not to move not in check.
static bool position_is_sane() {
  int kings[2] = {0, 0}, men[2] = {0, 0};
  for (int s = 0; s < 128; s++) {
    if (s & 0x88) continue;
    int c = board[s];
    if (c == EMPTY) continue;
    men[side_of(c)]++;
    if (type_of(c) == KING) kings[side_of(c)]++;
    if (type_of(c) == PAWN && (rank_of(s) == 0 || rank_of(s) == 7)) return false;
  }
  if (kings[0] != 1 || kings[1] != 1 || men[0] > 16 || men[1] > 16) return false;
  return !square_attacked(king_square(pos.other_side), pos.side_to_move);
}

// An en-passant square is kept only where a pawn of the side not to move can
// just have passed over it; anything else would let make_move remove a man
// that is not there.
static bool ep_square_possible(int sq) {
  if (relative_rank[pos.side_to_move][sq] != 5) return false;
  return board[sq] == EMPTY && board[sq + pawn_push[pos.side_to_move]] == EMPTY &&
         board[sq - pawn_push[pos.side_to_move]] == piece_code(pos.other_side, PAWN);
}

// The letters K, Q, k and q name the outermost rook of side s on its first
// rank beyond the king in direction dir (+1 the h-side, -1 the a-side): the
// rook on the h- or a-file in standard chess, the rook where it stands in a
// Chess960 position written with these letters. -1 when there is none.
static int outer_rook_file(int s, int king, int dir) {
  if ((king >> 4) != s * 7) return -1;
  const int base = s * 112;
  for (int f = dir > 0 ? 7 : 0; f != (king & 15); f -= dir)
    if (board[base + f] == piece_code(s, ROOK)) return f;
  return -1;
}

bool set_position_from_fen(const char* text) {
  // Keep the current position, so that a refused text leaves it in place.
  const Position backup = pos;
  const char* c = text;

  // Placement: ranks from 8 down to 1, files a to h; a man off the board is
  // remembered and refused once the field is read.
  reset_board();
  int p = 112;
  bool misplaced = false;
  for (;;) {
    char ch = *c;
    if (ch == 0) return refuse(backup);
    c++;
    if (ch >= '0' && ch <= '9') {
      p += ch - '0';
    } else if (ch == '/') {
      p = (p & ~15) - 16;
    } else if (ch == ' ') {
      p = -1;
    } else if (int code = piece_code_of_letter(ch)) {
      if (p >= 0 && p < 128 && !(p & 0x88))
        board[p] = (uint8_t)code;
      else
        misplaced = true;
      p++;
    } else {
      return refuse(backup);
    }
    if (p < 0) break;
  }

  // Side to move.
  char side = *c;
  if (side == 'w' || side == 'W') {
    pos.side_to_move = WHITE;
    pos.other_side = BLACK;
  } else if (side == 'b' || side == 'B') {
    pos.side_to_move = BLACK;
    pos.other_side = WHITE;
  } else {
    return refuse(backup);
  }
  c++;
  while (*c && is_space(*c)) c++;

  // Piece lists, then the position's sanity (kings, men, pawns, the side not to move).
  rebuild_piece_lists();
  if (misplaced || !position_is_sane()) return refuse(backup);

  // Castling rights (KQkq or file letters), en-passant square, fifty-move counter;
  // the later fields are optional.
  pos.castling_lost = ALL_CASTLING_RIGHTS;
  pos.ep_square = 0;
  pos.rule50 = 0;
  int w = king_square(WHITE);
  int b = king_square(BLACK) & 15;
  if (*c) {
    for (; *c && !is_space(*c); c++) {
      char ch = *c;
      if (ch == 'K' || ch == 'Q' || ch == 'k' || ch == 'q') {
        const int s = ch == 'K' || ch == 'Q' ? WHITE : BLACK;
        const bool king_side = ch == 'K' || ch == 'k';
        const int king = king_square(s);
        const int f = outer_rook_file(s, king, king_side ? 1 : -1);
        pos.castling_lost ^= king_side ? king_side_right(s) : queen_side_right(s);
        (king_side ? pos.king_rook_file : pos.queen_rook_file) = f >= 0 ? f : king_side ? 7 : 0;
        pos.king_start_file = f >= 0 ? king & 15 : 4;
      } else if (ch >= 'A' && ch <= 'H' && w < 8) {
        // (a white king off its first rank has no right to castle)
        int f = ch - 'A';
        if (w < f)
          pos.castling_lost ^= CASTLE_WHITE_KING_SIDE, pos.king_rook_file = f;
        else
          pos.castling_lost ^= CASTLE_WHITE_QUEEN_SIDE, pos.queen_rook_file = f;
        pos.king_start_file = w;
      } else if (ch >= 'a' && ch <= 'h') {
        int f = ch - 'a';
        if (b < f)
          pos.castling_lost ^= CASTLE_BLACK_KING_SIDE, pos.king_rook_file = f;
        else
          pos.castling_lost ^= CASTLE_BLACK_QUEEN_SIDE, pos.queen_rook_file = f;
        pos.king_start_file = b;
      }
    }
    while (*c && is_space(*c)) c++;
    if (*c) {
      if (*c == '-') {
        c++;
      } else {
        if (c[0] >= 'a' && c[0] <= 'h' && c[1] >= '1' && c[1] <= '8')
          pos.ep_square = (c[1] - '1') * 16 + (c[0] - 'a');
        while (*c && !is_space(*c)) c++;
      }
      while (*c && is_space(*c)) c++;
      if (*c >= '0' && *c <= '9') {
        int n = 0;
        for (; *c >= '0' && *c <= '9'; c++)
          if (n < 1000000) n = n * 10 + (*c - '0');
        pos.rule50 = n;
      }
    }
  }

  // A right whose king or rook is not on its square cannot be used.
  for (int s = 0; s < 2; s++) {
    int base = s * 112;
    bool king_home = board[base + pos.king_start_file] == piece_code(s, KING);
    if (!king_home || board[base + pos.king_rook_file] != piece_code(s, ROOK))
      pos.castling_lost |= king_side_right(s);
    if (!king_home || board[base + pos.queen_rook_file] != piece_code(s, ROOK))
      pos.castling_lost |= queen_side_right(s);
  }
  // An impossible en-passant square is dropped; castling masks, keys and ply 0 follow.
  if (pos.ep_square && !ep_square_possible(pos.ep_square)) pos.ep_square = 0;
  update_castling_masks();

  compute_keys(&pos.hash_key, &pos.pawn_key);
  prepare_search_state();
  pos.game_ply = 0;
  return true;
}

void prepare_search_state() {
  ply = 0;
  PlyState& r = ply_state[0];
  r.move_list = move_stack;
  engine_options.king_safety_weight[pos.side_to_move] = engine_options.cowardice;
  engine_options.king_safety_weight[pos.other_side] = engine_options.aggressiveness;
  for (int s = 0; s < 2; s++) {
    int material = 0, placement = 0, pawns = 0;
    int k = king_square(s);
    placement += piece_square_table[board[k]][k];
    for (int i = next_node(k); i != LIST_END; i = next_node(i)) {
      if (!is_square_node(i)) continue;
      material += piece_value[board[i]];
      placement += piece_square_table[board[i]][i];
    }
    for (int i = first_square(s, PAWN); is_square_node(i); i = next_node(i)) pawns++;
    r.material[s] = material;
    r.placement[s] = placement;
    r.pawn_count[s] = pawns;
  }
  r.balance = r.placement[pos.side_to_move] + r.material[pos.side_to_move] - r.material[pos.other_side] -
              r.placement[pos.other_side];
  reset_search_counters();
  r.checkers_count = find_checkers(r.checkers);
}
