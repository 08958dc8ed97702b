// karvesh-fuzz: hostile UCI sessions against the real engine binary.
//
//   karvesh-fuzz [--engine PATH] [--kpk PATH] [--seed S] [--cases N] [--first K] [--show]
//
// Each case starts the engine in a fresh folder and sends it a random session
// from a generator seeded with (seed, case number): commands in every case,
// mutated FEN, long move lists and bad move text, setoption with any value,
// go with extreme numbers, lines with NUL bytes, carriage returns or no
// newline, overlong lines, and input during the search. It checks what a GUI
// relies on: the process exits with status 0 (no signal, no sanitizer
// report), every isready gets its readyok, every go exactly one well-formed
// bestmove with a legal move (0000 only when there is none), every line of
// output ends with a newline. The legal moves come from this program's own
// copy of the engine library, which replays the position commands the
// engine was given. --first K runs cases K.. (to replay one case: --first K
// --cases 1 --show). Exit status 0 when every case passed.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine_process.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

constexpr int kReplyMs = 15000;  // generous: the sanitizer build is slow

struct Session {
  std::mt19937 rng;
  ChildProcess child;
  std::vector<std::string> sent;  // transcript, for the report
  std::vector<std::string> applied;  // position and Chess960 lines the engine took, in order
  std::string failure;

  int pick(int n) { return (int)(rng() % (unsigned)n); }
  bool chance(int percent) { return pick(100) < percent; }
};

const char* const kFens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
    "nrbkqbrn/pppppppp/8/8/8/8/PPPPPPPP/NRBKQBRN w KQkq - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "8/8/1k6/8/2pP4/8/5BK1/8 b - d3 0 1",
    "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1",
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",
    "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1",
    "8/8/8/8/8/4k3/4P3/4K3 w - - 0 1",
    "rnbqkbnr/n6n/n6n/n6n/N6N/N6N/N6N/RNBQKBNR w - - 0 1",
    "k7/q1q1q1q1/8/q1q1q1q1/8/Q1Q1Q1Q1/8/Q1Q1Q1QK w - - 0 1",
    "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1",
    "7k/8/8/8/8/8/8/6RK b - - 0 1",
};

const char* const kNoise[] = {"", " ", "-", "0", "x", "KQkq", "e2e4", "moves", "fen", "startpos",
                              "\t", "99999999999999999999", "-2147483649", "e7e8q", "a1a1", "h9h9"};

std::string number(Session& s) {
  static const char* const values[] = {"-2147483648", "-1", "0", "1", "2", "7", "50", "300",
                                       "1000", "60000", "2147483647", "9999999999", "abc", ""};
  return values[s.pick(sizeof values / sizeof *values)];
}

std::string mutate(Session& s, std::string text) {
  static const char alphabet[] = "pnbrqkPNBRQK0123456789/ -wbKQkqABCDEFGHabcdefgh\t";
  const int edits = s.pick(4);
  for (int i = 0; i < edits && !text.empty(); i++) {
    const size_t at = (size_t)s.pick((int)text.size());
    const char c = alphabet[s.pick((int)sizeof alphabet - 1)];
    switch (s.pick(3)) {
      case 0: text[at] = c; break;
      case 1: text.insert(at, 1, c); break;
      default: text.erase(at, 1); break;
    }
  }
  return text;
}

// The legal moves of the library's current position, as the engine writes them.
std::set<std::string> legal_moves() {
  std::set<std::string> out;
  if (ply_state[0].checkers_count)
    generate_evasions();
  else
    generate_moves();
  char text[8];
  for (ScoredMove* m = ply_state[0].move_list; m < ply_state[1].move_list; m++)
    if (is_legal(m->move)) out.insert(move_to_text(m->move, text));
  return out;
}

// A move list played from the library's copy: mostly legal, some noise.
std::string move_list(Session& s, int length) {
  std::string out;
  for (int i = 0; i < length; i++) {
    std::set<std::string> legal = legal_moves();
    std::string token;
    if (legal.empty() || s.chance(3)) {
      token = s.chance(50) ? kNoise[s.pick(sizeof kNoise / sizeof *kNoise)] : "zz";
      if (token.empty()) token = "e2e5";
    } else {
      auto it = legal.begin();
      std::advance(it, s.pick((int)legal.size()));
      token = *it;
      Move m = text_to_move(token.c_str());
      if (!m) break;
      make_move(m);
      ply = 0;
      ply_state[0].checkers_count = find_checkers(ply_state[0].checkers);
    }
    out += " " + token;
  }
  return out;
}

