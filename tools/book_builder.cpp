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
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "karvesh.h"
#include "board.h"
#include "frontend.h"
#include "book_builder.h"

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
constexpr size_t PGN_BUFFER_BYTES = 1 << 16;
// Longer tag texts and symbols are cut: none that matters is this long.
constexpr size_t MAX_TAG_LENGTH = 1024, MAX_SYMBOL_LENGTH = 64;

static BookBuildOptions build_options;
static std::string output_path;
static BookCount* count_table;
static uint64_t table_mask, table_used, table_limit;
static std::vector<FILE*> run_files;
static bool build_failed;
static time_t progress_start, progress_last;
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
// SAN moves
// ---------------------------------------------------------------------------

static bool is_file_char(char c) { return c >= 'a' && c <= 'h'; }
static bool is_rank_char(char c) { return c >= '1' && c <= '8'; }

static int piece_of_letter(char c) {
  switch (c) {
    case 'N': return KNIGHT;
    case 'B': return BISHOP;
    case 'R': return ROOK;
    case 'Q': return QUEEN;
    case 'K': return KING;
    default: return 0;
  }
}

// The square of the rook that a castling move takes along.
static Square castling_rook_square(Move m) {
  return rank_of(move_from(m)) * 16 + (castles_king_side(m) ? king_rook_file : queen_rook_file);
}

uint32_t san_to_move(const char* text) {
  char s[16];
  size_t n = 0;
  // Copy without check marks, annotation glyphs and capture/separator signs.
  for (const char* p = text; *p && n < sizeof s - 1; p++) {
    if (!strncmp(p, "e.p.", 4)) break;  // an en-passant mark glued to the move
    const char c = *p;
    if (c == '+' || c == '#' || c == '!' || c == '?' || c == 'x' || c == 'X' || c == ':' ||
        c == '-' || c == '=' || c == '(' || c == ')')
      continue;
    s[n++] = c;
  }
  s[n] = 0;
  if (n == 0) return 0;
  // Castling, with letters O or digits 0 (the dashes are gone).
  int castle = 0;
  if (!strcmp(s, "OO") || !strcmp(s, "00") || !strcmp(s, "oo")) castle = 6;
  if (!strcmp(s, "OOO") || !strcmp(s, "000") || !strcmp(s, "ooo")) castle = 2;
  int piece = 0, promotion = 0, from_file = -1, from_rank = -1, to = -1;
  bool any_piece = false, long_form = false;
  if (!castle) {
    const char* p = s;
    if (piece_of_letter(*p)) {
      piece = piece_of_letter(*p++);
    } else if (*p == 'P') {
      piece = PAWN;
      p++;
    }
    size_t len = strlen(p);
    // A promotion letter after the destination square (with or without '=').
    if (len >= 3 && is_rank_char(p[len - 2])) {
      const int t = piece_of_letter((char)toupper((unsigned char)p[len - 1]));
      if (t && t != KING) {
        promotion = t;
        len--;
      }
    }
    if (len < 2 || !is_file_char(p[len - 2]) || !is_rank_char(p[len - 1])) return 0;
    to = (p[len - 1] - '1') * 16 + (p[len - 2] - 'a');
    // What stands before the destination disambiguates: a file, a rank or a whole square.
    if (len > 4) return 0;
    for (size_t i = 0; i + 2 < len; i++) {
      if (is_file_char(p[i]) && from_file < 0)
        from_file = p[i] - 'a';
      else if (is_rank_char(p[i]) && from_rank < 0)
        from_rank = p[i] - '1';
      else
        return 0;
    }
    // Long form names the origin square (g1f3, Ng1f3); castling may be written so as well.
    long_form = from_file >= 0 && from_rank >= 0 && (!piece || piece == KING) && !promotion;
    if (!piece) {
      piece = PAWN;
      // Coordinate text (g1f3) names its origin square and may move any piece.
      any_piece = long_form;
    }
  }
  generate_moves();
  Move found = 0, castling = 0;
  int matches = 0, castling_matches = 0;
  for (ScoredMove* e = ply_state[ply].move_list; e < ply_state[ply + 1].move_list; e++) {
    const Move m = e->move;
    if (castle) {
      if (!move_is_castling(m) || file_of(move_to(m)) != castle) continue;
    } else if (move_is_castling(m)) {
      if (!long_form || move_from(m) != from_rank * 16 + from_file) continue;
      if (to != move_to(m) && to != castling_rook_square(m)) continue;
      if (!leaves_king_safe(m)) continue;
      castling = m;
      castling_matches++;
      continue;
    } else {
      if (move_to(m) != to || move_promotion(m) != promotion) continue;
      if (!any_piece && move_mover(m) != piece) continue;
      if (from_file >= 0 && file_of(move_from(m)) != from_file) continue;
      if (from_rank >= 0 && rank_of(move_from(m)) != from_rank) continue;
    }
    if (!leaves_king_safe(m)) continue;
    found = m;
    matches++;
  }
  // Castling in long form: the king takes its own rook (as Chess960 writes it), or goes to
  // its castling square (e1g1, as UCI writes it) when no other move of the king goes there,
  // as in Chess960 a king next to that square can.
  if (!matches && castling_matches == 1) return castling;
  return matches == 1 ? found : 0;
}

