// search.h: the search, as the other areas see it.
//
//   tt.cpp           the transposition table: four-entry buckets, generations
//   ordering.cpp     move scores, the picker, history, killers, cut-off statistics
//   extensions.cpp   fractional extensions of checks, threats and pawn pushes
//   search.cpp       the main alpha-beta search
//   qsearch.cpp      the quiescence search
//   root.cpp         the root search: iterative deepening, time plan, "info" output
//   monitor.cpp      search control: per-node preparation, input polling during a search,
//                    progress lines, the time and node limits, the search counters
//   threads.cpp      the helper threads of a parallel search
//   strength.cpp     play at a chosen strength: a smaller search, a random pull among its lines
//
// Outside this area: the command loop sizes the table, calls root_search and reads the best
// and ponder moves, clears what searches leave behind (Clear Hash) and seeds the strength
// limit's generator at every new game; every set-up calls reset_search_counters.
// One call goes up: the root search asks the book (book_probe, front end) before it searches.
#pragma once
#include "karvesh.h"
#include "board.h"
#include "eval.h"

// ---------------------------------------------------------------------------
// Transposition table (tt.cpp)
// ---------------------------------------------------------------------------

// The search threads share the table without a lock: both words of an entry are read and
// written whole (relaxed atomics, plain moves on x86), and the key word holds the position's
// key xor the data word, which carries everything else, so that an entry whose words come
// from two different writes fails the key test instead of lending one position's move or
// score to another. The layout of the data word is drawn in tt.cpp.
struct TTEntry {
  alignas(8) uint64_t check;  // key ^ data; 0 in an empty slot
  alignas(8) uint64_t data;   // move, bounds, threat flag, generation, score and depth
};
static_assert(sizeof(TTEntry) == 16, "TTEntry must take 16 bytes");
// The key an entry was written for (0 for an empty one); in a torn entry, no position's.
inline uint64_t tt_entry_key(const TTEntry& e) {
  return __atomic_load_n(&e.check, __ATOMIC_RELAXED) ^ __atomic_load_n(&e.data, __ATOMIC_RELAXED);
}

constexpr int TT_LOWER = 1, TT_UPPER = 2, TT_EXACT = 3;
constexpr int TT_BUCKET_ENTRIES = 4;
// A bucket is one cache line, and the table starts on a line's boundary (allocate_hash_memory),
// so that a probe loads one line.
constexpr size_t CACHE_LINE_BYTES = 64;
constexpr size_t TT_BUCKET_BYTES = TT_BUCKET_ENTRIES * sizeof(TTEntry);
static_assert(TT_BUCKET_BYTES == CACHE_LINE_BYTES, "a bucket fills one cache line");
extern TTEntry* tt_table;        // allocated by the command loop (Hash option)
extern uint32_t bucket_count;    // set by the command loop with the table
extern uint8_t tt_generation;    // advanced by reset_search_counters
// Empties the table and starts its generations over.
void tt_clear();

// A zeroed block for a hash table (this one, the pawn hash, the evaluation cache), starting
// on a cache line's boundary (a huge page's when it takes one or more); nullptr when there
// is no memory. Released with release_hash_memory and the same size, which gives a large
// block back to the system.
void* allocate_hash_memory(size_t bytes);
void release_hash_memory(void* block, size_t bytes);
uint32_t tt_bucket_count_for(int megabytes);
// Starts loading the table bucket and the evaluation-cache set of the position
// with this key, so that the probes of the node it belongs to find them in the
// processor's cache. Issued as soon as a move is picked (in the main search once
// it is legal), before the futility and exchange tests that may still skip it:
// the loads then overlap that work, and timing shows the lead worth more than
// the loads a skipped move wastes. The bucket is fetched with the non-temporal
// hint: a random bucket is rarely wanted again soon, and the smaller tables that
// are (the evaluation cache, the pawn hash, the history) keep their place in the
// outer caches.
constexpr int PREFETCH_READ = 0, PREFETCH_NON_TEMPORAL = 0;
inline void prefetch_node_entries(uint64_t key) {
  const size_t first = (size_t)(key & (bucket_count - 1)) * TT_BUCKET_ENTRIES;
  const char* bucket = (const char*)(tt_table + first);
  __builtin_prefetch(bucket, PREFETCH_READ, PREFETCH_NON_TEMPORAL);
  if (eval_cache) __builtin_prefetch(eval_cache_set(key));
}
// The same for the position after move m, with the pawn-hash slot when m moves
// or takes a pawn (the slot of other moves is the one just used).
inline void prefetch_node_entries(uint64_t key, Move m) {
  prefetch_node_entries(key);
  if (move_mover(m) == PAWN || move_captured(m) == PAWN)
    __builtin_prefetch(&pawn_hash_slot_of(pawn_key_after_move(m)));
}
int tt_probe(int* alpha, int* beta, int depth, Move* move_out, int* threat_out, int* null_ok);
void tt_store(int score, int depth, Move move, int bound, int threat);