std::string position_command(Session& s) {
  std::string fen = kFens[s.pick(sizeof kFens / sizeof *kFens)];
  if (s.chance(30)) fen = mutate(s, fen);
  const int kind = s.pick(10);
  std::string base = kind < 4 ? "position startpos" : kind < 9 ? "position fen " + fen : "position";
  // Play the moves on the library's copy to make them mostly legal; the
  // command itself is replayed there later, as the engine sees it.
  if (kind < 4)
    set_position_from_fen(START_FEN);
  else if (kind < 9)
    set_position_from_fen(fen.c_str());
  const int length = s.chance(5) ? 300 + s.pick(600) : s.pick(12);
  if (length == 0 && s.chance(50)) return base;
  return base + " moves" + move_list(s, length);
}

// Puts the library's copy back where the engine stands: the start position
// and every position or Chess960 line the engine took since it started.
void replay(Session& s) {
  engine_options.chess960 = 0;
  set_position_from_fen(START_FEN);
  for (std::string line : s.applied) handle_command(line.data());
}

std::string go_command(Session& s) {
  static const char* const keys[] = {"wtime", "btime", "winc", "binc", "movestogo", "nodes",
                                     "movetime", "depth", "mate", "infinite", "ponder",
                                     "searchmoves e2e4"};
  std::string go = s.chance(5) ? "GO" : "go";
  const int n = s.pick(5);
  for (int i = 0; i < n; i++) {
    const int k = s.pick(sizeof keys / sizeof *keys);
    go += std::string(" ") + keys[k];
    if (k <= 8) go += " " + number(s);
  }
  return go;
}

std::string setoption_command(Session& s) {
  // Hash, the spin options, then the check options and the rest.
  static const char* const names[] = {"Hash", "Aggressiveness", "Cowardice", "Passed pawns",
                                      "Pawn structure", "Mobility (middle game)",
                                      "Mobility (endgame)", "Space", "Development", "MultiPV",
                                      "Move Overhead", "Ponder", "UCI_ShowCurrLine", "UCI_Chess960",
                                      "OwnBook", "UCI_AnalyseMode", "Clear Hash", "Nonsense"};
  const int first_check = 11;
  const int k = s.pick(sizeof names / sizeof *names);
  std::string value;
  if (k == 0) {
    static const char* const sizes[] = {"1", "0", "-5", "16", "abc", "2147483647"};
    value = sizes[s.pick(6)];
  } else if (k >= first_check) {
    value = s.chance(45) ? "true" : s.chance(80) ? "false" : number(s);
  } else {
    value = number(s);
  }
  return std::string("setoption name ") + names[k] + " value " + value;
}

// A line a GUI would never send; *readyoks counts the replies it is owed.
std::string odd_line(Session& s, int* readyoks) {
  switch (s.pick(8)) {
    case 0: return std::string("abc\0isready", 11);
    case 1: return std::string("\0", 1) + "quit";
    case 2: ++*readyoks; return "isready\r";
    case 3: return std::string((size_t)(4000 + s.pick(10000)), 'x');
    case 4: return s.chance(50) ? "STOP" : "stop";
    case 5: return "ponderhit";
    case 6: {
      std::string noise;
      for (int i = 0, n = s.pick(300); i < n; i++) {
        char c = (char)s.pick(256);
        if (c == '\n') c = ' ';
        noise += c;
      }
      // Not a command that ends the process or starts a search.
      if (!noise.empty() && strchr("qQgG", noise[0])) noise[0] = '.';
      return noise;
    }
    default: return s.chance(50) ? "debug on" : "register later";
  }
}

bool starts_with_no_case(const std::string& line, const char* prefix) {
  return strncasecmp(line.c_str(), prefix, strlen(prefix)) == 0;
}

void send(Session& s, const std::string& text) {
  s.sent.push_back(text);
  send_raw(&s.child, text);
}

