// setoption in process: which lines an option takes, and the state each one leaves. The
// options that the uci answer does not show (the checks, MultiPV, Move Overhead, OwnBook,
// Hash) can only be seen here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support.h"

namespace {

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    init_engine_for_tests();
    set_option_defaults();
  }
  void TearDown() override {
    set_option_defaults();
    opening_book.available = opening_book.enabled = 0;
  }
};

// The output of one command line.
std::string command(const std::string& text) {
  std::string line = text + "\n";
  testing::internal::CaptureStdout();
  handle_command(line.data());
  return testing::internal::GetCapturedStdout();
}

// Each line is taken silently and sets exactly the one field (every other field keeps its
// value), or it is refused as an unknown command and changes nothing.
TEST_F(Options, EachLineSetsItsOneFieldOrIsUnknown) {
  using Field = int EngineOptions::*;
  const struct {
    const char* line;
    Field field;  // nullptr: refused
    int stored;
  } cases[] = {
      {"setoption name MultiPV value 7", &EngineOptions::multi_pv, 7},
      {"SETOPTION NAME MULTIPV VALUE 7", &EngineOptions::multi_pv, 7},
      {"setoption name MultiPV value 0", &EngineOptions::multi_pv, 1},
      {"setoption name MultiPV value 65", &EngineOptions::multi_pv, 64},
      {"setoption name MultiPV value -2147483648", &EngineOptions::multi_pv, 1},
      {"setoption name MultiPV value    9", &EngineOptions::multi_pv, 9},
      {"setoption name MultiPV value 12 abc", &EngineOptions::multi_pv, 12},
      // The number starts one character after "value", whatever that character is.
      {"setoption name MultiPV value:5", &EngineOptions::multi_pv, 5},
      {"setoption name MultiPV value5", &EngineOptions::multi_pv, 1},
      {"setoption name MultiPV value", &EngineOptions::multi_pv, 1},
      {"setoption name Move Overhead value 250", &EngineOptions::move_overhead, 250},
      {"setoption name move overhead value 99999", &EngineOptions::move_overhead, 5000},
      {"setoption name Move Overhead value -3", &EngineOptions::move_overhead, 0},
      {"setoption name Ponder value true", &EngineOptions::ponder, 1},
      {"setoption name Ponder value TRUE", &EngineOptions::ponder, 1},
      // Only the start of the value is compared.
      {"setoption name Ponder value trueish", &EngineOptions::ponder, 1},
      {"setoption name UCI_ShowCurrLine value true", &EngineOptions::show_current_line, 1},
      {"setoption name uci_chess960 value true", &EngineOptions::chess960, 1},
      {"setoption name Passed pawns value 130", &EngineOptions::passed_pawns, 166},
      // A weight is stored beyond its declared range 0..200, up to 100000 % either way.
      {"setoption name Passed pawns value 300", &EngineOptions::passed_pawns, 384},
      {"setoption name Space value -20", &EngineOptions::space, -25},
      {"setoption name Space value 100000", &EngineOptions::space, 128000},
      {"setoption name Space value 1000000", &EngineOptions::space, 128000},
      {"setoption name Cowardice value -1000000", &EngineOptions::cowardice, -128000},
      {"setoption name Development value 99999999999", &EngineOptions::development, 128000},
      {"setoption name Mobility (middle game) value   50", &EngineOptions::mobility_middlegame, 64},
      {"setoption name Foo value 3", nullptr, 0},
      {"setoption name Ponder value fals", nullptr, 0},
      {"setoption name Ponder value  true", nullptr, 0},
      {"setoption name Ponder value 1", nullptr, 0},
      {"setoption name Ponder", nullptr, 0},
      {"setoption name MultiPV 3", nullptr, 0},
      {"setoption name Move  Overhead value 10", nullptr, 0},
      {"setoption name MultiPVs value 3", nullptr, 0},
      {"setoption name  MultiPV value 3", nullptr, 0},
      {"setoption MultiPV value 3", nullptr, 0},
      {"setoption name UCI_AnalyseMode value on", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    set_option_defaults();
    EngineOptions expected = engine_options;
    if (c.field) expected.*c.field = c.stored;
    const std::string reply = command(c.line);
    EXPECT_EQ(reply, c.field ? "" : std::string("Unknown command ") + c.line + "\n");
    EXPECT_EQ(memcmp(&engine_options, &expected, sizeof expected), 0);
    if (c.field) {
      EXPECT_EQ(engine_options.*c.field, c.stored);
    }
  }
}

// The checks switch off with "false"; each option's line is its own.
TEST_F(Options, ChecksSwitchBackOff) {
  using Field = int EngineOptions::*;
  const struct {
    const char* name;
    Field field;
  } checks[] = {{"Ponder", &EngineOptions::ponder},
                {"UCI_ShowCurrLine", &EngineOptions::show_current_line},
                {"UCI_Chess960", &EngineOptions::chess960}};
  for (const auto& c : checks) {
    SCOPED_TRACE(c.name);
    const std::string prefix = std::string("setoption name ") + c.name + " value ";
    EXPECT_EQ(command(prefix + "true"), "");
    EngineOptions expected = engine_options;
    expected.*c.field = 0;
    EXPECT_EQ(command(prefix + "false"), "");
    EXPECT_EQ(memcmp(&engine_options, &expected, sizeof expected), 0);
  }
}

// UCI_AnalyseMode is taken either way and changes no option.
TEST_F(Options, AnalyseModeIsTakenAndChangesNothing) {
  const EngineOptions before = engine_options;
  for (const char* value : {"true", "false", "FALSE"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(command(std::string("setoption name UCI_AnalyseMode value ") + value), "");
    EXPECT_EQ(memcmp(&engine_options, &before, sizeof before), 0);
  }
}

// OwnBook switches on only while a book was opened at start-up; "fals" and anything after it
// switch it off (the last letter of "false" has never been compared).
TEST_F(Options, OwnBookFollowsTheBookThatWasOpened) {
  const struct {
    int available;
    const char* value;
    int enabled_before, enabled_after;
  } cases[] = {
      {0, "true", 0, 0},  {1, "true", 0, 1},   {1, "TRUE", 0, 1},   {1, "false", 1, 0},
      {1, "fals", 1, 0},  {1, "falsch", 1, 0}, {0, "false", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.available) + " " + c.value);
    opening_book.available = c.available;
    opening_book.enabled = c.enabled_before;
    EXPECT_EQ(command(std::string("setoption name OwnBook value ") + c.value), "");
    EXPECT_EQ(opening_book.enabled, c.enabled_after);
  }
  opening_book.available = 1;
  opening_book.enabled = 1;
  EXPECT_EQ(command("setoption name OwnBook value tru"), "Unknown command setoption name OwnBook value tru\n");
  EXPECT_EQ(opening_book.enabled, 1);
}

// Hash is sized from the value as given (0 and below give the smallest table) and in any case
// of the name; Threads holds its value to 1 .. 64.
TEST_F(Options, HashAndThreadsTakeTheirValues) {
  const struct {
    const char* line;
    uint32_t buckets;
  } cases[] = {
      {"setoption name Hash value 1", 8192},     {"SETOPTION NAME HASH VALUE 2", 16384},
      {"setoption name Hash value 0", 512},      {"setoption name Hash value -7", 512},
      {"setoption name Hash value", 512},        {"setoption name hash value  4 MB", 32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(command(c.line), "");
    EXPECT_EQ(bucket_count, c.buckets);
  }
  EXPECT_EQ(command("setoption name Hash 1"), "Unknown command setoption name Hash 1\n");
  EXPECT_EQ(bucket_count, 32768u);
  for (const char* value : {"0", "-5", "1"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(command(std::string("setoption name Threads value ") + value), "");
    EXPECT_EQ(thread_count, 1);
  }
  command("setoption name Hash value 32");
  EXPECT_EQ(bucket_count, 262144u);
}

// Clear Hash empties the table; the button is named by its prefix alone.
TEST_F(Options, ClearHashEmptiesTheTable) {
  const size_t bytes = (size_t)bucket_count * TT_BUCKET_BYTES;
  const auto table_is_empty = [bytes] {
    const unsigned char* p = (const unsigned char*)tt_table;
    for (size_t i = 0; i < bytes; i++)
      if (p[i]) return false;
    return true;
  };
  for (const char* line : {"setoption name Clear Hash", "SETOPTION NAME CLEAR HASH value 3"}) {
    SCOPED_TRACE(line);
    memset(tt_table, 0x5A, bytes);
    ASSERT_FALSE(table_is_empty());
    EXPECT_EQ(command(line), "");
    EXPECT_TRUE(table_is_empty());
  }
  memset(tt_table, 0x5A, 64);
  EXPECT_EQ(command("setoption name ClearHash"), "Unknown command setoption name ClearHash\n");
  EXPECT_FALSE(table_is_empty());
  command("setoption name Clear Hash");
}

}  // namespace