// The probe at a node of either search: under a null window the stored bounds narrow
// alpha and beta (a wider window keeps its own, so that its line stays exact). True when
// they meet: the node is decided and returns alpha.
inline bool tt_probe_decides(int* alpha, int* beta, int depth, Move* move_out, int* threat_out,
                             int* null_ok) {
  int a = *alpha, b = *beta;
  tt_probe(&a, &b, depth, move_out, threat_out, null_ok);
  if (*beta - *alpha == 1) {
    *alpha = a;
    *beta = b;
  }
  return *alpha >= *beta;
}
// The store at the end of a node: a lower bound after a cut-off, an upper bound (and no
// move) when nothing raised alpha above its value at entry, else the exact score.
inline void tt_store_result(int best, int alpha, int entry_alpha, int beta, int depth,
                            Move best_move, int threat) {
  if (best >= beta)
    tt_store(best, depth, best_move, TT_LOWER, threat);
  else if (alpha == entry_alpha)
    tt_store(best, depth, 0, TT_UPPER, threat);
  else
    tt_store(best, depth, best_move, TT_EXACT, threat);
}

// ---------------------------------------------------------------------------
// Move ordering, exchange evaluation, extensions
// ---------------------------------------------------------------------------

struct CutoffCounter {
  uint32_t tried;
  uint32_t cutoffs;
};
void clear_ordering_statistics();

void score_moves(Move hash_move);
Move pick_next_move();
void record_cutoff(Move move, Side side, int depth, int score);
// How much deeper the move just made (at ply - 1) is searched, in depth units; it also
// leaves the amount and its flags in the parent's ply record.
int move_extension(Move m, int king_attack_change, int mate_threat);
// extension_flags: the move answers a mate threat, and the node after it is not pruned.
constexpr int EXTENSION_FLAG_NO_PRUNING = 8;

// ---------------------------------------------------------------------------
// Per-thread state of the search area
// ---------------------------------------------------------------------------

// Each search thread has its own copy of these; a helper is set up from the main thread in
// threads.cpp (adopt_root) and starts its counters as the main thread does (root.cpp).
// The time plan, the limits and the line printing are the main thread's and shared.
struct RootMove {
  Move move;
  int32_t score;
  uint64_t nodes;
  uint64_t total_nodes;
};
constexpr int MAX_ROOT_MOVES = 512;
extern PER_THREAD RootMove root_moves[MAX_ROOT_MOVES];
extern PER_THREAD Move root_pv[LINE_SIZE];
extern PER_THREAD int search_thread;  // 0 in the main thread, 1 .. thread_count - 1 in the helpers

// Ordering statistics: counters that only ever grow; move ordering reads them as signed
// 32-bit scores, so 32 bits hold everything a read can see.
extern PER_THREAD uint32_t history[2][64][64];         // cleared by reset_search_counters
extern PER_THREAD CutoffCounter cutoff_stats[14][64];  // cleared with history

