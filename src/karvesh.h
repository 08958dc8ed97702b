// karvesh.h: the vocabulary every area of the engine shares.
//
// The areas stand on each other; a header includes only those below it:
//   frontend.h  command loop, options, opening book                              (top)
//   search.h    table, ordering, extensions, the searches, search control
//   eval.h      driver and terms, pawn hash, evaluation cache, piece tables
//   endgame.h   specialised evaluators, the KPK bitbase
//   board.h     tables, keys, set-up, moves, attacks and exchanges, draws, move text
//   karvesh.h   squares, pieces, the move word, the board and position, the ply records,
//               score, depth and material units, options, search limits, the clock,
//               the line reader, the entry points                          (bottom)
// Two calls go up: every set-up restarts the search's counters, and the root
// search asks the book before it searches.
//
// The board tables and the position (pos) are defined in board.cpp (board area); make/unmake
// and FEN set-up are the only writers of the position, the searches write ply_state. The
// clock, the line reader and the entry points are defined in uci.cpp (front end).
//
// Every search thread has its own copy of the globals marked PER_THREAD. Each area lists its
// own under one heading, "Per-thread state of the ... area": the board's below (the position,
// the key history, the ply records and move stack), the evaluation's in eval.h (pawn hash,
// evaluation cache), the search's in search.h (root list, ordering statistics, counters).
// threads.cpp sets them up for a helper in one place. The constant tables, the keys, the
// options, the book and the transposition table are shared.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

// A global of which every thread has its own copy. The local-exec model reaches it at a
// fixed offset from the thread pointer, as cheap as a plain global (the engine and its
// tools are executables); constinit spares the call C++ makes before touching a
// thread_local of another module that might need construction.
#define PER_THREAD __attribute__((tls_model("local-exec"))) constinit thread_local

// ---------------------------------------------------------------------------
// Squares and pieces
// ---------------------------------------------------------------------------

typedef int Square;     // 0x88 index: rank * 16 + file
typedef int Side;       // 0 white, 1 black
typedef int PieceType;  // 1 pawn .. 6 king
typedef int PieceCode;  // side * 8 + type; 16 empty, 32 off-board
typedef uint32_t Move;  // packed move word, layout below

enum { WHITE = 0, BLACK = 1 };
enum { PAWN = 1, KNIGHT = 2, BISHOP = 3, ROOK = 4, QUEEN = 5, KING = 6 };

constexpr int EMPTY = 16;
constexpr int OFF_BOARD = 32;

// The board byte of a man, and what it is made of. side_of gives 2 for EMPTY and 4 for
// OFF_BOARD, so comparing it with a side tests for a man of that side.
constexpr PieceCode piece_code(Side s, PieceType t) { return s * 8 + t; }
constexpr PieceType type_of(PieceCode c) { return c & 7; }
constexpr int side_of(PieceCode c) { return c >> 3; }

// Attack kinds: which pieces can move between two squares (attack_table masks)
constexpr int AK_WHITE_PAWN = 1, AK_BLACK_PAWN = 2, AK_KNIGHT = 4, AK_KING = 8,
              AK_BISHOP = 16, AK_ROOK = 32, AK_QUEEN = 64;

inline int sq64(Square s) { return (s + (s & 7)) >> 1; }
// A square xor FLIP_RANKS is the square seen from the other side; xor MIRROR_FILES, the
// square mirrored from the a file to the h file.
constexpr int FLIP_RANKS = 0x70, MIRROR_FILES = 7;

