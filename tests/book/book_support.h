// Helpers for the book tests: book files written and read byte by byte (independently of
// the engine's reader and the builder's writer), keys of positions reached by coordinate
// moves, SAN text of moves for writing PGN, and the entries of a polyglot book.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"

struct TestBookEntry {
  uint64_t key;  // the position's full key; only bits 63-16 are written
  uint32_t move;
  uint32_t wins, draws, losses;
};

inline std::string book_bytes(const std::vector<TestBookEntry>& entries) {
  std::string out;
  for (const TestBookEntry& e : entries) {
    const uint64_t w1 = (e.key & ~(uint64_t)0xFFFF) | (e.move & 0xFFFF);
    const uint64_t w2 = (uint64_t)e.wins << 40 | (uint64_t)e.draws << 20 | e.losses;
    for (int i = 7; i >= 0; i--) out += (char)(w1 >> (8 * i));
    for (int i = 7; i >= 0; i--) out += (char)(w2 >> (8 * i));
  }
  return out;
}

// A book file decoded: (key bits 63-16, move) -> (wins, draws, losses).
typedef std::map<std::pair<uint64_t, uint32_t>, std::tuple<uint32_t, uint32_t, uint32_t>> BookMap;

inline BookMap decode_book(const std::string& bytes) {
  BookMap out;
  for (size_t i = 0; i + 16 <= bytes.size(); i += 16) {
    uint64_t w1 = 0, w2 = 0;
    for (int j = 0; j < 8; j++) w1 = w1 << 8 | (unsigned char)bytes[i + j];
    for (int j = 8; j < 16; j++) w2 = w2 << 8 | (unsigned char)bytes[i + j];
    out[{w1 & ~(uint64_t)0xFFFF, (uint32_t)(w1 & 0xFFFF)}] =
        std::make_tuple((uint32_t)(w2 >> 40), (uint32_t)((w2 >> 20) & 0xFFFFF),
                        (uint32_t)(w2 & 0xFFFFF));
  }
  return out;
}

// Sets up a FEN and plays coordinate moves on it; false when a move is refused.
inline bool play_line(const char* fen, const std::vector<std::string>& moves) {
  if (!set_position_from_fen(fen)) return false;
  for (const std::string& t : moves) {
    const Move m = text_to_move(t.c_str());
    if (!m) return false;
    make_move(m);
    ply = 0;
    ply_state[0].checkers_count = find_checkers(ply_state[0].checkers);
  }
  return true;
}

// The low 16 bits of the move that a coordinate text names in the current position.
inline uint32_t stored_move(const char* text) { return text_to_move(text) & 0xFFFF; }

// The book key (bits 63-16) of the position after coordinate moves from a FEN.
inline uint64_t key_after(const char* fen, const std::vector<std::string>& moves) {
  return play_line(fen, moves) ? pos.hash_key & ~(uint64_t)0xFFFF : 0;
}

// The legal moves of the current position (generation plus the own-king test).
inline std::vector<Move> legal_moves() {
  std::vector<Move> out;
  generate_moves();
  std::vector<Move> pseudo;
  for (ScoredMove* s = ply_state[ply].move_list; s < ply_state[ply + 1].move_list; s++)
    pseudo.push_back(s->move);
  for (Move m : pseudo) {
    make_move(m);
    const bool ok = !square_attacked(king_square(pos.other_side), pos.side_to_move);
    unmake_move(m);
    if (ok) out.push_back(m);
  }
  return out;
}

// SAN of a legal move of the current position, with its check or mate mark.
inline std::string san_text(Move m) {
  static const char letters[] = " PNBRQK";
  std::string s;
  const Square from = move_from(m), to = move_to(m);
  if (move_is_castling(m)) {
    s = file_of(to) == 6 ? "O-O" : "O-O-O";
  } else {
    const int piece = move_mover(m);
    const bool capture = move_is_capture(m) || move_is_en_passant(m);
    if (piece == PAWN) {
      if (capture) s += (char)('a' + file_of(from));
    } else {
      s += letters[piece];
      bool clash = false, same_file = false, same_rank = false;
      for (Move o : legal_moves()) {
        if (o == m || move_mover(o) != piece || move_to(o) != to || move_is_castling(o)) continue;
        clash = true;
        if (file_of(move_from(o)) == file_of(from)) same_file = true;
        if (rank_of(move_from(o)) == rank_of(from)) same_rank = true;
      }
      if (clash) {
        if (!same_file)
          s += (char)('a' + file_of(from));
        else if (!same_rank)
          s += (char)('1' + rank_of(from));
        else
          s += {(char)('a' + file_of(from)), (char)('1' + rank_of(from))};
      }
    }
    if (capture) s += 'x';
    s += {(char)('a' + file_of(to)), (char)('1' + rank_of(to))};
    if (move_promotion(m)) s += {'=', letters[move_promotion(m)]};
  }
  make_move(m);
  ply_state[ply].checkers_count = find_checkers(ply_state[ply].checkers);
  if (ply_state[ply].checkers_count) s += legal_moves().empty() ? "#" : "+";
  unmake_move(m);
  return s;
}

// The polyglot entries of one key: move text -> summed weight (weight 0 left out).
inline std::map<std::string, uint32_t> polyglot_moves(const std::string& bytes, uint64_t key) {
  std::map<std::string, uint32_t> out;
  for (size_t i = 0; i + 16 <= bytes.size(); i += 16) {
    uint64_t k = 0;
    for (int j = 0; j < 8; j++) k = k << 8 | (unsigned char)bytes[i + j];
    if (k != key) continue;
    const int move = (unsigned char)bytes[i + 8] << 8 | (unsigned char)bytes[i + 9];
    const int weight = (unsigned char)bytes[i + 10] << 8 | (unsigned char)bytes[i + 11];
    const int to = move & 63, from = (move >> 6) & 63;
    const std::string text = {(char)('a' + from % 8), (char)('1' + from / 8), (char)('a' + to % 8),
                              (char)('1' + to / 8)};
    if (weight) out[text] += weight;
  }
  return out;
}
