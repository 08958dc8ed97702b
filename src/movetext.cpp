// Moves as UCI coordinate text, in both directions.
#include <cstdio>

#include "karvesh.h"
#include "board.h"

// The buffer needs at least 6 bytes, for five characters and the terminator, and is returned so
// that a call can stand as a printf argument.
char* move_to_text(Move m, char* buffer) {
  if (!m) {
    snprintf(buffer, 6, "0000");
    return buffer;
  }
  int from = move_from(m), to = move_to(m);
  int to_file = file_of(to);
  // Written as king takes own rook: with the king on f1, f1g1 could equally be a plain king step.
  // The rook files come from pos.
  if (engine_options.chess960 && (castles_king_side(m) || castles_queen_side(m))) {
    int rook_file = to_file == KING_SIDE_KING_FILE ? pos.king_rook_file : pos.queen_rook_file;
    snprintf(buffer, 6, "%c%c%c%c", 'a' + file_of(from), '1' + rank_of(from), 'a' + rook_file,
             '1' + rank_of(to));
    return buffer;
  }
  static const char promotion_letter[8] = {0, 0, 'n', 'b', 'r', 'q', 0, 0};
  if (int p = move_promotion(m))
    snprintf(buffer, 6, "%c%c%c%c%c", 'a' + file_of(from), '1' + rank_of(from), 'a' + file_of(to),
             '1' + rank_of(to), promotion_letter[p]);
  else
    snprintf(buffer, 6, "%c%c%c%c", 'a' + file_of(from), '1' + rank_of(from), 'a' + file_of(to),
             '1' + rank_of(to));
  return buffer;
}

// Ranks are 16 apart, so "e4" gives 3 * 16 + 4 = 52. An empty string fails on its first character,
// before t[1] is read.
static int parse_square(const char* t) {
  if (t[0] < 'a' || t[0] > 'h' || t[1] < '1' || t[1] > '8') return -1;
  return (t[1] - '1') * 16 + (t[0] - 'a');
}

Move text_to_move(const char* token) {
  int from = parse_square(token);
  if (from < 0) return 0;
  int to = parse_square(token + 2);
  if (to < 0) return 0;
  int promotion = 0;
  // Four valid characters precede this one, so at worst it is the terminator.
  switch (token[4]) {
    case 'q': case 'Q': promotion = QUEEN; break;
    case 'r': case 'R': promotion = ROOK; break;
    case 'b': case 'B': promotion = BISHOP; break;
    case 'n': case 'N': promotion = KNIGHT; break;
    default: break;
  }
  // Overwrites this ply's move list, and offers castling only if the ply's checkers_count is zero.
  generate_moves();
  const int base = pos.side_to_move * 112;
  for (ScoredMove* s = ply_state[ply].move_list; s < ply_state[ply + 1].move_list; s++) {
    Move m = s->move;
    // The promotion must agree exactly: e7e8 without a letter matches no promotion. Castling is
    // also accepted as king to rook square.
    bool match = move_from(m) == from &&
                 ((move_to(m) == to && move_promotion(m) == promotion) ||
                  (castles_king_side(m) && to == base + pos.king_rook_file) ||
                  (castles_queen_side(m) && to == base + pos.queen_rook_file));
    // The move must also keep the mover's own king out of check: a GUI's move
    // list is never allowed to leave a king en prise for the search to take.
    if (match) return leaves_king_safe(m) ? m : 0;
  }
  return 0;
}
