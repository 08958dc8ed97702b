// karvesh: shared types, global state and entry points of the engine.
#pragma once

#include <cstdint>
#include <cstddef>

// ---------------------------------------------------------------------------
// Board basics
// ---------------------------------------------------------------------------

typedef int Square;     // 0x88 index: rank * 16 + file
typedef int Side;       // 0 white, 1 black
typedef int PieceType;  // 1 pawn .. 6 king
typedef int PieceCode;  // side * 8 + type; 16 empty, 32 off-board
typedef uint32_t Move;  // packed move word, bits 0..24

enum { WHITE = 0, BLACK = 1 };
enum { PAWN = 1, KNIGHT = 2, BISHOP = 3, ROOK = 4, QUEEN = 5, KING = 6 };

constexpr int EMPTY = 16;
constexpr int OFF_BOARD = 32;
constexpr int LIST_END = 143;  // terminates every piece-list chain

// Attack kinds
constexpr int AK_WHITE_PAWN = 1, AK_BLACK_PAWN = 2, AK_KNIGHT = 4, AK_KING = 8,
              AK_BISHOP = 16, AK_ROOK = 32, AK_QUEEN = 64;

inline int sq64(Square s) { return (s + (s & 7)) >> 1; }
inline int file_of(Square s) { return s & 7; }
inline int rank_of(Square s) { return s >> 4; }
inline int king_head(Side s) { return 128 + s * 8 + KING; }
inline int type_head(Side s, PieceType t) { return 128 + s * 8 + t; }

// Move word fields
constexpr Move MOVE_EN_PASSANT = 0x800000;
constexpr Move MOVE_CASTLING = 0x1000000;
constexpr Move MOVE_CAPTURE_MASK = 7u << 20;
constexpr Move MOVE_PROMOTION_MASK = 7u << 14;
inline Square move_to(Move m) { return m & 127; }
inline Square move_from(Move m) { return (m >> 7) & 127; }
inline PieceType move_promotion(Move m) { return (m >> 14) & 7; }
inline PieceType move_mover(Move m) { return (m >> 17) & 7; }
inline PieceType move_captured(Move m) { return (m >> 20) & 7; }
inline Move encode_move(Square from, Square to, PieceType mover, PieceType captured = 0,
                        PieceType promotion = 0) {
  return (Move)to | ((Move)from << 7) | ((Move)promotion << 14) | ((Move)mover << 17) |
         ((Move)captured << 20);
}

struct PieceListNode {
  uint8_t prev;
  uint8_t next;
};

struct AttackEntry {
  uint8_t mask;
  int8_t step;
};

struct ScoredMove {
  Move move;
  int32_t score;
};

constexpr int MAX_PLY_STATES = 64;
constexpr int MOVE_STACK_SIZE = 64 * 256;  // room for a full list at every ply
constexpr int KEY_HISTORY_SIZE = 4096;
// Game moves are refused beyond this count, so that a search on top of the
// longest accepted game still fits in key_history.
constexpr int MAX_GAME_PLY = KEY_HISTORY_SIZE - 2 * MAX_PLY_STATES;

struct PlyState {
  ScoredMove* move_list;
  Move pv[64];
  Move current_move;
  Move killer1;
  Move killer2;
  Move mate_killer;
  Move threat_move;
  uint64_t saved_hash_key;
  uint64_t saved_pawn_key;
  int saved_ep_square;
  int saved_rule50;
  int saved_castling_lost;
  int material[2];
  int placement[2];
  int balance;
  int static_eval;
  int eval_valid;
  int king_attack[2];
  int pawn_structure_mg[2];
  int passed_pawn[2];
  int pawn_count[2];
  int checkers_count;
  int checkers[2];
  int evasion_count;
  int extension;
  int extension_flags;
  int reduced;
  int winning_capture;
  int next_move_index;
};

// ---------------------------------------------------------------------------
// Board state (board.cpp)
// ---------------------------------------------------------------------------

extern uint8_t board_memory[256];
inline constexpr uint8_t* board = board_memory + 64;  // board[-64 .. 191]
extern PieceListNode piece_list[144];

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

extern int side_to_move;
extern int other_side;
extern int castling_lost;
extern int ep_square;
extern int rule50;
extern uint64_t hash_key;
extern uint64_t pawn_key;
extern int ply;
extern int game_ply;
extern uint64_t key_history[KEY_HISTORY_SIZE];
extern int king_start_file;
extern int king_rook_file;
extern int queen_rook_file;
// castling_lost bits set by a move from / to each square (derived from the
// castling files at set-up)
extern uint8_t castling_mask_from[128];
extern uint8_t castling_mask_to[128];

