// The specialised endgame evaluators.
#include "karvesh.h"
#include "endgame.h"
