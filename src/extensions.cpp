// How much deeper than normal the move just made is searched.
#include "karvesh.h"
#include "board.h"
#include "search.h"

// Amounts in depth units, added up and capped at one ply.
constexpr int EXTEND_CHECK = ONE_PLY;                // the move gives check
constexpr int EXTEND_ONLY_EVASION = 3 * ONE_PLY / 4;  // the only answer to a check
constexpr int EXTEND_ONE_OF_TWO_EVASIONS = ONE_PLY / 3;
constexpr int EXTEND_MATE_THREAT = 3 * ONE_PLY / 4;   // the move was made against a mate threat
// The opponent's last move raised the attack on the mover's king by more than a pawn.
constexpr int EXTEND_KING_ATTACK = ONE_PLY / 2;
constexpr int KING_ATTACK_ALARM = PAWN_VALUE;
// A pawn push to the seventh or the sixth rank.
constexpr int EXTEND_PAWN_TO_SEVENTH = 3 * ONE_PLY / 4, EXTEND_PAWN_TO_SIXTH = ONE_PLY / 2;
constexpr int SEVENTH_RANK = 6, SIXTH_RANK = 5;  // relative_rank counts from 0
constexpr int EXTENSION_CAP = ONE_PLY;
// A capture that leaves pawns alone on the board replaces the sum: the pawn ending after
// the last queen, rook or minor piece is searched deeper still.
constexpr int EXTEND_TO_PAWNS_QUEEN = 5 * ONE_PLY / 2, EXTEND_TO_PAWNS_ROOK = 3 * ONE_PLY / 2,
              EXTEND_TO_PAWNS_MINOR = ONE_PLY;

int move_extension(Move m, int king_attack_change, int mate_threat) {
  const int c = ply, p = c - 1;
  PlyState& child = ply_state[c];
  PlyState& parent = ply_state[p];
  parent.extension = 0;
  parent.extension_flags = 0;
  int amount = 0, flags = 0;
  child.checkers_count = c == 0 ? find_checkers(child.checkers) : find_checkers_after_move(child.checkers);
  child.checkers_known = 1;
  if (child.checkers_count) amount += EXTEND_CHECK;
  if (parent.checkers_count) {
    if (parent.evasion_count == 1) amount += EXTEND_ONLY_EVASION;
    else if (parent.evasion_count == 2) amount += EXTEND_ONE_OF_TWO_EVASIONS;
  }
  if (mate_threat) amount += EXTEND_MATE_THREAT, flags |= EXTENSION_FLAG_NO_PRUNING;
  if (king_attack_change < -KING_ATTACK_ALARM && !parent.checkers_count && !parent.winning_capture)
    amount += EXTEND_KING_ATTACK;
  if (move_mover(m) == PAWN) {
    int r = relative_rank[pos.other_side][move_to(m)];
    if (r == SEVENTH_RANK) amount += EXTEND_PAWN_TO_SEVENTH;
    else if (r == SIXTH_RANK) amount += EXTEND_PAWN_TO_SIXTH;
  }
  const int captured = move_captured(m);
  if (captured >= KNIGHT && captured <= QUEEN && child.material[0] == PAWN_VALUE * child.pawn_count[0] &&
      child.material[1] == PAWN_VALUE * child.pawn_count[1]) {
    amount = captured == QUEEN  ? EXTEND_TO_PAWNS_QUEEN
             : captured == ROOK ? EXTEND_TO_PAWNS_ROOK
                                : EXTEND_TO_PAWNS_MINOR;
  } else if (amount > EXTENSION_CAP) {
    amount = EXTENSION_CAP;
  }
  parent.extension = amount;
  parent.extension_flags = flags;
  return amount;
}
