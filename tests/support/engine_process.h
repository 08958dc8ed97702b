// A child process driven over pipes as a GUI drives an engine: lines to its
// standard input, lines from its standard output, a time-out on every read.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ChildProcess {
  pid_t pid = -1;
  int to_child = -1;    // our end of the child's standard input
  int from_child = -1;  // our end of the child's standard output
  std::string pending;  // bytes read but not yet returned as lines
  bool eof = false;
};

struct ChildOptions {
  std::string workdir;           // empty: inherit
  long address_space_limit = 0;  // bytes, 0: none (RLIMIT_AS of the child)
  long stack_limit = 0;          // bytes, 0: inherit (RLIMIT_STACK of the child)
  bool merge_stderr = false;
  std::vector<std::string> env;  // NAME=value entries added to the child's environment
};

// Starts argv[0] with the given arguments; false when it cannot be started.
bool start_child(ChildProcess* child, const std::vector<std::string>& argv,
                 const ChildOptions& options = ChildOptions());
// Writes text as it is (add the newline yourself) / one line with a newline.
bool send_raw(ChildProcess* child, const std::string& text);
bool send_line(ChildProcess* child, const std::string& line);
// Closes the child's standard input (end of input).
void close_input(ChildProcess* child);
// Next line without its newline; false on time-out or end of output.
bool read_line(ChildProcess* child, std::string* line, int timeout_ms);
// Reads lines until one starts with prefix (that line included in *lines
// when lines is given); false on time-out or end of output.
bool read_until(ChildProcess* child, const std::string& prefix, std::vector<std::string>* lines,
                int timeout_ms, std::string* matched = nullptr);
// Everything the child still writes until it closes its output.
std::string read_rest(ChildProcess* child, int timeout_ms);
// Waits for the child to exit; returns its exit status, or -1 (and kills it)
// on time-out, or 128 + signal when it was killed by a signal.
int wait_child(ChildProcess* child, int timeout_ms);
// Processor time (user + system) the child has used so far, in milliseconds;
// -1 when it cannot be read.
long cpu_time_ms(const ChildProcess* child);
// Kills the child if it is still running and releases the pipes.
void stop_child(ChildProcess* child);
// Milliseconds on the steady clock, for timing a child's replies.
long long steady_ms();

// A fresh temporary directory (removed by remove_tree) and file helpers.
std::string make_temp_dir();
void remove_tree(const std::string& path);
bool copy_file(const std::string& from, const std::string& to);
