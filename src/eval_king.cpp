// King safety: the pawn shelter, the attack on the king, pawn storms.
#include "karvesh.h"
#include "eval.h"

// Not evaluated yet: the colour records stay as the driver set them.
void evaluate_shelter(EvalSide*) {}
void evaluate_king_attack(Side, EvalSide*) {}
void evaluate_storm(Side, EvalSide*) {}
