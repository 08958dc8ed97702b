// The evaluation driver: per-colour accumulators, the middle-game and
// endgame sums, the blend by non-pawn material and the final rounding.
#include <cstddef>
#include <cstring>

#include "karvesh.h"
#include "endgame.h"
#include "eval.h"

// An unstoppable passer is worth a rook, less a little per move it needs.
constexpr int UNSTOPPABLE_BONUS = ONE_ROOK, UNSTOPPABLE_PER_MOVE = 64;
// Opposite-coloured bishops: the endgame counts half when they are the only
// pieces (two minor pieces' worth of material), three quarters otherwise.
constexpr int BISHOPS_ONLY = MINOR_PAIR, OPPOSITE_BISHOPS_ALONE = 64, OPPOSITE_BISHOPS = 96;
constexpr int BLEND_RANGE = MIDGAME_LIMIT - ENDGAME_LIMIT;

bool eval_trace_enabled;
EvalTrace eval_trace;

// The trace of an evaluation that ended before the sums were formed.
static void trace_early_exit(const EvalSide* e, int phase, int exit) {
  eval_trace.side[0] = e[0];
  eval_trace.side[1] = e[1];
  eval_trace.phase = phase;
  eval_trace.exit = exit;
}

// 16-byte blocks of ints that may sit anywhere a record of ints can.
typedef int ClearBlock __attribute__((vector_size(16), may_alias, aligned(4)));
static_assert(sizeof(EvalSide) % sizeof(int) == 0, "the records hold ints only");
constexpr size_t RECORD_BYTES = 2 * sizeof(EvalSide);
constexpr size_t RECORD_BLOCKS = RECORD_BYTES / sizeof(ClearBlock);
constexpr size_t RECORD_TAIL_INTS = RECORD_BYTES % sizeof(ClearBlock) / sizeof(int);

// Zeroes both colour records with explicit stores.
static inline void clear_records(EvalSide* e) {
  ClearBlock* b = (ClearBlock*)e;
#pragma GCC unroll 16
  for (size_t i = 0; i < RECORD_BLOCKS; i++) b[i] = ClearBlock{};
  int* tail = (int*)(b + RECORD_BLOCKS);
  for (size_t i = 0; i < RECORD_TAIL_INTS; i++) tail[i] = 0;
}

