// Start-up, shutdown and the UCI command loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/time.h>

#include "karvesh.h"
#include "board.h"
#include "endgame.h"
#include "eval.h"
#include "frontend.h"
#include "search.h"

EngineOptions engine_options;

// One command line; a move list of a long game fills far less than this.
static char line_buffer[MAX_LINE_LENGTH + 2];

int now_ms() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return (int)((uint32_t)tv.tv_sec * 1000u + (uint32_t)(tv.tv_usec / 1000));
}

// The bucket count of a Hash value: the largest power of two whose buckets, counted at
// 96 bytes each, fit. The count is what the search sees (it decides which positions share
// a bucket); a bucket takes TT_BUCKET_BYTES of memory, less than the sizing counts.
constexpr int64_t SIZING_BUCKET_BYTES = 96;
uint32_t tt_bucket_count_for(int megabytes) {
  int64_t bytes = (int64_t)megabytes * 1048576;
  int64_t g = 1024;
  while (g * SIZING_BUCKET_BYTES <= bytes) g *= 2;
  return (uint32_t)(g / 2);
}

static TTEntry* allocate_table(uint32_t buckets) {
  return (TTEntry*)allocate_hash_memory((size_t)buckets * TT_BUCKET_BYTES);
}

// 0 MB gives the smallest table, 512 buckets; negative values count as 0 and
// values above the declared maximum of 1024 MB as 1024. When the table of the
// asked size cannot be had, the old table is released and the largest smaller
// one that fits is taken instead, with one "info string" line saying so.
constexpr int HASH_DEFAULT_MB = 32, HASH_MAX_MB = 1024;
void set_hash_size(int megabytes) {
  if (megabytes < 0) megabytes = 0;
  if (megabytes > HASH_MAX_MB) megabytes = HASH_MAX_MB;
  const uint32_t wanted = tt_bucket_count_for(megabytes);
  TTEntry* table = allocate_table(wanted);
  uint32_t count = wanted;
  if (!table) {
    release_hash_memory(tt_table, (size_t)bucket_count * TT_BUCKET_BYTES);
    tt_table = nullptr;
    for (; count >= 512 && !(table = allocate_table(count)); count /= 2) {
    }
  }
  if (!table) {
    printf("info string no memory for the hash table\n");
    shutdown();
  }
  release_hash_memory(tt_table, (size_t)bucket_count * TT_BUCKET_BYTES);
  tt_table = table;
  bucket_count = count;
  if (count != wanted)
    printf("info string hash table of %d MB could not be allocated, using %u KB\n", megabytes,
           (unsigned)((uint64_t)count * TT_BUCKET_BYTES / 1024));
}

// Releases the tables and the book and ends the process with the given exit status.
[[noreturn]] static void release_and_exit(int status) {
  // Helpers still searching (a "quit" during a search) must leave the tables first.
  stop_helpers();
  release_hash_memory(tt_table, (size_t)bucket_count * TT_BUCKET_BYTES);
  tt_table = nullptr;
  release_hash_memory(pawn_hash_table, PAWN_HASH_BYTES);
  pawn_hash_table = nullptr;
  release_hash_memory(eval_cache, EVAL_CACHE_BYTES);
  eval_cache = nullptr;
  book_close();
  exit(status);
}

void shutdown() { release_and_exit(EXIT_SUCCESS); }

void init_tables() {
  init_board_tables();
  set_hash_size(HASH_DEFAULT_MB);
  pawn_hash_table = (PawnHashEntry*)allocate_hash_memory(PAWN_HASH_BYTES);
  if (!pawn_hash_table) {
    printf("info string no memory for the pawn hash table\n");
    shutdown();
  }
  eval_cache = (EvalCacheEntry*)allocate_hash_memory(EVAL_CACHE_BYTES);
  init_king_zone_tables();
  set_option_defaults();
}

void init() {
  init_tables();
  // Without the bitbase the engine does not run; the status tells a script or a GUI so.
  if (!load_kpk("kpk.bin")) release_and_exit(EXIT_FAILURE);
  book_open("book.bin");
  set_position_from_fen(START_FEN);
}

// ---------------------------------------------------------------------------

static bool starts_with(const char* line, const char* prefix, size_t n) {
  return strncasecmp(line, prefix, n) == 0;
}

static bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static const char* skip_blanks(const char* p) {
  while (*p && is_blank(*p)) p++;
  return p;
}

// Text after a fixed-length prefix; a prefix that ends the line leaves "".
static const char* after(const char* line, size_t n) {
  size_t len = strnlen(line, n + 1);
  return len > n ? line + n + 1 : line + len;
}

static int read_int(const char* p) {
  long v = strtol(p, nullptr, 10);
  if (v > 2147483647L) v = 2147483647L;
  if (v < -2147483647L - 1) v = -2147483647L - 1;
  return (int)v;
}

