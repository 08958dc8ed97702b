// The root search: time plan, root move list, iterative deepening, the
// "info" output and the stop rules.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <cstdint>

#include "karvesh.h"
#include "board.h"
#include "search.h"
#include "frontend.h"  // book_probe alone: the root search asks the book first

PER_THREAD RootMove root_moves[MAX_ROOT_MOVES];
PER_THREAD Move root_pv[LINE_SIZE];

// Scores are shown in centipawns up to this bound, beyond it as mates in moves: a mate at
// most 300 plies away.
constexpr int LONGEST_SHOWN_MATE = 300;
constexpr int MAX_CENTIPAWN_SCORE = MATE_SCORE - LONGEST_SHOWN_MATE - 1;

void score_to_text(int score, char* buffer) {
  if (score >= -MAX_CENTIPAWN_SCORE && score <= MAX_CENTIPAWN_SCORE)
    snprintf(buffer, 24, "cp %d", score * 100 / PAWN_VALUE);
  else if (score > 0)
    snprintf(buffer, 24, "mate %d", (MATE_SCORE + 1 - score) / 2);
  else
    snprintf(buffer, 24, "mate %d", (-MATE_SCORE - score) / 2);
}

// Without a clock, "movetime" leaves this much for the answer to get out.
constexpr int MOVETIME_MARGIN = 30;
// The deepest iteration; the ones after it repeat its depth, which bounds how
// deep the searches below nest. A timed search goes on until its stop rules end
// it; an infinite or ponder search or an endless mate hunt that gets here (a
// mate found at once, a bare king on each side) has nothing more to find and
// waits for its "stop" instead.
constexpr int MAX_ITERATION = 1000;
// Iterations beyond the deepest ply print no "info" lines.
constexpr int LAST_SHOWN_ITERATION = MAX_PLY;
// "info currmove" lines start after this long.
constexpr int CURRMOVE_AFTER_MS = 1000;

// The time plan: a target, which the stop rules weigh, and a hard limit.
// No increment and no move count: a 40th of the clock, at most an 8th.
constexpr int MOVES_LEFT_GUESS = 40, HARD_SHARE = 8;
// An increment: the increment and a 30th of the clock; at most a quarter of the clock, or
// the increment less this lag when that is more.
constexpr int MOVES_LEFT_WITH_INCREMENT = 30, HARD_SHARE_WITH_INCREMENT = 4, INCREMENT_LAG = 100;
// One move to the time control: half the clock, and the hard limit leaves this much on it.
constexpr int LAST_MOVE_SHARE = 2, LAST_MOVE_RESERVE = 500;
// More moves to go: the clock shared among them (20 at most); at most a third of the
// clock or four shares.
constexpr int MOST_MOVES_SHARED = 20, HARD_SHARE_OF_MOVES = 3, HARD_MOVE_SHARES = 4;
// Pondering adds a quarter to the target, up to the hard limit.
constexpr int PONDER_SHARE = 4;

// A first move that scores this much below the previous iteration marks the score as
// dropping (the search then takes more time); a move back within the second bound clears it.
constexpr int SCORE_DROP = 39, SCORE_DROP_RECOVERED = 19;
// After two iterations a first move this far ahead of every other is an easy move.
constexpr int EASY_MOVE_MARGIN = PAWN_VALUE;
// A best score beyond this bound is a mate at most 200 plies away; two such iterations end
// the search.
constexpr int LONGEST_STOPPING_MATE = 200;
constexpr int MATE_STOP_SCORE = MATE_SCORE - LONGEST_STOPPING_MATE - 1;
// No new iteration starts after this share of the target time, in 128ths.
constexpr int NEW_ITERATION_SHARE = 80, SHARE_UNIT = 128;

