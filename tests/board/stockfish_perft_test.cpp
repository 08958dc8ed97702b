// Perft 3 (the library's count) of positions reached by random legal play,
// from the standard start and from Chess960 starts, against stockfish's
// "go perft" over one long-running stockfish process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine_process.h"
#include "test_support.h"

namespace {

constexpr int PERFT_DEPTH = 3;
constexpr int TIMEOUT_MS = 20000;
constexpr unsigned SAMPLE_EVERY = 6;  // about one position in six along each game

std::map<std::string, uint64_t> divide(int depth) {
  std::map<std::string, uint64_t> out;
  for (Move m : legal_root_moves()) {
    make_move(m);
    out[text_of(m)] = depth > 1 ? perft(depth - 1) : 1;
    unmake_move(m);
  }
  return out;
}

// Back rank of Chess960 start position n (0..959) in the usual numbering:
// light bishop, dark bishop, queen, the knight pair, then rook, king, rook.
std::string chess960_back_rank(int n) {
  std::string rank(8, ' ');
  rank[2 * (n % 4) + 1] = 'B';
  n /= 4;
  rank[2 * (n % 4)] = 'B';
  n /= 4;
  auto place_in_nth_empty = [&](int k, char piece) {
    for (int f = 0; f < 8; f++)
      if (rank[f] == ' ' && k-- == 0) {
        rank[f] = piece;
        return;
      }
  };
  place_in_nth_empty(n % 6, 'Q');
  n /= 6;
  static const int knights[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                     {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  // The later knight first, so that the earlier one's index is unchanged.
  place_in_nth_empty(knights[n][1], 'N');
  place_in_nth_empty(knights[n][0], 'N');
  place_in_nth_empty(0, 'R');
  place_in_nth_empty(0, 'K');
  place_in_nth_empty(0, 'R');
  return rank;
}

std::string chess960_start_fen(int n) {
  std::string white = chess960_back_rank(n), black;
  for (char c : white) black += char(c - 'A' + 'a');
  int queen_rook = (int)white.find('R'), king_rook = (int)white.rfind('R');
  std::string castling = {char('A' + king_rook), char('A' + queen_rook), char('a' + king_rook),
                          char('a' + queen_rook)};
  return black + "/pppppppp/8/8/8/8/PPPPPPPP/" + white + " w " + castling + " - 0 1";
}

class StockfishPerft : public ::testing::Test {
 protected:
  static ChildProcess* stockfish_;
  static int chess960_mode_;

  static void SetUpTestSuite() {
    if (access(STOCKFISH_BIN, X_OK) != 0) return;
    stockfish_ = new ChildProcess;
    if (!start_child(stockfish_, {STOCKFISH_BIN}) || !send_line(stockfish_, "uci") ||
        !read_until(stockfish_, "uciok", nullptr, TIMEOUT_MS)) {
      stop_child(stockfish_);
      delete stockfish_;
      stockfish_ = nullptr;
    }
    chess960_mode_ = -1;
  }

  static void TearDownTestSuite() {
    if (!stockfish_) return;
    send_line(stockfish_, "quit");
    wait_child(stockfish_, 5000);
    stop_child(stockfish_);
    delete stockfish_;
    stockfish_ = nullptr;
  }

  void SetUp() override {
    if (!stockfish_)
      GTEST_SKIP() << "stockfish is not available at " << STOCKFISH_BIN
                   << "; install it (Debian package stockfish) to run these comparisons";
    init_engine_for_tests();
    engine_options.chess960 = 0;
  }
  void TearDown() override { engine_options.chess960 = 0; }

  // Stockfish's total, or -1 when it does not answer; its divide in *lines.
  static long long stockfish_perft(const std::string& fen, bool chess960,
                                   std::map<std::string, uint64_t>* lines) {
    if (chess960_mode_ != (int)chess960) {
      send_line(stockfish_,
                std::string("setoption name UCI_Chess960 value ") + (chess960 ? "true" : "false"));
      chess960_mode_ = chess960;
    }
    send_line(stockfish_, "position fen " + fen);
    send_line(stockfish_, "go perft " + std::to_string(PERFT_DEPTH));
    std::vector<std::string> out;
    std::string last;
    if (!read_until(stockfish_, "Nodes searched: ", &out, TIMEOUT_MS, &last)) return -1;
    for (const std::string& line : out) {
      size_t colon = line.find(": ");
      if (colon == 4 || colon == 5)
        (*lines)[line.substr(0, colon)] = std::stoull(line.substr(colon + 2));
    }
    return std::stoll(last.substr(16));
  }

  // A move chosen at random, half of the time among the moves that change
  // more than the mover's square: captures, en passant, castling, promotions,
  // and double pushes (which may make an en-passant square).
  static Move pick(std::mt19937& rng, const std::vector<Move>& moves) {
    std::vector<Move> special;
    for (Move m : moves) {
      bool double_push = move_mover(m) == PAWN && abs(move_to(m) - move_from(m)) == 32;
      if (double_push ||
          (m & (MOVE_CAPTURE_MASK | MOVE_EN_PASSANT | MOVE_CASTLING | MOVE_PROMOTION_MASK)))
        special.push_back(m);
    }
    if (!special.empty() && rng() % 2) return special[rng() % special.size()];
    return moves[rng() % moves.size()];
  }

  struct Coverage {
    int positions = 0, in_check = 0, en_passant = 0, castling_rights = 0, castling_moves = 0,
        promotions = 0;
  };

  // Plays `games` random games from start positions given by start_fen(rng)
  // and compares perft with stockfish at positions sampled along each game.
  template <typename StartFen>
  void run_playouts(int games, unsigned seed, bool chess960, StartFen start_fen) {
    engine_options.chess960 = chess960;
    Coverage cover;
    int mismatches = 0;
    for (int game = 0; game < games; game++) {
      std::mt19937 rng(seed + game);
      const std::string start = start_fen(rng);
      ASSERT_TRUE(set_position_from_fen(start.c_str())) << start;
      std::vector<std::string> played;
      const int length = 20 + (int)(rng() % 140);
      for (int i = 0; i < length; i++) {
        std::vector<Move> moves = legal_root_moves();
        if (moves.empty()) break;
        Move m = pick(rng, moves);
        played.push_back(text_of(m));
        make_move(m);
        ply = 0;
        prepare_search_state();
        if (rng() % SAMPLE_EVERY == 0 || i == length - 1)
          compare_here(start, played, chess960, &cover, &mismatches);
      }
    }
    EXPECT_EQ(0, mismatches);
    printf(
        "%d positions: %d in check, %d with an en-passant square, %d with castling rights, "
        "%d castling moves and %d promotions at the root\n",
        cover.positions, cover.in_check, cover.en_passant, cover.castling_rights,
        cover.castling_moves, cover.promotions);
    // The sample must keep reaching the positions this comparison is for.
    EXPECT_GT(cover.positions, 1000);
    EXPECT_GT(cover.in_check, 0);
    EXPECT_GT(cover.en_passant, 0);
    EXPECT_GT(cover.castling_moves, 0);
    EXPECT_GT(cover.promotions, 0);
  }

  // Compares perft of the position on the board with stockfish, leaving the
  // position (keys and history of the game included) as it was.
  void compare_here(const std::string& start, const std::vector<std::string>& played, bool chess960,
                    Coverage* cover_out, int* mismatches_out) {
    Coverage& cover = *cover_out;
    int& mismatches = *mismatches_out;
    const std::string fen = current_fen(chess960);
    const uint64_t live_hash = pos.hash_key, live_pawns = pos.pawn_key;
    const uint64_t live_count = perft(PERFT_DEPTH);

    cover.positions++;
    cover.in_check += ply_state[0].checkers_count != 0;
    cover.en_passant += pos.ep_square != 0;
    cover.castling_rights += pos.castling_lost != 15;
    for (Move m : legal_root_moves()) {
      cover.castling_moves += (m & MOVE_CASTLING) != 0;
      cover.promotions += move_promotion(m) != 0;
    }

    // The same position set up from its FEN in a scratch copy of the
    // engine's state: same keys, same count.
    Saved saved;
    saved.take();
    if (!set_position_from_fen(fen.c_str())) {
      ADD_FAILURE() << "own FEN refused: " << fen;
      saved.restore();
      return;
    }
    EXPECT_EQ(live_hash, pos.hash_key) << "incremental key differs from the FEN key: " << fen;
    EXPECT_EQ(live_pawns, pos.pawn_key) << fen;
    const uint64_t fen_count = perft(PERFT_DEPTH);
    EXPECT_EQ(live_count, fen_count) << fen;
    saved.restore();

    std::map<std::string, uint64_t> theirs;
    long long expected = stockfish_perft(fen, chess960, &theirs);
    ASSERT_GE(expected, 0) << "stockfish gave no answer for " << fen;
    if ((uint64_t)expected == fen_count && (uint64_t)expected == live_count) return;
    if (++mismatches > 10) return;
    std::string moves_text;
    for (const std::string& m : played) moves_text += m + " ";
    std::string diff;
    std::map<std::string, uint64_t> ours = divide(PERFT_DEPTH);
    std::set<std::string> keys;
    for (auto& [k, v] : ours) keys.insert(k);
    for (auto& [k, v] : theirs) keys.insert(k);
    for (const std::string& k : keys) {
      bool a = ours.count(k), b = theirs.count(k);
      if (a && b && ours[k] == theirs[k]) continue;
      diff += "  " + k + ": karvesh " + (a ? std::to_string(ours[k]) : "-") + ", stockfish " +
              (b ? std::to_string(theirs[k]) : "-") + "\n";
    }
    ADD_FAILURE() << "perft " << PERFT_DEPTH << " of " << fen << "\nstart " << start << " moves "
                  << moves_text << "\nkarvesh " << fen_count << " (live " << live_count
                  << "), stockfish " << expected << "\n"
                  << diff;
  }

  // The game state a FEN set-up replaces, so that a game can go on after one.
  struct Saved {
    uint8_t squares[256];
    PieceListNode list[144];
    int side, other, castling, ep, clock, moves_made, king_start, king_rook, queen_rook;
    uint64_t hash, pawns;
    uint64_t history[KEY_HISTORY_SIZE];
    void take() {
      memcpy(squares, pos.board_memory, sizeof squares);
      memcpy(list, pos.piece_list, sizeof list);
      side = pos.side_to_move, other = pos.other_side, castling = pos.castling_lost, ep = pos.ep_square;
      clock = pos.rule50, moves_made = pos.game_ply;
      king_start = pos.king_start_file, king_rook = pos.king_rook_file, queen_rook = pos.queen_rook_file;
      hash = pos.hash_key, pawns = pos.pawn_key;
      memcpy(history, key_history, sizeof history);
    }
    void restore() {
      memcpy(pos.board_memory, squares, sizeof squares);
      memcpy(pos.piece_list, list, sizeof list);
      pos.side_to_move = side, pos.other_side = other, pos.castling_lost = castling, pos.ep_square = ep;
      pos.rule50 = clock, pos.game_ply = moves_made;
      pos.king_start_file = king_start, pos.king_rook_file = king_rook, pos.queen_rook_file = queen_rook;
      pos.hash_key = hash, pos.pawn_key = pawns;
      memcpy(key_history, history, sizeof history);
      update_castling_masks();
      prepare_search_state();
    }
  };
};

ChildProcess* StockfishPerft::stockfish_ = nullptr;
int StockfishPerft::chess960_mode_ = -1;

TEST(Chess960BackRank, NumberingAndRules) {
  EXPECT_EQ("BBQNNRKR", chess960_back_rank(0));
  EXPECT_EQ("RNBQKBNR", chess960_back_rank(518));
  EXPECT_EQ("RKRNNQBB", chess960_back_rank(959));
  std::set<std::string> all;
  for (int n = 0; n < 960; n++) {
    std::string r = chess960_back_rank(n);
    all.insert(r);
    int b1 = (int)r.find('B'), b2 = (int)r.rfind('B');
    int k = (int)r.find('K'), r1 = (int)r.find('R'), r2 = (int)r.rfind('R');
    EXPECT_NE(b1 % 2, b2 % 2) << r;
    EXPECT_TRUE(r1 < k && k < r2) << r;
  }
  EXPECT_EQ(960u, all.size());
}

TEST_F(StockfishPerft, RandomGamesFromTheStartPosition) {
  run_playouts(300, 1000, false, [](std::mt19937&) {
    return std::string("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  });
}

TEST_F(StockfishPerft, RandomGamesFromChess960Starts) {
  run_playouts(300, 5000, true,
               [](std::mt19937& rng) { return chess960_start_fen((int)(rng() % 960)); });
}

}  // namespace
