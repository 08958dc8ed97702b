// Pawn structure, computed once per pawn key and cached in the pawn hash.
#include <cstring>

#include "karvesh.h"
#include "eval.h"

PawnHashEntry* pawn_hash_table;

// The structure terms are not evaluated yet: a missed slot is cleared and
// takes the new key.
PawnHashEntry* probe_pawn_structure() {
  PawnHashEntry* e = &pawn_hash_table[pawn_key & (PAWN_HASH_ENTRIES - 1)];
  if (e->key != pawn_key) {
    memset(e, 0, sizeof *e);
    e->key = pawn_key;
  }
  return e;
}
