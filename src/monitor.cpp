// The search monitor: node counting, per-node preparation, polling of
// standard input, progress lines, the time and node limits and the restart
// of the search's counters.
#include <cerrno>
#include <cstdio>
#include <strings.h>
#include <sys/select.h>
#include <unistd.h>

#include "karvesh.h"
#include "board.h"
#include "search.h"

// A progress line every second from the first second on.
constexpr int INFO_PERIOD_MS = 1000;
// A search that is not re-searching a move stops at this many times its target time.
constexpr int TARGET_OVERRUN = 6;

int start_time;
int target_time;
int max_time;
int node_limit;
int ordering_node_limit;
int infinite;
PER_THREAD int search_state;
PER_THREAD int iteration;
PER_THREAD uint64_t node_count;
PER_THREAD int nodes_since_poll;
PER_THREAD int poll_interval = POLL_PERIOD;
int last_info_time;
PER_THREAD int root_move_count;
PER_THREAD int current_root_move;
PER_THREAD int score_dropping;
PER_THREAD int researching;
PER_THREAD int mate_iterations;
PER_THREAD Move easy_move;
PER_THREAD Move best_move;
PER_THREAD Move ponder_move;

void reset_search_counters() {
  node_count = 0;
  clear_ordering_statistics();
  tt_generation++;
}

void ponder_hit() {
  int elapsed = elapsed_ms();
  bool stop = (iteration > 1 && root_move_count == 1) || mate_iterations > 1 ||
              elapsed > max_time ||
              (elapsed > target_time && (current_root_move == 1 || score_dropping == 0)) ||
              (elapsed > target_time / EASY_MOVE_TIME_SHARE && iteration > EASY_MOVE_AFTER_ITERATION &&
               easy_move && root_moves[0].total_nodes > node_count * EASY_MOVE_NODE_PERCENT / 100) ||
              (elapsed > target_time / SURE_EASY_MOVE_TIME_SHARE && iteration > EASY_MOVE_AFTER_ITERATION &&
               easy_move && root_moves[0].total_nodes > node_count * SURE_EASY_MOVE_NODE_PERCENT / 100);
  search_state = stop ? SEARCH_STOP : SEARCH_PONDER_HIT;
}

// Handles one line that arrived during a search. A line too long for the
// buffer is read to its end; only its start can name a command.
static void handle_search_input() {
  char line[256];
  bool cut;
  if (read_input_line(line, sizeof line, &cut) < 0) snprintf(line, sizeof line, "quit\n");
  if (strncasecmp(line, "quit", 4) == 0)
    shutdown();
  else if (strncasecmp(line, "stop", 4) == 0)
    search_state = SEARCH_STOP;
  else if (strncasecmp(line, "ponderhit", 9) == 0 && !infinite)
    ponder_hit();
  else if (strncasecmp(line, "isready", 7) == 0)
    printf("readyok\n");  // at once, and the search goes on
}

static bool input_waiting(timeval* timeout) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(0, &readable);
  return select(16, &readable, nullptr, nullptr, timeout) > 0;
}

void poll_input() {
  timeval zero = {0, 0};
  if (input_waiting(&zero)) handle_search_input();
}

void wait_for_input() {
  if (input_waiting(nullptr))
    handle_search_input();
  else if (errno != EINTR)
    usleep(100000);  // no input to wait on: do not spin
}

static void periodic_check() {
  if (search_thread) return helper_poll();
  if (node_limit != 0 && thread_count > 1) publish_main_thread_nodes();
  poll_input();
  int elapsed = elapsed_ms();
  if (elapsed < INFO_PERIOD_MS) {
    last_info_time = 0;
  } else if (elapsed - last_info_time >= INFO_PERIOD_MS) {
    const uint64_t nodes = searched_nodes();
    printf("info nodes %llu nps %llu time %d\n", (unsigned long long)nodes,
           (unsigned long long)(nodes * 1000 / (uint64_t)elapsed), elapsed);
    if (engine_options.show_current_line) {
      char text[8];
      printf("info currline ");
      for (int i = 0; i < ply; i++) printf("%s ", move_to_text(ply_state[i].current_move, text));
      printf("\n");
    }
    last_info_time = elapsed;
  }
  if (!infinite && search_state != SEARCH_PONDERING && iteration > 1) {
    if (elapsed > max_time || (current_root_move == 1 && elapsed > target_time) ||
        (researching == 0 && elapsed > TARGET_OVERRUN * (int64_t)target_time) ||
        (node_limit != 0 && searched_nodes() >= (uint64_t)node_limit))
      search_state = SEARCH_STOP;
  } else if (!infinite && search_state != SEARCH_PONDERING && iteration == 1) {
    // The first ordering of the root moves, which a crowded board can make
    // last minutes: only the hard limits end it, the time's maximum (a move
    // time's included) and a node budget that has no clock beside it.
    if (elapsed > max_time || (ordering_node_limit != 0 && node_count >= (uint64_t)ordering_node_limit))
      search_state = SEARCH_STOP;
  }
  nodes_since_poll = 0;
}

void new_node() {
  node_count++;
  if (++nodes_since_poll >= poll_interval) periodic_check();
  const int p = ply;
  PlyState& r = ply_state[p];
  r.pv[p] = 0;
  r.winning_capture = 0;
  if (!r.eval_valid) {
    r.king_attack[0] = r.king_attack[1] = 0;
    r.pawn_structure_mg[0] = r.pawn_structure_mg[1] = 0;
    r.passed_pawn[0] = r.passed_pawn[1] = 0;
  }
  ply_state[p + 1].pv[p + 1] = 0;
  r.reduced = 0;
  PlyState& g = ply_state[p + 2];
  g.killer1 = g.killer2 = g.mate_killer = 0;
  // The extension step has usually just found the checkers of this position.
  if (p == 0 || !r.checkers_known)
    r.checkers_count = p == 0 ? find_checkers(r.checkers) : find_checkers_after_move(r.checkers);
}
