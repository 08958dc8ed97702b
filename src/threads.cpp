// The helper threads of a parallel search: the main thread searches as it
// always does; each helper searches the same root with its own position, ply
// records, statistics, pawn hash and evaluation cache, and the transposition
// table they all share carries what one finds to the others.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "karvesh.h"
#include "board.h"
#include "eval.h"
#include "search.h"

int thread_count = 1;
PER_THREAD int search_thread;

// A helper looks at the stop flag this often: a stop reaches every helper within a fraction
// of a millisecond, and the check costs nothing measurable.
constexpr int HELPER_POLL_INTERVAL = 256;
// Room for the recursion of a search, whatever stack limit the process was given.
constexpr size_t HELPER_STACK_BYTES = 8u << 20;

// Each record on cache lines of its own: a helper writes its node count into it as it
// searches, which would otherwise slow down the neighbours' reads of theirs.
struct alignas(CACHE_LINE_BYTES) Helper {
  pthread_t thread;
  int index;                 // 1 .. thread_count - 1
  PawnHashEntry* pawn_hash;  // its own blocks, allocated when Threads is set
  EvalCacheEntry* eval_cache;
  uint64_t nodes;            // its node count, published as it searches (relaxed atomic)
  unsigned searches_seen;    // the last search it took part in
};
static Helper helpers[MAX_THREADS - 1];
static int helper_count;

// The helpers wait on `wake` between searches; the main thread waits on `parked` until every
// helper has left the search. Both are guarded by `lock`, which also orders everything the
// main thread sets up before a search (the root below, options, the table) before the
// helpers' reads of it.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
static pthread_cond_t parked = PTHREAD_COND_INITIALIZER;
static unsigned search_serial;  // counts the searches the helpers were woken for
static int helpers_searching;
static bool helpers_retire;
static int stop_flag;  // set by the main thread when its search ends (relaxed atomic)
// The main thread's node count as of its last check, under a node budget (relaxed atomic).
static uint64_t main_thread_nodes;

// The root the main thread prepared: position, key history, the record of ply 0 (and
// where the moves of ply 1 start in the move stack) and the root move list with its first
// ordering.
static struct {
  Position position;
  uint64_t key_history[KEY_HISTORY_SIZE];
  PlyState root_record;
  ptrdiff_t child_moves;
  RootMove moves[MAX_ROOT_MOVES];
  int move_count;
} root;

// The main thread, before it wakes the helpers: the root they take over.
static void publish_root() {
  root.position = pos;
  memcpy(root.key_history, key_history, sizeof key_history);
  root.root_record = ply_state[0];
  root.child_moves = ply_state[1].move_list - move_stack;
  root.move_count = root_move_count;
  memcpy(root.moves, root_moves, sizeof(RootMove) * (size_t)root_move_count);
}

// A helper, before each search: the one place where its per-thread state is set, area by
// area (the headers list that state under "Per-thread state"). What is not set here keeps
// what the helper's last search left, as it does in the main thread.
static void adopt_root(const Helper& h) {
  // Board: the main thread's root position, key history and root record.
  pos = root.position;
  memcpy(key_history, root.key_history, sizeof key_history);
  ply = 0;
  ply_state[0] = root.root_record;
  ply_state[0].move_list = move_stack;
  ply_state[1].move_list = move_stack + root.child_moves;
  // Evaluation: the helper's own pawn hash and evaluation cache.
  pawn_hash_table = h.pawn_hash;
  eval_cache = h.eval_cache;
  // Search: its number, the root list, fresh ordering statistics; helper_root_search starts
  // the counters.
  search_thread = h.index;
  memcpy(root_moves, root.moves, sizeof(RootMove) * (size_t)root.move_count);
  root_move_count = root.move_count;
  clear_ordering_statistics();
}

static void helper_search(Helper& h) {
  adopt_root(h);
  helper_root_search(HELPER_POLL_INTERVAL);
  __atomic_store_n(&h.nodes, node_count, __ATOMIC_RELAXED);
}

// Half of the helpers start one ply deeper than the others, so that they do not all search
// the same tree; from there each goes one ply deeper an iteration. (Schedules that skipped
// depths, or that sent a helper past the depths the main thread had finished, made the main
// thread slower to reach its depth.)
int next_iteration(int finished) {
  if (!search_thread || finished > 1) return finished + 1;
  return search_thread & 1 ? 3 : 2;
}

