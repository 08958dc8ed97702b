// karvesh-annotate: analyses whole games with the engine and writes them as annotated PGN,
// and optionally an HTML report with an evaluation graph and diagrams of the mistakes.
//
//   karvesh-annotate [--movetime MS | --depth N | --nodes N] [--jobs J] [--html FILE]
//                    [-o FILE] [--engine PATH] [--quiet] FILE.pgn...   (a FILE of "-" is
//                    standard input)
//
// Every game gets an engine process of its own, started fresh (no table or history carried
// over from another game) and told to leave its book alone; J of them run at once. Games are
// read as a stream and written in input order as they complete, so that only the games in
// flight and those finished ahead of an earlier one are held.
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "karvesh.h"
#include "board.h"
#include "annotate.h"
#include "arguments.h"
#include "clock.h"
#include "engine_process.h"
#include "pgn.h"

constexpr int DEFAULT_MOVETIME_MS = 500;
// Waiting for the engine: its first answer at start-up, and a timed search past its time
// (then it is asked to stop, and given up after as long again).
constexpr int ENGINE_START_TIMEOUT_MS = 10000;
constexpr int SEARCH_GRACE_MS = 10000;
constexpr int ENGINE_QUIT_MS = 1000;  // an engine told to quit is gone at once; else it is ended
constexpr int PROGRESS_INTERVAL_MS = 1000;
constexpr int ENGINE_LINE_LIMIT = 1 << 20;  // an answer line longer than this is not the engine's
// An engine whose search writes no "info" or "bestmove" line for this long is given up
// (--timeout). Nothing else counts: an engine caught in a loop may still answer "isready".
constexpr int DEFAULT_SILENCE_S = 60, MAX_SILENCE_S = 86400;
// Positions past the engine's move list are set up from a FEN: one at every capture or pawn
// move, and one this many half-moves apart where there is none.
constexpr size_t FEN_ANCHOR_STEP = 1024;
// The engine options the tool sets itself; --option may not name them.
constexpr const char* TOOL_SET_OPTIONS[] = {"UCI_Chess960", "MultiPV", "OwnBook", "Clear Hash"};

enum LimitKind { LIMIT_MOVETIME, LIMIT_DEPTH, LIMIT_NODES };

struct Settings {
  LimitKind limit_kind;
  int limit;
  int jobs;
  int silence_s;
  const char* html_path;
  const char* output_path;
  const char* engine_path;
  bool quiet;
  bool eval_commands;   // --eval-style cmd
  bool accuracy_tags;
  std::vector<std::pair<std::string, std::string>> engine_options;  // --option NAME=VALUE
  std::vector<const char*> inputs;
};

static Settings settings;
static std::string engine_file, engine_dir, engine_name;
static bool engine_clears_hash;  // it has the Clear Hash button

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

static void usage(FILE* to) {
  fprintf(to,
          "usage: karvesh-annotate [--movetime MS | --depth N | --nodes N] [--jobs J] "
          "[--html FILE] [-o FILE]\n"
          "                        [--engine PATH] [--option NAME=VALUE]... [--timeout S]\n"
          "                        [--eval-style plain|cmd] [--accuracy-tags] [--quiet] "
          "FILE.pgn...\n"
          "  FILE.pgn        a PGN collection; - reads standard input\n"
          "  --movetime MS   search every position MS milliseconds (default %d)\n"
          "  --depth N       search every position N plies deep\n"
          "  --nodes N       search every position N nodes\n"
          "  --jobs J        games analysed at once, each by an engine process of its own "
          "(default: the number of cores)\n"
          "  --html FILE     also write a report with evaluation graphs and diagrams\n"
          "  -o FILE         the annotated PGN (default: standard output)\n"
          "  --engine PATH   the engine to use (default: karvesh beside this program, or the "
          "installed one)\n"
          "  --option N=V    set the engine's option N to V (repeatable)\n"
          "  --timeout S     give an engine up that writes nothing for S seconds (default %d)\n"
          "  --eval-style    plain: {+0.35/12} (default); cmd: {[%%eval 0.35,12]}\n"
          "  --accuracy-tags also write WhiteAccuracy, BlackAccuracy, WhiteACPL, BlackACPL tags\n"
          "  --quiet         no progress line and no summary\n",
          DEFAULT_MOVETIME_MS, DEFAULT_SILENCE_S);
}