// ---------------------------------------------------------------------------
// PGN games
// ---------------------------------------------------------------------------

enum GameResult { RESULT_NONE, RESULT_WHITE, RESULT_DRAW, RESULT_BLACK };
enum GameSkip {
  SKIP_NONE,
  SKIP_BAD_MOVE,
  SKIP_CHESS960,
  SKIP_VARIANT,
  SKIP_BAD_FEN,
  SKIP_UNTERMINATED_COMMENT
};

struct PendingMove {
  uint64_t word;
  int side;
};

struct GameState {
  bool any;      // a tag or a move of this game has been seen
  bool started;  // the position of the game is set up
  int skip;      // GameSkip
  int result_tag;
  int plies;
  int variation_depth;
  std::string fen, variant;
  int first_line;
  PendingMove pending[BOOK_BUILD_MAX_PLIES];
  int pending_count;
};

struct PgnReader {
  FILE* file;
  const char* path;
  unsigned char buffer[PGN_BUFFER_BYTES];
  size_t length, position;
  int line;
  bool line_start;
};

static GameState game;
// Set while pgn_read_games hands whole games to another tool instead of counting them.
static PgnGameSink game_sink;
static void* game_sink_context;
static PgnGame sink_game;
static const char* reader_program = "karvesh-book";
static PositionSnapshot start_position;
static bool start_position_ready;

static int next_char(PgnReader* r) {
  if (r->position == r->length) {
    r->length = fread(r->buffer, 1, sizeof r->buffer, r->file);
    r->position = 0;
    if (r->length == 0) return EOF;
  }
  const int c = r->buffer[r->position++];
  r->line_start = c == '\n';
  if (c == '\n') r->line++;
  return c;
}

static int peek_char(PgnReader* r) {
  if (r->position == r->length) {
    r->length = fread(r->buffer, 1, sizeof r->buffer, r->file);
    r->position = 0;
    if (r->length == 0) return EOF;
  }
  return r->buffer[r->position];
}

static void reset_game() {
  game.any = game.started = false;
  game.skip = SKIP_NONE;
  game.result_tag = RESULT_NONE;
  game.plies = game.variation_depth = game.pending_count = 0;
  game.fen.clear();
  game.variant.clear();
  sink_game.tags.clear();
  sink_game.moves.clear();
  sink_game.chess960 = false;
}

static int result_of(const std::string& s) {
  if (s == "1-0") return RESULT_WHITE;
  if (s == "0-1") return RESULT_BLACK;
  if (s == "1/2-1/2" || s == "\xC2\xBD-\xC2\xBD") return RESULT_DRAW;
  return RESULT_NONE;
}

