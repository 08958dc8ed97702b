// The book that make install and make run give the engine: Debian's polyglot book imported
// by make into the build directory and installed beside the engine, tried through the
// installed launcher. Make runs from a copy of the Makefile and the install script, on a
// build directory of links to this build's programs, so that nothing is written into the
// build the other tests use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "book_support.h"
#include "engine_process.h"
#include "temp_dir.h"

namespace {

constexpr int kReplyMs = 10000;
constexpr int kMakeMs = 300000;
const char* const kGnuchessBook = "/usr/share/games/gnuchess/book.bin";
constexpr uint64_t kPolyglotStartKey = 0x463b96181691fc9cull;
// The Makefile's BOOK_MIN_WEIGHT: lighter polyglot moves stay out of the default book.
constexpr uint32_t kMinWeight = 10;
const char* const kNoBookLine = "no book.bin: install gnuchess-book for an opening book";

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

long long mtime_ns(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

// Sets a file's modification time, in seconds from now (negative: in the past).
bool set_mtime(const std::string& path, long seconds_from_now) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += seconds_from_now;
  times[1] = times[0];
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The start position's moves of a book file: move text -> weight (draws; a polyglot import
// stores no wins or losses).
std::map<std::string, uint32_t> start_moves(const std::string& book_bytes) {
  std::map<std::string, uint32_t> out;
  const uint64_t key = key_after(START_FEN, {});
  for (const auto& [entry, counts] : decode_book(book_bytes)) {
    if (entry.first != key) continue;
    set_position_from_fen(START_FEN);
    for (Move m : legal_moves())
      if ((m & 0xFFFF) == entry.second) {
        char text[8];
        out[move_to_text(m, text)] = std::get<1>(counts);
      }
  }
  return out;
}

struct Reply {
  bool ok = false;
  std::string move;
  int search_lines = 0;  // "info depth ..." lines before bestmove
};

class DefaultBook : public TempDirTest {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    TempDirTest::SetUp();
    if (HasFatalFailure()) return;
    source_ = dir_ + "/source";
    build_ = dir_ + "/build";
    prefix_ = dir_ + "/prefix";
    home_ = prefix_ + "/lib/karvesh";
    for (const std::string& d : {source_, source_ + "/tools", build_, dir_ + "/elsewhere"})
      ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    ASSERT_TRUE(copy_file(std::string(KARVESH_SOURCE_DIR) + "/Makefile", source_ + "/Makefile"));
    ASSERT_TRUE(copy_file(std::string(KARVESH_SOURCE_DIR) + "/tools/install.sh",
                          source_ + "/tools/install.sh"));
    for (const char* f : {"karvesh", "kpk.bin", "karvesh-perft", "karvesh-bench", "karvesh-kpkgen",
                          "karvesh-book"}) {
      // Appended piece by piece: GCC 12 takes `string + "/" + f` here for an overflow.
      std::string from = KARVESH_BUILD_DIR, to = build_;
      from.append("/").append(f);
      to.append("/").append(f);
      ASSERT_EQ(symlink(from.c_str(), to.c_str()), 0) << f;
    }
  }
  void TearDown() override {
    stop_child(&engine_);
    TempDirTest::TearDown();
  }

  // make TARGET with the build and the prefix of this test (the build itself counts as
  // done), its output with standard error in *output (the commands themselves not echoed,
  // -s); returns the exit status.
  int Make(const std::string& target, const std::string& variables, std::string* output) {
    ChildProcess make;
    ChildOptions options;
    options.workdir = source_;
    options.merge_stderr = true;
    // Nothing of an outer make (the suite may run under one) reaches this one.
    const std::string command = "env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s --no-print-directory -o all " +
                                target + " BUILD=" + build_ + " PREFIX=" + prefix_ + " " + variables;
    if (!start_child(&make, {"/bin/sh", "-c", command}, options)) return -1;
    close_input(&make);
    *output = read_rest(&make, kMakeMs);
    const int status = wait_child(&make, kMakeMs);
    stop_child(&make);
    return status;
  }

  // Starts the installed launcher from a folder of its own, as a GUI does.
  void StartInstalled() {
    ChildOptions options;
    options.workdir = dir_ + "/elsewhere";
    ASSERT_TRUE(start_child(&engine_, {prefix_ + "/bin/karvesh"}, options));
  }
  void Send(const std::string& line) { ASSERT_TRUE(send_line(&engine_, line)) << line; }
  Reply GoFromStart() {
    Reply r;
    std::vector<std::string> lines;
    std::string bestmove;
    EXPECT_TRUE(send_line(&engine_, "position startpos"));
    EXPECT_TRUE(send_line(&engine_, "go wtime 60000 btime 60000"));
    if (!read_until(&engine_, "bestmove ", &lines, kReplyMs, &bestmove)) return r;
    for (const std::string& l : lines) r.search_lines += l.rfind("info depth ", 0) == 0;
    const size_t end = bestmove.find(' ', 9);
    r.move = bestmove.substr(9, end == std::string::npos ? std::string::npos : end - 9);
    r.ok = true;
    return r;
  }

  std::string source_, build_, prefix_, home_;
  ChildProcess engine_;
};

// make install imports Debian's book with the minimum weight, installs it beside the engine,
// and the launcher's engine answers the start position from it without searching; with
// OwnBook off it searches.
TEST_F(DefaultBook, InstalledEngineAnswersFromTheBook) {
  const std::string polyglot = read_bytes(kGnuchessBook);
  if (polyglot.empty()) GTEST_SKIP() << kGnuchessBook << " is missing (Debian package gnuchess-book)";
  std::string output;
  ASSERT_EQ(Make("install", "", &output), 0) << output;
  EXPECT_EQ(output.find(kNoBookLine), std::string::npos) << output;
  const std::string installed = read_bytes(home_ + "/book.bin");
  ASSERT_FALSE(installed.empty()) << output;
  EXPECT_EQ(installed.size() % 16, 0u);
  EXPECT_EQ(installed, read_bytes(build_ + "/book.bin"));

  // The start position holds exactly the polyglot moves of the minimum weight and more, each
  // with its weight; lighter ones exist there and are left out.
  const std::map<std::string, uint32_t> all = polyglot_moves(polyglot, kPolyglotStartKey);
  std::map<std::string, uint32_t> heavy;
  for (const auto& [move, weight] : all)
    if (weight >= kMinWeight) heavy[move] = weight;
  ASSERT_LT(heavy.size(), all.size()) << "no light move at the start: the threshold is not tried";
  EXPECT_EQ(start_moves(installed), heavy);

  StartInstalled();
  Send("uci");
  std::vector<std::string> lines;
  ASSERT_TRUE(read_until(&engine_, "uciok", &lines, kReplyMs)) << "no uciok";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "option name OwnBook type check default true"),
            lines.end());
  for (int i = 0; i < 5; i++) {
    const Reply r = GoFromStart();
    ASSERT_TRUE(r.ok) << "no bestmove";
    EXPECT_EQ(r.search_lines, 0) << "searched instead of answering from the book";
    EXPECT_TRUE(heavy.count(r.move)) << r.move << " is not a book move";
  }
  Send("setoption name OwnBook value false");
  const Reply searched = GoFromStart();
  ASSERT_TRUE(searched.ok) << "no bestmove";
  EXPECT_GT(searched.search_lines, 0) << "OwnBook false still answered from the book";
  Send("quit");
  EXPECT_EQ(wait_child(&engine_, kReplyMs), 0);

  ASSERT_EQ(Make("uninstall", "", &output), 0) << output;
  EXPECT_FALSE(exists(home_)) << "uninstall left " << home_;
}

