// engine_process.h: a child process driven over pipes as a GUI drives an engine: lines to its
// standard input, lines from its standard output, a time-out on every read. The annotator
// drives its engines with it, the tests the engine, the tools and Stockfish.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "clock.h"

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

// Starts argv[0] with the given arguments; false when it cannot be started. The pipes are
// not inherited by other children started later.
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

// For a caller that waits on several children at once (poll on from_child): reads what the
// child has written, once, without waiting; false at the end of its output. take_line then
// hands out the complete lines read so far, without reading.
bool read_available(ChildProcess* child);
bool take_line(ChildProcess* child, std::string* line);

// Waits for the child to exit; returns its exit status, or -1 (and kills it)
// on time-out, or 128 + signal when it was killed by a signal.
int wait_child(ChildProcess* child, int timeout_ms);
// Processor time (user + system) the child has used so far, in milliseconds;
// -1 when it cannot be read.
long cpu_time_ms(const ChildProcess* child);
// Kills the child if it is still running and releases the pipes.
void stop_child(ChildProcess* child);
// Sends last_line (an empty one: none) and closes both pipes; a child that could not be told
// or has not gone after timeout_ms is killed. Returns as wait_child does.
int end_child(ChildProcess* child, const std::string& last_line, int timeout_ms);
