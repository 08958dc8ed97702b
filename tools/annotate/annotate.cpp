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
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

enum LimitKind { LIMIT_MOVETIME, LIMIT_DEPTH, LIMIT_NODES };

struct Settings {
  LimitKind limit_kind;
  int limit;
  int jobs;
  const char* html_path;
  const char* output_path;
  const char* engine_path;
  bool quiet;
  std::vector<const char*> inputs;
};

static Settings settings;
static std::string engine_file, engine_dir, engine_version;

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

static void usage() {
  fprintf(stderr,
          "usage: karvesh-annotate [--movetime MS | --depth N | --nodes N] [--jobs J] "
          "[--html FILE] [-o FILE]\n"
          "                        [--engine PATH] [--quiet] FILE.pgn...\n"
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
          "  --quiet         no progress line and no summary\n",
          DEFAULT_MOVETIME_MS);
}

// false (after a message) for a wrong command line.
static bool parse_command_line(int argc, char** argv) {
  settings.limit_kind = LIMIT_MOVETIME;
  settings.limit = DEFAULT_MOVETIME_MS;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  settings.jobs = cores > 0 ? (int)cores : 1;
  int limits_given = 0;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const bool has_value = i + 1 < argc;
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

// The next line the engine has written, without its line end; false when none is complete.
static bool next_line(ChildProcess* e, std::string* line) {
  if (!take_line(e, line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

static void stop_engine(ChildProcess* e, bool politely) {
  end_child(e, politely ? "quit" : "", ENGINE_QUIT_MS);
}

// Starts the engine once and reads its identification: it runs, finds its bitbase and speaks
// UCI. The version label is the part of "id name" after the product name.
static bool check_engine() {
  ChildProcess e;
  if (!start_engine(&e)) return false;
  send_line(&e, "uci");
  const long long deadline = steady_ms() + ENGINE_START_TIMEOUT_MS;
  std::string line, first;
  bool ok = false;
  while (!ok) {
    while (next_line(&e, &line)) {
      if (first.empty()) first = line;
      if (!line.compare(0, 8, "id name ")) {
        const size_t blank = line.find(' ', 8);
        engine_version = blank == std::string::npos ? "" : line.substr(blank + 1);
      }
      if (line == "uciok") ok = true;
    }
    if (ok) break;
    const long long left = deadline - steady_ms();
    pollfd p{e.from_child, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, (int)left) <= 0 || !read_available(&e)) break;
  }
  stop_engine(&e, true);
  if (!ok)
    fprintf(stderr, "karvesh-annotate: the engine %s does not answer as a UCI engine%s%s\n",
            engine_file.c_str(), first.empty() ? "" : ": ", first.c_str());
  return ok;
}

// ---------------------------------------------------------------------------
// Games in flight
// ---------------------------------------------------------------------------

struct Job {
  AnnotatedGame annotated;
  std::vector<std::string> move_texts;  // the main line as the engine reads it
  std::string start_command;            // "position startpos" or "position fen ..."
  std::vector<std::vector<std::string>> lines;  // the engine's line per position, as text
  size_t searches;                      // positions the engine is asked about
  size_t searched;
  bool done, failed;
};

struct Worker {
  ChildProcess engine;
  Job* job = nullptr;
  size_t position = 0;                  // being searched
  bool have_score = false;
  Evaluation eval{};
  std::vector<std::string> line;
  long long search_start = 0;
  bool stop_sent = false;
};

static std::deque<Job*> queue;  // in input order: in flight, or done and waiting for earlier ones
static std::vector<Worker> workers;
static FILE* pgn_out;
static FILE* html_out;
static bool output_failed, engine_failed;
static int games_annotated, games_skipped, games_done_total;
static uint64_t positions_searched;
static long long run_start, last_progress;
static long long games_expected;  // -1: not known (standard input)
static bool progress_shown;

static void write_out(FILE* f, const std::string& text) {
  if (f && fwrite(text.data(), 1, text.size(), f) != text.size()) output_failed = true;
}

static std::string search_command() {
  switch (settings.limit_kind) {
    case LIMIT_DEPTH: return "go depth " + std::to_string(settings.limit) + "\n";
    case LIMIT_NODES: return "go nodes " + std::to_string(settings.limit) + "\n";
    default: return "go movetime " + std::to_string(settings.limit) + "\n";
  }
}

static bool send_search(Worker* w) {
  const Job* j = w->job;
  std::string command = j->start_command;
  if (w->position) {
    command += " moves";
    for (size_t i = 0; i < w->position; i++) command += " " + j->move_texts[i];
  }
  w->have_score = false;
  w->line.clear();
  w->search_start = steady_ms();
  w->stop_sent = false;
  return send_raw(&w->engine, command + "\n" + search_command());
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
      write_out(pgn_out, annotated_pgn(j->annotated));
      games_annotated++;
      write_out(html_out, html_game_section(j->annotated, games_annotated));
    } else {
      games_skipped++;
    }
    delete j;
  }
}

static void fail_job(Worker* w, const char* why) {
  Job* j = w->job;
  fprintf(stderr, "%s:%d: the engine %s (at half-move %zu); game left out\n", j->annotated.game.path,
          j->annotated.game.first_line, why, w->position + 1);
  stop_engine(&w->engine, false);
  j->failed = j->done = true;
  engine_failed = true;
  w->job = nullptr;
}

// Reads a score from "info ... score cp N|mate N ... pv ..." and keeps the line.
static void take_info(Worker* w, const std::string& line) {
  const size_t score = line.find(" score ");
  const size_t depth = line.find(" depth ");
  const size_t pv = line.find(" pv ");
  if (score == std::string::npos || depth == std::string::npos || pv == std::string::npos) return;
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
  if (!line.compare(0, 5, "info ")) return take_info(w, line);
  if (line.compare(0, 9, "bestmove ")) return;
  if (!w->have_score) return fail_job(w, "answered without a search (a book move?)");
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
    if (!send_search(w)) fail_job(w, "stopped reading");
    return;
  }
  stop_engine(&w->engine, true);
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

// Waits up to timeout_ms for the engines, handles what they said, and writes finished games.
static void pump(int timeout_ms) {
  std::vector<pollfd> fds;
  std::vector<Worker*> owners;
  for (Worker& w : workers) {
    if (!w.job) continue;
    fds.push_back(pollfd{w.engine.from_child, POLLIN, 0});
    owners.push_back(&w);
  }
  if (!fds.empty() && poll(fds.data(), fds.size(), timeout_ms) > 0) {
    for (size_t i = 0; i < fds.size(); i++) {
      Worker* w = owners[i];
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const bool open = read_available(&w->engine);
      std::string line;
      while (w->job && next_line(&w->engine, &line)) take_engine_line(w, line);
      if (w->job && w->engine.pending.size() > (size_t)ENGINE_LINE_LIMIT)
        fail_job(w, "wrote a line too long to read");
      if (w->job && !open) fail_job(w, "ended unexpectedly");
    }
  }
  // A timed search that runs far past its time is asked to stop, then given up.
  const long long now = steady_ms();
  for (Worker& w : workers) {
    if (!w.job || settings.limit_kind != LIMIT_MOVETIME) continue;
    const long long over = now - w.search_start - settings.limit;
    if (over > 2 * SEARCH_GRACE_MS) {
      fail_job(&w, "does not answer");
    } else if (over > SEARCH_GRACE_MS && !w.stop_sent) {
      w.stop_sent = true;
      send_line(&w.engine, "stop");
    }
  }
  flush_done_games();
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
  w->position = 0;
  std::string setup = "setoption name OwnBook value false\n";
  if (j->annotated.game.chess960) setup += "setoption name UCI_Chess960 value true\n";
  if (!start_engine(&w->engine) || !send_raw(&w->engine, setup) || !send_search(w))
    fail_job(w, "could not be started");
}

// Receives every game the reader finds.
static void take_game(const PgnGame* game, void*) {
  if (game->status != PGN_GAME_USABLE) {
    // Bad moves and FENs the reader has reported already.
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
  g.annotator = "karvesh " + engine_version + ", " +
                (settings.limit_kind == LIMIT_DEPTH   ? "depth " + std::to_string(settings.limit)
                 : settings.limit_kind == LIMIT_NODES ? std::to_string(settings.limit) + " nodes"
                                                      : std::to_string(settings.limit) + " ms") +
                " per position";
  engine_options.chess960 = game->chess960;
  set_up_game_start(g.game);
  const size_t n = game->moves.size();
  g.positions.assign(n + 1, PositionAnalysis{Evaluation{0, 0, 0}, 0, {}});
  j->lines.assign(n + 1, {});
  char text[8];
  for (Move m : game->moves) {
    j->move_texts.push_back(move_to_text(m, text));
    advance_main_line(m);
  }
  // A game that ends in mate or stalemate needs no search of its last position.
  const PositionEnd end = position_end();
  j->searches = n + (end == POSITION_GOES_ON);
  if (end == POSITION_CHECKMATE) g.positions[n].eval = Evaluation{-1, 0, 0};
  if (n == 0) j->searches = 0;  // nothing to annotate
  j->start_command = game->fen.empty() ? "position startpos" : "position fen " + game->fen;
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

static FILE* open_output(const char* path, std::string* temporary) {
  *temporary = std::string(path) + ".partial";
  FILE* f = fopen(temporary->c_str(), "wb");
  if (!f) fprintf(stderr, "karvesh-annotate: cannot write %s: %s\n", temporary->c_str(), strerror(errno));
  return f;
}

static bool close_output(FILE* f, const std::string& temporary, const char* path, bool keep) {
  const bool written = fclose(f) == 0 && keep;
  if (!written || rename(temporary.c_str(), path) != 0) {
    if (keep) fprintf(stderr, "karvesh-annotate: writing %s failed\n", path);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  if (!parse_command_line(argc, argv)) {
    usage();
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  if (!find_engine()) {
    fprintf(stderr, "karvesh-annotate: no engine found%s%s (give one with --engine PATH)\n",
            engine_file.empty() ? "" : " at ", engine_file.c_str());
    return 1;
  }
  init_tables();
  if (!check_engine()) return 1;

  std::string pgn_temporary, html_temporary;
  pgn_out = stdout;
  if (settings.output_path && !(pgn_out = open_output(settings.output_path, &pgn_temporary)))
    return 1;
  if (settings.html_path && !(html_out = open_output(settings.html_path, &html_temporary))) {
    if (settings.output_path) close_output(pgn_out, pgn_temporary, settings.output_path, false);
    return 1;
  }
  write_out(html_out, html_report_start());

  workers.resize(settings.jobs);
  run_start = last_progress = steady_ms();
  games_expected = !settings.quiet && isatty(2) ? count_games() : -1;
  bool inputs_ok = true;
  for (const char* path : settings.inputs) inputs_ok &= pgn_read_games(path, "karvesh-annotate", take_game, nullptr);
  while (!queue.empty()) pump(PROGRESS_INTERVAL_MS);

  write_out(html_out, html_report_end());
  if (pgn_out == stdout && fflush(stdout) != 0) output_failed = true;
  bool written = !output_failed;
  if (settings.output_path) written = close_output(pgn_out, pgn_temporary, settings.output_path, written) && written;
  if (html_out) written = close_output(html_out, html_temporary, settings.html_path, written) && written;
  if (output_failed && pgn_out == stdout) fprintf(stderr, "karvesh-annotate: writing the PGN failed\n");

  if (!settings.quiet) {
    if (progress_shown) print_progress(true);
    const double seconds = (steady_ms() - run_start) / 1000.0;
    fprintf(stderr, "karvesh-annotate: %d games annotated, %d skipped, %llu positions, %.1f s\n",
            games_annotated, games_skipped, (unsigned long long)positions_searched, seconds);
  }
  return inputs_ok && written && !engine_failed ? 0 : 1;
}