// Tables by square are written as 64 values, rank 1 first, and read by 0x88 square: on_0x88
// lays such a table out on the 0x88 squares, both_colours for each colour, black's half the
// vertical mirror of white's unless black's own table is given. The squares off the board
// hold 0; a value that does not fit the element type stops the build.
template <typename T>
struct SquareTable {
  T v[128];
};
template <typename T>
struct ColourSquareTable {
  T v[2][128];
};
constexpr Square square_of_index(int i) { return (i >> 3) * 16 + (i & 7); }
template <typename T>
constexpr T table_value(int value) {
  if ((int)(T)value != value) __builtin_trap();  // not a constant: the build fails
  return (T)value;
}
template <typename T = int8_t>
constexpr SquareTable<T> on_0x88(const int (&values)[64]) {
  SquareTable<T> t{};
  for (int i = 0; i < 64; i++) t.v[square_of_index(i)] = table_value<T>(values[i]);
  return t;
}
template <typename T = int8_t>
constexpr ColourSquareTable<T> both_colours(const int (&white)[64], const int (&black)[64]) {
  ColourSquareTable<T> t{};
  for (int i = 0; i < 64; i++) {
    t.v[WHITE][square_of_index(i)] = table_value<T>(white[i]);
    t.v[BLACK][square_of_index(i)] = table_value<T>(black[i]);
  }
  return t;
}
template <typename T = int8_t>
constexpr ColourSquareTable<T> both_colours(const int (&white)[64]) {
  ColourSquareTable<T> t{};
  for (int i = 0; i < 64; i++) {
    t.v[WHITE][square_of_index(i)] = table_value<T>(white[i]);
    t.v[BLACK][square_of_index(i) ^ FLIP_RANKS] = table_value<T>(white[i]);
  }
  return t;
}
inline int file_of(Square s) { return s & 7; }
inline int rank_of(Square s) { return s >> 4; }
// Piece lists. Node q below LIST_HEAD_BASE is the man on square q; the list of piece
// code c starts at node LIST_HEAD_BASE + c. The lists of one side form a single chain
// from its king head through the heads of queens, rooks, bishops, knights and pawns to
// LIST_END, each head followed by the squares of its men:
//   for (Square q = first_square(s, KNIGHT); is_square_node(q); q = next_node(q))
// walks side s's knights, and from king_head(s) to LIST_END the chain holds all its men.
constexpr int LIST_HEAD_BASE = 128;
constexpr int LIST_END = 143;  // terminates every piece-list chain
inline int list_head(PieceCode c) { return LIST_HEAD_BASE + c; }
inline int type_head(Side s, PieceType t) { return list_head(piece_code(s, t)); }
inline int king_head(Side s) { return type_head(s, KING); }
inline bool is_square_node(int q) { return q < LIST_HEAD_BASE; }

// ---------------------------------------------------------------------------
// The move word
//
//   bits  0-6   to square (0x88)
//   bits  7-13  from square (0x88)
//   bits 14-16  promotion piece type (0 none)
//   bits 17-19  moving piece type
//   bits 20-22  captured piece type (0 none; a pawn for en passant)
//   bit  23     en passant
//   bit  24     castling (the to square is the king's destination)
//
// 0 is "no move" and the null move.
// ---------------------------------------------------------------------------

constexpr Move MOVE_SQUARE_MASK = 127;
constexpr int MOVE_FROM_SHIFT = 7, MOVE_PROMOTION_SHIFT = 14, MOVE_MOVER_SHIFT = 17,
              MOVE_CAPTURE_SHIFT = 20;
