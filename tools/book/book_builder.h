// book_builder.h: the book builder, which turns game collections (PGN) and polyglot books
// into book.bin, as the karvesh-book program and the tests see it.
//
//   book_builder.cpp   the games' moves counted, the counting table with its sorted runs on
//                      disk, the merge that writes the book
//   polyglot.cpp       polyglot keys and the walk from the start position through a
//                      polyglot book
//
// Outside this area: the tools' shared library reads the games (pgn.h, san.h); the engine's
// board area sets positions up, generates and makes the moves; its keys (pos.hash_key) are the
// book's keys.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct BookBuildOptions {
  int plies;      // positions within this many half-moves of a game's start are counted
  int min_games;  // a move played in fewer games (polyglot: of smaller weight) is left out
  int memory_mb;  // size of the counting table; beyond it counts go to sorted runs on disk
  int progress;   // print a progress line on standard error about once a second
  int merge_fan_in;  // runs merged at once (0: the default); more runs merge in passes
};

struct BookBuildStats {
  uint64_t games_read;
  uint64_t games_used;
  uint64_t skipped_bad_move;
  uint64_t skipped_chess960;
  uint64_t skipped_variant;
  uint64_t skipped_bad_fen;
  uint64_t skipped_no_result;
  uint64_t moves_counted;     // position/move pairs counted
  uint64_t rook_promotions;   // played but not storable in the book
  uint64_t runs;              // sorted runs written to disk
  uint64_t files_failed;      // inputs that could not be read
  uint64_t polyglot_entries;  // polyglot entries used
  uint64_t polyglot_illegal;  // polyglot entries whose move is not legal in their position
  uint64_t polyglot_positions;  // positions reached by the walk
  uint64_t positions;         // in the book written
  uint64_t entries;
  uint64_t file_size;
  bool written;               // the book was written; an existing one is kept otherwise
  uint64_t skipped_unterminated_comment;  // games lost to a comment never closed (read, skipped)
  uint64_t skipped_bad_tag;   // games with a "tag" that is none (read, skipped)
};
extern BookBuildStats book_stats;

constexpr int BOOK_BUILD_DEFAULT_PLIES = 60;
constexpr int BOOK_BUILD_MAX_PLIES = 1000;
constexpr int BOOK_BUILD_DEFAULT_MEMORY_MB = 64;

// Requires the engine's tables and keys (init_board_tables). Starts a build whose book will
// be written to output_path; false when the counting table cannot be had.
bool book_build_begin(const BookBuildOptions* options, const char* output_path);
// Opens an input for reading; nullptr, with the reason on standard error, when it cannot be
// opened or is a directory.
FILE* book_build_open_input(const char* path);
// Counts every game of a PGN file ("-": standard input); false when it cannot be opened or
// read, and for compressed input (which must be decompressed first). A file that gives no
// game is said so on standard error.
bool book_build_read_pgn(const char* path);
// Counts a polyglot book by walking it from the start position; false when it cannot be read.
bool book_build_read_polyglot(const char* path);
// Merges the counts and writes the book; false on a write error, and when the book would be
// empty (no usable game): then nothing is written and an existing book stays as it is.
bool book_build_finish();
// The number of half-moves from a game's start that the build counts.
int book_build_plies();
// Adds one game's (or one polyglot entry's) result to a position and move; word is the book
// entry's first word (key bits 63-16, move).
void book_count_move(uint64_t word, int wins, int draws, int losses);
// Prints the summary of the build on standard error.
void book_build_print_summary(double seconds);

// The polyglot key of the current position.
uint64_t polyglot_key();
