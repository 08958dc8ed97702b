// eval.h: the static evaluation, as the search and the term modules see it.
//
//   eval.cpp           the driver: per-colour records, weights, middle-game/endgame blend
//   eval_pawns.cpp     pawn structure, cached per pawn key in the pawn hash
//   eval_pieces.cpp    mobility, trapped pieces, development, bishop pair, outposts
//   eval_king.cpp      shelter, attack on the king, pawn storms
//   eval_passed.cpp    passed and unstoppable pawns, king activity
//   eval_endgame.cpp   recognition of special endings and draw scaling
//   tables.cpp         piece values, piece-square tables, king and colour tables
//
// Outside this area: the searches call evaluate() and the extensions read the king-attack,
// pawn-structure and passed-pawn values it leaves in the ply record; init() allocates the
// pawn hash and the evaluation cache; the searches prefetch the cache set of a node they
// enter.
#pragma once
#include "karvesh.h"

// Non-pawn material of both colours at and above which the middle-game sum counts alone,
// and at and below which the endgame sum does.
constexpr int MIDGAME_LIMIT = 11000;
constexpr int ENDGAME_LIMIT = 6832;
// Total material (pawns included) at or below which the endings are recognised.
constexpr int ENDGAME_MATERIAL = 4668;

// ---------------------------------------------------------------------------
// Tables (tables.cpp)
// ---------------------------------------------------------------------------

extern const int8_t king_endgame_table[128];
extern const uint8_t square_colour[128];

// ---------------------------------------------------------------------------
// Pawn hash (eval_pawns.cpp)
// ---------------------------------------------------------------------------

struct PawnHashEntry {
  uint64_t key;
  int16_t score_mg[2];
  int16_t score_eg[2];
  uint8_t passed[2][8];
  uint8_t outposts[2][8];
  uint8_t pawnless_files[2];
  uint8_t pawn_ranks[2];  // bit r: the colour has a pawn on rank r
  int8_t storm_king_side[2];
  int8_t storm_queen_side[2];
  uint8_t centre[2];
  uint8_t centre_type;
};
// centre_type: how the d- and e-file pawns stand (0 only in a slot never computed).
enum CentreType {
  CENTRE_OPEN = 1,       // fewer than two of the four colour/file pairs hold a pawn
  CENTRE_HALF_OPEN = 2,  // two or three pairs, no ram
  CENTRE_LOCKED = 3,     // all four, both files rammed
  CENTRE_RAMMED = 4,     // a white d- or e-pawn blocked by a black pawn (one file, if all four)
  CENTRE_TENSION = 5,    // a lever: a white d-/e-pawn and a black e-/d-pawn attack each other
  CENTRE_FULL = 6,       // all four pairs, no ram, no lever
};
constexpr int PAWN_HASH_ENTRIES = 65536;
constexpr size_t PAWN_HASH_BYTES = PAWN_HASH_ENTRIES * sizeof(PawnHashEntry);
static_assert(PAWN_HASH_BYTES == 4194304 || sizeof(void*) == 4, "the pawn hash takes 4 MiB");
PawnHashEntry* probe_pawn_structure();

// ---------------------------------------------------------------------------
// The driver and its terms
// ---------------------------------------------------------------------------

// One colour's terms of one evaluation.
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

// The value of the position for the side to move, from the evaluation cache when it holds it.
int evaluate();
// The same value computed afresh, leaving the cache alone (for tests and tools).
int evaluate_uncached();

// Evaluation cache: the value of a position and the terms it leaves in the ply
// record, by the position's key. Allocated by init, freed by shutdown; without
// it (no memory) every evaluation is computed.
struct EvalCacheEntry {
  uint64_t key;
  int32_t value;
  int16_t king_attack[2];
  int16_t pawn_structure_mg[2];
  int16_t passed_pawn[2];
  uint8_t filled;         // 0 in a slot never written
  uint8_t writes_record;  // 0 for an early exit, which leaves the record's terms as they were
  uint8_t unused[6];
};
static_assert(sizeof(EvalCacheEntry) == 32, "two entries to a cache line");
constexpr int EVAL_CACHE_ENTRIES = 65536;
constexpr size_t EVAL_CACHE_BYTES = EVAL_CACHE_ENTRIES * sizeof(EvalCacheEntry);  // one huge page
// A key may sit in either entry of its set, one cache line: the newer first.
constexpr int EVAL_CACHE_WAYS = 2;
constexpr int EVAL_CACHE_SETS = EVAL_CACHE_ENTRIES / EVAL_CACHE_WAYS;
// Empties the evaluation cache and the pawn hash, as they are at start-up.
void clear_evaluation_caches();