static int clamp_to_int(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

// A clock field given as 0 is a clock: one that has run out.
bool has_clock(const SearchLimits* limits) {
  return limits->clock || limits->wtime || limits->btime || limits->winc || limits->binc ||
         limits->movestogo;
}

// A "go" without a clock that names a move time, a depth, a node budget or a mate to find.
static bool fixed_limits_only(const SearchLimits* limits) {
  return !has_clock(limits) &&
         (limits->movetime > 0 || limits->depth > 0 || limits->nodes > 0 || limits->mate > 0);
}

// The Move Overhead option never takes the clock below this (a clock already below it stays).
constexpr int MOVE_OVERHEAD_FLOOR = 10;

void plan_time(const SearchLimits* limits) {
  if (fixed_limits_only(limits)) {
    // Fixed time, depth or nodes: only the move time bounds the search, and
    // max_time alone does it, so none of the soft stop rules cut it short.
    const int movetime = limits->movetime;
    target_time = INT32_MAX;
    max_time = movetime <= 0                   ? INT32_MAX
               : movetime > 2 * MOVETIME_MARGIN ? movetime - MOVETIME_MARGIN
                                                : movetime / 2;
    return;
  }
  // 64-bit throughout: a clock of days and an increment of any size must not
  // wrap. Negative times count as none, a move count below 1 as no count.
  const int64_t clock = std::max(0, pos.side_to_move == BLACK ? limits->btime : limits->wtime);
  // What the answer takes to reach the opponent's clock is not the engine's to spend.
  const int64_t time = std::max<int64_t>(clock - engine_options.move_overhead,
                                         std::min<int64_t>(clock, MOVE_OVERHEAD_FLOOR));
  const int64_t inc = std::max(0, pos.side_to_move == BLACK ? limits->binc : limits->winc);
  const int64_t m = std::max(0, limits->movestogo);
  int64_t target, hard;
  if (m == 0 && inc == 0) {
    target = time / MOVES_LEFT_GUESS;
    hard = time / HARD_SHARE;
  } else if (m == 0) {
    target = inc + time / MOVES_LEFT_WITH_INCREMENT;
    hard = time / HARD_SHARE_WITH_INCREMENT < inc - INCREMENT_LAG + 1 ? inc - INCREMENT_LAG
                                                                      : time / HARD_SHARE_WITH_INCREMENT;
  } else if (m == 1) {
    target = time / LAST_MOVE_SHARE;
    hard = std::min(time - LAST_MOVE_RESERVE, time / LAST_MOVE_SHARE);
  } else {
    target = time / std::min<int64_t>(m, MOST_MOVES_SHARED);
    hard = std::min(time / HARD_SHARE_OF_MOVES, HARD_MOVE_SHARES * time / m);
  }
  if (engine_options.ponder) target = std::min(target + target / PONDER_SHARE, hard);
  target_time = clamp_to_int(target);
  max_time = clamp_to_int(hard);
}

static int compare_root_by_score(const void* x, const void* y) {
  const RootMove* a = (const RootMove*)x;
  const RootMove* b = (const RootMove*)y;
  if (a->move == root_pv[0]) return -1;
  if (b->move == root_pv[0]) return 1;
  return (b->score > a->score) - (b->score < a->score);
}

static int compare_root_by_nodes(const void* x, const void* y) {
  const RootMove* a = (const RootMove*)x;
  const RootMove* b = (const RootMove*)y;
  if (a->move == root_pv[0]) return -1;
  if (b->move == root_pv[0]) return 1;
  return (b->nodes > a->nodes) - (b->nodes < a->nodes);
}

// The position as it stood when "go" arrived. Only the main thread takes and restores it
// (a helper's search ends where it began, or is abandoned with its thread's position), so
// it is one copy shared by all threads.
static Position snapshot;
static uint64_t snapshot_history[KEY_HISTORY_SIZE];

static void take_snapshot() {
  snapshot = pos;
  memcpy(snapshot_history, key_history, sizeof key_history);
}

static void restore_snapshot() {
  pos = snapshot;
  memcpy(key_history, snapshot_history, sizeof key_history);
  ply = 0;
}

// One line of the search: number is its place among several lines, 0 when there is one.
static void print_pv_line(int score, const Move* line, int number) {
  char text[24];
  const int elapsed = elapsed_ms();
  score_to_text(score, text);
  printf("info depth %d seldepth %d ", iteration, iteration > max_ply ? iteration : max_ply);
  if (number) printf("multipv %d ", number);
  const uint64_t nodes = searched_nodes();
  printf("score %s time %d nodes %llu ", text, elapsed, (unsigned long long)nodes);
  if (elapsed > 0) printf("nps %llu ", (unsigned long long)(nodes * 1000 / (uint64_t)elapsed));
  printf("pv ");
  for (int i = 0; line[i]; i++) printf("%s ", move_to_text(line[i], text));
  printf("\n");
}

// Copies a 0-terminated line of moves.
static void copy_line(Move* to, const Move* from) {
  int i = 0;
  for (; from[i]; i++) to[i] = from[i];
  to[i] = 0;
}

// The moves after "searchmoves" (none: every move is searched). Shared, not per thread: the
// main thread sets them at "go" and alone reads them, while it builds the root list that
// the helpers then copy.
static const Move* search_only;
static int search_only_count;

static bool may_search(Move m) {
  for (int i = 0; i < search_only_count; i++)
    if (same_move(search_only[i], m)) return true;
  return search_only_count == 0;
}

static void build_root_moves() {
  new_node();
  if (ply_state[0].checkers_count)
    generate_evasions();
  else
    generate_moves();
  score_moves(0);
  int n = 0;
  Move m;
  while ((m = pick_next_move())) {
    if (!is_legal(m) || n >= MAX_ROOT_MOVES || !may_search(m)) continue;
    RootMove& rm = root_moves[n++];
    rm.move = m;
    rm.nodes = rm.total_nodes = 0;
    // After a "stop" the remaining moves are listed unscored, so that the
    // list still holds every legal move (and the answer one of them).
    rm.score = -SCORE_INFINITE;
    if (search_state == SEARCH_STOP) continue;
    make_move(m);
    const int score = -qsearch(-SCORE_INFINITE, SCORE_INFINITE, 0, 0, 0);
    unmake_move(m);
    if (search_state != SEARCH_STOP) rm.score = score;
  }
  root_move_count = n;
  if (n == 0) root_moves[0] = RootMove{0, 0, 0, 0};
}

// Searches one root move of the iteration against the score it must beat (floor): with the
// window (floor, infinite) when full is set, else with a null window at floor first and the
// full one again only when the move beats it. Counts the move's nodes. The score is exact
// when it lies above floor, unless the search was stopped.
static int search_root_move(RootMove& rm, int floor, bool full, int follow_pv) {
  char text[8];
  if (!search_thread && iteration <= LAST_SHOWN_ITERATION && elapsed_ms() > CURRMOVE_AFTER_MS)
    printf("info currmove %s currmovenumber %d\n", move_to_text(rm.move, text), current_root_move);
  const uint64_t nodes_before = node_count;
  make_move(rm.move);
  const int ext = move_extension(rm.move, 0, 0);
  const int depth = iteration * ONE_PLY - ONE_PLY + ext;
  int score;
  researching = 0;
  if (full) {
    score = -search(-SCORE_INFINITE, -floor, depth, follow_pv, 1);
  } else {
    score = -search(-floor - 1, -floor, depth, 0, 1);
    if (score <= MATE_SCORE && score > floor && search_state != SEARCH_STOP) {
      researching = 1;
      score = -search(-SCORE_INFINITE, -floor, depth, 0, 1);
    }
  }
  if (search_state != SEARCH_STOP) unmake_move(rm.move);
  rm.nodes = node_count - nodes_before;
  rm.total_nodes += rm.nodes;
  return score;
}

// Several lines (the MultiPV option above 1): the best root moves of the iteration so far,
// best first, each with its exact score and its line. A move enters when it beats the last
// of them; until there are as many as wanted, every move is searched with the full window.
// Unlike the root list these are not per thread: only the main thread searches several
// lines, a helper always one.
static RootLine lines[MULTI_PV_MAX];
static int line_count;

// The place of a root move among the lines of the last iteration (line_count if none).
static int line_rank(Move m) {
  int i = 0;
  while (i < line_count && lines[i].moves[0] != m) i++;
  return i;
}

// The lines of the last iteration first, in their order; then the moves that took the most nodes.
static int compare_root_by_lines(const void* x, const void* y) {
  const RootMove* a = (const RootMove*)x;
  const RootMove* b = (const RootMove*)y;
  const int ra = line_rank(a->move), rb = line_rank(b->move);
  if (ra != rb) return ra < rb ? -1 : 1;
  return (b->nodes > a->nodes) - (b->nodes < a->nodes);
}

// Takes the line of the root record with its score into its place; returns the place.
static int enter_line(int score, int wanted) {
  int at = line_count < wanted ? line_count++ : wanted - 1;
  for (; at > 0 && lines[at - 1].score < score; at--) lines[at] = lines[at - 1];
  lines[at].score = score;
  copy_line(lines[at].moves, ply_state[0].pv);
  return at;
}

// One iteration over the root moves that finds the best `wanted` of them; returns the best
// score. With one line a move must beat the best so far, only the first gets the full
// window, and each new best line is shown as it is found; with several, the lines above
// are kept and shown after the iteration (or, when it is stopped, those found).
static int search_root_iteration(int prev, int wanted) {
  const bool several = wanted > 1;
  if (several) line_count = 0;
  int best = -SCORE_INFINITE;
  for (int i = 0; i < root_move_count; i++) {
    RootMove& rm = root_moves[i];
    current_root_move++;
    if (!rm.move) break;
    if (!is_legal(rm.move)) continue;
    const bool first = current_root_move == 1;
    const bool full = several ? line_count < wanted : first;
    const int floor = !several ? best : full ? -SCORE_INFINITE : lines[wanted - 1].score;
    const int score = search_root_move(rm, floor, full, first);
    if (first) score_dropping = score < prev - SCORE_DROP;
    if (search_state == SEARCH_STOP) break;
    if (score <= floor) continue;
    update_pv(ply_state[0], 0, rm.move);
    if (several && enter_line(score, wanted) != 0) continue;
    // A new best line: the root's line, the answer and the move to ponder on.
    copy_line(root_pv, ply_state[0].pv);
    best_move = root_pv[0];
    ponder_move = root_pv[1];
    best = score;
    if (!several) {
      if (!search_thread && iteration > 1 && iteration <= LAST_SHOWN_ITERATION) print_pv_line(score, root_pv, 0);
      // No mate scores above MATE_SCORE - 1 (the move itself mates): more is the reply's
      // alpha of -SCORE_INFINITE returned unraised, which no other move can beat.
      if (score > MATE_SCORE) {
        record_cutoff(rm.move, pos.side_to_move, iteration * ONE_PLY, score);
        break;
      }
    }
    if (score >= prev - SCORE_DROP_RECOVERED) score_dropping = 0;
  }
  if (several) {
    if (iteration > 1 && iteration <= LAST_SHOWN_ITERATION)
      for (int i = 0; i < std::min(line_count, engine_options.multi_pv); i++)
        print_pv_line(lines[i].score, lines[i].moves, engine_options.multi_pv > 1 ? i + 1 : 0);
    // The next iteration's first move follows line 1.
    copy_line(ply_state[0].pv, root_pv);
  }
  return best;
}

// The start of an iteration: the root node is entered and the root moves sorted, by their
// first scores in the first iteration, later the last iteration's best line (or lines)
// first and the others by the nodes they took.
static void begin_iteration(int wanted) {
  new_node();
  qsort(root_moves, (size_t)root_move_count, sizeof(RootMove),
        iteration <= 2 ? compare_root_by_score
        : wanted > 1   ? compare_root_by_lines
                       : compare_root_by_nodes);
  current_root_move = 0;
  root_pv[0] = root_moves[0].move;
  root_pv[1] = 0;
}

// Whether a score is a mate for the side to move in at most this many moves.
static bool mates_within(int score, int moves) {
  return score > MAX_CENTIPAWN_SCORE && (MATE_SCORE + 1 - score) / 2 <= moves;
}

// The search area's per-thread state as a search starts, in the main thread and in a
// helper alike: the answer so far, the counters and the polling period.
static void start_thread_search(int poll) {
  easy_move = best_move = ponder_move = 0;
  score_dropping = mate_iterations = 0;
  node_count = 0;
  nodes_since_poll = 0;
  poll_interval = poll;
  max_ply = 0;
  root_pv[0] = root_pv[1] = 0;
}

void root_search(const SearchLimits* limits) {
  start_time = now_ms();
  iteration = 1;
  start_thread_search(POLL_PERIOD);
  root_move_count = 0;
  line_count = 0;

  // "searchmoves": only the listed moves are searched, and a book move only when listed.
  search_only = limits->searchmoves;
  search_only_count = limits->searchmove_count;
  if (limits->searchmoves_given && !search_only_count)
    printf("info string no legal move after searchmoves, searching every move\n");
  // "go mate N" hunts for a mate in N moves or fewer: with no other limit it searches until it
  // finds one (or is stopped), and it never plays from the book.
  const int mate_limit = limits->mate > 0 ? limits->mate : 0;
  const bool endless_hunt = mate_limit && !has_clock(limits) && limits->movetime <= 0 &&
                            limits->depth <= 0 && limits->nodes <= 0;

  // A book move is played at once, without searching and without a ponder move.
  if (!limits->infinite && !mate_limit) {
    if (const Move m = book_probe(); m && may_search(m)) {
      best_move = m;
      ponder_move = 0;
      return;
    }
  }

  plan_time(limits);
  strength_plan(limits);
  infinite = limits->infinite;
  node_limit = limits->nodes;
  search_state = limits->ponder ? SEARCH_PONDERING : SEARCH_THINKING;
  const int depth_limit = limits->depth > 0 ? limits->depth : 0;
  // A node budget alone, and one that ends the search: it also ends the first
  // ordering of the root moves, and the checks are spaced so that one falls
  // on the budget.
  const bool budget_alone = fixed_limits_only(limits) && node_limit > 0 && !limits->infinite && !limits->ponder;
  ordering_node_limit = budget_alone ? node_limit : 0;
  if (budget_alone) {
    const int checks = (int)(((int64_t)node_limit + POLL_PERIOD - 1) / POLL_PERIOD);
    poll_interval = node_limit / checks + (node_limit % checks != 0);
  }
  // With helpers the main thread checks as often in all threads' nodes as it would in its
  // own alone, so that the helpers' share does not overrun a node budget.
  if (node_limit > 0 && thread_count > 1) poll_interval = (poll_interval + thread_count - 1) / thread_count;

  // The set-up is made on both sides of the snapshot. The snapshot holds the position alone,
  // which neither call changes, and all they do is done the same the second time but one
  // thing: each moves the table's generation on. Entries are current only while their
  // generation matches (tt.cpp), so two steps a search decide which old entries come back
  // as current after the byte wraps: one call would be another search in a long session.
  prepare_search_state();
  take_snapshot();
  prepare_search_state();
  build_root_moves();
  start_helpers();

  int prev = -SCORE_INFINITE;
  for (;;) {
    if (iteration < MAX_ITERATION) iteration++;
    score_dropping = 0;
    if (iteration <= LAST_SHOWN_ITERATION)
      printf("info depth %d seldepth %d\n", iteration, iteration > max_ply ? iteration : max_ply);
    // Stopped while the root moves were ordered: the first iteration has
    // begun, and it ends before any move is searched.
    if (search_state == SEARCH_STOP) break;
    const int wanted = strength_lines(engine_options.multi_pv);
    begin_iteration(wanted);
    if (iteration == 2) {
      bool clear = true;
      for (int i = 1; i < root_move_count; i++)
        if (root_moves[i].score >= root_moves[0].score - EASY_MOVE_MARGIN) clear = false;
      easy_move = clear ? root_moves[0].move : 0;
    }
    const int best = search_root_iteration(prev, wanted);
    if (abs(best) > MATE_STOP_SCORE) mate_iterations++;

    const bool may_stop = !infinite && search_state != SEARCH_PONDERING;
    // A mate hunt ends on its mate, not on a single legal move or a longer mate.
    if (may_stop && !mate_limit &&
        ((iteration == 2 && root_move_count == 1) || (iteration > 2 && mate_iterations > 1)))
      break;
    // Without a legal move there is no mate to find.
    if (may_stop && mate_limit && (mates_within(best, mate_limit) || !root_move_count)) break;
    if (easy_move != root_pv[0]) easy_move = 0;
    const int elapsed = elapsed_ms();
    if (may_stop && iteration > EASY_MOVE_AFTER_ITERATION && easy_move) {
      const uint64_t first = root_moves[0].total_nodes;
      if (first > node_count * EASY_MOVE_NODE_PERCENT / 100 &&
          elapsed > target_time / EASY_MOVE_TIME_SHARE)
        break;
      if (first > node_count * SURE_EASY_MOVE_NODE_PERCENT / 100 &&
          elapsed > target_time / SURE_EASY_MOVE_TIME_SHARE)
        break;
    }
    if (may_stop && elapsed > (int64_t)target_time * NEW_ITERATION_SHARE / SHARE_UNIT) break;
    if (may_stop && depth_limit && iteration >= depth_limit) break;
    if (strength_search_done()) break;
    if (search_state == SEARCH_STOP) break;
    if (iteration == MAX_ITERATION) {
      while (search_state == SEARCH_PONDERING ||
             ((infinite || endless_hunt) && search_state != SEARCH_STOP))
        wait_for_input();
      if (search_state == SEARCH_STOP) break;
    }
    prev = best;
  }
  stop_helpers();
  restore_snapshot();
  // Stopped before any root move was searched to the end: answer with the
  // move the quiescence scores put first rather than with no move at all.
  if (!best_move && root_move_count > 0) {
    const RootMove* first = &root_moves[0];
    for (int i = 1; i < root_move_count; i++)
      if (root_moves[i].score > first->score) first = &root_moves[i];
    best_move = first->move;
    ponder_move = 0;
  }
  if (const int k = strength_choose_line(lines, line_count)) {
    best_move = lines[k].moves[0];
    ponder_move = lines[k].moves[1];
    // The chosen line is shown last unless it was among the lines shown.
    const int shown = engine_options.multi_pv;
    if (shown == 1 || k >= shown)
      print_pv_line(lines[k].score, lines[k].moves, shown > 1 ? k + 1 : 0);
  }
  strength_wait();
}

void clear_search_memory() {
  tt_clear();
  clear_evaluation_caches();
  clear_helper_caches();
  clear_ordering_statistics();
  // Killers, lines and evaluations of the ply records outlive a search; the root record's
  // sums are made again from the position on the board.
  memset(ply_state, 0, sizeof ply_state);
  const uint8_t generation = tt_generation;
  prepare_search_state();
  tt_generation = generation;
  last_info_time = 0;
}

void helper_root_search(int poll) {
  start_thread_search(poll);
  iteration = 1;  // the main thread's ordering of the root list
  search_state = SEARCH_THINKING;
  int prev = -SCORE_INFINITE;
  while (search_state != SEARCH_STOP && iteration < MAX_ITERATION) {
    iteration = std::min(next_iteration(iteration), MAX_ITERATION);
    begin_iteration(1);
    prev = search_root_iteration(prev, 1);
  }
}
