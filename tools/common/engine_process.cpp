/*
 * Runs a program as a child process with its standard input and output on pipes, and trades text
 * with it line by line. start_child fills the ChildProcess that the other functions share. Bytes
 * from the child gather in its pending buffer through read_available, and take_line cuts lines off
 * the front, so a read may leave later lines there for the next call. A pid or descriptor of -1
 * means already reaped or closed, and wait_child, stop_child or end_child must run to reap the
 * child.
 */
#include "engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Deadlines run on the steady clock: a step of the wall clock (a time
// service setting it) must neither cut a read short nor stretch it.
static long long clock_ms() { return steady_ms(); }

bool start_child(ChildProcess* child, const std::vector<std::string>& argv,
                 const ChildOptions& options) {
  // With the signal ignored, writing to a child that has gone fails with an error that send_raw
  // returns as false, instead of ending this process. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2];
  // Close-on-exec: a child started later must not hold this one's pipes open, or this one
  // would never see the end of its input.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    // The copies made by dup2 do not carry close-on-exec, so they survive execv while the original
    // pipe ends go.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    if (options.merge_stderr) dup2(out_pipe[1], 2);
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    // Failures from here on come after the fork, so start_child has already returned true: they
    // show as end of output and exit status 126 (directory) or 127 (execv).
    if (!options.workdir.empty() && chdir(options.workdir.c_str()) != 0) _exit(126);
    if (options.address_space_limit > 0) {
      rlimit limit = {(rlim_t)options.address_space_limit, (rlim_t)options.address_space_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.stack_limit > 0) {
      rlimit limit = {(rlim_t)options.stack_limit, (rlim_t)options.stack_limit};
      setrlimit(RLIMIT_STACK, &limit);
    }
    // putenv keeps the pointer it is given, hence the copy, which is never freed.
    for (const std::string& entry : options.env) putenv(strdup(entry.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path to the program.
    execv(args[0], args.data());
    _exit(127);
  }
  close(in_pipe[0]);
  // While this process held the write end, reading would never reach end of file.
  close(out_pipe[1]);
  child->pid = pid;
  child->to_child = in_pipe[1];
  child->from_child = out_pipe[0];
  child->pending.clear();
  child->eof = false;
  return true;
}

bool send_raw(ChildProcess* child, const std::string& text) {
  if (child->to_child < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(child->to_child, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += (size_t)n;
  }
  return true;
}

bool send_line(ChildProcess* child, const std::string& line) { return send_raw(child, line + "\n"); }

void close_input(ChildProcess* child) {
  if (child->to_child >= 0) close(child->to_child);
  child->to_child = -1;
}

bool read_available(ChildProcess* child) {
  if (child->eof) return false;
  char buffer[65536];
  const ssize_t n = read(child->from_child, buffer, sizeof buffer);
  // An interrupted read is not the end: true with nothing added sends the caller back to poll.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    // An unfinished last line stays in pending, where only read_rest returns it.
    child->eof = true;
    return false;
  }
  child->pending.append(buffer, (size_t)n);
  return true;
}

bool take_line(ChildProcess* child, std::string* line) {
  const size_t nl = child->pending.find('\n');
  if (nl == std::string::npos) return false;
  *line = child->pending.substr(0, nl);
  child->pending.erase(0, nl + 1);
  return true;
}

// Reads what is available within the remaining time; false on time-out/EOF.
static bool fill(ChildProcess* child, long long deadline) {
  if (child->eof) return false;
  long long left = deadline - clock_ms();
  // poll takes a negative time as no limit; 0 still picks up output that is already there.
  if (left < 0) left = 0;
  pollfd p = {child->from_child, POLLIN, 0};
  int r = poll(&p, 1, (int)left);
  if (r <= 0) return false;
  return read_available(child);
}

bool read_line(ChildProcess* child, std::string* line, int timeout_ms) {
  long long deadline = clock_ms() + timeout_ms;
  for (;;) {
    if (take_line(child, line)) return true;
    if (!fill(child, deadline)) return false;
  }
}

bool read_until(ChildProcess* child, const std::string& prefix, std::vector<std::string>* lines,
                int timeout_ms, std::string* matched) {
  long long deadline = clock_ms() + timeout_ms;
  std::string line;
  for (;;) {
    // One deadline covers all the lines, so a child that keeps printing other lines cannot extend
    // the wait.
    long long left = deadline - clock_ms();
    if (!read_line(child, &line, left > 0 ? (int)left : 0)) return false;
    if (lines) lines->push_back(line);
    if (line.compare(0, prefix.size(), prefix) == 0) {
      if (matched) *matched = line;
      return true;
    }
  }
}

std::string read_rest(ChildProcess* child, int timeout_ms) {
  long long deadline = clock_ms() + timeout_ms;
  while (fill(child, deadline)) {
  }
  std::string out;
  out.swap(child->pending);
  return out;
}

int wait_child(ChildProcess* child, int timeout_ms) {
  if (child->pid < 0) return -1;
  long long deadline = clock_ms() + timeout_ms;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(child->pid, &status, WNOHANG);
    if (r == child->pid) {
      // Once reaped, the number may be given to another process, so it must not be signalled
      // again.
      child->pid = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A child ended by SIGKILL (9) gives 137.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (clock_ms() > deadline) {
      kill(child->pid, SIGKILL);
      waitpid(child->pid, &status, 0);
      child->pid = -1;
      return -1;
    }
    usleep(2000);
  }
}

void stop_child(ChildProcess* child) {
  if (child->pid > 0) {
    kill(child->pid, SIGKILL);
    int status;
    waitpid(child->pid, &status, 0);
    child->pid = -1;
  }
  close_input(child);
  if (child->from_child >= 0) close(child->from_child);
  child->from_child = -1;
}

int end_child(ChildProcess* child, const std::string& last_line, int timeout_ms) {
  // With an empty last_line the child is killed at once, without waiting for timeout_ms.
  if (child->pid > 0 && (last_line.empty() || !send_line(child, last_line)))
    kill(child->pid, SIGKILL);
  // Its output closed as well, so that a child still writing is not held up by a full pipe.
  close_input(child);
  if (child->from_child >= 0) close(child->from_child);
  child->from_child = -1;
  return wait_child(child, timeout_ms);
}

long cpu_time_ms(const ChildProcess* child) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)child->pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char text[1024];
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  // Fields 14 and 15 (user and system time in clock ticks) follow the
  // parenthesised command name, which may itself hold blanks.
  const char* p = strrchr(text, ')');
  if (!p) return -1;
  unsigned long utime = 0, stime = 0;
  // p + 2 skips the bracket and blank to field 3; eleven skipped fields lead to 14.
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return -1;
  // At 100 ticks a second, 150 + 50 ticks give 200 * 1000 / 100 = 2000 ms; multiplying first keeps
  // the fractions of a second.
  return (long)((utime + stime) * 1000 / (unsigned long)sysconf(_SC_CLK_TCK));
}