// book.bin is an input like any other: made again only when its source is newer, so a book
// of the user's own copied over it is what make install installs.
TEST_F(DefaultBook, IsMadeAgainOnlyWhenItsSourceIsNewer) {
  const std::string source = dir_ + "/polyglot.bin";
  if (!copy_file(kGnuchessBook, source))
    GTEST_SKIP() << kGnuchessBook << " is missing (Debian package gnuchess-book)";
  ASSERT_TRUE(set_mtime(source, -3600));
  const std::string variables = "POLYGLOT_BOOK=" + source;
  const std::string book = build_ + "/book.bin";
  std::string output;
  ASSERT_EQ(Make("book", variables, &output), 0) << output;
  const std::string imported = read_bytes(book);
  ASSERT_FALSE(imported.empty()) << output;
  const long long made = mtime_ns(book);

  ASSERT_EQ(Make("book", variables, &output), 0) << output;
  EXPECT_EQ(output, "") << "a book newer than its source was made again";
  EXPECT_EQ(mtime_ns(book), made);

  // A book of the user's own, newer than the source: it stays and is installed.
  const std::string own = book_bytes({{key_after(START_FEN, {}), stored_move("b2b4"), 1, 0, 0}});
  ASSERT_TRUE(write_bytes(book, own));
  ASSERT_EQ(Make("install", variables, &output), 0) << output;
  EXPECT_EQ(read_bytes(home_ + "/book.bin"), own);

  // The source updated (a newer package): the book is imported again.
  ASSERT_TRUE(set_mtime(source, 3600));
  ASSERT_EQ(Make("book", variables, &output), 0) << output;
  EXPECT_EQ(read_bytes(book), imported) << output;
}