static int percent_to_weight(int v) { return wrap_mul(v, 128) / 100; }
static int weight_to_percent(int w) { return wrap_mul(w, 100) / 128; }

static int clamp_option(int value, int least, int most) {
  return value < least ? least : value > most ? most : value;
}

// The longest time the Move Overhead option takes off the clock, milliseconds.
constexpr int MOVE_OVERHEAD_MAX = 5000;
// The range of UCI_Elo, whose top is the engine's full strength (the search area's).
constexpr int ELO_MIN = STRENGTH_ELO_MIN, ELO_MAX = STRENGTH_ELO_MAX;
// The range every evaluation weight declares, in percent; a weight is stored without regard
// to it. Beyond a thousand times the normal weight a value counts as the nearer limit, so that
// the evaluation's value keeps far inside 32 bits; weights of a few thousand already take it
// past the scores the search tells from mates (the engine then plays badly, but safely).
constexpr int WEIGHT_MIN = 0, WEIGHT_MAX = 200;
constexpr int WEIGHT_LIMIT_PERCENT = 100000;

// The kinds of option. A spin's value is held to its range before it is stored or handed on;
// one taken as given goes on as read (Hash sizes its table itself, 0 included). A weight is a
// spin given in percent and stored in 1/128 units (value * 128 / 100), not held to its
// declared range; its default is written in those units, and the uci answer shows its current
// value. A check takes a value that starts with "true" or "false". A button takes no value.
enum OptionKind { SPIN, SPIN_AS_GIVEN, WEIGHT, CHECK, BUTTON };

// One line per option: it makes the option's line of the uci answer, the setoption lines it
// takes, and its value at start-up. A setoption line names the option by the whole prefix
// "setoption name NAME value" (any case; a button's ends with its name); a spin's number is
// read from one character after that prefix on. The field, if any, takes the value; then the
// action, if any, is called with it (a button's with 0). Defaults other than those of the
// fields are fixed texts of the answer: setting a check or a plain spin does not change them.
// UCI_AnalyseMode is taken and changes nothing: the search is the same either way.
struct UciOption {
  const char* name;
  OptionKind kind;
  int default_value;  // check: 0 false, 1 true
  int least, most;    // the range the uci answer declares
  int* field;
  void (*action)(int value);
  // The word that switches a check off; OwnBook's has always been taken without its last
  // letter, so that anything from "fals" on does it.
  const char* false_word = "false";
};

static void clear_hash(int) { clear_search_memory(); }
// The book can be switched on only when one was opened at start-up.
static void set_own_book(int on) { opening_book.enabled = on && opening_book.available; }

static EngineOptions& opt = engine_options;  // short, for the table
// clang-format off
static const UciOption uci_options[] = {
    // name                    kind           default          declared range          field                     action
    {"Hash",                   SPIN_AS_GIVEN, HASH_DEFAULT_MB, 1, HASH_MAX_MB,         nullptr,                  set_hash_size},
    {"Aggressiveness",         WEIGHT,        128,             WEIGHT_MIN, WEIGHT_MAX, &opt.aggressiveness,      nullptr},
    {"Cowardice",              WEIGHT,        128,             WEIGHT_MIN, WEIGHT_MAX, &opt.cowardice,           nullptr},
    {"Passed pawns",           WEIGHT,        167,             WEIGHT_MIN, WEIGHT_MAX, &opt.passed_pawns,        nullptr},
    {"Pawn structure",         WEIGHT,        192,             WEIGHT_MIN, WEIGHT_MAX, &opt.pawn_structure,      nullptr},
    {"Mobility (middle game)", WEIGHT,        128,             WEIGHT_MIN, WEIGHT_MAX, &opt.mobility_middlegame, nullptr},
    {"Mobility (endgame)",     WEIGHT,        128,             WEIGHT_MIN, WEIGHT_MAX, &opt.mobility_endgame,    nullptr},
    {"Space",                  WEIGHT,        128,             WEIGHT_MIN, WEIGHT_MAX, &opt.space,               nullptr},
    {"Development",            WEIGHT,        167,             WEIGHT_MIN, WEIGHT_MAX, &opt.development,         nullptr},
    {"Ponder",                 CHECK,         0,               0, 1,                   &opt.ponder,              nullptr},
    {"UCI_ShowCurrLine",       CHECK,         0,               0, 1,                   &opt.show_current_line,   nullptr},
    {"UCI_Chess960",           CHECK,         0,               0, 1,                   &opt.chess960,            nullptr},
    {"OwnBook",                CHECK,         1,               0, 1,                   nullptr,                  set_own_book, "fals"},
    {"MultiPV",                SPIN,          1,               1, MULTI_PV_MAX,        &opt.multi_pv,            nullptr},
    {"Clear Hash",             BUTTON,        0,               0, 0,                   nullptr,                  clear_hash},
    {"Move Overhead",          SPIN,          0,               0, MOVE_OVERHEAD_MAX,   &opt.move_overhead,       nullptr},
    {"UCI_AnalyseMode",        CHECK,         0,               0, 1,                   nullptr,                  nullptr},
    {"Threads",                SPIN,          1,               1, MAX_THREADS,         nullptr,                  set_thread_count},
    {"UCI_LimitStrength",      CHECK,         0,               0, 1,                   &opt.limit_strength,      nullptr},
    {"UCI_Elo",                SPIN,          ELO_MAX,         ELO_MIN, ELO_MAX,       &opt.elo,                 nullptr},
};
// clang-format on

