// san.h: moves as text in the engine's current position, both ways, and moves played on the
// board outside a search, for the tools that read and write games (the book builder, the
// annotator) and their tests.
//
//   san.cpp   SAN and coordinate text read into the legal move they name; a legal move
//             written as SAN; legal moves, playing and taking back, the end of a game
//
// Outside this area: the engine's board area generates, tests and makes the moves.
#pragma once
#include <string>

#include "karvesh.h"

// The legal move that SAN text (or coordinate text) names in the current position, 0 when it
// names none or more than one. Check marks and annotation glyphs may follow the move.
// Castling in coordinate text is the king taking its own rook (e1h1) or the king's move to
// its castling square (e1g1) where no other king move goes there.
Move san_to_move(const char* text);
// The SAN of a legal move, with "+" or "#".
std::string move_to_san(Move m);

// Whether two moves are the same; in Chess960 a king's step and its castling may share their
// squares, which same_move alone does not tell apart.
inline bool is_same_move(Move a, Move b) {
  return same_move(a, b) && move_is_castling(a) == move_is_castling(b);
}
// The legal moves of the current position (generated at the current ply).
int legal_moves(Move* out);
// Makes a move outside any search and keeps the check state of the new ply current.
void play_move(Move m);
void take_back_move(Move m);
// Plays a main-line move for good: the new position is the root (ply 0) again.
void advance_main_line(Move m);
// Whether the side to move is checkmated / stalemated.
enum PositionEnd { POSITION_GOES_ON, POSITION_CHECKMATE, POSITION_STALEMATE };
PositionEnd position_end();