// A FEN set-up whose "Error!" line would only clutter the builder's output.
static bool set_up_quietly(const char* fen) {
  fflush(stdout);
  const int saved = dup(1);
  FILE* null = fopen("/dev/null", "w");
  if (null) dup2(fileno(null), 1);
  const bool ok = set_position_from_fen(fen);
  fflush(stdout);
  if (saved >= 0) {
    dup2(saved, 1);
    close(saved);
  }
  if (null) fclose(null);
  return ok;
}

static void start_game(PgnReader* r) {
  game.started = true;
  if (!game.variant.empty()) {
    std::string v;
    for (char c : game.variant) v += (char)tolower((unsigned char)c);
    if (v.find("960") != std::string::npos || v.find("fischer") != std::string::npos) {
      game.skip = SKIP_CHESS960;
      if (!game_sink) return;
    }
    if (!game.skip && v != "standard" && v != "chess" && v != "normal" && v != "from position") {
      game.skip = SKIP_VARIANT;
      return;
    }
  }
  if (!game.fen.empty()) {
    if (!set_up_quietly(game.fen.c_str())) {
      fprintf(stderr, "%s:%d: FEN not usable, game skipped: %s\n", r->path, game.first_line,
              game.fen.c_str());
      game.skip = SKIP_BAD_FEN;
      return;
    }
    // Castling rights held by rooks off the corner files or a king off the e-file: Chess960.
    for (int s = 0; s < 2; s++) {
      const bool king_side = !(castling_lost & (1 << (2 * s)));
      const bool queen_side = !(castling_lost & (2 << (2 * s)));
      if ((king_side || queen_side) && king_start_file != 4) game.skip = SKIP_CHESS960;
      if (king_side && king_rook_file != 7) game.skip = SKIP_CHESS960;
      if (queen_side && queen_rook_file != 0) game.skip = SKIP_CHESS960;
    }
  } else {
    if (!start_position_ready) {
      set_position_from_fen(START_FEN);
      save_position(&start_position);
      start_position_ready = true;
    }
    restore_position(&start_position);
    update_castling_masks();
    ply = 0;
    ply_state[0].move_list = move_stack;
  }
  // Another tool reads Chess960 games as any other: castling is found by the rook files.
  if (game_sink && game.skip == SKIP_CHESS960) {
    game.skip = SKIP_NONE;
    sink_game.chess960 = true;
  }
  ply = 0;
  ply_state[0].checkers_count = find_checkers(ply_state[0].checkers);
}

static void play_game_move(PgnReader* r, const char* text, int line) {
  if (!game.started) start_game(r);
  // Every move is checked, also past the counted plies; a game longer than the key history
  // holds is read no further.
  if (game.skip || game.plies >= MAX_GAME_PLY) return;
  const Move m = san_to_move(text);
  if (!m) {
    fprintf(stderr, "%s:%d: bad move \"%s\" (half-move %d of the game); game skipped\n", r->path,
            line, text, game.plies + 1);
    game.skip = SKIP_BAD_MOVE;
    return;
  }
  if (game_sink) {
    sink_game.moves.push_back(m);
  } else if (game.plies >= build_options.plies) {
    // past the plies that are counted
  } else if (move_promotion(m) == ROOK) {
    book_stats.rook_promotions++;
  } else {
    const uint64_t word = book_word(hash_key, m);
    // A position and move met twice in one game count once for it.
    bool seen = false;
    for (int i = 0; i < game.pending_count && !seen; i++) seen = game.pending[i].word == word;
    if (!seen) game.pending[game.pending_count++] = PendingMove{word, side_to_move};
  }
  make_move(m);
  ply = 0;
  ply_state[0].checkers_count = find_checkers(ply_state[0].checkers);
  game.plies++;
}

static void print_progress(bool final_line) {
  const time_t now = time(nullptr);
  const double seconds = difftime(now, progress_start);
  fprintf(stderr, "%llu games, %.0f games/s%s", (unsigned long long)book_stats.games_read,
          seconds > 0 ? book_stats.games_read / seconds : 0.0,
          final_line ? "\n" : (isatty(2) ? "\r" : "\n"));
}

