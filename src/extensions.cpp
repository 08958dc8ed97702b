// How much deeper than normal the move just made is searched.
#include "karvesh.h"
#include "board.h"
#include "search.h"

int move_extension(Move m, int king_attack_change, int mate_threat) {
  const int c = ply, p = c - 1;
  PlyState& child = ply_state[c];
  PlyState& parent = ply_state[p];
  parent.extension = 0;
  parent.extension_flags = 0;
  int amount = 0, flags = 0;
  child.checkers_count = c == 0 ? find_checkers(child.checkers) : find_checkers_after_move(child.checkers);
  child.checkers_known = 1;
  if (child.checkers_count) amount += 60, flags |= 1;
  if (parent.checkers_count) {
    if (parent.evasion_count == 1) amount += 45, flags |= 2;
    else if (parent.evasion_count == 2) amount += 20;
  }
  if (mate_threat) amount += 45, flags |= 8;
  if (king_attack_change < -256 && !parent.checkers_count && !parent.winning_capture) amount += 30;
  if (move_mover(m) == PAWN) {
    int r = relative_rank[other_side][move_to(m)];
    if (r == 6) amount += 45;
    else if (r == 5) amount += 30;
  }
  const int captured = move_captured(m);
  if (captured >= KNIGHT && captured <= QUEEN && child.material[0] == 256 * child.pawn_count[0] &&
      child.material[1] == 256 * child.pawn_count[1]) {
    amount = captured == QUEEN ? 150 : captured == ROOK ? 90 : 60;
  } else if (amount > 60) {
    amount = 60;
  }
  parent.extension = amount;
  parent.extension_flags = flags;
  return amount;
}