extern ScoredMove move_stack[MOVE_STACK_SIZE];
extern PlyState ply_state[MAX_PLY_STATES];

void init_board_tables();
void init_board_relative_rank();
void reset_board();
void mirror_piece_square_rows();
void init_attack_table();
void init_distance_table();
void init_king_zone_tables();
void update_castling_masks();

// ---------------------------------------------------------------------------
// Piece values and tables (tables.cpp)
// ---------------------------------------------------------------------------

extern const int piece_value[16];
extern int8_t piece_square_table[16][128];
extern const int8_t king_endgame_table[128];
extern const uint8_t square_colour[128];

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

inline uint64_t piece_key(int code, Square s) { return piece_keys[code - 1][sq64(s)]; }

// ---------------------------------------------------------------------------
// FEN and search-state preparation (fen.cpp)
// ---------------------------------------------------------------------------

extern const char START_FEN[];
// Returns true when the position was set up; on failure "Error!" is printed
// and the previous position is kept.
bool set_position_from_fen(const char* text);
void prepare_search_state();
void compute_keys(uint64_t* hash_out, uint64_t* pawn_out);

// ---------------------------------------------------------------------------
// Move generation, make/unmake, attacks, draws
// ---------------------------------------------------------------------------

void generate_moves();
void generate_evasions();
uint64_t perft(int depth);

void make_move(Move m);
void unmake_move(Move m);
void make_null_move();
void unmake_null_move();
void rebuild_piece_lists();

int find_checkers(int* out);
int find_checkers_after_move(int* out);
int pin_direction(Square f);
bool gives_check(Move m);
bool square_attacked(Square s, Side by);
bool piece_reaches(Square a, Square t);

inline Square king_square(Side s) { return piece_list[king_head(s)].next; }

bool is_legal_on_king_line(Move m, Square king);
// Whether a move of generate_moves keeps the mover's king safe; in check the
// search plays only evasions, which are legal already.
inline bool is_legal(Move m) {
  if (ply_state[ply].checkers_count) return true;
  if (move_mover(m) == KING) return !square_attacked(move_to(m), other_side);
  const Square k = king_square(side_to_move);
  if (!(attack_table[move_from(m) - k].mask & AK_QUEEN)) return true;
  return is_legal_on_king_line(m, k);
}

bool is_draw();

// ---------------------------------------------------------------------------
// Move text (movetext.cpp)
// ---------------------------------------------------------------------------

char* move_to_text(Move m, char* buffer);
Move text_to_move(const char* token);

// ---------------------------------------------------------------------------
// Options and commands (uci.cpp)
// ---------------------------------------------------------------------------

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
  int ponder;
  int chess960;
  int show_current_line;
};
extern EngineOptions engine_options;

struct SearchLimits {
  int infinite;
  int wtime;
  int btime;
  int winc;
  int binc;
  int movestogo;
  int ponder;
  int nodes;
};

void init();
[[noreturn]] void uci_main_loop();
[[noreturn]] void shutdown();
void set_option_defaults();
// Handles one input line as the command loop does (returns normally unless
// the line ends the process).
void handle_command(char* line);
void set_hash_size(int megabytes);
void parse_go(const char* line, SearchLimits* limits);
int now_ms();
extern int start_time;
// Milliseconds since "go" arrived, in wrapping 32-bit arithmetic.
inline int elapsed_ms() { return (int)((uint32_t)now_ms() - (uint32_t)start_time); }
// A 32-bit product that wraps as the time arithmetic expects.
inline int wrap_mul(int a, int b) { return (int)((uint32_t)a * (uint32_t)b); }

// ---------------------------------------------------------------------------
// Opening book: the OwnBook flags (the book itself is not read yet)
// ---------------------------------------------------------------------------

struct OpeningBook {
  void* file;  // FILE*
  int available;
  int enabled;
  int size;
};
extern OpeningBook opening_book;

// ---------------------------------------------------------------------------
// KPK bitbase (kpk.cpp)
// ---------------------------------------------------------------------------

constexpr int KPK_SIZE = 24576;
extern uint8_t kpk_bitbase[KPK_SIZE];
// Reads kpk.bin; prints the reason and returns false when it cannot be used.
bool load_kpk(const char* path);
int kpk_index(Square pawn, Square strong_king, Square weak_king, int pawn_side_to_move,
              Side pawn_side);
int evaluate_kpk();

// ---------------------------------------------------------------------------
// Search monitor (monitor.cpp)
// ---------------------------------------------------------------------------

extern int start_time;
extern int target_time;
extern int max_time;
extern int node_limit;
extern int infinite;
extern int search_state;
extern int iteration;
extern uint64_t node_count;
extern int nodes_since_poll;
extern int poll_interval;
extern int last_info_time;
extern int root_move_count;
extern int current_root_move;
extern int score_dropping;
extern int researching;
extern int mate_iterations;
extern Move easy_move;
extern Move best_move;
extern Move ponder_move;