// false (after a message) for a wrong command line.
static bool parse_command_line(int argc, char** argv) {
  settings.limit_kind = LIMIT_MOVETIME;
  settings.limit = DEFAULT_MOVETIME_MS;
  settings.silence_s = DEFAULT_SILENCE_S;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  settings.jobs = cores > 0 ? (int)cores : 1;
  int limits_given = 0;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const bool has_value = i + 1 < argc;
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      usage(stdout);
      exit(0);
    }
    const struct {
      const char* name;
      LimitKind kind;
    } limits[] = {{"--movetime", LIMIT_MOVETIME}, {"--depth", LIMIT_DEPTH}, {"--nodes", LIMIT_NODES}};
    bool is_limit = false;
    for (const auto& l : limits) {
      if (strcmp(a, l.name)) continue;
      is_limit = true;
      // The engine's search stops at its ply limit; times and counts are 32-bit.
      const int high = l.kind == LIMIT_DEPTH ? MAX_PLY : 0x7FFFFFFF;
      if (!has_value || !number_argument(argv[++i], 1, high, &settings.limit)) {
        fprintf(stderr, "karvesh-annotate: %s needs a number from 1 to %d\n", a, high);
        return false;
      }
      settings.limit_kind = l.kind;
      limits_given++;
    }
    if (is_limit) continue;
    if (!strcmp(a, "--jobs") && has_value) {
      if (!number_argument(argv[++i], 1, 1024, &settings.jobs)) {
        fprintf(stderr, "karvesh-annotate: --jobs needs a number from 1 to 1024\n");
        return false;
      }
    } else if (!strcmp(a, "--timeout") && has_value) {
      if (!number_argument(argv[++i], 1, MAX_SILENCE_S, &settings.silence_s)) {
        fprintf(stderr, "karvesh-annotate: --timeout needs a number of seconds from 1 to %d\n",
                MAX_SILENCE_S);
        return false;
      }
    } else if (!strcmp(a, "--option") && has_value) {
      const std::string option = argv[++i];
      const size_t equals = option.find('=');
      if (equals == std::string::npos || equals == 0) {
        fprintf(stderr, "karvesh-annotate: --option needs NAME=VALUE, not \"%s\"\n", option.c_str());
        return false;
      }
      const std::string name = option.substr(0, equals);
      // What the tool sets itself for every game: a value of the user's would be overridden,
      // or would take the evaluations away.
      for (const char* own : TOOL_SET_OPTIONS)
        if (!strcasecmp(name.c_str(), own)) {
          fprintf(stderr, "karvesh-annotate: --option %s: the tool sets %s itself\n", option.c_str(), own);
          return false;
        }
      settings.engine_options.push_back({name, option.substr(equals + 1)});
    } else if (!strcmp(a, "--eval-style") && has_value) {
      const char* style = argv[++i];
      if (strcmp(style, "plain") && strcmp(style, "cmd")) {
        fprintf(stderr, "karvesh-annotate: --eval-style is plain or cmd, not \"%s\"\n", style);
        return false;
      }
      settings.eval_commands = !strcmp(style, "cmd");
    } else if (!strcmp(a, "--accuracy-tags")) {
      settings.accuracy_tags = true;
    } else if (!strcmp(a, "--html") && has_value) {
      settings.html_path = argv[++i];
    } else if (!strcmp(a, "-o") && has_value) {
      settings.output_path = argv[++i];
    } else if (!strcmp(a, "--engine") && has_value) {
      settings.engine_path = argv[++i];
    } else if (!strcmp(a, "--quiet")) {
      settings.quiet = true;
    } else if (a[0] == '-' && a[1]) {
      fprintf(stderr, "karvesh-annotate: unknown option or missing value: %s\n", a);
      return false;
    } else {
      settings.inputs.push_back(a);
    }
  }
  if (limits_given > 1) {
    fprintf(stderr, "karvesh-annotate: give one of --movetime, --depth and --nodes\n");
    return false;
  }
  if (settings.inputs.empty()) {
    fprintf(stderr, "karvesh-annotate: nothing to read\n");
    return false;
  }
  return true;
}

// What names a file whatever the path: its device and inode when it exists, else the real
// path of its folder and its name.
static std::string file_identity(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0) return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string p = path;
  const size_t slash = p.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  char* real = realpath(folder.c_str(), nullptr);
  const std::string out = "path " + std::string(real ? real : folder.c_str()) + "/" + p.substr(slash + 1);
  free(real);
  return out;
}

// How an output is written. A regular file (or a name not taken yet) is written under a
// temporary name beside it and renamed when complete, so that a failed run leaves what was
// there; a symbolic link to a regular file keeps the link and replaces the file it names. A
// FIFO or a character device (/dev/null, /dev/stdout, a process substitution) is written
// directly, and the file standard output already goes to, and "-", through standard output.
enum OutputWay { OUTPUT_RENAMED, OUTPUT_DIRECT, OUTPUT_STDOUT };

struct OutputPlan {
  OutputWay way = OUTPUT_RENAMED;
  std::string target;  // the file written, or renamed onto
  bool existed = false;
  mode_t mode = 0;     // of the file replaced
};

static OutputPlan pgn_plan, html_plan;

static bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// false (after a message) for an output that cannot be written as any of these.
static bool plan_output(const char* option, const char* path, OutputPlan* plan) {
  plan->target = path;
  if (!strcmp(path, "-")) {
    plan->way = OUTPUT_STDOUT;
    return true;
  }
  struct stat link_st, st, out_st;
  if (lstat(path, &link_st) != 0) return true;  // a new file (or one the open will explain)
  if (stat(path, &st) != 0) {
    fprintf(stderr, "karvesh-annotate: %s %s is a symbolic link to nothing\n", option, path);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    fprintf(stderr, "karvesh-annotate: %s %s is a directory\n", option, path);
    return false;
  }
  if (fstat(1, &out_st) == 0 && same_file(st, out_st)) {
    plan->way = OUTPUT_STDOUT;
    return true;
  }
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    plan->way = OUTPUT_DIRECT;
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    fprintf(stderr, "karvesh-annotate: %s %s is not a file that can be written\n", option, path);
    return false;
  }
  if (S_ISLNK(link_st.st_mode)) {
    char* real = realpath(path, nullptr);
    if (real) plan->target = real;
    free(real);
  }
  plan->existed = true;
  plan->mode = st.st_mode & 07777;
  return true;
}