// Gives the game just read to the tool that asked for whole games.
static void hand_over_game(int result) {
  static const char* const result_text[] = {"*", "1-0", "1/2-1/2", "0-1"};
  PgnGame& g = sink_game;
  g.first_line = game.first_line;
  g.fen = game.fen;
  g.variant = game.variant;
  g.result = result_text[result];
  g.status = game.skip == SKIP_BAD_MOVE ? PGN_GAME_BAD_MOVE
             : game.skip == SKIP_BAD_FEN ? PGN_GAME_BAD_FEN
             : game.skip == SKIP_VARIANT ? PGN_GAME_VARIANT
             : game.skip == SKIP_UNTERMINATED_COMMENT ? PGN_GAME_UNTERMINATED_COMMENT
                                         : PGN_GAME_USABLE;
  game_sink(&g, game_sink_context);
}

static void end_game(PgnReader* r, int result) {
  if (!game.any) return;
  if (!game.started) start_game(r);
  book_stats.games_read++;
  if (result == RESULT_NONE) result = game.result_tag;
  if (game_sink) {
    hand_over_game(result);
    reset_game();
    return;
  }
  switch (game.skip) {
    case SKIP_BAD_MOVE: book_stats.skipped_bad_move++; break;
    case SKIP_CHESS960: book_stats.skipped_chess960++; break;
    case SKIP_VARIANT: book_stats.skipped_variant++; break;
    case SKIP_BAD_FEN: book_stats.skipped_bad_fen++; break;
    case SKIP_UNTERMINATED_COMMENT: book_stats.skipped_unterminated_comment++; break;
    default:
      if (result == RESULT_NONE) {
        book_stats.skipped_no_result++;
        break;
      }
      book_stats.games_used++;
      for (int i = 0; i < game.pending_count; i++) {
        const PendingMove& p = game.pending[i];
        const int won = (result == RESULT_WHITE && p.side == WHITE) ||
                        (result == RESULT_BLACK && p.side == BLACK);
        const int lost = (result == RESULT_WHITE && p.side == BLACK) ||
                         (result == RESULT_BLACK && p.side == WHITE);
        book_count_move(p.word, won, result == RESULT_DRAW, lost);
      }
  }
  reset_game();
  if (build_options.progress && (book_stats.games_read & 1023) == 0) {
    const time_t now = time(nullptr);
    if (now != progress_last && difftime(now, progress_start) >= 1) {
      progress_last = now;
      progress_shown = true;
      print_progress(false);
    }
  }
}

static void read_tag(PgnReader* r) {
  std::string name, value;
  int c;
  while ((c = peek_char(r)) == ' ' || c == '\t') next_char(r);
  while ((c = peek_char(r)) != EOF && (isalnum(c) || c == '_')) {
    next_char(r);
    if (name.size() < MAX_TAG_LENGTH) name += (char)c;
  }
  while ((c = peek_char(r)) == ' ' || c == '\t') next_char(r);
  if (peek_char(r) == '"') {
    next_char(r);
    while ((c = next_char(r)) != EOF && c != '"' && c != '\n') {
      if (c == '\\' && (peek_char(r) == '"' || peek_char(r) == '\\')) c = next_char(r);
      if (value.size() < MAX_TAG_LENGTH) value += (char)c;
    }
  }
  // The rest of the tag pair up to its bracket (or the end of the line).
  while (c != EOF && c != '\n' && c != ']') c = next_char(r);
  if (game_sink) sink_game.tags.push_back(PgnTag{name, value});
  if (name == "FEN") game.fen = value;
  if (name == "Variant") game.variant = value;
  if (name == "Result") game.result_tag = result_of(value);
}

static bool is_symbol_end(int c) {
  return c == EOF || isspace(c) || c == '{' || c == '}' || c == '(' || c == ')' || c == '[' ||
         c == ']' || c == ';' || c == '$' || c == '<' || c == '>';
}

