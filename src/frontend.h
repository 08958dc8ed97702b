// frontend.h: the front end, as the other areas see it.
//
//   uci.cpp        start-up, shutdown, the command loop, options and "go" parameters
//   monitor.cpp    per-node preparation, input polling during a search, progress lines,
//                  the search control variables
//   random.cpp     the Mersenne Twister and the hashing keys
//   book.cpp       the opening book: lookup in book.bin and the weighted choice
//   movetext.cpp   moves to and from coordinate text
//
// Outside this area: the root search plans and resets the search control variables, the
// searches read search_state after every child, make/unmake reads the keys, the root search
// asks the book first.
#pragma once
#include "karvesh.h"

// ---------------------------------------------------------------------------
// Command loop (uci.cpp)
// ---------------------------------------------------------------------------

void set_option_defaults();
// Longest command line taken; a longer one is refused whole.
constexpr int MAX_LINE_LENGTH = 1 << 20;
// Reads one line of standard input, newline included, into buffer (size bytes, at least 2).
// Returns the number of bytes stored (a NUL inside the line ends its text early), or -1 at
// end of input with nothing read. A line that does not fit is read to its end; *cut says so
// and the buffer keeps its first size - 1 bytes.
int read_input_line(char* buffer, int size, bool* cut);
// Handles one input line as the command loop does (returns normally unless
// the line ends the process).
void handle_command(char* line);
void set_hash_size(int megabytes);
void parse_go(const char* line, SearchLimits* limits);
int now_ms();

// ---------------------------------------------------------------------------
// Search control (monitor.cpp)
// ---------------------------------------------------------------------------

// Values of search_state.
enum SearchState { SEARCH_THINKING = 1, SEARCH_PONDERING = 2, SEARCH_PONDER_HIT = 3, SEARCH_STOP = 4 };

extern int start_time;        // set by the root search when "go" arrives
extern int target_time;       // planned by the root search
extern int max_time;          // planned by the root search
extern int node_limit;        // set by the root search
extern int infinite;          // set by the root search
extern int search_state;      // SearchState; the root search starts it, the monitor stops it
extern int iteration;         // the root search's current iteration
extern uint64_t node_count;   // reset by the root search
extern int nodes_since_poll;
extern int poll_interval;
extern int last_info_time;
extern int root_move_count;   // written by the root search
extern int current_root_move; // written by the root search
extern int score_dropping;    // written by the root search
extern int researching;       // written by the root search
extern int mate_iterations;   // written by the root search
extern Move easy_move;        // written by the root search
extern Move best_move;        // written by the root search
extern Move ponder_move;      // written by the root search

// Milliseconds since "go" arrived, in wrapping 32-bit arithmetic.
inline int elapsed_ms() { return (int)((uint32_t)now_ms() - (uint32_t)start_time); }
// A 32-bit product that wraps as the time arithmetic expects.
inline int wrap_mul(int a, int b) { return (int)((uint32_t)a * (uint32_t)b); }

void new_node();
void poll_input();
// Sleeps until standard input has a line and handles it as poll_input does.
void wait_for_input();
void ponder_hit();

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
// Opening book (book.cpp)
// ---------------------------------------------------------------------------

// book.bin, opened at start-up and searched in place at every lookup: 16-byte entries sorted
// by key, two big-endian words each:
//   word 1:  bits 16-63 key (bits 16-63 of hash_key) | 14-15 promotion (1 queen, 2 knight,
//            3 bishop) | 7-13 from | 0-6 to
//   word 2:  bits 40-63 wins | 20-39 draws | 0-19 losses (of the side that plays the move)
constexpr int BOOK_ENTRY_BYTES = 16;
constexpr uint64_t BOOK_MOVE_MASK = 0xFFFF;
constexpr uint64_t BOOK_KEY_MASK = ~BOOK_MOVE_MASK;
// Word 1 of the entry for move m in the position with key k.
inline uint64_t book_word(uint64_t k, Move m) { return (k & BOOK_KEY_MASK) | (m & BOOK_MOVE_MASK); }
struct OpeningBook {
  void* file;     // FILE*
  int available;  // a book was opened at start-up
  int enabled;    // the OwnBook option; the command loop sets it, only while available
  int size;       // bytes
};
extern OpeningBook opening_book;  // enabled is also set by the command loop (OwnBook)

// One move of the looked-up position, with its results and the weight they earn it.
struct BookCandidate {
  Move move;
  int wins;
  int losses;
  int draws;
  int weight;
};
constexpr int BOOK_MAX_CANDIDATES = 64;

// Opens a book; when it opens, also advances the generator by a clock-dependent amount.
void book_open(const char* path);
void book_close();
// The book move for the current position, matched against its legal moves; 0 when the book
// has none (or is not available, switched off, or the game is past its first 60 half-moves).
Move book_probe();
// The weight that a move's wins, draws and losses earn it (0 for a move without games).
int book_weight(int wins, int draws, int losses);
// Collects the candidates of a 48-bit key from entry `first` on; returns their number.
int book_collect(uint64_t target, int first, BookCandidate* list);
// Sorts the candidates and picks one by the random number x; 0 when there is none.
Move book_choose(BookCandidate* list, int count, uint32_t x);
// The legal move of the current position that a book move names, 0 when there is none.
Move book_legal_move(Move stored);

// ---------------------------------------------------------------------------
// Move text (movetext.cpp)
// ---------------------------------------------------------------------------

char* move_to_text(Move m, char* buffer);
Move text_to_move(const char* token);
