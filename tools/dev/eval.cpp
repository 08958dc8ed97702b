// karvesh-eval [--trace] [FEN]: the engine's static evaluation of positions,
// from the side to move's point of view, each set up as "position fen" does.
//
// With a FEN on the command line it prints one value; without one it reads
// FEN lines from standard input and prints one line per input line, in
// order: the value, or "error" for a line the FEN parser refuses. --trace
// prints a JSON object per position instead of the bare value: the score,
// every term of both colours, the sums before the blend, the phase (non-pawn
// material of both colours), the early exit taken ("evaluator": an endgame
// evaluator's value; "no_win": neither side can win) and the scale rule or
// evaluator that decided, if any. Refused lines print "error" in both forms.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <unistd.h>

#include "karvesh.h"
#include "board.h"
#include "endgame.h"
#include "eval.h"

// The colour record's fields in their order, under their own names.
static const struct {
  const char* name;
  int EvalSide::*field;
} side_fields[] = {
    {"pawn_mg", &EvalSide::pawn_mg},
    {"pawn_eg", &EvalSide::pawn_eg},
    {"passed_score", &EvalSide::passed_score},
    {"mobility_mg", &EvalSide::mobility_mg},
    {"mobility_eg", &EvalSide::mobility_eg},
    {"development_score", &EvalSide::development_score},
    {"low_mobility", &EvalSide::low_mobility},
    {"shelter", &EvalSide::shelter},
    {"shelter_king_side", &EvalSide::shelter_king_side},
    {"shelter_queen_side", &EvalSide::shelter_queen_side},
    {"king_attack", &EvalSide::king_attack},
    {"king_activity", &EvalSide::king_activity},
    {"piece_bonus", &EvalSide::piece_bonus},
    {"extra_mg", &EvalSide::extra_mg},
    {"extra_eg", &EvalSide::extra_eg},
    {"pawns", &EvalSide::pawns},
    {"knights", &EvalSide::knights},
    {"bishops", &EvalSide::bishops},
    {"rooks", &EvalSide::rooks},
    {"queens", &EvalSide::queens},
    {"non_pawn_material", &EvalSide::non_pawn_material},
    {"bishop_colours", &EvalSide::bishop_colours},
    {"seventh_rank", &EvalSide::seventh_rank},
    {"storm", &EvalSide::storm},
    {"space_score", &EvalSide::space_score},
    {"scale", &EvalSide::scale},
    {"unstoppable_count", &EvalSide::unstoppable_count},
    {"unstoppable_moves", &EvalSide::unstoppable_moves},
};
static_assert(sizeof side_fields / sizeof side_fields[0] * sizeof(int) == sizeof(EvalSide),
              "every field of EvalSide is printed");

static FILE* out;  // the real standard output; the engine's own prints go to /dev/null

static void print_side(const char* name, const EvalSide& s) {
  fprintf(out, "\"%s\":{", name);
  for (size_t i = 0; i < sizeof side_fields / sizeof side_fields[0]; i++)
    fprintf(out, "%s\"%s\":%d", i ? "," : "", side_fields[i].name, s.*side_fields[i].field);
  fputc('}', out);
}

// Sets up one FEN and prints its line; false when the FEN is refused.
static bool evaluate_line(const char* fen, bool trace) {
  while (*fen == ' ' || *fen == '\t') fen++;
  if (!set_position_from_fen(fen)) {
    fputs("error\n", out);
    return false;
  }
  prepare_search_state();
  const int score = evaluate();
  if (!trace) {
    fprintf(out, "%d\n", score);
    return true;
  }
  fprintf(out, "{\"score\":%d,", score);
  print_side("white", eval_trace.side[WHITE]);
  fputc(',', out);
  print_side("black", eval_trace.side[BLACK]);
  static const char* const exits[] = {"null", "\"evaluator\"", "\"no_win\""};
  fprintf(out, ",\"mg\":%d,\"eg\":%d,\"phase\":%d,\"exit\":%s,\"rule\":", eval_trace.mg,
          eval_trace.eg, eval_trace.phase, exits[eval_trace.exit]);
  if (eval_trace.rule)
    fprintf(out, "\"%s\"}\n", eval_trace.rule);
  else
    fputs("null}\n", out);
  return true;
}

// kpk.bin from the working directory, else from beside the executable.
static bool load_bitbase() {
  if (access("kpk.bin", R_OK) == 0) return load_kpk("kpk.bin");
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 16);
  if (n <= 0) return false;
  path[n] = 0;
  char* slash = strrchr(path, '/');
  if (!slash) return false;
  strcpy(slash + 1, "kpk.bin");
  return load_kpk(path);
}

int main(int argc, char** argv) {
  bool trace = false;
  std::string fen;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--trace")) {
      trace = true;
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      fprintf(stderr, "usage: karvesh-eval [--trace] [FEN]\n");
      return 2;
    } else {
      if (!fen.empty()) fen += ' ';
      fen += argv[i];
    }
  }

  // The FEN parser reports a refusal on standard output; keep that stream
  // for the results alone.
  out = fdopen(dup(1), "w");
  const int quiet = open("/dev/null", O_WRONLY);
  if (!out || quiet < 0 || dup2(quiet, 1) < 0) {
    fprintf(stderr, "karvesh-eval: cannot set up standard output\n");
    return 1;
  }
  init_tables();
  if (!load_bitbase()) {
    fprintf(stderr, "karvesh-eval: kpk.bin not found in the working directory or beside the program\n");
    return 1;
  }
  eval_trace_enabled = trace;

  if (!fen.empty()) {
    const bool ok = evaluate_line(fen.c_str(), trace);
    fclose(out);
    return ok ? 0 : 1;
  }
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, stdin)) >= 0) {
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
    evaluate_line(line, trace);
  }
  free(line);
  fclose(out);
  return 0;
}