// The evaluation itself; *wrote_record tells whether it reached the terms it
// leaves in the ply record (the early exits leave the record as it was).
static int compute_evaluation(bool* wrote_record) {
  PlyState& r = ply_state[ply];
  const EngineOptions& w = engine_options;
  if (eval_trace_enabled) eval_trace = EvalTrace{};
  // Fresh colour records: full scale, no unstoppable passer yet. They are
  // cleared by explicit 16-byte stores: for records this small the string
  // instruction a memset becomes costs more than the stores themselves.
  alignas(16) EvalSide e[2];
  clear_records(e);
  for (int c = 0; c < 2; c++) {
    e[c].scale = 128;
    e[c].unstoppable_moves = 9;
  }

  // Step 1: the cached pawn structure and the material counts.
#ifdef KARVESH_PAWN_HASH_STATS
  pawn_hash_probes++;
  pawn_hash_misses += !pawn_entry_current(pawn_hash_slot());
#endif
  const PawnHashEntry* pe = probe_pawn_structure();
  for (int c = 0; c < 2; c++) {
    e[c].pawn_mg = pe->score_mg[c];
    e[c].pawn_eg = pe->score_eg[c];
    e[c].pawns = r.pawn_count[c];
    e[c].non_pawn_material = r.material[c] - PAWN_VALUE * r.pawn_count[c];
  }
  // The game phase: the material of both colours without their pawns.
  const int phase = e[0].non_pawn_material + e[1].non_pawn_material;
  // Step 2: little material left: a special ending may decide or scale the value.
  if (r.material[0] + r.material[1] <= ENDGAME_MATERIAL) {
    int value;
    if (recognise_endgame(e, &value)) {
      if (eval_trace_enabled) trace_early_exit(e, phase, EXIT_EVALUATOR);
      return value;
    }
  } else {
    scale_material_edge(e);
  }
  // Step 3: neither colour can win.
  if (e[0].scale == 0 && e[1].scale == 0) {
    if (eval_trace_enabled) trace_early_exit(e, phase, EXIT_NO_WIN);
    return 0;
  }

  // Step 4: the king's middle-game square value is swapped for its endgame one below.
  int kmg[2], keg[2];
  for (int c = 0; c < 2; c++) {
    int k = king_square(c);
    kmg[c] = piece_square_table[board[k]][k];
    keg[c] = king_endgame_table[k];
  }

  // Step 5: shelter, and king activity once the middle game is over.
  evaluate_shelter(e);
  if (phase < MIDGAME_LIMIT) evaluate_king_activity(e);
  // Step 6: the first pass over each colour's pieces.
  const uint64_t occupied = occupied_squares();
  for (int c = 0; c < 2; c++) evaluate_pieces(c, e, occupied);
  // Step 7: the second pass: extras, king attack, storm and space while pieces remain,
  // outposts and passed pawns.
  for (int c = 0; c < 2; c++) {
    evaluate_piece_extras(c, e);
    if (phase > ENDGAME_LIMIT) {
      evaluate_king_attack(c, e);
      evaluate_storm(c, e);
      int space = (e[c].non_pawn_material - ENDGAME_MATERIAL) * pe->centre[c] / 256;
      e[c].space_score = space > 0 ? space : 0;
    }
    evaluate_outposts(c, e);
    evaluate_passed_pawns(c, e);
  }
  // Step 8: an unstoppable passer for one colour only is worth nearly a rook.
  if ((e[0].unstoppable_count > 0) != (e[1].unstoppable_count > 0)) {
    int c = e[0].unstoppable_count > 0 ? 0 : 1;
    e[c].passed_score += UNSTOPPABLE_BONUS - UNSTOPPABLE_PER_MOVE * e[c].unstoppable_moves;
  }
  // The terms the extensions read.
  *wrote_record = true;
  for (int c = 0; c < 2; c++) {
    r.king_attack[c] = e[c].king_attack;
    r.pawn_structure_mg[c] = e[c].pawn_mg;
    r.passed_pawn[c] = e[c].passed_score;
  }

  // Step 9: weighted differences from the side to move's view, summed for the middle
  // game and the endgame. A weight may be set far beyond its declared range, where these
  // products and the blend below leave 32 bits; in 64 bits they cannot, and wherever 32 bits
  // hold them the values are the same.
  const int s = pos.side_to_move, o = pos.other_side;
  const EvalSide &us = e[s], &them = e[o];
  const int64_t pawn_mg = (int64_t)(us.pawn_mg - them.pawn_mg) * w.pawn_structure / 128;
  const int64_t pawn_eg = (int64_t)(us.pawn_eg - them.pawn_eg) * w.pawn_structure / 128;
  const int64_t passed = (int64_t)(us.passed_score - them.passed_score) * w.passed_pawns;
  const int64_t mobility_mg = (int64_t)(us.mobility_mg - them.mobility_mg) * w.mobility_middlegame / 128;
  const int64_t mobility_eg = (int64_t)(us.mobility_eg - them.mobility_eg) * w.mobility_endgame / 128;
  const int64_t space = (int64_t)(us.space_score - them.space_score) * w.space / 128;
  const int64_t development =
      (int64_t)(us.development_score - them.development_score) * w.development / 128;
  const int64_t king_safety = ((int64_t)w.king_safety_weight[s] * us.king_attack -
                               (int64_t)w.king_safety_weight[o] * them.king_attack) /
                              128;
  int shelter[2], activity[2];
  for (int c = 0; c < 2; c++) {
    int side_best = e[c].shelter_king_side > e[c].shelter_queen_side ? e[c].shelter_king_side
                                                                     : e[c].shelter_queen_side;
    shelter[c] = (e[c].shelter + side_best) / 2;
    activity[c] = e[c].king_activity - e[c].king_activity / 4;
  }
  const int balance = r.balance;
  const int64_t mg = balance + (us.extra_mg - them.extra_mg) + (us.storm - them.storm) +
                     (us.piece_bonus - them.piece_bonus) +
                     king_safety + pawn_mg + mobility_mg + space + passed / 256 + development +
                     8 * (shelter[s] - shelter[o]);
  const int64_t eg = balance + (activity[s] - activity[o]) + (us.extra_eg - them.extra_eg) +
                     (us.piece_bonus - them.piece_bonus) + (keg[s] - keg[o]) - (kmg[s] - kmg[o]) +
                     pawn_eg + mobility_eg + passed / 128;

  // Step 10: opposite-coloured bishops draw often; then the blend by the material left,
  // rounded down to a multiple of 4.
  if (e[0].bishops == 1 && e[1].bishops == 1 && e[0].bishop_colours != e[1].bishop_colours &&
      e[0].scale == 128 && e[1].scale == 128) {
    e[0].scale = e[1].scale = phase == BISHOPS_ONLY ? OPPOSITE_BISHOPS_ALONE : OPPOSITE_BISHOPS;
    if (eval_trace_enabled) eval_trace.rule = "opposite_bishops";
  }
  const int64_t endgame = eg > 0 ? eg * e[s].scale / 128 : eg * e[o].scale / 128;
  int64_t result;
  if (phase >= MIDGAME_LIMIT)
    result = mg;
  else if (phase > ENDGAME_LIMIT)
    result = endgame * (MIDGAME_LIMIT - phase) / BLEND_RANGE +
             mg * (phase - ENDGAME_LIMIT) / BLEND_RANGE;
  else
    result = endgame;
  if (eval_trace_enabled) {
    eval_trace.side[0] = e[0];
    eval_trace.side[1] = e[1];
    eval_trace.mg = (int)mg;
    eval_trace.eg = (int)eg;
    eval_trace.phase = phase;
  }
  // The command loop keeps every weight within a thousand times its normal value, so the
  // value fits 32 bits with room for the search's margins.
  return (int)(result & ~3);
}