// What the last evaluate() saw, for the evaluation tool; filled only while
// eval_trace_enabled is set, so that the search pays nothing for it.
struct EvalTrace {
  EvalSide side[2];
  int mg, eg, phase;
  const char* rule;  // the early exit or scale rule that decided, or nullptr
  int exit;          // EXIT_NONE, or the early exit taken (mg and eg are then 0)
};
enum { EXIT_NONE = 0, EXIT_EVALUATOR = 1, EXIT_NO_WIN = 2 };
extern bool eval_trace_enabled;  // set by the evaluation tool
extern EvalTrace eval_trace;

// Terms, called by the driver in its fixed order (e is the pair of colour records).
bool recognise_endgame(EvalSide* e, int* value);       // eval_endgame.cpp
void scale_material_edge(EvalSide* e);                 // eval_endgame.cpp
void evaluate_shelter(EvalSide* e);                    // eval_king.cpp
void evaluate_king_attack(Side c, EvalSide* e);        // eval_king.cpp
// What the enemy pieces do to the zone of c's king (its neighbours and the three squares
// two ranks in front): near counts each hit on a square next to the king, once per piece
// that hits it; undefended those of them that no man of c but the king guards; kinds the
// KIND_ bits of the pieces that reach the zone; attackers the queens, rooks, bishops and
// knights among them (a queen or rook on an open file by the king counts unblocked).
struct KingZoneAttack {
  int near, undefended, kinds, attackers;
};
constexpr int KIND_PAWN = 1, KIND_KNIGHT = 2, KIND_BISHOP = 4, KIND_ROOK = 8, KIND_QUEEN = 16;
KingZoneAttack king_zone_attack(Side c);               // eval_king.cpp
void evaluate_storm(Side c, EvalSide* e);              // eval_king.cpp
void evaluate_pieces(Side c, EvalSide* e);             // eval_pieces.cpp
// The same with the occupied squares given, as occupied_squares() makes them
// (the driver makes them once for both colours).
void evaluate_pieces(Side c, EvalSide* e, uint64_t occupied);  // eval_pieces.cpp
uint64_t occupied_squares();                                     // eval_pieces.cpp
void evaluate_piece_extras(Side c, EvalSide* e);       // eval_pieces.cpp
void evaluate_outposts(Side c, EvalSide* e);           // eval_pieces.cpp
void evaluate_king_activity(EvalSide* e);              // eval_passed.cpp
void evaluate_passed_pawns(Side c, EvalSide* e);       // eval_passed.cpp

// ---------------------------------------------------------------------------
// Per-thread state of the evaluation area
// ---------------------------------------------------------------------------

// Every search thread has its own pawn hash and evaluation cache (a helper is given its
// blocks by threads.cpp); eval.cpp keeps beside them the weights its cache was filled with.
extern PER_THREAD PawnHashEntry* pawn_hash_table;  // allocated by init, freed by shutdown
extern PER_THREAD EvalCacheEntry* eval_cache;      // allocated by init, freed by shutdown
#ifdef KARVESH_PAWN_HASH_STATS
// Probes and recomputed slots, counted only in a build made to measure them.
extern PER_THREAD uint64_t pawn_hash_probes, pawn_hash_misses;
#endif

// The slot of the current pawn key; after the driver's probe it holds the current analysis.
inline PawnHashEntry& pawn_hash_slot_of(uint64_t key) { return pawn_hash_table[key & (PAWN_HASH_ENTRIES - 1)]; }
inline PawnHashEntry& pawn_hash_slot() { return pawn_hash_slot_of(pos.pawn_key); }
// Whether a slot holds the analysis of the current pawns. A computed entry has a centre type; a
// zero-filled slot has none, so it is computed even when its zero key matches the key of a
// position without pawns.
inline bool pawn_entry_current(const PawnHashEntry& e) { return e.key == pos.pawn_key && e.centre_type; }
inline EvalCacheEntry* eval_cache_set(uint64_t key) {
  return eval_cache + (key & (EVAL_CACHE_SETS - 1)) * EVAL_CACHE_WAYS;
}