static void* helper_main(void* arg) {
  Helper& h = *(Helper*)arg;
  pthread_mutex_lock(&lock);
  for (;;) {
    while (h.searches_seen == search_serial && !helpers_retire) pthread_cond_wait(&wake, &lock);
    if (helpers_retire) break;
    h.searches_seen = search_serial;
    pthread_mutex_unlock(&lock);
    helper_search(h);
    pthread_mutex_lock(&lock);
    if (--helpers_searching == 0) pthread_cond_signal(&parked);
  }
  pthread_mutex_unlock(&lock);
  return nullptr;
}

// The helpers' nodes as they published them.
static uint64_t helpers_nodes() {
  uint64_t total = 0;
  for (int i = 0; i < helper_count; i++) total += __atomic_load_n(&helpers[i].nodes, __ATOMIC_RELAXED);
  return total;
}

// Every thread's nodes as the helpers see them: their published counts and the main
// thread's as of its last check.
static uint64_t published_nodes() {
  return __atomic_load_n(&main_thread_nodes, __ATOMIC_RELAXED) + helpers_nodes();
}

void helper_poll() {
  __atomic_store_n(&helpers[search_thread - 1].nodes, node_count, __ATOMIC_RELAXED);
  // A node budget stops the helpers by itself too: the main thread checks it only as it
  // searches, and one kept off the processor for a while would let them run on.
  if (__atomic_load_n(&stop_flag, __ATOMIC_RELAXED) ||
      (node_limit != 0 && published_nodes() >= (uint64_t)node_limit))
    search_state = SEARCH_STOP;
  nodes_since_poll = 0;
}

void publish_main_thread_nodes() { __atomic_store_n(&main_thread_nodes, node_count, __ATOMIC_RELAXED); }

static void retire_helpers() {
  pthread_mutex_lock(&lock);
  helpers_retire = true;
  pthread_cond_broadcast(&wake);
  pthread_mutex_unlock(&lock);
  for (int i = 0; i < helper_count; i++) {
    pthread_join(helpers[i].thread, nullptr);
    release_hash_memory(helpers[i].pawn_hash, PAWN_HASH_BYTES);
    release_hash_memory(helpers[i].eval_cache, EVAL_CACHE_BYTES);
  }
  helper_count = 0;
  helpers_retire = false;
}

// One helper more, with its memory and its thread; false when either cannot be had.
static bool add_helper() {
  Helper& h = helpers[helper_count];
  h.index = helper_count + 1;
  h.nodes = 0;
  h.searches_seen = search_serial;
  h.pawn_hash = (PawnHashEntry*)allocate_hash_memory(PAWN_HASH_BYTES);
  h.eval_cache = (EvalCacheEntry*)allocate_hash_memory(EVAL_CACHE_BYTES);
  bool started = false;
  if (h.pawn_hash && h.eval_cache) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, HELPER_STACK_BYTES);
    started = pthread_create(&h.thread, &attributes, helper_main, &h) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    release_hash_memory(h.pawn_hash, PAWN_HASH_BYTES);
    release_hash_memory(h.eval_cache, EVAL_CACHE_BYTES);
    return false;
  }
  helper_count++;
  return true;
}

void set_thread_count(int n) {
  if (n < 1) n = 1;
  if (n > MAX_THREADS) n = MAX_THREADS;
  if (n == helper_count + 1) return;  // the same again (a GUI sends its options every game)
  retire_helpers();
  while (helper_count < n - 1 && add_helper()) {
  }
  thread_count = helper_count + 1;
  if (thread_count < n)
    printf("info string %d threads could not be started, using %d\n", n, thread_count);
}

void start_helpers() {
  if (!helper_count) return;
  publish_root();
  __atomic_store_n(&stop_flag, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&main_thread_nodes, 0, __ATOMIC_RELAXED);
  pthread_mutex_lock(&lock);
  for (int i = 0; i < helper_count; i++) __atomic_store_n(&helpers[i].nodes, 0, __ATOMIC_RELAXED);
  search_serial++;
  helpers_searching = helper_count;
  pthread_cond_broadcast(&wake);
  pthread_mutex_unlock(&lock);
}

void stop_helpers() {
  if (!helper_count) return;
  __atomic_store_n(&stop_flag, 1, __ATOMIC_RELAXED);
  pthread_mutex_lock(&lock);
  while (helpers_searching > 0) pthread_cond_wait(&parked, &lock);
  pthread_mutex_unlock(&lock);
}

void clear_helper_caches() {
  for (int i = 0; i < helper_count; i++) {
    memset(helpers[i].pawn_hash, 0, PAWN_HASH_BYTES);
    memset(helpers[i].eval_cache, 0, EVAL_CACHE_BYTES);
  }
}

uint64_t searched_nodes() { return node_count + helpers_nodes(); }