// ---------------------------------------------------------------------------
// The evaluation cache
// ---------------------------------------------------------------------------

// Many positions are evaluated again soon after (re-searches, the next
// iteration), so the value and the record terms are kept by the position's
// key. A hit gives back exactly what the evaluation would: the key names the
// board, the side to move and the castling rights, the only inputs besides the
// weights, and the cache is emptied whenever the weights change. Each key has
// a set of two entries in one cache line, so that two positions of one set
// evaluated in turn do not keep pushing each other out.
PER_THREAD EvalCacheEntry* eval_cache;
static PER_THREAD EngineOptions cache_weights;  // the options the cached values were computed with

// The options that enter a value (all but the search and display settings), compared as
// one block: they stand together in the record, king_safety_weight first, chess960 last.
constexpr size_t WEIGHTS_BEGIN = offsetof(EngineOptions, king_safety_weight);
constexpr size_t WEIGHTS_BYTES = offsetof(EngineOptions, chess960) + sizeof(int) - WEIGHTS_BEGIN;
static_assert(WEIGHTS_BYTES == 9 * sizeof(int), "the weights stand together");
static inline bool same_weights(const EngineOptions& a, const EngineOptions& b) {
  return memcmp((const char*)&a + WEIGHTS_BEGIN, (const char*)&b + WEIGHTS_BEGIN, WEIGHTS_BYTES) == 0;
}

static inline bool fits_16_bits(int v) { return v >= INT16_MIN && v <= INT16_MAX; }

void clear_evaluation_caches() {
  if (eval_cache) memset(eval_cache, 0, EVAL_CACHE_BYTES);
  memset(pawn_hash_table, 0, PAWN_HASH_BYTES);
}

int evaluate_uncached() {
  bool wrote_record = false;
  return compute_evaluation(&wrote_record);
}

int evaluate() {
  bool wrote_record = false;
  if (eval_trace_enabled || !eval_cache) return compute_evaluation(&wrote_record);
  if (!same_weights(cache_weights, engine_options)) {
    memset(eval_cache, 0, EVAL_CACHE_BYTES);
    cache_weights = engine_options;
  }
  // The pawn slot is asked for at once, so that on a cache miss its load
  // overlaps the cache set's.
  __builtin_prefetch(&pawn_hash_slot());
  EvalCacheEntry* set = eval_cache_set(pos.hash_key);
  PlyState& r = ply_state[ply];
  for (int i = 0; i < EVAL_CACHE_WAYS; i++) {
    const EvalCacheEntry& slot = set[i];
    if (slot.key != pos.hash_key || !slot.filled) continue;
    if (slot.writes_record) {
      for (int c = 0; c < 2; c++) {
        r.king_attack[c] = slot.king_attack[c];
        r.pawn_structure_mg[c] = slot.pawn_structure_mg[c];
        r.passed_pawn[c] = slot.passed_pawn[c];
      }
    }
    return slot.value;
  }

  const int value = compute_evaluation(&wrote_record);
  // Record terms too large for the entry (many promoted pieces) are not kept.
  for (int c = 0; c < 2; c++)
    if (!fits_16_bits(r.king_attack[c]) || !fits_16_bits(r.pawn_structure_mg[c]) ||
        !fits_16_bits(r.passed_pawn[c]))
      return value;
  // The entries move down a place; the oldest leaves.
  for (int i = EVAL_CACHE_WAYS - 1; i > 0; i--) set[i] = set[i - 1];
  EvalCacheEntry& slot = set[0];
  slot.key = pos.hash_key;
  slot.value = value;
  slot.filled = 1;
  slot.writes_record = wrote_record;
  for (int c = 0; c < 2; c++) {
    slot.king_attack[c] = (int16_t)r.king_attack[c];
    slot.pawn_structure_mg[c] = (int16_t)r.pawn_structure_mg[c];
    slot.passed_pawn[c] = (int16_t)r.passed_pawn[c];
  }
  return value;
}
