// Shared set-up for in-process tests: the engine's tables and hash tables
// without reading kpk.bin, and small helpers over the global position.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "karvesh.h"
#include "board.h"
#include "endgame.h"
#include "eval.h"
#include "frontend.h"
#include "search.h"

// The searches poll standard input with select(); a pipe whose write end stays open is never
// readable, so no poll of an in-process search reads an end of input ("quit"). Once per process.
inline void silence_standard_input() {
  static bool done = false;
  if (done) return;
  done = true;
  int fds[2];
  if (pipe(fds) != 0) abort();
  dup2(fds[0], 0);
  close(fds[0]);
}

inline void init_engine_for_tests() {
  static bool done = false;
  if (done) return;
  done = true;
  init_tables();
  set_position_from_fen(START_FEN);
}

inline bool on_board(int s) { return s >= 0 && s < 128 && !(s & 0x88); }

// The keys of the current position from a plain board scan, independent of
// the piece lists.
inline void scan_keys(uint64_t* hash, uint64_t* pawns) {
  uint64_t h = 0, p = 0;
  for (int s = 0; s < 128; s++) {
    if (!on_board(s) || board[s] == EMPTY) continue;
    h ^= piece_keys[board[s] - 1][sq64(s)];
    if ((board[s] & 7) == PAWN) p ^= piece_keys[board[s] - 1][sq64(s)];
  }
  h ^= ep_keys[sq64(pos.ep_square)] ^ castling_keys[pos.castling_lost];
  if (pos.side_to_move == BLACK) h ^= side_key;
  *hash = h;
  *pawns = p;
}

// Material (kings left out), piece-square sums and pawn counts per colour,
// and the number of men, from a plain board scan.
struct BoardSums {
  int material[2] = {0, 0};
  int placement[2] = {0, 0};
  int pawns[2] = {0, 0};
  int men = 0;
};
inline BoardSums scan_sums() {
  BoardSums sums;
  for (int s = 0; s < 128; s++) {
    if (!on_board(s) || board[s] == EMPTY) continue;
    const int c = board[s], side = c >> 3;
    if ((c & 7) != KING) sums.material[side] += piece_value[c];
    sums.placement[side] += piece_square_table[c][s];
    if ((c & 7) == PAWN) sums.pawns[side]++;
    sums.men++;
  }
  return sums;
}

