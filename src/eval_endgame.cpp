// Recognition of endings that need special treatment, and draw scaling.
#include "karvesh.h"
#include "endgame.h"
#include "eval.h"

// Not recognised yet: no ending is handed over and no scale changes.
bool recognise_endgame(EvalSide*, int*) { return false; }
void scale_material_edge(EvalSide*) {}