// An output that is an input (or the other output) would destroy it: false after a message.
// Only outputs replaced through a rename can be an input; a device or FIFO is written as is.
static bool outputs_are_apart() {
  const struct {
    const char* option;
    const char* path;
    const OutputPlan* plan;
  } outputs[] = {{"-o", settings.output_path, &pgn_plan}, {"--html", settings.html_path, &html_plan}};
  struct stat in_st;
  const bool stdin_is_file = fstat(0, &in_st) == 0 && S_ISREG(in_st.st_mode);
  for (const auto& o : outputs) {
    if (!o.path || o.plan->way != OUTPUT_RENAMED) continue;
    const std::string id = file_identity(o.path);
    for (const char* input : settings.inputs) {
      const bool same = strcmp(input, "-") ? file_identity(input) == id
                                           : stdin_is_file && id == "inode " + std::to_string(in_st.st_dev) +
                                                                        ":" + std::to_string(in_st.st_ino);
      if (same) {
        fprintf(stderr, "karvesh-annotate: %s %s is the input %s; it would be overwritten\n",
                o.option, o.path, strcmp(input, "-") ? input : "(standard input)");
        return false;
      }
    }
  }
  const bool pgn_to_stdout = !settings.output_path || pgn_plan.way == OUTPUT_STDOUT;
  if (settings.html_path && html_plan.way == OUTPUT_STDOUT && pgn_to_stdout) {
    fprintf(stderr, "karvesh-annotate: --html %s and the annotated PGN both go to standard output\n",
            settings.html_path);
    return false;
  }
  if (settings.output_path && settings.html_path && pgn_plan.way == OUTPUT_RENAMED &&
      html_plan.way == OUTPUT_RENAMED && file_identity(settings.output_path) == file_identity(settings.html_path)) {
    fprintf(stderr, "karvesh-annotate: -o %s and --html %s are the same file\n",
            settings.output_path, settings.html_path);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------

static std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

static bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The engine beside this program (the build directory, where kpk.bin is), else the installed
// one (PREFIX/bin/karvesh-annotate, PREFIX/lib/karvesh/karvesh). It runs in its own directory.
static bool find_engine() {
  if (settings.engine_path) {
    engine_file = settings.engine_path;
  } else {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = 0;
    const std::string here = directory_of(self);
    const std::string candidates[] = {here + "/karvesh", here + "/../lib/karvesh/karvesh"};
    for (const std::string& c : candidates) {
      if (is_file(c) && is_file(directory_of(c) + "/kpk.bin")) {
        engine_file = c;
        break;
      }
    }
    if (engine_file.empty()) return false;
  }
  if (engine_file.find('/') == std::string::npos) engine_file = "./" + engine_file;
  engine_dir = directory_of(engine_file);
  return access(engine_file.c_str(), X_OK) == 0;
}

static bool start_engine(ChildProcess* e) {
  ChildOptions options;
  options.workdir = engine_dir;
  // The engine runs from its directory: a relative name is taken from there.
  const std::string name = engine_file[0] == '/' ? engine_file : "./" + engine_file.substr(engine_file.rfind('/') + 1);
  return start_child(e, {name}, options);
}

static volatile sig_atomic_t interrupt_signal;  // SIGINT or SIGTERM received, 0: none
static std::vector<std::string> engine_option_names;  // of its "option name ... type" lines

// The next line the engine has written, without its line end; false when none is complete.
static bool next_line(ChildProcess* e, std::string* line) {
  if (!take_line(e, line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

static void stop_engine(ChildProcess* e, bool politely) {
  end_child(e, politely ? "quit" : "", ENGINE_QUIT_MS);
}

// Sends "uci" to a started engine and reads its answer up to "uciok": its name and whether it
// has the Clear Hash button. false when it does not answer so in time (*first: its first line).
static bool greet_engine(ChildProcess* e, std::string* first) {
  send_line(e, "uci");
  engine_option_names.clear();
  const long long deadline = steady_ms() + ENGINE_START_TIMEOUT_MS;
  std::string line;
  for (;;) {
    while (next_line(e, &line)) {
      if (first->empty()) *first = line;
      if (!line.compare(0, 8, "id name ")) engine_name = line.substr(8);
      if (!line.compare(0, 23, "option name Clear Hash ")) engine_clears_hash = true;
      const size_t type = line.find(" type ");
      if (!line.compare(0, 12, "option name ") && type != std::string::npos && type > 12)
        engine_option_names.push_back(line.substr(12, type - 12));
      if (line == "uciok") return true;
    }
    const long long left = deadline - steady_ms();
    if (left <= 0 || interrupt_signal) return false;
    pollfd p{e->from_child, POLLIN, 0};
    const int ready = poll(&p, 1, (int)left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !read_available(e)) return false;
  }
}

// Starts the engine once before the run: it runs, finds its bitbase and speaks UCI.
static bool check_engine() {
  ChildProcess e;
  if (!start_engine(&e)) return false;
  std::string first;
  const bool ok = greet_engine(&e, &first);
  stop_engine(&e, !interrupt_signal);
  if (!ok && !interrupt_signal)
    fprintf(stderr, "karvesh-annotate: the engine %s does not answer as a UCI engine%s%s\n",
            engine_file.c_str(), first.empty() ? "" : ": ", first.c_str());
  // An option the engine does not have is most likely misspelt (option names are told apart
  // without regard to case).
  for (const auto& o : settings.engine_options) {
    bool known = false;
    for (const std::string& name : engine_option_names) known |= !strcasecmp(name.c_str(), o.first.c_str());
    if (ok && !known)
      fprintf(stderr, "karvesh-annotate: warning: the engine has no option \"%s\"; sent all the same\n",
              o.first.c_str());
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Games in flight
// ---------------------------------------------------------------------------

// A position of a long game from which the engine is told the moves that follow.
struct FenAnchor {
  size_t position;
  bool irreversible;  // reached by a capture or a pawn move (or the game's start)
  std::string command;  // "position fen ..."
};

struct Job {
  AnnotatedGame annotated;
  std::vector<std::string> move_texts;  // the main line as the engine reads it
  std::string start_command;            // "position startpos" or "position fen ..."
  std::vector<FenAnchor> anchors;       // only for a game longer than the engine's move list
  std::vector<std::vector<std::string>> lines;  // the engine's line per position, as text
  size_t searches;                      // positions the engine is asked about
  size_t searched;
  int restarts;                         // of the engine during this game
  bool done, failed;
};

struct Worker {
  ChildProcess engine;
  bool engine_running = false;
  bool chess960 = false;                // what the engine has been told
  Job* job = nullptr;
  size_t position = 0;                  // being searched
  bool have_score = false;
  bool asked_one_iteration = false;     // the search is repeated to a finished iteration
  Evaluation eval{};
  std::vector<std::string> line;
  long long search_start = 0, last_heard = 0;
  bool stop_sent = false;
};

static std::deque<Job*> queue;  // in input order: in flight, or done and waiting for earlier ones
static std::vector<Worker> workers;
static FILE* pgn_out;
static FILE* html_out;
static std::string pgn_temporary, html_temporary;
static bool engine_failed;
static int output_error;                 // errno of the first failed write, 0: none
static const char* output_error_path;
static int games_annotated, games_skipped, games_done_total;
static uint64_t positions_searched;
static long long run_start, last_progress;
static long long games_expected;  // -1: not known (standard input)
static bool progress_shown;

static const char* output_name(FILE* f) {
  if (f == stdout) return "standard output";
  return f == pgn_out ? settings.output_path : settings.html_path;
}

static void write_out(FILE* f, const std::string& text) {
  if (!f || output_error) return;
  if (fwrite(text.data(), 1, text.size(), f) != text.size()) {
    output_error = errno ? errno : EIO;
    output_error_path = output_name(f);
  }
}

static std::string search_command() {
  switch (settings.limit_kind) {
    case LIMIT_DEPTH: return "go depth " + std::to_string(settings.limit) + "\n";
    case LIMIT_NODES: return "go nodes " + std::to_string(settings.limit) + "\n";
    default: return "go movetime " + std::to_string(settings.limit) + "\n";
  }
}

// The engine's position command for a position of the game: from the game's start while the
// engine's move list holds the moves, else from the latest FEN anchor within its reach (the
// last irreversible move when there is one, so that every repetition is still seen).
static std::string position_command(const Job* j, size_t position) {
  size_t from = 0;
  std::string command = j->start_command;
  if (position > (size_t)MAX_GAME_PLY) {
    const FenAnchor* use = nullptr;
    for (const FenAnchor& a : j->anchors) {
      if (a.position > position || position - a.position >= (size_t)MAX_GAME_PLY) continue;
      if (!use || a.irreversible || !use->irreversible) use = &a;
    }
    from = use->position;
    command = use->command;
  }
  if (position > from) {
    command += " moves";
    for (size_t i = from; i < position; i++) command += " " + j->move_texts[i];
  }
  return command + "\n";
}

static bool send_search(Worker* w, const std::string& go) {
  w->have_score = false;
  w->line.clear();
  w->search_start = w->last_heard = steady_ms();
  w->stop_sent = false;
  return send_raw(&w->engine, position_command(w->job, w->position) + go);
}

// Turns the engine's text into moves once the game is done, and writes it out in turn.
static void finish_job(Job* j) {
  AnnotatedGame& g = j->annotated;
  engine_options.chess960 = g.game.chess960;
  set_up_game_start(g.game);
  for (size_t i = 0; i < j->searches; i++) {
    PositionAnalysis& a = g.positions[i];
    for (const std::string& text : j->lines[i]) {
      if (a.line.size() == (size_t)VARIATION_PLIES) break;
      Move moves[256];
      const int n = legal_moves(moves);
      const Move m = text_to_move(text.c_str());
      bool legal = false;
      for (int k = 0; k < n && !legal; k++) legal = is_same_move(moves[k], m);
      if (!legal) break;
      a.line.push_back(m);
      play_move(m);
    }
    for (size_t k = a.line.size(); k-- > 0;) take_back_move(a.line[k]);
    a.best = a.line.empty() ? 0 : a.line[0];
    if (i < g.game.moves.size()) advance_main_line(g.game.moves[i]);
  }
  j->done = true;
}

static void flush_done_games() {
  while (!queue.empty() && queue.front()->done) {
    Job* j = queue.front();
    queue.pop_front();
    games_done_total++;
    if (!j->failed) {
      engine_options.chess960 = j->annotated.game.chess960;
      j->annotated.accuracy = game_accuracy(j->annotated);
      write_out(pgn_out, annotated_pgn(j->annotated));
      games_annotated++;
      write_out(html_out, html_game_section(j->annotated, games_annotated));
      if (!settings.quiet) {
        const GameAccuracy& a = j->annotated.accuracy;
        if (progress_shown) fprintf(stderr, "\r\033[K");
        // A side without a move has no figures: "-", as in the report.
        auto figure = [](double v, const char* format) {
          char text[32] = "-";
          if (!std::isnan(v)) snprintf(text, sizeof text, format, v);
          return std::string(text);
        };
        fprintf(stderr, "game %d: accuracy White %s, Black %s; average loss %s / %s cp\n",
                games_annotated, figure(a.accuracy[WHITE], "%.1f%%").c_str(),
                figure(a.accuracy[BLACK], "%.1f%%").c_str(), figure(a.average_loss[WHITE], "%.0f").c_str(),
                figure(a.average_loss[BLACK], "%.0f").c_str());
      }
    } else {
      games_skipped++;
    }
    delete j;
  }
}

static void end_engine(Worker* w, bool politely) {
  if (w->engine_running) stop_engine(&w->engine, politely);
  w->engine_running = false;
}

static void fail_job(Worker* w, const std::string& why) {
  Job* j = w->job;
  fprintf(stderr, "%s:%d: the engine %s (at half-move %zu); game left out\n", j->annotated.game.path,
          j->annotated.game.first_line, why.c_str(), w->position + 1);
  end_engine(w, false);
  j->failed = j->done = true;
  engine_failed = true;
  w->job = nullptr;
}

// A worker's engine, started (and greeted, and given the options) when it has none.
static bool ready_engine(Worker* w) {
  if (w->engine_running) return true;
  if (!start_engine(&w->engine)) return false;
  w->engine_running = true;
  w->chess960 = false;
  std::string first, setup = "setoption name OwnBook value false\n";
  for (const auto& o : settings.engine_options)
    setup += "setoption name " + o.first + " value " + o.second + "\n";
  return greet_engine(&w->engine, &first) && send_raw(&w->engine, setup);
}

// Begins (or begins again) the worker's game: a new game for the engine, an empty table.
static bool begin_game(Worker* w) {
  Job* j = w->job;
  w->position = 0;
  j->searched = 0;
  if (!ready_engine(w)) return false;
  std::string setup = "ucinewgame\n";
  if (engine_clears_hash) setup += "setoption name Clear Hash\n";
  if (w->chess960 != j->annotated.game.chess960) {
    w->chess960 = j->annotated.game.chess960;
    setup += std::string("setoption name UCI_Chess960 value ") + (w->chess960 ? "true" : "false") + "\n";
  }
  w->asked_one_iteration = false;
  return send_raw(&w->engine, setup) && send_search(w, search_command());
}

static void check_for_abandon();

// An engine that died in a game is started again once and the game begun again.
static void engine_died(Worker* w, const char* why) {
  check_for_abandon();  // an engine cut short by an interrupt did not die
  Job* j = w->job;
  end_engine(w, false);
  if (j->restarts++ == 0) {
    fprintf(stderr, "%s:%d: the engine stopped (at half-move %zu); started again for the game\n",
            j->annotated.game.path, j->annotated.game.first_line, w->position + 1);
    if (begin_game(w)) return;
  }
  fail_job(w, why);
}

// Reads a score from "info ... score cp N|mate N ... pv ..." and keeps the line; of several
// lines (MultiPV) only the first counts.
static void take_info(Worker* w, const std::string& line) {
  const size_t score = line.find(" score ");
  const size_t depth = line.find(" depth ");
  const size_t pv = line.find(" pv ");
  if (score == std::string::npos || depth == std::string::npos || pv == std::string::npos) return;
  const size_t multipv = line.find(" multipv ");
  if (multipv != std::string::npos && multipv < pv && atoi(line.c_str() + multipv + 9) != 1) return;
  int value = 0;
  char kind[8] = "";
  if (sscanf(line.c_str() + score, " score %7s %d", kind, &value) != 2) return;
  Evaluation e{0, value, atoi(line.c_str() + depth + 7)};
  if (!strcmp(kind, "mate")) {
    e.mate = value > 0 ? 1 : -1;
    e.value = value > 0 ? value : -value;
  } else if (strcmp(kind, "cp")) {
    return;
  }
  w->eval = e;
  w->have_score = true;
  w->line.clear();
  for (size_t p = pv + 4; p < line.size();) {
    const size_t end = std::min(line.find(' ', p), line.size());
    if (end > p) w->line.push_back(line.substr(p, end - p));
    p = end + 1;
  }
}

static void take_engine_line(Worker* w, const std::string& line) {
  if (!line.compare(0, 5, "info ") || !line.compare(0, 9, "bestmove ")) w->last_heard = steady_ms();
  if (!line.compare(0, 5, "info ")) return take_info(w, line);
  if (line.compare(0, 9, "bestmove ")) return;
  if (!w->have_score) {
    // A budget too small for one finished iteration: the position again, to depth 1.
    if (w->asked_one_iteration) return fail_job(w, "answered without an evaluation");
    w->asked_one_iteration = true;
    if (!send_search(w, "go depth 1\n")) engine_died(w, "stopped reading");
    return;
  }
  w->asked_one_iteration = false;
  Job* j = w->job;
  j->annotated.positions[w->position].eval = w->eval;
  j->lines[w->position] = w->line;
  // The engine's move leads its line; a line that does not start with it is not kept.
  const std::string best = line.substr(9, line.find(' ', 9) - 9);
  if (j->lines[w->position].empty() || j->lines[w->position][0] != best)
    j->lines[w->position] = {best};
  positions_searched++;
  j->searched++;
  w->position++;
  if (w->position < j->searches) {
    if (!send_search(w, search_command())) engine_died(w, "stopped reading");
    return;
  }
  finish_job(j);
  w->job = nullptr;
}

static void print_progress(bool final_line) {
  const long long now = steady_ms();
  const double seconds = (now - run_start) / 1000.0;
  const double rate = seconds > 0 ? positions_searched / seconds : 0;
  std::string text = "games " + std::to_string(games_done_total);
  if (games_expected >= 0) text += "/" + std::to_string(games_expected);
  char numbers[160];
  snprintf(numbers, sizeof numbers, ", %llu positions, %.1f positions/s",
           (unsigned long long)positions_searched, rate);
  text += numbers;
  // Time left: what the games in flight still need, and as many positions per game for the
  // games not yet read as the games so far had.
  if (games_expected >= 0 && rate > 0) {
    uint64_t left = 0;
    for (const Job* j : queue) left += j->searches - j->searched;
    const uint64_t seen = games_done_total + queue.size();
    const uint64_t average = seen ? (positions_searched + left) / seen : 0;
    if ((uint64_t)games_expected > seen) left += ((uint64_t)games_expected - seen) * average;
    const long long s = (long long)(left / rate);
    snprintf(numbers, sizeof numbers, ", about %lld:%02lld left", s / 60, s % 60);
    text += numbers;
  }
  fprintf(stderr, "\r%s\033[K%s", text.c_str(), final_line ? "\n" : "");
  progress_shown = true;
}

// Ends the run at once (an interrupt, an output that cannot be written): the engines stopped,
// the partial outputs removed, every earlier file as it was.
[[noreturn]] static void abandon_run(int status) {
  for (Worker& w : workers) end_engine(&w, false);
  for (const std::string* t : {&pgn_temporary, &html_temporary})
    if (!t->empty()) unlink(t->c_str());
  if (progress_shown) fprintf(stderr, "\r\033[K");
  size_t in_flight = 0;
  for (const Job* j : queue) in_flight += !j->done || !j->failed;
  // Games written to standard output are whole: they stay there.
  const bool to_stdout = pgn_out == stdout && !output_error && fflush(stdout) == 0;
  if (interrupt_signal) {
    fprintf(stderr,
            "karvesh-annotate: interrupted (%s) after %d games annotated, %d skipped, %zu in "
            "flight or waiting left out; %s\n",
            interrupt_signal == SIGINT ? "SIGINT" : "SIGTERM", games_annotated, games_skipped,
            in_flight, to_stdout ? "the games annotated are on standard output" : "no output file written");
  }
  _exit(status);
}

static void check_for_abandon() {
  if (interrupt_signal) abandon_run(128 + interrupt_signal);
  if (output_error) {
    fprintf(stderr, "karvesh-annotate: cannot write %s: %s\n", output_error_path, strerror(output_error));
    abandon_run(1);
  }
}

// The time to the first deadline of a worker's search: its silence limit, and for a timed
// search the moments it is asked to stop and given up.
static long long time_to_deadline(const Worker& w, long long now) {
  long long due = w.last_heard + 1000LL * settings.silence_s;
  if (settings.limit_kind == LIMIT_MOVETIME) {
    const long long stop_at = w.search_start + settings.limit + SEARCH_GRACE_MS;
    due = std::min(due, w.stop_sent ? stop_at + SEARCH_GRACE_MS : stop_at);
  }
  return std::max(0LL, due - now + 1);
}

// Waits up to timeout_ms for the engines (less when a deadline comes first), handles what
// they said, and writes finished games.
static void pump(int timeout_ms) {
  std::vector<pollfd> fds;
  std::vector<Worker*> owners;
  const long long before = steady_ms();
  for (Worker& w : workers) {
    if (!w.job) continue;
    fds.push_back(pollfd{w.engine.from_child, POLLIN, 0});
    owners.push_back(&w);
    timeout_ms = (int)std::min((long long)timeout_ms, time_to_deadline(w, before));
  }
  const int ready = fds.empty() ? 0 : poll(fds.data(), fds.size(), timeout_ms);
  check_for_abandon();
  const long long now = steady_ms();
  if (ready > 0) {
    for (size_t i = 0; i < fds.size(); i++) {
      Worker* w = owners[i];
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const bool open = read_available(&w->engine);
      std::string line;
      while (w->job && next_line(&w->engine, &line)) take_engine_line(w, line);
      if (w->job && w->engine.pending.size() > (size_t)ENGINE_LINE_LIMIT)
        fail_job(w, "wrote a line too long to read");
      if (w->job && !open) engine_died(w, "ended unexpectedly");
      if (!w->job && !open) end_engine(w, false);
    }
  }
  for (Worker& w : workers) {
    if (!w.job) continue;
    // A search that has said nothing for too long is given up.
    if (now - w.last_heard >= 1000LL * settings.silence_s) {
      fail_job(&w, "wrote no search output for " + std::to_string(settings.silence_s) + " s");
      continue;
    }
    // A timed search that runs far past its time is asked to stop, then given up.
    if (settings.limit_kind != LIMIT_MOVETIME) continue;
    const long long over = now - w.search_start - settings.limit;
    if (over > 2 * SEARCH_GRACE_MS) {
      fail_job(&w, "does not answer");
    } else if (over > SEARCH_GRACE_MS && !w.stop_sent) {
      w.stop_sent = true;
      send_line(&w.engine, "stop");
    }
  }
  flush_done_games();
  check_for_abandon();
  if (!settings.quiet && isatty(2) && now - last_progress >= PROGRESS_INTERVAL_MS) {
    last_progress = now;
    print_progress(false);
  }
}

static int busy_workers() {
  int n = 0;
  for (const Worker& w : workers) n += w.job != nullptr;
  return n;
}

static Worker* free_worker() {
  for (Worker& w : workers)
    if (!w.job) return &w;
  return nullptr;
}

static void start_job(Job* j) {
  Worker* w;
  while (!(w = free_worker())) pump(PROGRESS_INTERVAL_MS);
  w->job = j;
  if (!begin_game(w)) engine_died(w, "could not be started");
}

// The FEN of the current position, castling as KQkq (file letters in Chess960).
static std::string current_fen(bool chess960, int full_move) {
  static const char letters[] = " pnbrqk";
  std::string fen;
  for (int rank = 7; rank >= 0; rank--) {
    int gap = 0;
    for (int file = 0; file < 8; file++) {
      const int code = board[rank * 16 + file];
      if (code == EMPTY) {
        gap++;
        continue;
      }
      if (gap) fen += (char)('0' + gap), gap = 0;
      const char l = letters[type_of(code)];
      fen += side_of(code) == WHITE ? (char)(l - 'a' + 'A') : l;
    }
    if (gap) fen += (char)('0' + gap);
    if (rank) fen += '/';
  }
  fen += pos.side_to_move == WHITE ? " w " : " b ";
  std::string castling;
  const struct {
    int right;
    char letter, file_letter;
  } rights[] = {{CASTLE_WHITE_KING_SIDE, 'K', (char)('A' + pos.king_rook_file)},
                {CASTLE_WHITE_QUEEN_SIDE, 'Q', (char)('A' + pos.queen_rook_file)},
                {CASTLE_BLACK_KING_SIDE, 'k', (char)('a' + pos.king_rook_file)},
                {CASTLE_BLACK_QUEEN_SIDE, 'q', (char)('a' + pos.queen_rook_file)}};
  for (const auto& r : rights)
    if (!(pos.castling_lost & r.right)) castling += chess960 ? r.file_letter : r.letter;
  fen += castling.empty() ? "-" : castling;
  fen += pos.ep_square ? " " + std::string{(char)('a' + file_of(pos.ep_square)), (char)('1' + rank_of(pos.ep_square))} : " -";
  return fen + " " + std::to_string(pos.rule50) + " " + std::to_string(full_move);
}

// Receives every game the reader finds.
static void take_game(const PgnGame* game, void*) {
  check_for_abandon();
  if (game->status != PGN_GAME_USABLE) {
    // Bad moves, tags and FENs the reader has reported already.
    if (game->status == PGN_GAME_VARIANT)
      fprintf(stderr, "%s:%d: variant \"%s\" is not chess; game skipped\n", game->path,
              game->first_line, game->variant.c_str());
    games_skipped++;
    games_done_total++;
    return;
  }
  Job* j = new Job();
  AnnotatedGame& g = j->annotated;
  g.game = *game;
  g.eval_commands = settings.eval_commands;
  g.accuracy_tags = settings.accuracy_tags;
  g.annotator = (engine_name.empty() ? engine_file.substr(engine_file.rfind('/') + 1) : engine_name) + ", " +
                (settings.limit_kind == LIMIT_DEPTH   ? "depth " + std::to_string(settings.limit)
                 : settings.limit_kind == LIMIT_NODES ? std::to_string(settings.limit) + " nodes"
                                                      : std::to_string(settings.limit) + " ms") +
                " per position";
  engine_options.chess960 = game->chess960;
  set_up_game_start(g.game);
  const size_t n = game->moves.size();
  g.positions.assign(n + 1, PositionAnalysis{Evaluation{0, 0, 0}, 0, {}});
  j->lines.assign(n + 1, {});
  j->start_command = game->fen.empty() ? "position startpos" : "position fen " + game->fen;
  const bool long_game = n > (size_t)MAX_GAME_PLY;
  if (long_game) j->anchors.push_back(FenAnchor{0, true, j->start_command});
  const int first_number = first_move_number(g.game), first_side = pos.side_to_move;
  char text[8];
  for (size_t i = 0; i < n; i++) {
    if (long_game && i && (pos.rule50 == 0 || i % FEN_ANCHOR_STEP == 0))
      j->anchors.push_back(FenAnchor{i, pos.rule50 == 0,
                                     "position fen " + current_fen(game->chess960, first_number + (int)(i + first_side) / 2)});
    j->move_texts.push_back(move_to_text(game->moves[i], text));
    advance_main_line(game->moves[i]);
  }
  // A game that ends in mate or stalemate needs no search of its last position.
  const PositionEnd end = position_end();
  j->searches = n + (end == POSITION_GOES_ON);
  if (end == POSITION_CHECKMATE) g.positions[n].eval = Evaluation{-1, 0, 0};
  if (n == 0) j->searches = 0;  // nothing to annotate
  // At most as many games finished and waiting as are in flight.
  while (busy_workers() >= settings.jobs || queue.size() >= 2 * (size_t)settings.jobs)
    pump(PROGRESS_INTERVAL_MS);
  queue.push_back(j);
  if (j->searches == 0) {
    finish_job(j);
  } else {
    start_job(j);
  }
  flush_done_games();
}

// Counts the games of the regular files among the inputs, for the progress line.
static long long count_games() {
  long long n = 0;
  for (const char* path : settings.inputs) {
    if (!strcmp(path, "-") || !is_file(path)) return -1;
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    char line[256];
    bool line_start = true;
    while (fgets(line, sizeof line, f)) {
      if (line_start && !strncmp(line, "[Event ", 7)) n++;
      line_start = strchr(line, '\n') != nullptr;
    }
    fclose(f);
  }
  return n;
}

// ---------------------------------------------------------------------------
// Output files: written under a temporary name, renamed when complete
// ---------------------------------------------------------------------------

// Opens an output as planned; a renamed one under a name of its own beside the target
// (TARGET.XXXXXX.partial), so that no other file is touched before the rename.
static FILE* open_output(const OutputPlan& plan, std::string* temporary) {
  if (plan.way == OUTPUT_STDOUT) return stdout;
  if (plan.way == OUTPUT_DIRECT) {
    FILE* f = fopen(plan.target.c_str(), "wb");
    if (!f) fprintf(stderr, "karvesh-annotate: cannot write %s: %s\n", plan.target.c_str(), strerror(errno));
    return f;
  }
  std::string name = plan.target + ".XXXXXX.partial";
  const int fd = mkstemps(&name[0], (int)strlen(".partial"));
  if (fd < 0) {
    fprintf(stderr, "karvesh-annotate: cannot write %s: %s\n", plan.target.c_str(), strerror(errno));
    return nullptr;
  }
  *temporary = name;
  // The permissions of the file replaced, else those a new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, plan.existed ? plan.mode : 0666 & ~mask);
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    fprintf(stderr, "karvesh-annotate: cannot write %s: %s\n", plan.target.c_str(), strerror(errno));
    close(fd);
    unlink(name.c_str());
    temporary->clear();
  }
  return f;
}

// Closes an output; false (after a message naming the file and the reason) when what was
// written did not all reach the file.
static bool close_output(FILE* f, const char* path) {
  errno = 0;
  if (fclose(f) == 0) return true;
  fprintf(stderr, "karvesh-annotate: cannot write %s: %s\n", path, strerror(errno ? errno : EIO));
  return false;
}

static void on_interrupt(int signal_number) { interrupt_signal = signal_number; }

int main(int argc, char** argv) {
  if (!parse_command_line(argc, argv)) {
    usage(stderr);
    return 2;
  }
  if ((settings.output_path && !plan_output("-o", settings.output_path, &pgn_plan)) ||
      (settings.html_path && !plan_output("--html", settings.html_path, &html_plan)) ||
      !outputs_are_apart())
    return 2;
  signal(SIGPIPE, SIG_IGN);
  struct sigaction interrupt{};
  interrupt.sa_handler = on_interrupt;
  sigemptyset(&interrupt.sa_mask);
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGTERM, &interrupt, nullptr);
  if (!find_engine()) {
    fprintf(stderr, "karvesh-annotate: no engine found%s%s (give one with --engine PATH)\n",
            engine_file.empty() ? "" : " at ", engine_file.c_str());
    return 1;
  }
  init_tables();
  const bool engine_ok = check_engine();
  check_for_abandon();
  if (!engine_ok) return 1;

  pgn_out = stdout;
  if (settings.output_path && !(pgn_out = open_output(pgn_plan, &pgn_temporary))) return 1;
  if (settings.html_path && !(html_out = open_output(html_plan, &html_temporary))) {
    if (!pgn_temporary.empty()) unlink(pgn_temporary.c_str());
    return 1;
  }
  write_out(html_out, html_report_start());

  workers.resize(settings.jobs);
  run_start = last_progress = steady_ms();
  games_expected = !settings.quiet && isatty(2) ? count_games() : -1;
  bool inputs_ok = true;
  PgnReadOptions reading{};
  reading.program = "karvesh-annotate";
  reading.chess960 = reading.keep_text = true;
  reading.game = take_game;
  reading.interrupted = [](void*) { check_for_abandon(); };
  for (const char* path : settings.inputs) inputs_ok &= pgn_read(path, reading);
  while (!queue.empty()) pump(PROGRESS_INTERVAL_MS);
  for (Worker& w : workers) end_engine(&w, true);
  check_for_abandon();

  write_out(html_out, html_report_end());
  check_for_abandon();
  // Both outputs complete, or neither replaces what was there; nothing for a run without games.
  bool written = true;
  for (FILE* f : {pgn_out, html_out}) {
    if (!f) continue;
    if (f == stdout) {
      if (fflush(stdout) != 0) {
        fprintf(stderr, "karvesh-annotate: cannot write standard output: %s\n", strerror(errno));
        written = false;
      }
    } else {
      written = close_output(f, output_name(f)) && written;
    }
  }
  if (written && !games_annotated) {
    fprintf(stderr, "karvesh-annotate: no game annotated; %s\n",
            settings.output_path || settings.html_path ? "no output written, an earlier one kept" : "nothing written");
    written = false;
  }
  const struct {
    const std::string* temporary;
    const char* path;
  } outputs[] = {{&pgn_temporary, pgn_plan.target.c_str()}, {&html_temporary, html_plan.target.c_str()}};
  for (const auto& o : outputs) {
    if (o.temporary->empty()) continue;
    if (written && rename(o.temporary->c_str(), o.path) != 0) {
      fprintf(stderr, "karvesh-annotate: cannot write %s: %s\n", o.path, strerror(errno));
      written = false;
    }
    if (!written) unlink(o.temporary->c_str());
  }

  if (!settings.quiet) {
    if (progress_shown) print_progress(true);
    const double seconds = (steady_ms() - run_start) / 1000.0;
    fprintf(stderr, "karvesh-annotate: %d games annotated, %d skipped, %llu positions, %.1f s\n",
            games_annotated, games_skipped, (unsigned long long)positions_searched, seconds);
  }
  return inputs_ok && written && !engine_failed ? 0 : 1;
}
