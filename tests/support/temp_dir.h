// A fresh temporary folder for a test, and the file helpers the tests share. TempDirTest is
// the fixture of the tests that work in one: dir_ is made before each test and removed
// after it, whatever the test left there.
#pragma once

#include <gtest/gtest.h>

#include <ftw.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

// An empty folder under /tmp; empty when none could be made.
inline std::string make_temp_dir() {
  char name[] = "/tmp/karvesh-test-XXXXXX";
  const char* dir = mkdtemp(name);
  return dir ? dir : "";
}

// Removes one entry of the walk; the walk visits a folder's contents before the folder.
inline int remove_tree_entry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

// In process, so that a test which only cleans up starts no program. Links are
// removed, never followed.
inline void remove_tree(const std::string& path) {
  if (path.empty() || path == "/") return;
  const int open_folders = 16;
  if (nftw(path.c_str(), remove_tree_entry, open_folders, FTW_DEPTH | FTW_PHYS) != 0 &&
      errno != ENOENT)
    fprintf(stderr, "could not remove %s\n", path.c_str());
}

inline bool copy_file(const std::string& from, const std::string& to) {
  FILE* in = fopen(from.c_str(), "rb");
  if (!in) return false;
  FILE* out = fopen(to.c_str(), "wb");
  if (!out) {
    fclose(in);
    return false;
  }
  char buffer[65536];
  size_t n;
  bool ok = true;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) ok = ok && fwrite(buffer, 1, n, out) == n;
  fclose(in);
  return fclose(out) == 0 && ok;
}

// A fixture that sets more up calls TempDirTest::SetUp() first and returns when
// HasFatalFailure() says the folder could not be made.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty()) << "no temporary folder under /tmp";
  }
  void TearDown() override { remove_tree(dir_); }
  std::string dir_;
};