// Search control and the searches' counters
extern PER_THREAD int search_state;      // SearchState; the root search starts it, the monitor stops it
extern PER_THREAD int iteration;         // the root search's current iteration
extern PER_THREAD uint64_t node_count;   // reset by the root search and reset_search_counters
extern PER_THREAD int nodes_since_poll;
extern PER_THREAD int poll_interval;     // nodes between two polls; set by the root search
extern PER_THREAD int max_ply;        // deepest ply reached; reset by the root search
extern PER_THREAD int qsearch_nodes;  // nodes of the current quiescence search; reset by the main search
// The root search's progress and answer
extern PER_THREAD int root_move_count;   // written by the root search
extern PER_THREAD int current_root_move; // written by the root search
extern PER_THREAD int score_dropping;    // written by the root search
extern PER_THREAD int researching;       // written by the root search
extern PER_THREAD int mate_iterations;   // written by the root search
extern PER_THREAD Move easy_move;        // written by the root search
extern PER_THREAD Move best_move;        // written by the root search
extern PER_THREAD Move ponder_move;      // written by the root search

// ---------------------------------------------------------------------------
// The searches (search.cpp, qsearch.cpp, root.cpp)
// ---------------------------------------------------------------------------

// Futility pruning in both searches: below this much material (pawns included)
// the margins grow, since single moves swing more; hopeless positions are not pruned.
constexpr int FUTILITY_FEW_PIECES = 6753;
constexpr int FUTILITY_MIN_EVAL = -5087;

int search(int alpha, int beta, int depth, int follow_pv, int null_ok);
int qsearch(int alpha, int beta, int depth, int follow_pv, int check_ply);
// The quiescence search's moves without check: captures and queen promotions
// in the order of generate_moves, en passant last.
void generate_captures();
int futility_value(Move m, int static_eval);
void update_pv(PlyState& st, int p, Move m);
// The start of node p in either search: its line is empty so far and the deepest ply is
// recorded. True when a mate already found nearer the root beats anything this node can
// reach (the mate-distance cut: the node returns alpha).
inline bool enter_node(PlyState& st, int p, int alpha) {
  st.pv[p] = 0;
  if (p > max_ply) max_ply = p;
  return alpha > MATE_SCORE - 1 - p;
}
// A searched move's score against the node's best and window: a better
// score raises best, one above alpha raises alpha and takes the line; true
// when it reaches beta (a cut-off).
inline bool raise_best(int score, int* best, int* alpha, int beta, PlyState& st, int p, Move m) {
  if (score <= *best) return false;
  *best = score;
  if (score <= *alpha) return false;
  *alpha = score;
  update_pv(st, p, m);
  return score >= beta;
}

// The most root moves reported with a line each (the MultiPV option).
constexpr int MULTI_PV_MAX = 64;
// One of several root lines (MultiPV above 1): its exact score and its moves.
struct RootLine {
  int score;
  Move moves[LINE_SIZE];
};

// A clock field given, even 0 (a clock that has run out).
bool has_clock(const SearchLimits* limits);
void plan_time(const SearchLimits* limits);
void root_search(const SearchLimits* limits);
// Forgets everything searches leave behind (the Clear Hash option): the table, the pawn hash,
// the evaluation cache, the ordering statistics and killers, the ply records' lines; the next
// search finds what a search of a freshly started engine finds.
void clear_search_memory();
// Score in UCI form: writes "cp N" or "mate N" into buffer
void score_to_text(int score, char* buffer);

// ---------------------------------------------------------------------------
// Search control (monitor.cpp)
// ---------------------------------------------------------------------------

// Values of search_state.
enum SearchState { SEARCH_THINKING = 1, SEARCH_PONDERING = 2, SEARCH_PONDER_HIT = 3, SEARCH_STOP = 4 };

extern int start_time;        // set by the root search when "go" arrives
extern int target_time;       // planned by the root search
extern int max_time;          // planned by the root search
extern int node_limit;        // set by the root search
extern int ordering_node_limit;  // node_limit where it also ends the first ordering, else 0; root search
extern int infinite;          // set by the root search
extern int last_info_time;

