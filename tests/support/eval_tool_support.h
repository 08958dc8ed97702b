// Runs of the evaluation tool, karvesh-eval, for the suites that check it
// through its own output.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// karvesh-eval run in a directory with arguments (shell words) and lines of
// standard input: its output lines and exit status (-1 unless it exited).
struct ToolRun {
  std::vector<std::string> lines;
  int status = -1;
};
inline ToolRun run_eval_tool(const std::string& dir, const std::string& args,
                             const std::vector<std::string>& input) {
  static int runs = 0;
  const std::string in_path = ::testing::TempDir() + "karvesh_eval_input_" +
                              std::to_string(getpid()) + "_" + std::to_string(runs++);
  {
    std::ofstream in(in_path);
    for (const std::string& line : input) in << line << '\n';
  }
  const std::string command = "cd '" + dir + "' && '" + KARVESH_EVAL_BIN + "' " + args + " < '" +
                              in_path + "'";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe) {
    char* text = nullptr;
    size_t size = 0;
    for (ssize_t n; (n = getline(&text, &size, pipe)) > 0;)
      run.lines.emplace_back(text, text[n - 1] == '\n' ? n - 1 : n);
    free(text);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::remove(in_path.c_str());
  return run;
}