// Without the polyglot book (the package not installed; here a path that names nothing) the
// build goes on without a book, says so in one line and installs none; the engine searches.
TEST_F(DefaultBook, WithoutThePolyglotBookTheBuildGoesOnWithoutOne) {
  std::string output;
  ASSERT_EQ(Make("install", "POLYGLOT_BOOK=" + dir_ + "/missing.bin", &output), 0) << output;
  const std::vector<std::string> expected = {
      kNoBookLine, "installed: " + prefix_ + "/bin/karvesh (engine and data in " + home_ + ")"};
  EXPECT_EQ(lines_of(output), expected);
  EXPECT_FALSE(exists(build_ + "/book.bin"));
  EXPECT_FALSE(exists(home_ + "/book.bin"));
  ASSERT_TRUE(exists(home_ + "/kpk.bin"));

  StartInstalled();
  const Reply r = GoFromStart();
  ASSERT_TRUE(r.ok) << "no bestmove";
  EXPECT_GT(r.search_lines, 0);
  Send("quit");
  EXPECT_EQ(wait_child(&engine_, kReplyMs), 0);
}

// make run and make install leave a book.bin beside the bench: the bench must not play from it
// (the start position is one of its positions), or its total would not be the signature.
TEST_F(DefaultBook, TheBenchIgnoresABookBesideIt) {
  const std::string book = book_bytes({{key_after(START_FEN, {}), stored_move("e2e4"), 10, 0, 0}});
  ASSERT_TRUE(write_bytes(build_ + "/book.bin", book));
  ChildProcess bench;
  ChildOptions options;
  options.workdir = build_;
  ASSERT_TRUE(start_child(&bench, {build_ + "/karvesh-bench"}, options));
  close_input(&bench);
  const std::vector<std::string> out = lines_of(read_rest(&bench, kMakeMs));
  EXPECT_EQ(wait_child(&bench, kMakeMs), 0);
  stop_child(&bench);
  ASSERT_FALSE(out.empty());
  const std::vector<std::string> signature =
      lines_of(read_bytes(std::string(KARVESH_SOURCE_DIR) + "/tests/bench_signature.txt"));
  ASSERT_FALSE(signature.empty());
  EXPECT_EQ(out.back(), "nodes " + signature.front());
}

}  // namespace
