// Running karvesh-annotate from a test: a temporary folder to run it in, the run itself with
// its exit status and messages, and the annotated PGN split into games and moves again.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include "temp_dir.h"
#include "test_support.h"

namespace annotate_run {

constexpr int RUN_TIMEOUT_MS = 120000;

struct RunResult {
  int status;
  std::string messages;  // standard error (and standard output when no -o is given)
};

// One main-line move of an annotated game as the output writes it.
struct OutputMove {
  std::string san;
  std::vector<std::string> nags;  // in order
  std::string comment;            // the comments right after the move, joined
  std::vector<std::string> variations;  // the text of each variation after the move
};

struct OutputGame {
  std::map<std::string, std::string> tags;
  std::vector<std::string> tag_order;
  std::string before_moves;  // comments before the first move
  std::vector<OutputMove> moves;
  std::string result;
};

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The names in a folder that end in ".partial" (the annotator's temporary outputs), sorted.
inline std::vector<std::string> partial_files(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0) names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Splits the annotated PGN into games: tags, and the main line's moves with what follows each.
inline std::vector<OutputGame> parse_output(const std::string& pgn) {
  std::vector<OutputGame> games;
  std::istringstream in(pgn);
  std::string line, movetext;
  OutputGame current;
  bool in_moves = false;
  auto finish = [&] {
    size_t i = 0;
    int depth = 0;
    size_t variation_start = 0;
    while (i < movetext.size()) {
      const char c = movetext[i];
      if (isspace((unsigned char)c)) {
        i++;
      } else if (c == '(') {
        if (depth++ == 0) variation_start = i + 1;
        i++;
      } else if (c == ')') {
        if (--depth == 0 && !current.moves.empty())
          current.moves.back().variations.push_back(
              movetext.substr(variation_start, i - variation_start));
        i++;
      } else if (c == '{') {
        const size_t end = movetext.find('}', i);
        std::string text = movetext.substr(i + 1, end - i - 1);
        for (char& ch : text)
          if (ch == '\n') ch = ' ';
        if (depth == 0) {
          std::string& to = current.moves.empty() ? current.before_moves : current.moves.back().comment;
          to += (to.empty() ? "" : " ") + text;
        }
        i = end + 1;
      } else {
        size_t end = i;
        while (end < movetext.size() && !isspace((unsigned char)movetext[end]) &&
               movetext[end] != '(' && movetext[end] != ')' && movetext[end] != '{')
          end++;
        const std::string word = movetext.substr(i, end - i);
        i = end;
        if (depth) continue;
        if (word[0] == '$') {
          if (!current.moves.empty()) current.moves.back().nags.push_back(word);
        } else if (word == "1-0" || word == "0-1" || word == "1/2-1/2" || word == "*") {
          current.result = word;
        } else if (!isdigit((unsigned char)word[0])) {
          current.moves.push_back(OutputMove{word, {}, "", {}});
        }
      }
    }
    games.push_back(current);
    current = OutputGame();
    movetext.clear();
    in_moves = false;
  };
  bool in_comment = false;  // a comment's later lines may start with "[%clk ..."
  while (std::getline(in, line)) {
    if (!in_comment && !line.empty() && line[0] == '[') {
      if (in_moves) finish();
      const size_t quote = line.find('"');
      const std::string name = line.substr(1, quote - 2);
      current.tags[name] = line.substr(quote + 1, line.rfind('"') - quote - 1);
      current.tag_order.push_back(name);
    } else if (!line.empty()) {
      in_moves = true;
      movetext += line + "\n";
      for (char c : line) {
        if (c == '{') in_comment = true;
        if (c == '}') in_comment = false;
      }
    }
  }
  if (in_moves) finish();
  return games;
}

// Every occurrence of a command such as "[%clk " in the text, with its argument, in order.
inline std::vector<std::string> commands_in(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  const std::string start = "[%" + name + " ";
  for (size_t p = text.find(start); p != std::string::npos; p = text.find(start, p + 1))
    out.push_back(text.substr(p, text.find(']', p) - p + 1));
  return out;
}

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

// A fake UCI engine for the cases the real one never shows: it logs every line it is sent
// (and "start PID" when it starts) to $FAKE_LOG and behaves by $FAKE_MODE at each "go":
//   normal    two lines of MultiPV (the second much worse) and "bestmove e2e4"
//   hang      stops reading and writes nothing (as an engine caught in a loop)
//   ready-only  answers "isready" but never ends a search (nor writes anything for it)
//   hang-once the first process that gets "go" hangs, later ones answer as normal
//   die       exits
//   die-once  the first process that gets "go" exits, later ones answer as normal
constexpr const char* FAKE_ENGINE_SCRIPT =
    "#!/bin/sh\n"
    "log=${FAKE_LOG:-/dev/null}\n"
    "echo \"start $$\" >> \"$log\"\n"
    "while IFS= read -r line; do\n"
    "  echo \"$line\" >> \"$log\"\n"
    "  case \"$line\" in\n"
    "    uci) echo 'id name Fake Engine 1.0'; echo 'id author nobody';\n"
    "         echo 'option name Hash type spin default 16 min 1 max 64';\n"
    "         echo 'option name Clear Hash type button'; echo uciok ;;\n"
    "    isready) echo readyok ;;\n"
    "    go*)\n"
    "      case \"$FAKE_MODE\" in\n"
    "        hang) exec sleep 600 ;;\n"
    "        ready-only) continue ;;\n"
    "        die) exit 3 ;;\n"
    "        hang-once) if mkdir \"$log.once\" 2>/dev/null; then exec sleep 600; fi ;;\n"
    "        die-once) if mkdir \"$log.once\" 2>/dev/null; then exit 3; fi ;;\n"
    "      esac\n"
    "      echo 'info depth 3 seldepth 5 multipv 1 score cp 50 nodes 100 pv e2e4 e7e5'\n"
    "      echo 'info depth 3 seldepth 5 multipv 2 score cp -300 nodes 100 pv a2a3 e7e5'\n"
    "      echo 'bestmove e2e4' ;;\n"
    "    quit) exit 0 ;;\n"
    "  esac\n"
    "done\n";

class AnnotateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { remove_tree(dir); }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Writes the fake engine into the folder; its log is fake.log there.
  std::string write_fake_engine() {
    write_file(path("fake-engine"), FAKE_ENGINE_SCRIPT);
    chmod(path("fake-engine").c_str(), 0755);
    return "fake-engine";
  }
  ChildOptions fake_engine_options(const std::string& mode) const {
    ChildOptions o;
    o.env = {"FAKE_MODE=" + mode, "FAKE_LOG=" + path("fake.log")};
    return o;
  }

  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                ChildOptions options = ChildOptions()) {
    std::vector<std::string> argv = {KARVESH_ANNOTATE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child;
    options.workdir = dir;
    options.merge_stderr = true;
    EXPECT_TRUE(start_child(&child, argv, options));
    send_raw(&child, input);
    close_input(&child);
    return collect(&child);
  }

  // Runs a shell script in the folder with $0 the annotator (for redirections and FIFOs).
  RunResult run_shell(const std::string& script, ChildOptions options = ChildOptions()) {
    ChildProcess child;
    options.workdir = dir;
    options.merge_stderr = true;
    EXPECT_TRUE(start_child(&child, {"/bin/sh", "-c", script, KARVESH_ANNOTATE_BIN}, options));
    close_input(&child);
    return collect(&child);
  }

  // What a run said, and how it ended, once its input is closed.
  static RunResult collect(ChildProcess* child) {
    RunResult r;
    r.messages = read_rest(child, RUN_TIMEOUT_MS);
    r.status = wait_child(child, RUN_TIMEOUT_MS);
    stop_child(child);
    return r;
  }

  std::string dir;
};

}  // namespace annotate_run