// Milliseconds since "go" arrived, in wrapping 32-bit arithmetic.
inline int elapsed_ms() { return (int)((uint32_t)now_ms() - (uint32_t)start_time); }
// A 32-bit product that wraps as the time arithmetic expects.
inline int wrap_mul(int a, int b) { return (int)((uint32_t)a * (uint32_t)b); }

// An easy move (after two iterations clearly ahead, and first since) is played early once
// its subtree holds most of the nodes: more than 85 % after a 16th of the target time, more
// than 99 % after a 32nd; from the fifth iteration on.
constexpr int EASY_MOVE_AFTER_ITERATION = 4;
constexpr int EASY_MOVE_NODE_PERCENT = 85, EASY_MOVE_TIME_SHARE = 16;
constexpr int SURE_EASY_MOVE_NODE_PERCENT = 99, SURE_EASY_MOVE_TIME_SHARE = 32;

// Nodes between two polls of the input and the clock, unless a node budget asks for a
// spacing that falls on it.
constexpr int POLL_PERIOD = 20000;

// A new search from the current position: nodes, history and cut-off statistics start
// from zero, and the table's entries become one generation older.
void reset_search_counters();
void new_node();
void poll_input();
// Sleeps until standard input has a line and handles it as poll_input does.
void wait_for_input();
void ponder_hit();

// ---------------------------------------------------------------------------
// Helper threads (threads.cpp)
// ---------------------------------------------------------------------------

// With Threads above 1 the main thread searches as it always does and the helpers search the
// same root at the same time, each with its own PER_THREAD state, meeting in the shared
// transposition table. They print nothing and read no input; they stop when the main
// thread's search ends, and the main thread's answer is the engine's.
constexpr int MAX_THREADS = 64;
extern int thread_count;              // the Threads option, the main thread included
// Between searches only: retires the helpers and starts n - 1 new ones (with their pawn hash
// and evaluation cache); when memory or a thread cannot be had, fewer, with an "info string".
void set_thread_count(int n);
// The main thread, once the root list is built: the helpers take its root and search.
void start_helpers();
// The main thread, before it answers: stops the helpers and waits until all have left.
void stop_helpers();
// Between searches: empties the helpers' pawn hashes and evaluation caches (Clear Hash).
void clear_helper_caches();
// The nodes of this search, over all threads.
uint64_t searched_nodes();
// A helper's periodic check: publishes its node count, takes the stop (also the one of a
// node budget spent).
void helper_poll();
// The main thread's periodic check under a node budget, with helpers: its node count for
// the helpers' budget check.
void publish_main_thread_nodes();
// A helper's iterations over the root list it adopted, until stopped, polling every `poll`
// nodes.
void helper_root_search(int poll);
// The depth of this thread's next iteration after the one finished (1: the main thread's
// ordering of the root list).
int next_iteration(int finished);

// ---------------------------------------------------------------------------
// Playing strength (strength.cpp)
// ---------------------------------------------------------------------------

// The UCI_Elo range: the top is the engine's full strength, where the limit changes nothing.
constexpr int STRENGTH_ELO_MIN = 1350, STRENGTH_ELO_MAX = 2000;
// The root lines a limited search keeps to choose among.
constexpr int STRENGTH_LINES = 4;
// A new game: the generator takes a new seed (the fixed one of KARVESH_STRENGTH_SEED if set).
void strength_new_game();
// After the time plan: whether the limit applies to this search (UCI_LimitStrength, a
// rating below the top, no mate hunt); if so its node budget and, with a clock, the
// shrunk time plan and the earliest answer.
void strength_plan(const SearchLimits* limits);
// The lines the root search keeps, at least STRENGTH_LINES under the limit.
int strength_lines(int wanted);
// After an iteration: the limit's node budget is spent.
bool strength_search_done();
// The line to play among the search's best lines, best first: 0 without the limit.
int strength_choose_line(const RootLine* lines, int count);
// Before the answer of a limited search: waits for "stop" or "ponderhit" when pondering or
// infinite, and with a clock until the earliest answer, handling input meanwhile.
void strength_wait();