void new_node();
void poll_input();
void ponder_hit();

// ---------------------------------------------------------------------------
// Transposition table (tt.cpp)
// ---------------------------------------------------------------------------

struct TTEntry {
  uint64_t key;
  uint64_t data;
  int16_t score;
  int16_t depth;
};
static_assert(sizeof(TTEntry) == 24 || sizeof(void*) == 4, "TTEntry must take 24 bytes");

constexpr int TT_LOWER = 1, TT_UPPER = 2, TT_EXACT = 3;
extern TTEntry* tt_table;
extern uint32_t bucket_count;
extern uint8_t tt_generation;

uint32_t tt_bucket_count_for(int megabytes);
int tt_probe(int* alpha, int* beta, int depth, Move* move_out, int* threat_out, int* null_ok);
void tt_store(int score, int depth, Move move, int bound, int threat);

// ---------------------------------------------------------------------------
// Pawn hash (eval.cpp; the pawn terms come with the pawn-structure module)
// ---------------------------------------------------------------------------

struct PawnHashEntry {
  uint64_t key;
  int16_t score_mg[2];
  int16_t score_eg[2];
  uint8_t passed[2][8];
  uint8_t outposts[2][8];
  uint8_t pawnless_files[2];
  int8_t storm_king_side[2];
  int8_t storm_queen_side[2];
  uint8_t centre[2];
  uint8_t centre_type;
};
constexpr int PAWN_HASH_ENTRIES = 65536;
constexpr size_t PAWN_HASH_BYTES = 4194304;
extern PawnHashEntry* pawn_hash_table;
PawnHashEntry* probe_pawn_structure();

// ---------------------------------------------------------------------------
// Move ordering, exchange evaluation, extensions
// ---------------------------------------------------------------------------

struct CutoffCounter {
  uint32_t tried;
  uint32_t cutoffs;
};
extern uint64_t history[2][64][64];
extern CutoffCounter cutoff_stats[14][64];

void score_moves(Move hash_move);
Move pick_next_move();
void record_cutoff(Move move, Side side, int depth, int score);
int see(Square from, Square to);
int move_extension(Move m, int king_attack_change, int mate_threat);

// ---------------------------------------------------------------------------
// Search (search.cpp, qsearch.cpp, root.cpp)
// ---------------------------------------------------------------------------

constexpr int MATE_SCORE = 30000;
constexpr int SCORE_INFINITE = 30001;
constexpr int ONE_PLY = 60;

extern int max_ply;
extern int qsearch_nodes;

int search(int alpha, int beta, int depth, int follow_pv, int null_ok);
int qsearch(int alpha, int beta, int depth, int follow_pv, int check_ply);
int futility_value(Move m, int static_eval);
void update_pv(PlyState& st, int p, Move m);
// A searched move's score against the node's best and window: a better
// score raises best, one above alpha raises alpha and takes the line; true
// when it reaches beta (a cut-off).
inline bool raise_best(int score, int* best, int* alpha, int beta, PlyState& st, int p, Move m) {
  if (score <= *best) return false;
  *best = score;
  if (score <= *alpha) return false;
  *alpha = score;
  update_pv(st, p, m);
  return score >= beta;
}

struct RootMove {
  Move move;
  int32_t score;
  uint64_t nodes;
  uint64_t total_nodes;
};
constexpr int MAX_ROOT_MOVES = 512;
extern RootMove root_moves[MAX_ROOT_MOVES];
extern Move root_pv[66];

void plan_time(const SearchLimits* limits);
void root_search(const SearchLimits* limits);
// Score in UCI form: writes "cp N" or "mate N" into buffer
void score_to_text(int score, char* buffer);

// ---------------------------------------------------------------------------
// Evaluation (eval.cpp)
// ---------------------------------------------------------------------------

constexpr int MIDGAME_LIMIT = 11000;
constexpr int ENDGAME_LIMIT = 6832;

struct EvalSide {
  int pawn_mg;
  int pawn_eg;
  int passed_score;
  int mobility_mg;
  int mobility_eg;
  int development_score;
  int low_mobility;
  int shelter;
  int shelter_king_side;
  int shelter_queen_side;
  int king_attack;
  int king_activity;
  int piece_bonus;
  int extra_mg;
  int extra_eg;
  int pawns;
  int knights;
  int bishops;
  int rooks;
  int queens;
  int non_pawn_material;
  int bishop_colours;
  int seventh_rank;
  int storm;
  int space_score;
  int scale;
  int unstoppable_count;
  int unstoppable_moves;
};

int evaluate();
