// The book builder: counts, for every position within the first plies of each game and every
// move played from it, the games won, drawn and lost by the side that played it, and writes
// the counts as book.bin, sorted by key.
//
// Memory stays bounded whatever the size of the collection: counts collect in an
// open-addressing table of fixed size; when it is 70 % full its records are sorted and
// written to a run file on disk and the table starts empty again. At the end the runs are
// merged, summing the counts of a position and move found in several runs, straight into
// the book. Only the table, one input buffer and one buffer per run are ever held.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "karvesh.h"
#include "board.h"
#include "frontend.h"
#include "book_builder.h"
#include "clock.h"
#include "pgn.h"

BookBuildStats book_stats;

// One count in the table and in the runs: word = book entry word 1 (key bits 63-16, move).
struct BookCount {
  uint64_t word;
  uint32_t wins, draws, losses;
};

constexpr int TABLE_FILL_PERCENT = 70;
constexpr int MERGE_FAN_IN = 64;  // runs merged at once by default
constexpr size_t RUN_BUFFER_BYTES = 1 << 16;
constexpr size_t BOOK_BUFFER_BYTES = 1 << 20;
constexpr long long PROGRESS_INTERVAL_MS = 1000;

static BookBuildOptions build_options;
static std::string output_path;
static BookCount* count_table;
static uint64_t table_mask, table_used, table_limit;
static std::vector<FILE*> run_files;
static bool build_failed;
static long long progress_start, progress_last;  // steady_ms(); 0: no file read yet
static bool progress_shown;

// ---------------------------------------------------------------------------
// Counting table and runs
// ---------------------------------------------------------------------------

static uint64_t table_slot(uint64_t word) { return (word * 0x9E3779B97F4A7C15ull) >> 20; }

static void add_saturated(uint32_t* field, uint64_t n) {
  const uint64_t sum = *field + n;
  *field = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sum;
}

// A scratch file beside the book (the same disk as the output), gone once it is closed.
static FILE* open_scratch_file() {
  std::string dir = ".";
  const size_t slash = output_path.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : output_path.substr(0, slash);
  std::string name = dir + "/.karvesh-book-run-XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back(0);
  const int fd = mkstemp(buffer.data());
  if (fd < 0) return nullptr;
  unlink(buffer.data());
  FILE* f = fdopen(fd, "w+b");
  if (!f) close(fd);
  return f;
}

// Sorts the table's records and writes them to a new run; the table starts empty again.
static void spill_run() {
  uint64_t n = 0;
  for (uint64_t i = 0; i <= table_mask; i++)
    if (count_table[i].word) count_table[n++] = count_table[i];
  std::sort(count_table, count_table + n,
            [](const BookCount& a, const BookCount& b) { return a.word < b.word; });
  FILE* f = open_scratch_file();
  if (!f || fwrite(count_table, sizeof(BookCount), n, f) != n || fflush(f) != 0) {
    fprintf(stderr, "karvesh-book: cannot write a scratch file beside %s\n", output_path.c_str());
    build_failed = true;
    if (f) fclose(f);
  } else {
    rewind(f);
    run_files.push_back(f);
    book_stats.runs++;
  }
  memset(count_table, 0, (table_mask + 1) * sizeof(BookCount));
  table_used = 0;
}

void book_count_move(uint64_t word, int wins, int draws, int losses) {
  uint64_t i = table_slot(word) & table_mask;
  while (count_table[i].word && count_table[i].word != word) i = (i + 1) & table_mask;
  BookCount& c = count_table[i];
  if (!c.word) {
    c.word = word;
    table_used++;
  }
  add_saturated(&c.wins, (uint64_t)wins);
  add_saturated(&c.draws, (uint64_t)draws);
  add_saturated(&c.losses, (uint64_t)losses);
  book_stats.moves_counted++;
  if (table_used >= table_limit) spill_run();
}

int book_build_plies() { return build_options.plies; }

bool book_build_begin(const BookBuildOptions* options, const char* path) {
  build_options = *options;
  output_path = path;
  book_stats = BookBuildStats{};
  progress_start = progress_last = 0;
  progress_shown = false;
  build_failed = false;
  run_files.clear();
  free(count_table);
  // The largest power of two of records that fits the memory allowed.
  const uint64_t bytes = (uint64_t)(options->memory_mb > 0 ? options->memory_mb : 1) << 20;
  uint64_t slots = 1024;
  while (slots * 2 * sizeof(BookCount) <= bytes) slots *= 2;
  count_table = (BookCount*)calloc(slots, sizeof(BookCount));
  if (!count_table) return false;
  table_mask = slots - 1;
  table_used = 0;
  table_limit = slots * TABLE_FILL_PERCENT / 100;
  return true;
}