// A whole file written / read as bytes; false / empty when it cannot be.
inline bool write_bytes(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

inline std::string read_bytes(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

// Sets up a FEN and fails the calling test when it is refused.
#define SET_FEN(fen) ASSERT_TRUE(set_position_from_fen(fen)) << (fen)

inline Square square_of(const char* text) { return (text[1] - '1') * 16 + (text[0] - 'a'); }

// The moves of the current ply's list, in generation order, as text.
inline std::vector<std::string> generated_moves_text() {
  std::vector<std::string> out;
  char buffer[8];
  for (ScoredMove* s = ply_state[ply].move_list; s < ply_state[ply + 1].move_list; s++)
    out.push_back(move_to_text(s->move, buffer));
  return out;
}

// The twenty legal first moves of White.
inline std::set<std::string> start_position_moves() {
  std::set<std::string> moves;
  for (char f = 'a'; f <= 'h'; f++) {
    moves.insert(std::string{f, '2', f, '3'});
    moves.insert(std::string{f, '2', f, '4'});
  }
  for (const char* m : {"b1a3", "b1c3", "g1f3", "g1h3"}) moves.insert(m);
  return moves;
}

// A move as the command line writes it ("" for no move).
inline std::string text_of(Move m) {
  char buffer[8];
  return m ? move_to_text(m, buffer) : "";
}

// The legal moves of the current ply, in generation order.
inline std::vector<Move> legal_root_moves() {
  PlyState& st = ply_state[ply];
  st.checkers_count = find_checkers(st.checkers);
  if (st.checkers_count)
    generate_evasions();
  else
    generate_moves();
  std::vector<Move> out;
  for (ScoredMove* s = st.move_list; s < ply_state[ply + 1].move_list; s++)
    if (st.checkers_count || is_legal(s->move)) out.push_back(s->move);
  return out;
}

// The placement field of a FEN from a board of piece letters: the man of a
// square at cells[rank * stride + file], `empty` where there is none.
inline std::string fen_placement(const char* cells, int stride, char empty = 0) {
  std::string fen;
  for (int rank = 7; rank >= 0; rank--) {
    int gap = 0;
    for (int file = 0; file < 8; file++) {
      const char ch = cells[rank * stride + file];
      if (ch == empty) {
        gap++;
        continue;
      }
      if (gap) fen += char('0' + gap), gap = 0;
      fen += ch;
    }
    if (gap) fen += char('0' + gap);
    if (rank) fen += '/';
  }
  return fen;
}

// FEN of the engine's position; castling as file letters in Chess960.
inline std::string current_fen(bool chess960) {
  static const char letters[] = " pnbrqk";
  char cells[128] = {};
  for (int s = 0; s < 128; s++) {
    if (!on_board(s) || board[s] == EMPTY) continue;
    const char l = letters[board[s] & 7];
    cells[s] = (board[s] >> 3) == WHITE ? char(l - 'a' + 'A') : l;
  }
  std::string fen = fen_placement(cells, 16);
  fen += pos.side_to_move == WHITE ? " w " : " b ";
  std::string castling;
  if (chess960) {
    if (!(pos.castling_lost & 1)) castling += char('A' + pos.king_rook_file);
    if (!(pos.castling_lost & 2)) castling += char('A' + pos.queen_rook_file);
    if (!(pos.castling_lost & 4)) castling += char('a' + pos.king_rook_file);
    if (!(pos.castling_lost & 8)) castling += char('a' + pos.queen_rook_file);
  } else {
    if (!(pos.castling_lost & 1)) castling += 'K';
    if (!(pos.castling_lost & 2)) castling += 'Q';
    if (!(pos.castling_lost & 4)) castling += 'k';
    if (!(pos.castling_lost & 8)) castling += 'q';
  }
  fen += castling.empty() ? "-" : castling;
  fen += ' ';
  if (pos.ep_square) {
    fen += char('a' + file_of(pos.ep_square));
    fen += char('1' + rank_of(pos.ep_square));
  } else {
    fen += '-';
  }
  fen += ' ';
  fen += std::to_string(pos.rule50);
  fen += " 1";
  return fen;
}

// Colour-flipped FEN: ranks mirrored, colours and side to move swapped.
inline std::string mirror_fen(const std::string& fen) {
  std::istringstream in(fen);
  std::string placement, side, castling = "-", ep = "-", rest;
  in >> placement >> side >> castling >> ep;
  std::getline(in, rest);
  std::vector<std::string> ranks;
  std::stringstream ps(placement);
  for (std::string r; std::getline(ps, r, '/');) ranks.push_back(r);
  std::reverse(ranks.begin(), ranks.end());
  auto swap_case = [](std::string s) {
    for (char& ch : s)
      if (isalpha((unsigned char)ch)) ch = isupper((unsigned char)ch) ? tolower(ch) : toupper(ch);
    return s;
  };
  std::string out;
  for (size_t i = 0; i < ranks.size(); i++) {
    if (i) out += '/';
    out += swap_case(ranks[i]);
  }
  out += side == "w" ? " b " : " w ";
  out += castling == "-" ? "-" : swap_case(castling);
  if (ep != "-" && ep.size() == 2) ep[1] = (char)('1' + '8' - ep[1]);
  out += " " + ep + rest;
  return out;
}


// The pawn hash slot of the current pawn key, stamped with that key so that
// the evaluation finds it as a hit, with the files without pawns of each
// colour taken from a board scan and every other field zero for the test to
// fill: the piece and king terms can be checked on their own.
inline PawnHashEntry& hand_made_pawn_entry() {
  PawnHashEntry& e = pawn_hash_table[pos.pawn_key & (PAWN_HASH_ENTRIES - 1)];
  memset(&e, 0, sizeof e);
  e.key = pos.pawn_key;
  e.pawnless_files[0] = e.pawnless_files[1] = 0xFF;
  for (int s = 0; s < 128; s++)
    if (on_board(s) && (board[s] & 7) == PAWN && board[s] < 16) {
      e.pawnless_files[board[s] >> 3] &= (uint8_t)~(1 << (s & 7));
      e.pawn_ranks[board[s] >> 3] |= (uint8_t)(1 << (s >> 4));
    }
  return e;
}

// The two colour records as the driver starts them: counts of pawns and the
// non-pawn material from the ply record, full scale.
inline void start_eval_sides(EvalSide* e) {
  memset(e, 0, 2 * sizeof *e);
  for (int c = 0; c < 2; c++) {
    e[c].pawns = ply_state[ply].pawn_count[c];
    e[c].non_pawn_material = ply_state[ply].material[c] - 256 * ply_state[ply].pawn_count[c];
    e[c].scale = 128;
    e[c].unstoppable_moves = 9;
  }
}
