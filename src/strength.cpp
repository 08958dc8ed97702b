// Playing at a chosen strength (UCI_LimitStrength, UCI_Elo): a smaller search and a
// random pull among its best lines.
//
// Below the top rating the root search keeps STRENGTH_LINES lines and stops after the
// first iteration that has used up a node budget, which grows with the rating. Among the
// lines, each gets a random bonus of up to the pull, which grows as the rating falls, and
// the best line after the bonus is played: a move more than the pull worse than the best
// is never chosen, and a mate found is always played. With a clock the time plan shrinks with the rating, and an answer found early
// waits until half of the shrunk target has passed, so that a long game is not answered
// instantly. At the top rating nothing of this applies: the engine plays at full strength.
//
// The generator is a 64-bit xorshift of its own, seeded at every "ucinewgame" (and before
// the first limited search) from the clock; KARVESH_STRENGTH_SEED in the environment fixes
// the seed, so that a limited search can be repeated.
#include <cstdio>
#include <cstdlib>
#include <sys/select.h>

#include "karvesh.h"
#include "board.h"
#include "search.h"

// The node budget by rating, every STRENGTH_STEP points from STRENGTH_ELO_MIN to the top
// (linear between two entries; the top's entry only ends the last step, as the limit is
// off there). Matches against stockfish at the
// same UCI_Elo set it; a budget rises about 1.3 times a step at the bottom, where the
// pull weighs most, and up to twice as fast near the top.
constexpr int STRENGTH_STEP = 50;
constexpr int64_t NODE_BUDGET[] = {1100,  1400,  1900,  2500,  3300,  4200,  5200,
                                   6500,  10000, 16000, 27000, 48000, 90000, 170000};
static_assert(sizeof NODE_BUDGET / sizeof NODE_BUDGET[0] ==
                  (STRENGTH_ELO_MAX - STRENGTH_ELO_MIN) / STRENGTH_STEP + 1,
              "a budget for every step");
// The random pull at the lowest rating, in score units; it falls linearly to 0 at the top.
constexpr int PULL_AT_MIN_ELO = 17 * PAWN_VALUE / 10;
// The share of the time plan kept at the lowest rating, in 128ths; it grows linearly to
// the whole plan at the top.
constexpr int TIME_SHARE_AT_MIN_ELO = 32, TIME_SHARE_UNIT = 128;
// With a clock an answer comes no earlier than this share of the shrunk target, in 128ths.
constexpr int NATURAL_ANSWER_SHARE = 64;
// Scores beyond this bound are mates; a mate found is played without the pull.
constexpr int STRENGTH_MATE_BOUND = MATE_SCORE - 2 * MAX_PLY;

static bool active;          // the limit applies to the search under way
static int64_t node_budget;  // nodes after which no new iteration starts
static int answer_after;     // milliseconds after "go" before the answer, 0: at once

// ---------------------------------------------------------------------------
// The generator
// ---------------------------------------------------------------------------

static uint64_t generator_state;

static uint64_t next_random() {
  uint64_t x = generator_state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  generator_state = x;
  return x * 0x2545F4914F6CDD1Dull;
}

// The seed of a game: the fixed one from the environment, else one from the clock and a
// count of games, spread over the 64 bits.
void strength_new_game() {
  static uint64_t games;
  uint64_t seed;
  if (const char* fixed = getenv("KARVESH_STRENGTH_SEED"))
    seed = strtoull(fixed, nullptr, 10);
  else
    seed = ((uint64_t)(uint32_t)now_ms() << 20) ^ ++games;
  seed = (seed + 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
  generator_state = (seed ^ (seed >> 31)) | 1;
}

// ---------------------------------------------------------------------------
// The plan of a limited search
// ---------------------------------------------------------------------------

static int limited_elo() {
  const int elo = engine_options.elo;
  return elo < STRENGTH_ELO_MIN   ? STRENGTH_ELO_MIN
         : elo > STRENGTH_ELO_MAX ? STRENGTH_ELO_MAX
                                  : elo;
}

// The linear scale from `at_min` at the lowest rating to `at_max` at the top.
static int64_t along_ratings(int64_t at_min, int64_t at_max) {
  return at_min + (at_max - at_min) * (limited_elo() - STRENGTH_ELO_MIN) /
                      (STRENGTH_ELO_MAX - STRENGTH_ELO_MIN);
}

static int64_t budget_for_rating() {
  const int above = limited_elo() - STRENGTH_ELO_MIN;
  const int step = above / STRENGTH_STEP, into = above % STRENGTH_STEP;
  if (!into) return NODE_BUDGET[step];
  return NODE_BUDGET[step] + (NODE_BUDGET[step + 1] - NODE_BUDGET[step]) * into / STRENGTH_STEP;
}

void strength_plan(const SearchLimits* limits) {
  active = engine_options.limit_strength && limited_elo() < STRENGTH_ELO_MAX && limits->mate <= 0;
  answer_after = 0;
  if (!active) return;
  if (!generator_state) strength_new_game();
  node_budget = budget_for_rating();
  if (!has_clock(limits)) return;
  const int64_t share = along_ratings(TIME_SHARE_AT_MIN_ELO, TIME_SHARE_UNIT);
  target_time = (int)(target_time * share / TIME_SHARE_UNIT);
  max_time = (int)(max_time * share / TIME_SHARE_UNIT);
  answer_after = (int)((int64_t)target_time * NATURAL_ANSWER_SHARE / TIME_SHARE_UNIT);
}

int strength_lines(int wanted) {
  return active && wanted < STRENGTH_LINES ? STRENGTH_LINES : wanted;
}

bool strength_search_done() { return active && searched_nodes() >= (uint64_t)node_budget; }

// ---------------------------------------------------------------------------
// The choice and the answer's time
// ---------------------------------------------------------------------------

int strength_choose_line(const RootLine* lines, int count) {
  if (!active || count < 2 || lines[0].score > STRENGTH_MATE_BOUND) return 0;
  const int pull = (int)along_ratings(PULL_AT_MIN_ELO, 0);
  if (pull <= 0) return 0;
  int chosen = 0, chosen_value = -SCORE_INFINITE;
  for (int i = 0; i < count && i < STRENGTH_LINES; i++) {
    const int value = lines[i].score + (int)(next_random() % (uint64_t)pull);
    if (value > chosen_value) {
      chosen = i;
      chosen_value = value;
    }
  }
  return chosen;
}

// Waits at most ms milliseconds for a line of input and handles it as the search does.
static void wait_for_input_within(int ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(0, &readable);
  timeval timeout = {ms / 1000, ms % 1000 * 1000};
  if (select(1, &readable, nullptr, nullptr, &timeout) > 0) poll_input();
}

void strength_wait() {
  if (!active) return;
  while (search_state != SEARCH_STOP) {
    if (search_state == SEARCH_PONDERING || infinite) {
      wait_for_input();
      continue;
    }
    const int left = answer_after - elapsed_ms();
    if (left <= 0) return;
    wait_for_input_within(left);
  }
}
