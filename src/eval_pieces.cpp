// Piece terms: mobility, trapped pieces, development, the second pass over
// the pieces, outposts.
#include "karvesh.h"
#include "eval.h"

// Not evaluated yet: the colour records stay as the driver set them.
void evaluate_pieces(Side, EvalSide*) {}
void evaluate_piece_extras(Side, EvalSide*) {}
void evaluate_outposts(Side, EvalSide*) {}
