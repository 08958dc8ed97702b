// endgame.h: the endgame knowledge, as the evaluation sees it.
//
//   endgame.cpp   the specialised evaluators of particular material combinations, the
//                 king-to-pawn proximity table
//   kpk.cpp       the king-and-pawn-versus-king bitbase: loading, index, probe; the opening
//                 of the engine's data files
//
// Outside this area: init loads kpk.bin; the opening book opens book.bin as a data file; the
// evaluation's recognition step calls the evaluators, the passed-pawn terms read
// king_pawn_proximity.
#pragma once
#include <cstdio>

#include "karvesh.h"

// ---------------------------------------------------------------------------
// Specialised evaluators (endgame.cpp, evaluate_kpk in kpk.cpp)
// ---------------------------------------------------------------------------

// Whether side s has a piece of type t (first_square is then, in these endings, its only one).
inline bool has_piece(Side s, PieceType t) { return is_square_node(first_square(s, t)); }
// King distance between two squares.
inline int king_distance(Square a, Square b) { return distance_table[a - b]; }
// The xor that shows a placement from the pawn's side: ranks flipped when the pawn is
// black's, files mirrored when it stands on files e-h. With every square of a placement
// taken through it, the pawn runs up the board on files a-d.
inline int pawn_side_view(Side pawn_side, Square pawn) {
  return (pawn_side == BLACK ? FLIP_RANKS : 0) | (file_of(pawn) >= 4 ? MIRROR_FILES : 0);
}

// Each reads the global position and returns the whole evaluation for the side to move;
// the recognition calls one only for its own material combination.
typedef int (*EndgameEvaluator)();
int evaluate_kxk();    // bare king against mating material (not bishop and knight)
int evaluate_kbnk();   // bishop and knight against a bare king
int evaluate_krkb();   // rook against bishop
int evaluate_krkn();   // rook against knight
int evaluate_krkp();   // rook against pawn
int evaluate_krpkr();  // rook and pawn against rook
int evaluate_kqkr();   // queen against rook
// Bonus for a king near a pawn that moves towards rank 1, at pawn - king + 128 (also read by
// the passed-pawn terms).
extern const int king_pawn_proximity[256];
// By slot: kxk, kpk, krkb, krkn, krkp, kbnk, krpkr, kqkr.
extern const EndgameEvaluator endgame_evaluators[8];

// ---------------------------------------------------------------------------
// KPK bitbase (kpk.cpp)
// ---------------------------------------------------------------------------

constexpr int KPK_SIZE = 24576;
extern uint8_t kpk_bitbase[KPK_SIZE];  // filled once by load_kpk at start-up
// Opens one of the engine's data files (kpk.bin, book.bin) for reading, only when it is a
// regular file: a FIFO of that name would block the open until a writer came, and a
// directory or a device holds no table. nullptr when there is no such file.
FILE* open_data_file(const char* path);
// Reads kpk.bin; prints the reason and returns false when it cannot be used.
bool load_kpk(const char* path);
int kpk_index(Square pawn, Square strong_king, Square weak_king, int pawn_side_to_move,
              Side pawn_side);
// King and pawn against king: a fixed winning score for the pawn side, or 0.
int evaluate_kpk();