static void handle_symbol(PgnReader* r, const std::string& symbol, int line) {
  const int result = result_of(symbol);
  if (result != RESULT_NONE || symbol == "*") {
    game.any = true;
    end_game(r, result);
    return;
  }
  const char* p = symbol.c_str();
  // Move numbers in every form: "12.", "12...", "12. ...", "12.e4", "12" alone.
  if (isdigit((unsigned char)*p) && strncmp(p, "0-0", 3) != 0) {
    while (isdigit((unsigned char)*p)) p++;
    if (*p && *p != '.') return;
  }
  while (*p == '.') p++;
  if (!*p) return;
  // Annotations written as words of their own: glyphs, "e.p.", evaluation signs.
  if (!strcmp(p, "e.p.") || !strcmp(p, "ep")) return;
  // A null move ("--") is not chess: it fails as a bad move.
  if (!(isalpha((unsigned char)*p) || *p == '0' || !strcmp(p, "--"))) return;
  game.any = true;
  if (game.variation_depth > 0) return;
  play_game_move(r, p, line);
}

// Skips a comment after its '{'. One that is never closed swallows the rest of the input:
// that is reported, and the game it opened in is lost to it, with every game whose tag
// section it swallowed.
static void skip_comment(PgnReader* r, int line) {
  int c, swallowed = 0;
  // Within a game's tag section, the tag lines that follow are still that game's.
  bool previous_tag_line = game.any && !game.started, at_line_start = false;
  while ((c = next_char(r)) != EOF && c != '}') {
    if (c == '\n') {
      at_line_start = true;
    } else if (at_line_start && !isspace(c)) {
      const bool tag_line = c == '[';
      swallowed += tag_line && !previous_tag_line;
      previous_tag_line = tag_line;
      at_line_start = false;
    }
  }
  if (c != EOF) return;
  fprintf(stderr, "%s:%d: unterminated comment\n", r->path, line);
  if (game.any && game.skip == SKIP_NONE) game.skip = SKIP_UNTERMINATED_COMMENT;
  book_stats.games_read += swallowed;
  book_stats.skipped_unterminated_comment += swallowed;
}

FILE* book_build_open_input(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "%s: cannot open %s: %s\n", reader_program, path, strerror(errno));
    book_stats.files_failed++;
    return nullptr;
  }
  // A directory opens, and then reads as nothing at all.
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    fprintf(stderr, "%s: %s: is a directory\n", reader_program, path);
    book_stats.files_failed++;
    fclose(f);
    return nullptr;
  }
  return f;
}

// Compressed collections, known by their first bytes; they must be decompressed first.
struct CompressedFormat {
  const char* name;
  const char* magic;
  size_t magic_length;
  const char* decompressor;
};
constexpr CompressedFormat COMPRESSED_FORMATS[] = {
    {"gzip", "\x1f\x8b", 2, "zcat"},
    {"bzip2", "BZh", 3, "bzcat"},
    {"xz", "\xfd" "7zXZ", 5, "xzcat"},
    {"zstd", "\x28\xb5\x2f\xfd", 4, "zstdcat"},
    {"zip", "PK\x03\x04", 4, "unzip -p"},
};

static const CompressedFormat* compressed_format(PgnReader* r) {
  if (peek_char(r) == EOF) return nullptr;
  for (const CompressedFormat& f : COMPRESSED_FORMATS)
    if (r->length >= f.magic_length && !memcmp(r->buffer, f.magic, f.magic_length)) return &f;
  return nullptr;
}