// Reads up to the line that starts with prefix, checking every bestmove on
// the way; returns the number of readyok lines before it, or -1 (with
// s.failure) on a fault.
int expect(Session& s, const char* prefix, std::string* matched = nullptr) {
  std::vector<std::string> lines;
  if (!read_until(&s.child, prefix, &lines, kReplyMs, matched)) {
    s.failure = std::string("no \"") + prefix + "\" within " + std::to_string(kReplyMs) + " ms" +
                (s.child.eof ? " (the engine ended)" : "");
    if (!lines.empty()) s.failure += "; last line [" + lines.back().substr(0, 200) + "]";
    return -1;
  }
  lines.pop_back();
  int readyoks = 0;
  for (const std::string& l : lines) {
    if (l == "readyok") readyoks++;
    if (l.rfind("bestmove", 0) == 0) {
      s.failure = "a bestmove nobody asked for: [" + l + "]";
      return -1;
    }
  }
  return readyoks;
}

// Checks a bestmove line against the legal moves of the library's copy:
// "bestmove X " or "bestmove X ponder Y ", X legal, 0000 only with no legal move.
bool bestmove_is_sound(Session& s, const std::string& l) {
  const std::set<std::string> legal = legal_moves();
  const size_t end = l.find(' ', 9);
  const std::string move = end == std::string::npos ? "" : l.substr(9, end - 9);
  const bool form = end != std::string::npos && l.back() == ' ' &&
                    (l.size() == end + 1 || l.compare(end + 1, 7, "ponder ") == 0);
  if (form && (move == "0000" ? legal.empty() : legal.count(move) == 1)) return true;
  s.failure = "bad bestmove line [" + l + "] with " + std::to_string(legal.size()) + " legal moves";
  return false;
}

