// endgame.h: the endgame knowledge, as the evaluation sees it.
//
//   endgame.cpp   the specialised evaluators of particular material combinations
//   kpk.cpp       the king-and-pawn-versus-king bitbase: loading, index, probe
//
// Outside this area: init loads kpk.bin; the evaluation's recognition step calls the
// evaluators.
#pragma once
#include "karvesh.h"

// ---------------------------------------------------------------------------
// KPK bitbase (kpk.cpp)
// ---------------------------------------------------------------------------

constexpr int KPK_SIZE = 24576;
extern uint8_t kpk_bitbase[KPK_SIZE];  // filled once by load_kpk at start-up
// Reads kpk.bin; prints the reason and returns false when it cannot be used.
bool load_kpk(const char* path);
int kpk_index(Square pawn, Square strong_king, Square weak_king, int pawn_side_to_move,
              Side pawn_side);
int evaluate_kpk();