bool book_build_read_pgn(const char* path) {
  PgnReader* r = (PgnReader*)malloc(sizeof(PgnReader));
  if (!r) return false;
  // "-" reads standard input, for collections piped in from a decompressor.
  const bool from_stdin = !strcmp(path, "-");
  r->file = from_stdin ? stdin : book_build_open_input(path);
  if (!r->file) {
    free(r);
    return false;
  }
  r->path = from_stdin ? "(standard input)" : path;
  r->length = r->position = 0;
  r->line = 1;
  r->line_start = true;
  if (const CompressedFormat* f = compressed_format(r)) {
    // The book builder names its output in the example; another reader of games does not.
    const std::string output = game_sink ? "" : " -o " + output_path;
    fprintf(stderr, "%s: %s: %s-compressed; decompress it first, e.g. %s %s | %s%s -\n",
            reader_program, r->path, f->name, f->decompressor, from_stdin ? "FILE" : path,
            reader_program, output.c_str());
    book_stats.files_failed++;
    if (!from_stdin) fclose(r->file);
    free(r);
    return false;
  }
  if (!progress_start) progress_start = progress_last = time(nullptr);
  const uint64_t games_before = book_stats.games_read;
  reset_game();
  std::string symbol;
  // A byte-order mark before the first tag.
  if (peek_char(r) == 0xEF) {
    next_char(r);
    if (peek_char(r) == 0xBB) next_char(r);
    if (peek_char(r) == 0xBF) next_char(r);
  }
  for (;;) {
    const bool at_line_start = r->line_start;
    const int line = r->line;
    const int c = next_char(r);
    if (c == EOF) break;
    if (isspace(c)) continue;
    if (c == '%' && at_line_start) {  // escape line
      int d;
      while ((d = next_char(r)) != EOF && d != '\n') {
      }
      continue;
    }
    if (c == '{') {  // comment, possibly over several lines
      skip_comment(r, line);
      continue;
    }
    if (c == ';') {  // comment to the end of the line
      int d;
      while ((d = next_char(r)) != EOF && d != '\n') {
      }
      continue;
    }
    if (c == '[') {
      // A tag after moves opens the next game (the previous one had no result marker).
      if (game.started || game.plies) end_game(r, RESULT_NONE);
      if (!game.any) game.first_line = line;
      game.any = true;
      game.variation_depth = 0;
      read_tag(r);
      continue;
    }
    if (c == '(') {
      game.variation_depth++;
      continue;
    }
    if (c == ')') {
      if (game.variation_depth) game.variation_depth--;
      continue;
    }
    if (c == '$') {  // numeric annotation glyph
      while (isdigit(peek_char(r))) next_char(r);
      continue;
    }
    if (c == ']' || c == '}' || c == '<' || c == '>') continue;
    // Symbols are kept to a bounded length (no move is longer); the rest is consumed.
    symbol.assign(1, (char)c);
    while (!is_symbol_end(peek_char(r))) {
      const int d = next_char(r);
      if (symbol.size() < MAX_SYMBOL_LENGTH) symbol += (char)d;
    }
    if (!game.any) game.first_line = line;
    handle_symbol(r, symbol, line);
  }
  if (game.any) end_game(r, RESULT_NONE);
  const bool read_failed = ferror(r->file);
  if (read_failed) {
    fprintf(stderr, "%s: %s: read error\n", reader_program, r->path);
    book_stats.files_failed++;
  } else if (book_stats.games_read == games_before) {
    fprintf(stderr, "%s: %s: no games read\n", reader_program, r->path);
  }
  if (!from_stdin) fclose(r->file);
  free(r);
  return !read_failed;
}

void book_build_print_summary(double seconds) {
  const BookBuildStats& s = book_stats;
  if (progress_shown) print_progress(true);
  const uint64_t skipped = s.skipped_bad_move + s.skipped_chess960 + s.skipped_variant +
                           s.skipped_bad_fen + s.skipped_no_result +
                           s.skipped_unterminated_comment;
  // Games lost to unterminated comments are named only when there are any.
  char lost[64] = "";
  if (s.skipped_unterminated_comment)
    snprintf(lost, sizeof lost, ", unterminated comment %llu",
             (unsigned long long)s.skipped_unterminated_comment);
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

bool pgn_read_games(const char* path, const char* program, PgnGameSink sink, void* context) {
  game_sink = sink;
  game_sink_context = context;
  reader_program = program;
  sink_game.path = strcmp(path, "-") ? path : "(standard input)";
  const bool ok = book_build_read_pgn(path);
  game_sink = nullptr;
  reader_program = "karvesh-book";
  return ok;
}
