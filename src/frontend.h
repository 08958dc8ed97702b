// frontend.h: the front end, as the other areas see it.
//
//   uci.cpp        start-up, shutdown, the command loop, options and "go" parameters,
//                  the clock and the line reader
//   book.cpp       the opening book: lookup in book.bin and the weighted choice
//
// Outside this area: the root search asks the book first (the one call from the search up
// to here).
#pragma once
#include "karvesh.h"
#include "search.h"

// ---------------------------------------------------------------------------
// Command loop (uci.cpp)
// ---------------------------------------------------------------------------

// The options are one table in uci.cpp: a line per option gives its uci line, the setoption
// lines it takes and its default. This sets every option that has a field to its default.
void set_option_defaults();
// Handles one input line as the command loop does (returns normally unless
// the line ends the process).
void handle_command(char* line);
void set_hash_size(int megabytes);
void parse_go(const char* line, SearchLimits* limits);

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