// ---------------------------------------------------------------------------
// Merging the runs into the book
// ---------------------------------------------------------------------------

struct RunReader {
  FILE* file;
  BookCount current;
};

struct BookWriter {
  FILE* file;
  uint64_t last_key;
  bool any;
};

static void put_word(unsigned char* out, uint64_t w) {
  for (int i = 7; i >= 0; i--, w >>= 8) out[i] = (unsigned char)w;
}

// Writes one book entry (or nothing, for a move played too rarely); counts saturate at the
// widths of their fields.
static void write_book_entry(BookWriter* w, const BookCount& c) {
  const uint64_t games = (uint64_t)c.wins + c.draws + c.losses;
  if (games == 0 || games < (uint64_t)build_options.min_games) return;
  const uint64_t wins = c.wins > 0xFFFFFF ? 0xFFFFFF : c.wins;
  const uint64_t draws = c.draws > 0xFFFFF ? 0xFFFFF : c.draws;
  const uint64_t losses = c.losses > 0xFFFFF ? 0xFFFFF : c.losses;
  unsigned char bytes[16];
  put_word(bytes, c.word);
  put_word(bytes + 8, wins << 40 | draws << 20 | losses);
  if (fwrite(bytes, 1, BOOK_ENTRY_BYTES, w->file) != BOOK_ENTRY_BYTES) build_failed = true;
  const uint64_t key = c.word & BOOK_KEY_MASK;
  if (!w->any || key != w->last_key) book_stats.positions++;
  w->any = true;
  w->last_key = key;
  book_stats.entries++;
}

static bool read_run(RunReader* r) {
  return fread(&r->current, sizeof(BookCount), 1, r->file) == 1;
}

// Merges runs in word order, summing equal words, into a new run (out) or into the book.
static void merge_runs(FILE** inputs, int n, FILE* out, BookWriter* book) {
  std::vector<RunReader> readers;
  std::vector<char*> buffers;
  for (int i = 0; i < n; i++) {
    char* buffer = (char*)malloc(RUN_BUFFER_BYTES);
    buffers.push_back(buffer);
    if (buffer) setvbuf(inputs[i], buffer, _IOFBF, RUN_BUFFER_BYTES);
    RunReader r{inputs[i], {}};
    if (read_run(&r)) readers.push_back(r);
  }
  // A min-heap of the readers by their current word.
  auto later = [](const RunReader& a, const RunReader& b) { return a.current.word > b.current.word; };
  std::make_heap(readers.begin(), readers.end(), later);
  BookCount sum{};
  bool have = false;
  while (!readers.empty()) {
    std::pop_heap(readers.begin(), readers.end(), later);
    RunReader& r = readers.back();
    if (have && r.current.word == sum.word) {
      add_saturated(&sum.wins, r.current.wins);
      add_saturated(&sum.draws, r.current.draws);
      add_saturated(&sum.losses, r.current.losses);
    } else {
      if (have) {
        if (out) {
          if (fwrite(&sum, sizeof sum, 1, out) != 1) build_failed = true;
        } else {
          write_book_entry(book, sum);
        }
      }
      sum = r.current;
      have = true;
    }
    if (read_run(&r))
      std::push_heap(readers.begin(), readers.end(), later);
    else
      readers.pop_back();
  }
  if (have) {
    if (out) {
      if (fwrite(&sum, sizeof sum, 1, out) != 1) build_failed = true;
    } else {
      write_book_entry(book, sum);
    }
  }
  for (int i = 0; i < n; i++) {
    fclose(inputs[i]);
    free(buffers[i]);
  }
}

