// Draws by the fifty-move rule, by material too small to mate and by a
// single repetition since the last irreversible move.
#include "karvesh.h"
#include "board.h"

// The fifty-move rule, in half-moves.
constexpr int FIFTY_MOVES = 100;

bool is_draw() {
  if (pos.rule50 > FIFTY_MOVES) return true;
  if (pos.rule50 == FIFTY_MOVES && !square_attacked(king_square(pos.side_to_move), pos.other_side)) return true;
  // No pawns and less than a rook's worth on the board: nobody can mate.
  const PlyState& r = ply_state[ply];
  if (r.pawn_count[0] == 0 && r.pawn_count[1] == 0 && r.material[0] + r.material[1] <= ONE_ROOK - 1)
    return true;
  int n = pos.rule50 < pos.game_ply ? pos.rule50 : pos.game_ply;
  if (n <= 2) return false;
  for (int i = 2; i < n; i += 2)
    if (key_history[pos.game_ply - i] == pos.hash_key) return true;
  return false;
}
