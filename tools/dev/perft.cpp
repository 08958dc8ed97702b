// karvesh-perft [--divide] [--960] DEPTH [FEN]: counts the leaves of the
// legal move tree with the engine's own generators and legality test.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "karvesh.h"
#include "board.h"

static uint64_t divide(int depth) {
  PlyState& st = ply_state[0];
  st.checkers_count = find_checkers(st.checkers);
  const bool in_check = st.checkers_count != 0;
  if (in_check)
    generate_evasions();
  else
    generate_moves();
  // Copy the root list: deeper plies reuse the stack above it, but a castling
  // make/unmake may reorder the piece lists, so the root order is fixed here.
  static Move root[256];
  int n = 0;
  for (ScoredMove* s = st.move_list; s < ply_state[1].move_list; s++)
    if (in_check || is_legal(s->move)) root[n++] = s->move;
  uint64_t total = 0;
  for (int i = 0; i < n; i++) {
    char text[8];
    uint64_t c = 1;
    make_move(root[i]);
    if (depth > 1) c = perft(depth - 1);
    unmake_move(root[i]);
    printf("%s: %llu\n", move_to_text(root[i], text), (unsigned long long)c);
    total += c;
  }
  return total;
}

int main(int argc, char** argv) {
  bool show_divide = false;
  bool chess960 = false;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; arg++) {
    if (!strcmp(argv[arg], "--divide"))
      show_divide = true;
    else if (!strcmp(argv[arg], "--960"))
      chess960 = true;
    else {
      fprintf(stderr, "unknown option %s\n", argv[arg]);
      return 2;
    }
  }
  if (arg >= argc) {
    fprintf(stderr, "usage: karvesh-perft [--divide] [--960] DEPTH [FEN]\n");
    return 2;
  }
  int depth = atoi(argv[arg++]);
  char fen[1024];
  fen[0] = 0;
  for (; arg < argc; arg++) {
    if (fen[0]) strncat(fen, " ", sizeof fen - strlen(fen) - 1);
    strncat(fen, argv[arg], sizeof fen - strlen(fen) - 1);
  }
  if (depth < 1 || depth > 12) {
    fprintf(stderr, "depth must be 1..12\n");
    return 2;
  }
  init_tables();
  engine_options.chess960 = chess960;
  if (!set_position_from_fen(fen[0] ? fen : START_FEN)) return 1;
  int start = now_ms();
  uint64_t total = show_divide ? divide(depth) : perft(depth);
  int elapsed = now_ms() - start;
  printf("time %d ms, %.1f M nodes/s\n", elapsed,
         elapsed > 0 ? (double)total / elapsed / 1000.0 : 0.0);
  printf("%llu\n", (unsigned long long)total);
  return 0;
}
