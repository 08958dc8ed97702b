// Passed pawns, unstoppable passers and king activity.
#include "karvesh.h"
#include "eval.h"

// Not evaluated yet: the colour records stay as the driver set them.
void evaluate_king_activity(EvalSide*) {}
void evaluate_passed_pawns(Side, EvalSide*) {}