// One case; true when it passed.
bool run_case(Session& s, const std::string& engine, const std::string& dir) {
  set_position_from_fen(START_FEN);
  engine_options.chess960 = 0;
  ChildOptions options;
  options.workdir = dir;
  options.merge_stderr = true;
  if (!start_child(&s.child, {engine}, options)) {
    s.failure = "cannot start " + engine;
    return false;
  }
  bool ended = false;  // quit or end of input sent
  const int commands = 3 + s.pick(25);
  for (int i = 0; i < commands && !ended && s.failure.empty(); i++) {
    const int kind = s.pick(100);
    int owed = 0;  // readyok lines owed before the closing isready's own
    if (kind < 25) {
      // Made up on the library's copy, then replayed there as the engine reads it.
      const std::string line = position_command(s);
      send(s, line + "\n");
      replay(s);
      s.applied.push_back(line + "\n");
      std::string copy = line + "\n";
      handle_command(copy.data());
    } else if (kind < 45) {
      // An infinite search runs until "stop" whatever comes meanwhile, so a
      // position or go sent then is surely dropped; any other search may
      // have ended already, so it gets only input that is harmless either way.
      std::string go = go_command(s);
      if (s.chance(40)) go += " infinite";
      const bool endless = go.find("infinite", 3) != std::string::npos;
      send(s, go + "\n");
      const int during = s.pick(4);
      for (int j = 0; j < during; j++) {
        if (s.chance(50)) usleep((useconds_t)s.pick(30000));
        switch (s.pick(endless ? 6 : 3)) {
          case 0: send(s, "isready\n"); owed++; break;
          case 1: send(s, "ponderhit\n"); break;
          case 2: {
            // Not "stop" while a position or go may follow that must be dropped.
            std::string odd = odd_line(s, &owed);
            if (endless && strncasecmp(odd.c_str(), "stop", 4) == 0) odd[3] = 'q';
            send(s, odd + "\n");
            break;
          }
          // Dropped by the engine: the copy is put back after making it up.
          case 3: send(s, position_command(s) + "\n"); replay(s); break;
          case 4: send(s, go_command(s) + "\n"); break;
          default: send(s, std::string(5000 + s.pick(5000), 'y') + "\n"); break;
        }
      }
      if (s.chance(3)) {
        send(s, "quit\n");
        ended = true;
        break;
      }
      if (s.chance(50)) usleep((useconds_t)s.pick(50000));
      send(s, "stop\n");
      std::string line;
      const int before = expect(s, "bestmove", &line);
      if (before < 0 || !bestmove_is_sound(s, line)) break;
      owed -= before;
      if (owed < 0) s.failure = "more readyok lines than isready commands";
    } else if (kind < 60) {
      const std::string line = setoption_command(s) + "\n";
      send(s, line);
      if (starts_with_no_case(line, "setoption name UCI_Chess960")) {
        s.applied.push_back(line);
        std::string copy = line;
        handle_command(copy.data());
      }
    } else if (kind < 70) {
      static const char* const plain[] = {"uci", "isready", "ucinewgame", "UCI", "isready"};
      const int k = s.pick(5);
      if (plain[k][0] == 'i') owed++;
      send(s, std::string(plain[k]) + "\n");
    } else if (kind < 99 || !s.chance(30)) {
      send(s, odd_line(s, &owed) + "\n");
    } else {
      // Past the longest line taken: refused whole.
      std::string line = "position startpos moves e2e4";
      line.resize((size_t)MAX_LINE_LENGTH + 1 + s.pick(1000), ' ');
      send(s, line + "\n");
    }
    // The readyok lines still owed and the closing isready's own: a missing
    // one shows as a time-out, one too many at the next check.
    send(s, "isready\n");
    for (int r = 0; r <= owed && s.failure.empty(); r++)
      if (expect(s, "readyok") > 0) s.failure = "more readyok lines than isready commands";
  }
  if (!ended && s.failure.empty()) {
    if (s.chance(50)) {
      send(s, "quit\n");
    } else {
      // A last line without its newline, then end of input.
      send(s, s.chance(50) ? "isready" : "uci");
      close_input(&s.child);
    }
  }
  const std::string rest = read_rest(&s.child, kReplyMs);
  const int status = wait_child(&s.child, kReplyMs);
  if (s.failure.empty()) {
    if (status != 0)
      s.failure = "exit status " + std::to_string(status);
    else if (!rest.empty() && rest.back() != '\n')
      s.failure = "output does not end with a newline";
  }
  const size_t report = rest.find("Sanitizer");
  if (report != std::string::npos || rest.find("runtime error") != std::string::npos)
    s.failure += " sanitizer report: " + rest.substr(report == std::string::npos ? 0 : report, 2000);
  stop_child(&s.child);
  return s.failure.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string engine = KARVESH_BIN, kpk = KPK_BIN_PATH;
  unsigned seed = 1;
  long cases = 100, first = 0;
  bool show = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--engine") engine = v, i++;
    else if (a == "--kpk") kpk = v, i++;
    else if (a == "--seed") seed = (unsigned)strtoul(v, nullptr, 10), i++;
    else if (a == "--cases") cases = strtol(v, nullptr, 10), i++;
    else if (a == "--first") first = strtol(v, nullptr, 10), i++;
    else if (a == "--show") show = true;
    else {
      fprintf(stderr, "usage: %s [--engine PATH] [--kpk PATH] [--seed S] [--cases N] [--first K] [--show]\n", argv[0]);
      return 2;
    }
  }
  // The library's copy prints what the engine prints; keep only the report.
  const int quiet = open("/dev/null", O_WRONLY);
  if (quiet >= 0) dup2(quiet, 1);
  init_engine_for_tests();

  const std::string dir = make_temp_dir();
  if (dir.empty() || !copy_file(kpk, dir + "/kpk.bin")) {
    fprintf(stderr, "cannot prepare a folder with %s\n", kpk.c_str());
    return 2;
  }
  long failed = 0;
  for (long c = first; c < first + cases; c++) {
    Session s;
    s.rng.seed(seed * 1000003u + (unsigned)c);
    if (!run_case(s, engine, dir)) {
      failed++;
      fprintf(stderr, "case %ld (seed %u): %s\n", c, seed, s.failure.c_str());
    }
    if (show || !s.failure.empty()) {
      size_t shown = 0;
      for (const std::string& line : s.sent) {
        if (shown++ > 60 && !show) {
          fprintf(stderr, "  ...\n");
          break;
        }
        std::string text = line.size() > 200 ? line.substr(0, 200) + "... (" + std::to_string(line.size()) + " bytes)" : line;
        for (char& ch : text)
          if (ch == 0) ch = '@';
        fprintf(stderr, "  > %s%s", text.c_str(), text.empty() || text.back() != '\n' ? "\n" : "");
      }
    }
  }
  remove_tree(dir);
  fprintf(stderr, "%ld cases from seed %u (cases %ld..%ld): %ld failed\n", cases, seed, first,
          first + cases - 1, failed);
  return failed ? 1 : 0;
}