// Every option with a field takes its default (and its action is told); the others (Hash,
// Threads, OwnBook) keep their state.
void set_option_defaults() {
  for (const UciOption& u : uci_options) {
    if (!u.field) continue;
    *u.field = u.default_value;
    if (u.action) u.action(u.default_value);
  }
}

static void print_uci_reply() {
  printf("id name Karvesh Ostrel\n");
  printf("id author Vendrakis\n");
  for (const UciOption& u : uci_options) {
    printf("option name %s type ", u.name);
    switch (u.kind) {
      case SPIN:
      case SPIN_AS_GIVEN:
        printf("spin default %d min %d max %d\n", u.default_value, u.least, u.most);
        break;
      case WEIGHT:
        printf("spin default %d min %d max %d\n", weight_to_percent(*u.field), u.least, u.most);
        break;
      case CHECK: printf("check default %s\n", u.default_value ? "true" : "false"); break;
      case BUTTON: printf("button\n"); break;
    }
  }
  printf("uciok\n");
}

// The rest of the line after `prefix` when the line starts with it (any case), else nullptr.
static const char* after_prefix(const char* line, const char* prefix) {
  const size_t n = strlen(prefix);
  return line && starts_with(line, prefix, n) ? line + n : nullptr;
}

// The value of a check, 1 or 0, or -1 when the text after "value" is neither word.
static int check_value(const char* text, const UciOption& u) {
  const char* word = after_prefix(text, " ");
  if (after_prefix(word, "true")) return 1;
  if (after_prefix(word, u.false_word)) return 0;
  return -1;
}

// Returns false when the line names no known option.
static bool handle_setoption(const char* line) {
  const char* const named = after_prefix(line, "setoption name ");
  for (const UciOption& u : uci_options) {
    const char* const rest = after_prefix(named, u.name);
    if (u.kind == BUTTON) {
      if (!rest) continue;
      u.action(0);
      return true;
    }
    const char* const text = after_prefix(rest, " value");
    if (!text) continue;
    int value = 0;
    if (u.kind == CHECK) {
      value = check_value(text, u);
      if (value < 0) continue;
    } else {
      // The number starts one character after the prefix (the blank is skipped by position).
      value = read_int(*text ? text + 1 : text);
      if (u.kind == SPIN) value = clamp_option(value, u.least, u.most);
      if (u.kind == WEIGHT)
        value = percent_to_weight(clamp_option(value, -WEIGHT_LIMIT_PERCENT, WEIGHT_LIMIT_PERCENT));
    }
    if (u.field) *u.field = value;
    if (u.action) u.action(value);
    return true;
  }
  return false;
}

// Steps over the token at p (a run of non-blanks) and the blanks after it; *length is the
// token's.
static const char* take_token(const char* p, int* length) {
  const char* start = p;
  while (*p && !is_blank(*p)) p++;
  *length = (int)(p - start);
  return skip_blanks(p);
}

// The legal move that a token names in the position on the board, 0 when there is none.
// Only the first five characters of a token can matter.
static Move token_to_move(const char* start, int length) {
  char token[8];
  const int copied = length < 7 ? length : 7;
  memcpy(token, start, (size_t)copied);
  token[copied] = 0;
  return length >= 4 ? text_to_move(token) : 0;
}

static void apply_move_list(const char* p) {
  p = skip_blanks(p + 5);
  while (*p) {
    const char* start = p;
    int length;
    p = take_token(p, &length);
    const Move m = pos.game_ply < MAX_GAME_PLY ? token_to_move(start, length) : 0;
    if (!m) {
      printf("Illegal move: %.*s\n", length, start);
      continue;
    }
    make_move(m);
    ply = 0;
    ply_state[0].checkers_count = find_checkers(ply_state[0].checkers);
  }
}

static const char* find_no_case(const char* text, const char* word) {
  size_t n = strlen(word);
  for (; *text; text++)
    if (strncasecmp(text, word, n) == 0) return text;
  return nullptr;
}

