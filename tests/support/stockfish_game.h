// Games between the engine and Stockfish over pipes, Stockfish also the referee: its
// "go perft 1" lists the legal moves of every position and "d" gives the FEN and the
// checkers. The fixture starts both programs in a fresh directory holding kpk.bin; its
// helpers are the referee's steps, and referee_verdict ends a game the way the rules do.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include "temp_dir.h"

constexpr int kReplyMs = 10000;  // time-out for a reply that needs no long search

inline std::vector<std::string> split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

// "position fen ..." with the moves of the game so far.
inline std::string position_command(const std::string& fen, const std::vector<std::string>& moves) {
  std::string position = "position fen " + fen;
  if (!moves.empty()) position += " moves";
  for (const std::string& m : moves) position += " " + m;
  return position;
}

// "go wtime .. btime .. winc .. binc .." with the mover's clock on its own side.
inline std::string clock_go(bool white_to_move, long long own_ms, long long other_ms,
                            long long increment_ms) {
  const std::string own = std::to_string(own_ms), other = std::to_string(other_ms);
  const std::string inc = std::to_string(increment_ms);
  return "go wtime " + (white_to_move ? own : other) + " btime " + (white_to_move ? other : own) +
         " winc " + inc + " binc " + inc;
}

// How the game ended by the rules, or "" while it goes on: mate or stalemate when there
// is no legal move, threefold repetition (positions counted in *seen by the first four
// FEN fields), the fifty-move rule.
inline std::string referee_verdict(const std::set<std::string>& legal, bool in_check,
                                   bool engine_to_move, const std::vector<std::string>& fen_fields,
                                   std::map<std::string, int>* seen) {
  if (legal.empty()) return !in_check ? "stalemate" : engine_to_move ? "engine mated" : "engine mates";
  const std::vector<std::string>& f = fen_fields;
  if (++(*seen)[f[0] + " " + f[1] + " " + f[2] + " " + f[3]] >= 3) return "threefold repetition";
  if (std::stoi(f[4]) >= 100) return "fifty-move rule";
  return "";
}

class StockfishGame : public TempDirTest {
 protected:
  void SetUp() override {
    if (access(STOCKFISH_BIN, X_OK) != 0)
      GTEST_SKIP() << "Stockfish is not installed at " << STOCKFISH_BIN << "; no games played";
    TempDirTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(copy_file(KPK_BIN_PATH, dir_ + "/kpk.bin"));
  }
  void TearDown() override {
    stop_child(&engine_);
    stop_child(&stockfish_);
    TempDirTest::TearDown();
  }

  // Starts both programs: "uci" and then each of both_options to each, the
  // stockfish_options to Stockfish alone, and a new game to each.
  void StartBoth(const std::vector<std::string>& both_options,
                 const std::vector<std::string>& stockfish_options) {
    ChildOptions options;
    options.workdir = dir_;
    ASSERT_TRUE(start_child(&engine_, {KARVESH_BIN}, options));
    ASSERT_TRUE(start_child(&stockfish_, {STOCKFISH_BIN}, options));
    for (ChildProcess* c : {&engine_, &stockfish_}) {
      ASSERT_TRUE(send_line(c, "uci"));
      ASSERT_TRUE(read_until(c, "uciok", nullptr, kReplyMs));
      for (const std::string& option : both_options) ASSERT_TRUE(send_line(c, option));
    }
    for (const std::string& option : stockfish_options)
      ASSERT_TRUE(send_line(&stockfish_, option));
    for (ChildProcess* c : {&engine_, &stockfish_}) {
      ASSERT_TRUE(send_line(c, "ucinewgame"));
      ASSERT_TRUE(send_line(c, "isready"));
      ASSERT_TRUE(read_until(c, "readyok", nullptr, kReplyMs));
    }
  }

  // The legal moves of a position, as the referee lists them.
  void LegalMoves(const std::string& position, std::set<std::string>* moves) {
    static const std::regex entry("([a-h][1-8][a-h][1-8][nbrq]?): 1");
    ASSERT_TRUE(send_line(&stockfish_, position));
    ASSERT_TRUE(send_line(&stockfish_, "go perft 1"));
    std::vector<std::string> lines;
    ASSERT_TRUE(read_until(&stockfish_, "Nodes searched", &lines, kReplyMs));
    moves->clear();
    for (const std::string& l : lines) {
      std::smatch m;
      if (std::regex_match(l, m, entry)) moves->insert(m[1]);
    }
  }

  // The referee's FEN of a position and whether the side to move is in check.
  void Describe(const std::string& position, std::string* fen, bool* in_check) {
    ASSERT_TRUE(send_line(&stockfish_, position));
    ASSERT_TRUE(send_line(&stockfish_, "d"));
    std::vector<std::string> lines;
    std::string checkers;
    ASSERT_TRUE(read_until(&stockfish_, "Checkers:", &lines, kReplyMs, &checkers));
    fen->clear();
    for (const std::string& l : lines)
      if (l.rfind("Fen: ", 0) == 0) *fen = l.substr(5);
    ASSERT_FALSE(fen->empty());
    *in_check = !split(checkers.substr(9)).empty();
  }

  // Stockfish's move in a position under the given "go" command.
  void StockfishMove(const std::string& position, const std::string& go, std::string* move) {
    ASSERT_TRUE(send_line(&stockfish_, position));
    ASSERT_TRUE(send_line(&stockfish_, go));
    std::string line;
    ASSERT_TRUE(read_until(&stockfish_, "bestmove ", nullptr, kReplyMs, &line));
    const std::vector<std::string> words = split(line);
    ASSERT_GE(words.size(), 2u) << line;
    *move = words[1];
  }

  ChildProcess engine_;
  ChildProcess stockfish_;
};
