// pgn.h: the tools' PGN reader. It reads game collections as a stream, resolves every
// main-line move on the engine's board and hands each game over when it ends; the book
// builder counts the games' moves, the annotator analyses whole games.
//
//   pgn.cpp   tags, movetext, comments and variations; the game's start (FEN tag, Chess960
//             by its Variant tag or castling rights); compressed input told apart
//
// Outside this area: san.h reads the moves; the engine's board area sets positions up and
// makes the moves.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "karvesh.h"

enum PgnGameStatus {
  PGN_GAME_USABLE,    // every main-line move was legal
  PGN_GAME_BAD_MOVE,  // reported on standard error as FILE:LINE: bad move "..."
  PGN_GAME_BAD_FEN,   // reported on standard error
  PGN_GAME_VARIANT,   // a Variant tag names a game other than chess or Chess960; not reported
  PGN_GAME_UNTERMINATED_COMMENT,  // cut short by a comment never closed; reported
  PGN_GAME_CHESS960,  // a Chess960 game, left unread for a tool that takes none; not reported
  PGN_GAME_BAD_TAG    // a "tag" whose name is no symbol or whose value no string; reported
};

struct PgnTag {
  std::string name, value;  // the value without its quotes and escapes
};

// What a game's text says around one point of its main line, kept for a tool that writes the
// game again: the glyphs of the move before it ($1..; "!", "?" and the like as $1 to $6), the
// comments there (joined by blanks, a ";" comment as any other) and each variation as written
// (blanks collapsed, ";" comments in braces).
struct PgnMoveText {
  std::vector<int> nags;
  std::string comment;
  std::vector<std::string> variations;
};

struct PgnGame {
  const char* path;           // as named on the command line, "(standard input)" for "-"
  int first_line;             // of the game's first tag or move
  int status;                 // PgnGameStatus
  std::vector<PgnTag> tags;   // in the order of the file
  std::string fen;            // the FEN tag; empty: the game starts from the start position
  std::string variant;        // the Variant tag
  bool chess960;              // the Variant tag or the FEN's castling rights say Chess960
  std::vector<Move> moves;    // the main line, to its end (variations and comments left out)
  const char* result;         // "1-0", "0-1", "1/2-1/2" or "*": the game's end, else its tag
  // Only when the tool asks for it (keep_text): moves.size() + 1 entries, [0] before the first
  // move, [i] after move i.
  std::vector<PgnMoveText> texts;
};

// Called once for every game read, usable or not; the engine's position is the game's last.
typedef void (*PgnGameSink)(const PgnGame* game, void* context);

// How a tool reads: who it is, whether it takes Chess960 games, and what it is told.
struct PgnReadOptions {
  const char* program;  // names the tool in the messages about the file
  bool chess960;        // read Chess960 games as any other; else hand them over unread
  bool keep_text;       // keep the comments, glyphs and variations (PgnGame::texts)
  // Follows the tool's name in the example command of the message about compressed input
  // (" -o book.bin"); may be null.
  const char* example_arguments;
  PgnGameSink game;     // every game, as it ends
  // Each main-line move before it is made (game->moves holds the moves before it, the
  // engine's position is the one it is played in); may be null.
  void (*move)(const PgnGame* game, Move m, void* context);
  // Games swallowed whole by a comment never closed, uncounted otherwise; may be null.
  void (*games_lost)(int count, void* context);
  // A read cut short by a signal, before it is tried again; may be null.
  void (*interrupted)(void* context);
  void* context;
};

// Reads every game of a PGN file ("-": standard input). Requires the engine's tables and keys
// (init_board_tables). false, with the reason on standard error, when it cannot be opened or
// read, and for compressed input (which must be decompressed first). A file that gives no
// game is said so on standard error.
bool pgn_read(const char* path, const PgnReadOptions& options);
// The same for a tool that takes every game whole, Chess960 games and the text around the
// moves included.
bool pgn_read_games(const char* path, const char* program, PgnGameSink sink, void* context);

// Opens an input for reading; nullptr, with the reason on standard error (program names the
// tool), when it cannot be opened or is a directory.
FILE* open_input_file(const char* path, const char* program);