bool book_build_finish() {
  if (table_used || run_files.empty()) spill_run();
  free(count_table);
  count_table = nullptr;
  // Too many runs to keep open at once: merge groups of them into longer runs first.
  const size_t fan_in = build_options.merge_fan_in >= 2 ? build_options.merge_fan_in : MERGE_FAN_IN;
  while (run_files.size() > fan_in) {
    std::vector<FILE*> merged;
    for (size_t i = 0; i < run_files.size(); i += fan_in) {
      const int n = (int)std::min(fan_in, run_files.size() - i);
      FILE* out = open_scratch_file();
      if (!out) {
        fprintf(stderr, "karvesh-book: cannot write a scratch file beside %s\n", output_path.c_str());
        return false;
      }
      merge_runs(&run_files[i], n, out, nullptr);
      if (fflush(out) != 0) build_failed = true;
      rewind(out);
      merged.push_back(out);
    }
    run_files = merged;
  }
  // The book is written under a temporary name and renamed when complete, so that an engine
  // never finds a half-written book.
  const std::string temporary = output_path + ".partial";
  BookWriter book{fopen(temporary.c_str(), "wb"), 0, false};
  if (!book.file) {
    fprintf(stderr, "karvesh-book: cannot write %s\n", temporary.c_str());
    for (FILE* f : run_files) fclose(f);
    run_files.clear();
    return false;
  }
  std::vector<char> buffer(BOOK_BUFFER_BYTES);
  setvbuf(book.file, buffer.data(), _IOFBF, buffer.size());
  merge_runs(run_files.data(), (int)run_files.size(), nullptr, &book);
  run_files.clear();
  if (fclose(book.file) != 0) build_failed = true;
  // An empty book would only hide a good one: nothing is written then.
  if (!build_failed && !book_stats.entries) {
    unlink(temporary.c_str());
    if (!book_stats.games_used && !book_stats.polyglot_entries)
      fprintf(stderr, "karvesh-book: no usable game: %s not written\n", output_path.c_str());
    else
      fprintf(stderr, "karvesh-book: no move was played in %d games or more: %s not written\n",
              build_options.min_games, output_path.c_str());
    return false;
  }
  if (build_failed || rename(temporary.c_str(), output_path.c_str()) != 0) {
    fprintf(stderr, "karvesh-book: writing %s failed\n", output_path.c_str());
    unlink(temporary.c_str());
    return false;
  }
  book_stats.written = true;
  book_stats.file_size = book_stats.entries * 16;
  if (book_stats.file_size > 0x7FFFFFFF)
    fprintf(stderr, "karvesh-book: warning: the book is larger than 2 GiB; the engine reads only "
                    "its first 2 GiB (raise --min-games or lower --plies)\n");
  return true;
}

// ---------------------------------------------------------------------------
// Games counted
// ---------------------------------------------------------------------------

struct PendingMove {
  uint64_t word;
  int side;
};

// The moves of the game being read, counted once its result is known.
static PendingMove pending[BOOK_BUILD_MAX_PLIES];
static int pending_count;

static void print_progress(bool final_line) {
  const double seconds = (steady_ms() - progress_start) / 1000.0;
  fprintf(stderr, "%llu games, %.0f games/s%s", (unsigned long long)book_stats.games_read,
          seconds > 0 ? book_stats.games_read / seconds : 0.0,
          final_line ? "\n" : (isatty(2) ? "\r" : "\n"));
}

// Each main-line move as the reader meets it, in the position it is played in.
static void take_move(const PgnGame* game, Move m, void*) {
  if ((int)game->moves.size() >= build_options.plies) return;  // past the plies counted
  if (move_promotion(m) == ROOK) {
    book_stats.rook_promotions++;
    return;
  }
  const uint64_t word = book_word(pos.hash_key, m);
  // A position and move met twice in one game count once for it.
  bool seen = false;
  for (int i = 0; i < pending_count && !seen; i++) seen = pending[i].word == word;
  if (!seen) pending[pending_count++] = PendingMove{word, pos.side_to_move};
}

