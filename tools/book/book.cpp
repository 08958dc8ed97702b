// karvesh-book: builds the engine's opening book, book.bin, from PGN game collections or from
// a polyglot book.
//
//   karvesh-book [-o book.bin] [--plies N] [--min-games K] [--memory MB] [--quiet] FILE.pgn...
//                (a FILE of "-" is standard input)
//   karvesh-book [-o book.bin] [--plies N] [--min-games K] --polyglot FILE.bin
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "karvesh.h"
#include "board.h"
#include "book_builder.h"
#include "arguments.h"
#include "clock.h"

static void usage() {
  fprintf(stderr,
          "usage: karvesh-book [-o book.bin] [--plies N] [--min-games K] [--memory MB] [--quiet] "
          "FILE.pgn...\n"
          "       karvesh-book [-o book.bin] [--plies N] [--min-games K] --polyglot FILE.bin\n"
          "  FILE.pgn       a PGN collection; - reads standard input\n"
          "  -o FILE        the book to write (default book.bin)\n"
          "  --plies N      count positions within the first N half-moves of each game (1..%d, "
          "default %d)\n"
          "  --min-games K  leave out moves played in fewer than K games (polyglot: of weight "
          "below K; default 1)\n"
          "  --memory MB    memory for counting; larger collections sort through scratch files "
          "beside the book (default %d)\n"
          "  --quiet        no progress line\n",
          BOOK_BUILD_MAX_PLIES, BOOK_BUILD_DEFAULT_PLIES, BOOK_BUILD_DEFAULT_MEMORY_MB);
}

int main(int argc, char** argv) {
  BookBuildOptions options{BOOK_BUILD_DEFAULT_PLIES, 1, BOOK_BUILD_DEFAULT_MEMORY_MB, 1, 0};
  const char* output = "book.bin";
  const char* polyglot = nullptr;
  std::vector<const char*> inputs;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const bool has_value = i + 1 < argc;
    if (!strcmp(a, "-o") && has_value) {
      output = argv[++i];
    } else if (!strcmp(a, "--plies") && has_value) {
      if (!number_argument(argv[++i], 1, BOOK_BUILD_MAX_PLIES, &options.plies)) return usage(), 2;
    } else if (!strcmp(a, "--min-games") && has_value) {
      if (!number_argument(argv[++i], 1, 1 << 30, &options.min_games)) return usage(), 2;
    } else if (!strcmp(a, "--memory") && has_value) {
      if (!number_argument(argv[++i], 1, 1 << 20, &options.memory_mb)) return usage(), 2;
    } else if (!strcmp(a, "--polyglot") && has_value) {
      polyglot = argv[++i];
    } else if (!strcmp(a, "--quiet")) {
      options.progress = 0;
    } else if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
      usage();
      return 0;
    } else if (a[0] == '-' && a[1]) {
      fprintf(stderr, "karvesh-book: unknown option %s\n", a);
      usage();
      return 2;
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty() == (polyglot == nullptr)) {
    fprintf(stderr, !inputs.empty() ? "karvesh-book: give PGN files or --polyglot, not both\n"
                           : "karvesh-book: nothing to read\n");
    usage();
    return 2;
  }

  init_tables();
  if (!book_build_begin(&options, output)) {
    fprintf(stderr, "karvesh-book: no memory for a counting table of %d MB\n", options.memory_mb);
    return 1;
  }
  const long long start = steady_ms();
  bool ok = true;
  int read = 0;
  if (polyglot) {
    ok = book_build_read_polyglot(polyglot);
    read = ok;
  } else {
    for (const char* a : inputs) {
      const bool file_ok = book_build_read_pgn(a);
      read += file_ok;
      ok = file_ok && ok;
    }
  }
  // Nothing could be read: an existing book is left as it is.
  if (!read) {
    fprintf(stderr, "karvesh-book: nothing could be read: %s not written\n", output);
    return 1;
  }
  // A build that yields no entry writes nothing either; the summary says what was read.
  const bool written = book_build_finish();
  book_build_print_summary((steady_ms() - start) / 1000.0);
  return ok && written ? 0 : 1;
}