constexpr Move MOVE_EN_PASSANT = 0x800000;
constexpr Move MOVE_CASTLING = 0x1000000;
constexpr Move MOVE_CAPTURE_MASK = 7u << MOVE_CAPTURE_SHIFT;
constexpr Move MOVE_PROMOTION_MASK = 7u << MOVE_PROMOTION_SHIFT;
inline Square move_to(Move m) { return m & MOVE_SQUARE_MASK; }
inline Square move_from(Move m) { return (m >> MOVE_FROM_SHIFT) & MOVE_SQUARE_MASK; }
inline PieceType move_promotion(Move m) { return (m >> MOVE_PROMOTION_SHIFT) & 7; }
inline PieceType move_mover(Move m) { return (m >> MOVE_MOVER_SHIFT) & 7; }
inline PieceType move_captured(Move m) { return (m >> MOVE_CAPTURE_SHIFT) & 7; }
// to, from and promotion: what tells two moves of one position apart.
constexpr Move MOVE_IDENTITY_MASK = 0x1FFFF;
inline bool same_move(Move a, Move b) { return ((a ^ b) & MOVE_IDENTITY_MASK) == 0; }
inline bool move_is_capture(Move m) { return (m & MOVE_CAPTURE_MASK) != 0; }
inline bool move_is_promotion(Move m) { return (m & MOVE_PROMOTION_MASK) != 0; }
inline bool move_is_en_passant(Move m) { return (m & MOVE_EN_PASSANT) != 0; }
inline bool move_is_castling(Move m) { return (m & MOVE_CASTLING) != 0; }
// Castling leaves king and rook on these files of their home rank wherever they started
// (Chess960 too): g and f on the king side, c and d on the queen side.
constexpr int KING_SIDE_KING_FILE = 6, KING_SIDE_ROOK_FILE = 5;
constexpr int QUEEN_SIDE_KING_FILE = 2, QUEEN_SIDE_ROOK_FILE = 3;
inline bool castles_king_side(Move m) {
  return move_is_castling(m) && file_of(move_to(m)) == KING_SIDE_KING_FILE;
}
inline bool castles_queen_side(Move m) {
  return move_is_castling(m) && file_of(move_to(m)) == QUEEN_SIDE_KING_FILE;
}
inline Move encode_move(Square from, Square to, PieceType mover, PieceType captured = 0,
                        PieceType promotion = 0) {
  return (Move)to | ((Move)from << MOVE_FROM_SHIFT) | ((Move)promotion << MOVE_PROMOTION_SHIFT) |
         ((Move)mover << MOVE_MOVER_SHIFT) | ((Move)captured << MOVE_CAPTURE_SHIFT);
}

struct ScoredMove {
  Move move;
  int32_t score;
};

// ---------------------------------------------------------------------------
// Score and depth units
// ---------------------------------------------------------------------------

// Scores are in 1/256 of a pawn; a mate at ply p scores p - MATE_SCORE for the mated side.
constexpr int MATE_SCORE = 30000;
constexpr int SCORE_INFINITE = 30001;
constexpr int ONE_PLY = 60;    // depth units per ply (extensions come in fractions of it)
constexpr int MAX_PLY = 60;    // deepest ply the searches reach
constexpr int PAWN_VALUE = 256;

// Material sums (kings left out) that name a piece set, in the units of ply_state's material:
// a minor piece 832, a rook 1292, a queen 2544.
constexpr int ONE_MINOR = 832;
constexpr int MINOR_PAWN = 1088;
constexpr int ONE_ROOK = 1292;
constexpr int ROOK_PAWN = 1548;
constexpr int MINOR_PAIR = 1664;
constexpr int ROOK_TWO_PAWNS = 1804;
constexpr int ROOK_MINOR = 2124;
constexpr int ONE_QUEEN = 2544;

// ---------------------------------------------------------------------------
// The board and the position (defined in board.cpp)
// ---------------------------------------------------------------------------

struct PieceListNode {
  uint8_t prev;
  uint8_t next;
};

struct AttackEntry {
  uint8_t mask;  // AK_* kinds that can move from one square to the other
  int8_t step;   // direction of the line between them
};

constexpr int MAX_PLY_STATES = 64;
// Entries of an array that holds a line of moves (a ply record's, the root's): the searches
// go no deeper than MAX_PLY, so a line has at most MAX_PLY moves and its terminating 0.
constexpr int LINE_SIZE = 64;
static_assert(LINE_SIZE > MAX_PLY, "the longest line and its end fit");
constexpr int MOVE_STACK_SIZE = 64 * 256;  // room for a full list at every ply
constexpr int KEY_HISTORY_SIZE = 4096;
// Game moves are refused beyond this count, so that a search on top of the
// longest accepted game still fits in key_history.
constexpr int MAX_GAME_PLY = KEY_HISTORY_SIZE - 2 * MAX_PLY_STATES;