static void take_game(const PgnGame* game, void*) {
  book_stats.games_read++;
  switch (game->status) {
    case PGN_GAME_BAD_MOVE: book_stats.skipped_bad_move++; break;
    case PGN_GAME_CHESS960: book_stats.skipped_chess960++; break;
    case PGN_GAME_VARIANT: book_stats.skipped_variant++; break;
    case PGN_GAME_BAD_FEN: book_stats.skipped_bad_fen++; break;
    case PGN_GAME_UNTERMINATED_COMMENT: book_stats.skipped_unterminated_comment++; break;
    case PGN_GAME_BAD_TAG: book_stats.skipped_bad_tag++; break;
    default: {
      const bool white_won = !strcmp(game->result, "1-0"), black_won = !strcmp(game->result, "0-1");
      const bool drawn = !strcmp(game->result, "1/2-1/2");
      if (!white_won && !black_won && !drawn) {
        book_stats.skipped_no_result++;
        break;
      }
      book_stats.games_used++;
      for (int i = 0; i < pending_count; i++) {
        const PendingMove& p = pending[i];
        const int won = (white_won && p.side == WHITE) || (black_won && p.side == BLACK);
        const int lost = (white_won && p.side == BLACK) || (black_won && p.side == WHITE);
        book_count_move(p.word, won, drawn, lost);
      }
    }
  }
  pending_count = 0;
  if (build_options.progress && (book_stats.games_read & 1023) == 0) {
    const long long now = steady_ms();
    if (now - progress_last >= PROGRESS_INTERVAL_MS && now - progress_start >= PROGRESS_INTERVAL_MS) {
      progress_last = now;
      progress_shown = true;
      print_progress(false);
    }
  }
}

// Games that a comment never closed swallowed whole: read, and lost to it.
static void take_lost_games(int count, void*) {
  book_stats.games_read += count;
  book_stats.skipped_unterminated_comment += count;
}

FILE* book_build_open_input(const char* path) {
  FILE* f = open_input_file(path, "karvesh-book");
  if (!f) book_stats.files_failed++;
  return f;
}

bool book_build_read_pgn(const char* path) {
  if (!progress_start) progress_start = progress_last = steady_ms();
  // The example of the message on compressed input names the book to write.
  const std::string example = " -o " + output_path;
  PgnReadOptions options{};
  options.program = "karvesh-book";
  options.chess960 = false;
  options.example_arguments = example.c_str();
  options.game = take_game;
  options.move = take_move;
  options.games_lost = take_lost_games;
  pending_count = 0;
  const bool ok = pgn_read(path, options);
  if (!ok) book_stats.files_failed++;
  return ok;
}

void book_build_print_summary(double seconds) {
  const BookBuildStats& s = book_stats;
  if (progress_shown) print_progress(true);
  const uint64_t skipped = s.skipped_bad_move + s.skipped_chess960 + s.skipped_variant +
                           s.skipped_bad_fen + s.skipped_no_result +
                           s.skipped_unterminated_comment + s.skipped_bad_tag;
  // Games lost to unterminated comments and bad tags are named only when there are any.
  char lost[96] = "";
  if (s.skipped_unterminated_comment)
    snprintf(lost, sizeof lost, ", unterminated comment %llu",
             (unsigned long long)s.skipped_unterminated_comment);
  if (s.skipped_bad_tag)
    snprintf(lost + strlen(lost), sizeof lost - strlen(lost), ", bad tag %llu",
             (unsigned long long)s.skipped_bad_tag);
  if (s.games_read || !s.polyglot_positions)
    fprintf(stderr,
          "games read %llu, used %llu, skipped %llu (bad move %llu, Chess960 %llu, other variant "
          "%llu, bad FEN %llu, no result %llu%s)\n",
          (unsigned long long)s.games_read, (unsigned long long)s.games_used,
          (unsigned long long)skipped, (unsigned long long)s.skipped_bad_move,
          (unsigned long long)s.skipped_chess960, (unsigned long long)s.skipped_variant,
          (unsigned long long)s.skipped_bad_fen, (unsigned long long)s.skipped_no_result, lost);
  if (s.polyglot_positions)
    fprintf(stderr, "polyglot positions walked %llu, entries used %llu, not legal %llu\n",
            (unsigned long long)s.polyglot_positions, (unsigned long long)s.polyglot_entries,
            (unsigned long long)s.polyglot_illegal);
  fprintf(stderr, "moves counted %llu (rook promotions left out %llu), sorted runs %llu\n",
          (unsigned long long)s.moves_counted, (unsigned long long)s.rook_promotions,
          (unsigned long long)s.runs);
  if (s.written)
    fprintf(stderr, "positions %llu, entries %llu, file size %llu bytes (%s)\n",
            (unsigned long long)s.positions, (unsigned long long)s.entries,
            (unsigned long long)s.file_size, output_path.c_str());
  else
    fprintf(stderr, "no book written (%s)\n", output_path.c_str());
  fprintf(stderr, "time %.1f s, %.0f games/s\n", seconds, seconds > 0 ? s.games_read / seconds : 0.0);
}
