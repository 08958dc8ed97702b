// board.h: the board and its moves, as the other areas see them.
//
//   board.cpp      the board and position globals, the constant tables built at start-up
//   random.cpp     the Mersenne Twister and the hashing keys
//   fen.cpp        FEN set-up, search-state preparation
//   movegen.cpp    pseudo-legal moves and legal check evasions, in a fixed order
//   makemove.cpp   make/unmake of moves and of the null move
//   attacks.cpp    checkers, pins, gives-check, legality, square attacks
//   see.cpp        static exchange evaluation
//   draw.cpp       fifty moves, insufficient material, repetition
//   movetext.cpp   moves to and from coordinate text
//
// Outside this area: the command loop sets positions up, the searches make and unmake moves
// and read the position; the evaluation reads board, piece lists and the ply sums, and with
// the move ordering calls see; the opening book draws from the generator.
// One call goes up: every set-up (prepare_search_state) restarts the search's counters
// (reset_search_counters, search area).
#pragma once
#include "karvesh.h"

// ---------------------------------------------------------------------------
// Start-up tables (board.cpp)
// ---------------------------------------------------------------------------

// The board's start-up tables and the keys (init_tables calls both).
void init_board_tables();
void init_king_zone_tables();
// Every square empty, the border off the board.
void reset_board();
void update_castling_masks();

// ---------------------------------------------------------------------------
// Random numbers and keys (random.cpp)
// ---------------------------------------------------------------------------

void mt_seed();
uint32_t mt_next();
uint64_t random_key();
void generate_zobrist_keys();

extern uint64_t piece_keys[14][64];  // row = code - 1
extern uint64_t ep_keys[64];
extern uint64_t castling_keys[16];
extern uint64_t side_key;

// Copies of piece_keys and ep_keys indexed by piece code and 0x88 square
// (filled with them), which spares make/unmake the conversion to sq64.
extern uint64_t square_piece_keys[16][128];
extern uint64_t square_ep_keys[128];

inline uint64_t piece_key(int code, Square s) { return square_piece_keys[code][s]; }
inline uint64_t ep_key(Square s) { return square_ep_keys[s]; }

// ---------------------------------------------------------------------------
// FEN set-up and search-state preparation (fen.cpp)
// ---------------------------------------------------------------------------

extern const char START_FEN[];
// Returns true when the position was set up; on failure "Error!" is printed
// and the previous position is kept.
bool set_position_from_fen(const char* text);
// Ply 0 of a new search: its move list, sums and checkers, the king-safety weights by the
// side to move; restarts the search's counters.
void prepare_search_state();
void compute_keys(uint64_t* hash_out, uint64_t* pawn_out);

// ---------------------------------------------------------------------------
// Move generation (movegen.cpp) and make/unmake (makemove.cpp)
// ---------------------------------------------------------------------------

void generate_moves();
void generate_evasions();
uint64_t perft(int depth);

// Shared by the generator and the quiescence search's capture generator. A partial
// move word `base` holds the from square, the mover and any promotion.
//
// The two steps of side s's pawn captures, in the order they are generated.
constexpr int pawn_capture_steps[2][2] = {{15, 17}, {-15, -17}};
// Adds base to `to` as a capture when the man there (code) belongs to enemy.
inline ScoredMove* add_capture(ScoredMove* list, Move base, Square to, PieceCode code, Side enemy) {
  if (side_of(code) == enemy)
    (list++)->move = base | (Move)to | ((Move)type_of(code) << MOVE_CAPTURE_SHIFT);
  return list;
}
// Both captures of side's pawn on from (not promoting unless base says so).
template <int side>
inline ScoredMove* add_pawn_captures(ScoredMove* list, Move base, Square from) {
  constexpr int enemy = 1 - side;
  constexpr int step_a = pawn_capture_steps[side][0], step_b = pawn_capture_steps[side][1];
  list = add_capture(list, base, from + step_a, board[from + step_a], enemy);
  return add_capture(list, base, from + step_b, board[from + step_b], enemy);
}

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
// pseudo-legal move, in check or not (slower than is_legal).
bool leaves_king_safe(Move m);
// keeps_king_safe for an en-passant capture. It empties two squares, the
// capturing pawn's and the captured pawn's, and either may have shielded the
// king; only the rank case is played out, so the piece lists keep their order.
bool en_passant_keeps_king_safe(Move m, Square king);
// Whether a move of generate_moves, made while not in check, keeps the
// mover's king (on k) safe; loops over a whole list look the king up once.
inline bool keeps_king_safe(Move m, Square k) {
  if (move_mover(m) == KING) return !square_attacked(move_to(m), pos.other_side);
  // En passant takes a man off a square the lines below do not look at.
  if (move_is_en_passant(m)) return en_passant_keeps_king_safe(m, k);
  if (!(attack_table[move_from(m) - k].mask & AK_QUEEN)) return true;
  return is_legal_on_king_line(m, k);
}
// Whether a move of generate_moves keeps the mover's king safe; in check the
// search plays only evasions, which are legal already.
inline bool is_legal(Move m) {
  if (ply_state[ply].checkers_count) return true;
  return keeps_king_safe(m, king_square(pos.side_to_move));
}

// ---------------------------------------------------------------------------
// Exchanges (see.cpp), draws (draw.cpp), move text (movetext.cpp)
// ---------------------------------------------------------------------------

// The material outcome for the mover of the capture sequence that a move from `from` to `to`
// starts, each side recapturing with its least valuable man.
int see(Square from, Square to);

bool is_draw();

char* move_to_text(Move m, char* buffer);
Move text_to_move(const char* token);