// The record of one ply, grouped by the area that writes each field.
struct PlyState {
  // Search (main and quiescence): move list, line, killers and bookkeeping
  ScoredMove* move_list;
  Move pv[LINE_SIZE];
  Move current_move;
  Move killer1;
  Move killer2;
  Move mate_killer;
  Move threat_move;
  // Board (make/unmake): what unmake restores
  uint64_t saved_hash_key;
  uint64_t saved_pawn_key;
  int saved_ep_square;
  int saved_rule50;
  int saved_castling_lost;
  // Board (make/unmake, FEN set-up): incremental material and placement sums
  int material[2];
  int placement[2];
  int balance;
  // Search: the static evaluation of this node
  int static_eval;
  int eval_valid;
  // Evaluation: terms the extensions read
  int king_attack[2];
  int pawn_structure_mg[2];
  int passed_pawn[2];
  // Board (make/unmake, FEN set-up)
  int pawn_count[2];
  // Search control (new_node) and extensions: check information
  int checkers_count;
  int checkers[2];
  int checkers_known;  // the extension step found them after the move; make clears it
  int evasion_count;
  int extension;
  int extension_flags;
  // Search: reduction and ordering bookkeeping
  int reduced;
  int winning_capture;
  int next_move_index;
};

extern AttackEntry attack_table_memory[256];
inline constexpr AttackEntry* attack_table = attack_table_memory + 128;
extern uint8_t distance_table_memory[256];
inline constexpr uint8_t* distance_table = distance_table_memory + 128;

extern uint8_t relative_rank[2][128];
extern const int8_t piece_directions[16][9];
extern const uint8_t slider_kind[16];
extern const uint8_t attack_kind[64];  // indexable by every board byte value
extern const int pawn_push[2];
// piece_directions[code] without the steps that leave the board from each
// square, in the same order (the generator's inner loops skip nothing).
extern int8_t onboard_directions[16][128][9];

extern uint8_t king_zone[2][256];
extern uint8_t king_zone_directions[15][256];
struct DirectionSet {
  int32_t step;
  int32_t rest;
};
extern DirectionSet direction_set[14][256];

// The bits of castling_lost: a right once gone stays gone until the next set-up.
constexpr int CASTLE_WHITE_KING_SIDE = 1, CASTLE_WHITE_QUEEN_SIDE = 2;
constexpr int CASTLE_BLACK_KING_SIDE = 4, CASTLE_BLACK_QUEEN_SIDE = 8;
constexpr int ALL_CASTLING_RIGHTS = 15;
constexpr int king_side_right(Side s) { return CASTLE_WHITE_KING_SIDE << (2 * s); }
constexpr int queen_side_right(Side s) { return CASTLE_WHITE_QUEEN_SIDE << (2 * s); }

// ---------------------------------------------------------------------------
// Per-thread state of the board area
// ---------------------------------------------------------------------------

// The position: everything that defines it outside the ply records and the key history.
// One record, so that taking a snapshot, restoring it and a helper's adoption of the main
// thread's root are each one assignment.
struct Position {
  uint8_t board_memory[256];  // read and written through board[] below
  PieceListNode piece_list[144];
  uint64_t hash_key;
  uint64_t pawn_key;
  int side_to_move;
  int other_side = BLACK;
  int castling_lost;  // the rights that are gone (CASTLE_* bits)
  int ep_square;      // 0 when there is none
  int rule50;
  int game_ply;  // moves made since the set-up; indexes key_history
  // Where king and rooks start (other files than e, h and a in Chess960) and the
  // castling_lost bits that a move from / to each square sets, derived from them at set-up.
  int king_start_file = 4;
  int king_rook_file = 7;
  int queen_rook_file = 0;
  uint8_t castling_mask_from[128];
  uint8_t castling_mask_to[128];
};
extern PER_THREAD Position pos;
extern PER_THREAD int ply;  // the searches step it through make/unmake
extern PER_THREAD uint64_t key_history[KEY_HISTORY_SIZE];
extern PER_THREAD ScoredMove move_stack[MOVE_STACK_SIZE];
extern PER_THREAD PlyState ply_state[MAX_PLY_STATES];

