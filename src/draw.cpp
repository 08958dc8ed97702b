// Draws by the fifty-move rule, by material too small to mate and by a
// single repetition since the last irreversible move.
#include "karvesh.h"
#include "board.h"

bool is_draw() {
  if (rule50 > 100) return true;
  if (rule50 == 100 && !square_attacked(king_square(side_to_move), other_side)) return true;
  const PlyState& r = ply_state[ply];
  if (r.pawn_count[0] == 0 && r.pawn_count[1] == 0 && r.material[0] + r.material[1] <= 1291)
    return true;
  int n = rule50 < game_ply ? rule50 : game_ply;
  if (n <= 2) return false;
  for (int i = 2; i < n; i += 2)
    if (key_history[game_ply - i] == hash_key) return true;
  return false;
}
