// board.h: the board and its moves, as the other areas see them.
//
//   board.cpp      the board and position globals, the constant tables built at start-up
//   fen.cpp        FEN set-up, position snapshots, search-state preparation
//   movegen.cpp    pseudo-legal moves and legal check evasions, in a fixed order
//   makemove.cpp   make/unmake of moves and of the null move
//   attacks.cpp    checkers, pins, gives-check, legality, square attacks
//   draw.cpp       fifty moves, insufficient material, repetition
//
// Outside this area: the command loop sets positions up, the searches make and unmake moves
// and read the position; the evaluation reads board, piece lists and the ply sums.
#pragma once
#include "karvesh.h"

// ---------------------------------------------------------------------------
// Start-up tables (board.cpp)
// ---------------------------------------------------------------------------

void init_board_tables();
void init_board_relative_rank();
void reset_board();
void mirror_piece_square_rows();
void init_attack_table();
void init_distance_table();
void init_king_zone_tables();
void update_castling_masks();

// ---------------------------------------------------------------------------
// FEN set-up, snapshots and search-state preparation (fen.cpp)
// ---------------------------------------------------------------------------

extern const char START_FEN[];
// Returns true when the position was set up; on failure "Error!" is printed
// and the previous position is kept.
bool set_position_from_fen(const char* text);
void prepare_search_state();
void compute_keys(uint64_t* hash_out, uint64_t* pawn_out);

// Everything that defines the position outside ply_state and the key history:
// what a refused FEN restores and what the root search puts back after searching.
struct PositionSnapshot {
  uint8_t board[256];
  PieceListNode list[144];
  int side_to_move, other_side, castling_lost, ep_square, rule50, game_ply;
  uint64_t hash_key, pawn_key;
  int king_start_file, king_rook_file, queen_rook_file;
};
void save_position(PositionSnapshot* s);
void restore_position(const PositionSnapshot* s);

// ---------------------------------------------------------------------------
// Move generation (movegen.cpp) and make/unmake (makemove.cpp)
// ---------------------------------------------------------------------------

void generate_moves();
void generate_evasions();
uint64_t perft(int depth);

void make_move(Move m);
// The position key that make_move(m) will set, computed without making the move.
uint64_t key_after_move(Move m);
// make_move for a caller that has the key already (key_after_move(m), for a prefetch).
void make_move_with_key(Move m, uint64_t new_key);
// The pawn key that make_move(m) will set.
uint64_t pawn_key_after_move(Move m);
void unmake_move(Move m);
void make_null_move();
void unmake_null_move();
void rebuild_piece_lists();
bool piece_lists_agree();  // debug check of lists against the board

// ---------------------------------------------------------------------------
// Attacks and checks (attacks.cpp)
// ---------------------------------------------------------------------------

int find_checkers(int* out);
int find_checkers_after_move(int* out);
int pin_direction(Square f);
bool gives_check(Move m);
bool square_attacked(Square s, Side by);
// The same without the king of `by`: whether one of its other men attacks s.
bool attacked_by_men(Square s, Side by);
bool piece_reaches(Square a, Square t);
// The first square from s (not s itself) along step that is not empty; the
// board's border ends every walk.
inline Square first_occupied(Square s, int step) {
  do s += step;
  while (board[s] == EMPTY);
  return s;
}

bool is_legal_on_king_line(Move m, Square king);
// Whether the mover's king is safe after m, found by playing it: for any
// pseudo-legal move, in check or not (slower than is_legal). En passant is
// tested this way: it empties two squares, the capturing pawn's and the captured
// pawn's, and either may have shielded the king along a rank, a file or a diagonal.
bool leaves_king_safe(Move m);
// Whether a move of generate_moves, made while not in check, keeps the
// mover's king (on k) safe; loops over a whole list look the king up once.
inline bool keeps_king_safe(Move m, Square k) {
  if (move_mover(m) == KING) return !square_attacked(move_to(m), other_side);
  // En passant takes a man off a square the lines below do not look at.
  if (move_is_en_passant(m)) return leaves_king_safe(m);
  if (!(attack_table[move_from(m) - k].mask & AK_QUEEN)) return true;
  return is_legal_on_king_line(m, k);
}
// Whether a move of generate_moves keeps the mover's king safe; in check the
// search plays only evasions, which are legal already.
inline bool is_legal(Move m) {
  if (ply_state[ply].checkers_count) return true;
  return keeps_king_safe(m, king_square(side_to_move));
}

// ---------------------------------------------------------------------------
// Draws (draw.cpp)
// ---------------------------------------------------------------------------

bool is_draw();