// board[s] for s in -64 .. 191: the 0x88 squares and the off-board border around them.
struct BoardSquares {
  uint8_t& operator[](int s) const { return pos.board_memory[s + 64]; }
};
inline constexpr BoardSquares board{};

inline int next_node(int q) { return pos.piece_list[q].next; }
// The first man of side s of type t, or a list node (not a square) when s has none.
inline Square first_square(Side s, PieceType t) { return next_node(type_head(s, t)); }
inline Square king_square(Side s) { return first_square(s, KING); }

// Piece values and piece-square tables (defined in tables.cpp, evaluation area;
// init mirrors the black rows of piece_square_table)
extern const int piece_value[16];
extern int8_t piece_square_table[16][128];

// ---------------------------------------------------------------------------
// Options and search limits (defined in uci.cpp)
// ---------------------------------------------------------------------------

// Weights in 1/128 units, flags 0/1. The fields from king_safety_weight to chess960 are
// the ones that enter a value; they stand together so that the evaluation cache can
// compare them as one block.
struct EngineOptions {
  int aggressiveness;
  int cowardice;
  int king_safety_weight[2];
  int passed_pawns;
  int pawn_structure;
  int mobility_middlegame;
  int mobility_endgame;
  int space;
  int development;
  int chess960;
  int ponder;
  int show_current_line;
  int multi_pv;       // root moves reported with a line each (the MultiPV option), 1 or more
  int move_overhead;  // milliseconds taken off the clock before the time plan
  int limit_strength;  // UCI_LimitStrength
  int elo;             // UCI_Elo
};
extern EngineOptions engine_options;  // written by the command loop only

// More than any position has legal moves (218 is the most known).
constexpr int MAX_SEARCH_MOVES = 256;

// The parameters of one "go".
struct SearchLimits {
  int infinite;
  int wtime;
  int btime;
  int winc;
  int binc;
  int movestogo;
  int ponder;
  int nodes;
  int movetime;  // milliseconds for this move, used only without a clock
  int depth;     // last iteration to search, in plies
  int mate;      // a mate in this many moves ends the search (0: no mate hunt)
  // The legal moves after "searchmoves", the only root moves searched; none means all.
  int searchmoves_given;  // the keyword was there, whether or not a move after it was legal
  int searchmove_count;
  Move searchmoves[MAX_SEARCH_MOVES];
  int clock;     // a clock field was on the line (wtime, btime, winc, binc, movestogo), even 0
};

// ---------------------------------------------------------------------------
// The clock and the line reader (uci.cpp)
// ---------------------------------------------------------------------------

// Milliseconds of the wall clock, in wrapping 32-bit arithmetic.
int now_ms();
// Longest command line taken; a longer one is refused whole.
constexpr int MAX_LINE_LENGTH = 1 << 20;
// Reads one line of standard input, newline included, into buffer (size bytes, at least 2).
// Returns the number of bytes stored (a NUL inside the line ends its text early), or -1 at
// end of input with nothing read. A line that does not fit is read to its end; *cut says so
// and the buffer keeps its first size - 1 bytes.
int read_input_line(char* buffer, int size, bool* cut);

// ---------------------------------------------------------------------------
// Entry points (uci.cpp)
// ---------------------------------------------------------------------------

// The table, key and hash-table set-up that reads no file: used by the engine,
// the tools and the tests alike.
void init_tables();
// init_tables, then kpk.bin and the start position.
void init();
[[noreturn]] void uci_main_loop();
[[noreturn]] void shutdown();