static void handle_position(const char* line) {
  const char* p = skip_blanks(after(line, 8));
  if (starts_with(p, "startpos", 8)) {
    set_position_from_fen(START_FEN);
    p = skip_blanks(p + 8);
    if (starts_with(p, "moves", 5)) apply_move_list(p);
  } else if (starts_with(p, "fen", 3)) {
    const char* fen = skip_blanks(p + 3);
    // The moves of a refused FEN belong to no position on the board.
    if (set_position_from_fen(fen)) {
      const char* moves = find_no_case(fen, "moves");
      if (moves) apply_move_list(moves);
    }
  } else if (starts_with(p, "moves", 5)) {
    apply_move_list(p);
  }
  prepare_search_state();
}

// The words of "go" that end the move list of "searchmoves".
static bool is_go_keyword(const char* word, int length) {
  static const char* const keywords[] = {"searchmoves", "ponder", "wtime", "btime", "winc", "binc",
                                         "movestogo", "depth", "nodes", "mate", "movetime", "infinite"};
  for (const char* k : keywords)
    if ((int)strlen(k) == length && strncmp(word, k, (size_t)length) == 0) return true;
  return false;
}

// The moves after "searchmoves", up to the next keyword: each one legal in the position on
// the board is kept once; unknown and illegal ones are left out.
static void parse_searchmoves(const char* text, SearchLimits* limits) {
  const char* p = strstr(text, "searchmoves");
  if (!p) return;
  limits->searchmoves_given = 1;
  p = skip_blanks(p + strlen("searchmoves"));
  while (*p) {
    const char* start = p;
    int length;
    p = take_token(p, &length);
    if (is_go_keyword(start, length)) break;
    const Move m = token_to_move(start, length);
    if (!m || limits->searchmove_count >= MAX_SEARCH_MOVES) continue;
    bool listed = false;
    for (int i = 0; i < limits->searchmove_count; i++) listed |= limits->searchmoves[i] == m;
    if (!listed) limits->searchmoves[limits->searchmove_count++] = m;
  }
}

void parse_go(const char* line, SearchLimits* limits) {
  memset(limits, 0, sizeof *limits);
  const char* text = after(line, 2);
  limits->infinite = strstr(text, "infinite") != nullptr;
  limits->ponder = strstr(text, "ponder") != nullptr;
  const struct {
    const char* keyword;
    int* field;
    bool clock;
  } numbers[] = {{"wtime", &limits->wtime, true},         {"btime", &limits->btime, true},
                 {"winc", &limits->winc, true},           {"binc", &limits->binc, true},
                 {"movestogo", &limits->movestogo, true}, {"nodes", &limits->nodes, false},
                 {"movetime", &limits->movetime, false},  {"depth", &limits->depth, false},
                 {"mate", &limits->mate, false}};
  for (const auto& k : numbers) {
    const char* at = strstr(text, k.keyword);
    if (!at) continue;
    *k.field = read_int(after(at, strlen(k.keyword)));
    if (k.clock) limits->clock = 1;
  }
  parse_searchmoves(text, limits);
}

static void handle_go(const char* line) {
  SearchLimits limits;
  parse_go(line, &limits);
  root_search(&limits);
  char text[8];
  printf("bestmove %s ", move_to_text(best_move, text));
  if (ponder_move) printf("ponder %s ", move_to_text(ponder_move, text));
  printf("\n");
}

void handle_command(char* line) {
  if (starts_with(line, "ucinewgame", 10)) return strength_new_game();
  if (starts_with(line, "uci", 3)) return print_uci_reply();
  if (starts_with(line, "isready", 7)) {
    printf("readyok\n");
    return;
  }
  if (starts_with(line, "position", 8)) return handle_position(line);
  if (starts_with(line, "quit", 4)) shutdown();
  if (starts_with(line, "go", 2)) return handle_go(line);
  if (handle_setoption(line)) return;
  // The line's own newline is not echoed: every reply ends with exactly one.
  size_t n = strlen(line);
  if (n > 0 && line[n - 1] == '\n') n--;
  printf("Unknown command %.*s\n", (int)n, line);
}

int read_input_line(char* buffer, int size, bool* cut) {
  int n = 0, c = 0;
  *cut = false;
  while ((c = getchar_unlocked()) != EOF) {
    if (n < size - 1)
      buffer[n++] = (char)c;
    else
      *cut = true;
    if (c == '\n') break;
  }
  if (c == EOF && n == 0 && !*cut) return -1;
  buffer[n] = 0;
  return n;
}

void uci_main_loop() {
  for (;;) {
    bool cut;
    if (read_input_line(line_buffer, sizeof line_buffer, &cut) < 0) strcpy(line_buffer, "quit\n");
    if (cut) {
      printf("Line too long (more than %d bytes), ignored\n", MAX_LINE_LENGTH);
      continue;
    }
    handle_command(line_buffer);
  }
}
