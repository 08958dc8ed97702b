// The PGN reader of the tools: games read as a stream, tags kept, variations, comments and
// annotation glyphs skipped, every main-line move resolved on the engine's board, and each
// game handed to the tool as it ends.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "karvesh.h"
#include "board.h"
#include "pgn.h"
#include "san.h"

constexpr size_t PGN_BUFFER_BYTES = 1 << 16;
// Longer tag texts and symbols are cut: none that matters is this long.
constexpr size_t MAX_TAG_LENGTH = 1024, MAX_SYMBOL_LENGTH = 64;

enum GameResult { RESULT_NONE, RESULT_WHITE, RESULT_DRAW, RESULT_BLACK };
enum GameSkip {
  SKIP_NONE,
  SKIP_BAD_MOVE,
  SKIP_CHESS960,
  SKIP_VARIANT,
  SKIP_BAD_FEN,
  SKIP_UNTERMINATED_COMMENT,
  SKIP_BAD_TAG
};

struct GameState {
  bool any;      // a tag or a move of this game has been seen
  bool started;  // the position of the game is set up
  // Its result has been read: it is handed over at the next tag, move or other token, so that
  // the comments right after the result stay with it.
  bool ended;
  int end_result;  // GameResult of the token that ended it
  int skip;      // GameSkip
  int result_tag;
  int plies;
  int variation_depth;
  std::string fen, variant;
  int first_line;
  std::string variation;  // the text of the variation being read (keep_text)
};

struct PgnInput {
  FILE* file;
  const char* path;
  unsigned char buffer[PGN_BUFFER_BYTES];
  size_t length, position;
  int line;
  bool line_start;
};

static GameState game;
static PgnReadOptions reading;  // of the file being read
static PgnGame current;         // the game being read, as it is handed over
static PgnInput input;
static int games_in_file;
static Position start_position;
static bool start_position_ready;

// Fills the buffer again when it is used up; false at the end of the input (or an error). A
// read cut short by a signal is told to the tool and tried again.
static bool refill(PgnInput* r) {
  if (r->position < r->length) return true;
  r->position = 0;
  for (;;) {
    errno = 0;
    r->length = fread(r->buffer, 1, sizeof r->buffer, r->file);
    // fread goes on reading after a part of the buffer came: it may be cut short then too.
    const bool cut_short = ferror(r->file) && errno == EINTR;
    if (cut_short) {
      clearerr(r->file);
      if (reading.interrupted) reading.interrupted(reading.context);
    }
    if (r->length > 0) return true;
    if (!cut_short) return false;
  }
}

static int next_char(PgnInput* r) {
  if (!refill(r)) return EOF;
  const int c = r->buffer[r->position++];
  r->line_start = c == '\n';
  if (c == '\n') r->line++;
  return c;
}

static int peek_char(PgnInput* r) {
  if (!refill(r)) return EOF;
  return r->buffer[r->position];
}

static void reset_game() {
  game.any = game.started = game.ended = false;
  game.skip = SKIP_NONE;
  game.result_tag = RESULT_NONE;
  game.plies = game.variation_depth = 0;
  game.fen.clear();
  game.variant.clear();
  current.tags.clear();
  current.moves.clear();
  current.texts.clear();
  current.chess960 = false;
  game.variation.clear();
}

static int result_of(const std::string& s) {
  if (s == "1-0") return RESULT_WHITE;
  if (s == "0-1") return RESULT_BLACK;
  if (s == "1/2-1/2" || s == "\xC2\xBD-\xC2\xBD") return RESULT_DRAW;
  return RESULT_NONE;
}

// A FEN set-up whose "Error!" line would only clutter the tool's output.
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

static void start_game(PgnInput* r) {
  game.started = true;
  if (game.skip == SKIP_BAD_TAG) return;
  if (!game.variant.empty()) {
    std::string v;
    for (char c : game.variant) v += (char)tolower((unsigned char)c);
    if (v.find("960") != std::string::npos || v.find("fischer") != std::string::npos) {
      game.skip = SKIP_CHESS960;
      if (!reading.chess960) return;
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
      const bool king_side = !(pos.castling_lost & (1 << (2 * s)));
      const bool queen_side = !(pos.castling_lost & (2 << (2 * s)));
      if ((king_side || queen_side) && pos.king_start_file != 4) game.skip = SKIP_CHESS960;
      if (king_side && pos.king_rook_file != 7) game.skip = SKIP_CHESS960;
      if (queen_side && pos.queen_rook_file != 0) game.skip = SKIP_CHESS960;
    }
  } else {
    if (!start_position_ready) {
      set_position_from_fen(START_FEN);
      start_position = pos;
      start_position_ready = true;
    }
    pos = start_position;
    ply = 0;
    ply_state[0].move_list = move_stack;
  }
  // A tool that takes Chess960 games reads them as any other: castling is found by the rook
  // files.
  if (reading.chess960 && game.skip == SKIP_CHESS960) {
    game.skip = SKIP_NONE;
    current.chess960 = true;
  }
  ply = 0;
  ply_state[0].checkers_count = find_checkers(ply_state[0].checkers);
}

static void play_game_move(PgnInput* r, const char* text, int line) {
  if (!game.started) start_game(r);
  // Every move is checked, also past the counted plies, to the game's end.
  if (game.skip) return;
  const Move m = san_to_move(text);
  if (!m) {
    fprintf(stderr, "%s:%d: bad move \"%s\" (half-move %d of the game); game skipped\n", r->path,
            line, text, game.plies + 1);
    game.skip = SKIP_BAD_MOVE;
    return;
  }
  if (reading.move) reading.move(&current, m, reading.context);
  current.moves.push_back(m);
  advance_main_line(m);
  game.plies++;
}

// Gives the game just read to the tool.
static void hand_over_game(int result) {
  static const char* const result_text[] = {"*", "1-0", "1/2-1/2", "0-1"};
  PgnGame& g = current;
  g.first_line = game.first_line;
  g.fen = game.fen;
  g.variant = game.variant;
  g.result = result_text[result];
  if (reading.keep_text) g.texts.resize(g.moves.size() + 1);
  g.status = game.skip == SKIP_BAD_MOVE ? PGN_GAME_BAD_MOVE
             : game.skip == SKIP_BAD_FEN ? PGN_GAME_BAD_FEN
             : game.skip == SKIP_VARIANT ? PGN_GAME_VARIANT
             : game.skip == SKIP_UNTERMINATED_COMMENT ? PGN_GAME_UNTERMINATED_COMMENT
             : game.skip == SKIP_CHESS960 ? PGN_GAME_CHESS960
             : game.skip == SKIP_BAD_TAG ? PGN_GAME_BAD_TAG
                                         : PGN_GAME_USABLE;
  reading.game(&g, reading.context);
}

static void end_game(PgnInput* r, int result) {
  if (!game.any) return;
  if (!game.started) start_game(r);
  games_in_file++;
  if (result == RESULT_NONE) result = game.result_tag;
  hand_over_game(result);
  reset_game();
}

static void read_tag(PgnInput* r, int line) {
  std::string name, value;
  int c;
  while ((c = peek_char(r)) == ' ' || c == '\t') next_char(r);
  while ((c = peek_char(r)) != EOF && !isspace(c) && c != '"' && c != ']') {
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
  // A tag's name is a symbol (a letter, then letters, digits and '_'): anything else in
  // brackets is no tag, and the text around it no game. (A value or bracket left open is
  // read as before, to the end of the line.)
  bool symbol = !name.empty() && isalpha((unsigned char)name[0]);
  for (char ch : name) symbol &= isalnum((unsigned char)ch) || ch == '_';
  if (!symbol) {
    if (!game.skip) {
      fprintf(stderr, "%s:%d: bad tag \"%s\"; game skipped\n", r->path, line, name.c_str());
      game.skip = SKIP_BAD_TAG;
    }
    return;
  }
  current.tags.push_back(PgnTag{name, value});
  if (name == "FEN") game.fen = value;
  if (name == "Variant") game.variant = value;
  if (name == "Result") game.result_tag = result_of(value);
}

static bool is_symbol_end(int c) {
  return c == EOF || isspace(c) || c == '{' || c == '}' || c == '(' || c == ')' || c == '[' ||
         c == ']' || c == ';' || c == '$' || c == '<' || c == '>';
}

// The kept text at the current point of the main line.
static PgnMoveText& text_here() {
  if (current.texts.size() <= (size_t)game.plies) current.texts.resize(game.plies + 1);
  return current.texts[game.plies];
}

// A piece of a variation's text, kept as written with one blank between pieces.
static void add_to_variation(const std::string& piece) {
  if (!game.variation.empty() && game.variation.back() != '(' && piece != ")") game.variation += ' ';
  game.variation += piece;
}

// A move's glyph written as a word or after the move: "!" is $1 ... "?!" $6; 0 for none.
static int glyph_nag(const char* glyph) {
  static const char* const glyphs[] = {"!", "?", "!!", "??", "!?", "?!"};
  for (int i = 0; i < 6; i++)
    if (!strcmp(glyph, glyphs[i])) return i + 1;
  return 0;
}

// A comment's text: kept in the variation being read, else after the current main-line move.
static void keep_comment(const std::string& text) {
  if (game.variation_depth > 0) return add_to_variation("{" + text + "}");
  size_t begin = 0, end = text.size();
  while (begin < end && isspace((unsigned char)text[begin])) begin++;
  while (end > begin && isspace((unsigned char)text[end - 1])) end--;
  if (begin == end) return;
  std::string& to = text_here().comment;
  if (!to.empty()) to += ' ';
  for (size_t i = begin; i < end; i++) to += isspace((unsigned char)text[i]) ? ' ' : text[i];
}

static void handle_symbol(PgnInput* r, const std::string& symbol, int line) {
  if (reading.keep_text && game.variation_depth > 0) add_to_variation(symbol);
  const int result = result_of(symbol);
  if (result != RESULT_NONE || symbol == "*") {
    game.any = true;
    if (!game.started) start_game(r);
    game.ended = true;
    game.end_result = result;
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
  if (reading.keep_text && !game.variation_depth && game.plies && glyph_nag(p)) {
    text_here().nags.push_back(glyph_nag(p));
    return;
  }
  // Annotations written as words of their own: glyphs, "e.p.", evaluation signs.
  if (!strcmp(p, "e.p.") || !strcmp(p, "ep")) return;
  // A null move ("--") is not chess: it fails as a bad move.
  if (!(isalpha((unsigned char)*p) || *p == '0' || !strcmp(p, "--"))) return;
  game.any = true;
  if (game.variation_depth > 0) return;
  const int plies = game.plies;
  play_game_move(r, p, line);
  // A glyph written after the move: "Qh4?".
  if (reading.keep_text && game.plies > plies) {
    size_t glyph = strlen(p);
    while (glyph > 0 && (p[glyph - 1] == '!' || p[glyph - 1] == '?')) glyph--;
    if (const int nag = glyph_nag(p + glyph)) text_here().nags.push_back(nag);
  }
}

// Skips a comment after its '{'. One that is never closed swallows the rest of the input:
// that is reported, and the game it opened in is lost to it, with every game whose tag
// section it swallowed.
static void skip_comment(PgnInput* r, int line, std::string* text) {
  int c, swallowed = 0;
  // Within a game's tag section, the tag lines that follow are still that game's.
  bool previous_tag_line = game.any && !game.started, at_line_start = false;
  while ((c = next_char(r)) != EOF && c != '}') {
    if (text) *text += (char)c;  // kept whole, however long
    if (c == '\n') {
      at_line_start = true;
    } else if (at_line_start && !isspace(c)) {
      const bool tag_line = c == '[';
      swallowed += tag_line && !previous_tag_line;
      previous_tag_line = tag_line;
      at_line_start = false;
    }
  }
  if (c != EOF) {
    if (text) keep_comment(*text);
    return;
  }
  fprintf(stderr, "%s:%d: unterminated comment\n", r->path, line);
  // A game whose result was read is whole, whatever follows it.
  if (game.any && !game.ended && game.skip == SKIP_NONE) game.skip = SKIP_UNTERMINATED_COMMENT;
  games_in_file += swallowed;
  if (swallowed && reading.games_lost) reading.games_lost(swallowed, reading.context);
}

FILE* open_input_file(const char* path, const char* program) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "%s: cannot open %s: %s\n", program, path, strerror(errno));
    return nullptr;
  }
  // A directory opens, and then reads as nothing at all.
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    fprintf(stderr, "%s: %s: is a directory\n", program, path);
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

static const CompressedFormat* compressed_format(PgnInput* r) {
  if (peek_char(r) == EOF) return nullptr;
  for (const CompressedFormat& f : COMPRESSED_FORMATS)
    if (r->length >= f.magic_length && !memcmp(r->buffer, f.magic, f.magic_length)) return &f;
  return nullptr;
}

bool pgn_read(const char* path, const PgnReadOptions& options) {
  reading = options;
  const char* const program = options.program;
  PgnInput* r = &input;
  // "-" reads standard input, for collections piped in from a decompressor.
  const bool from_stdin = !strcmp(path, "-");
  r->file = from_stdin ? stdin : open_input_file(path, program);
  if (!r->file) return false;
  r->path = from_stdin ? "(standard input)" : path;
  current.path = r->path;
  r->length = r->position = 0;
  r->line = 1;
  r->line_start = true;
  if (const CompressedFormat* f = compressed_format(r)) {
    fprintf(stderr, "%s: %s: %s-compressed; decompress it first, e.g. %s %s | %s%s -\n",
            program, r->path, f->name, f->decompressor, from_stdin ? "FILE" : path, program,
            options.example_arguments ? options.example_arguments : "");
    if (!from_stdin) fclose(r->file);
    return false;
  }
  games_in_file = 0;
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
    // Comments after a game's result are still that game's; anything else ends it.
    if (game.ended && c != '{' && c != ';' && !(c == '%' && at_line_start))
      end_game(r, game.end_result);
    if (c == '%' && at_line_start) {  // escape line
      int d;
      while ((d = next_char(r)) != EOF && d != '\n') {
      }
      continue;
    }
    if (c == '{') {  // comment, possibly over several lines
      std::string text;
      skip_comment(r, line, reading.keep_text ? &text : nullptr);
      continue;
    }
    if (c == ';') {  // comment to the end of the line
      std::string text;
      int d;
      while ((d = next_char(r)) != EOF && d != '\n')
        if (d != '}') text += (char)d;
      if (reading.keep_text) keep_comment(text);
      continue;
    }
    if (c == '[') {
      // A tag after moves opens the next game (the previous one had no result marker).
      if (game.started || game.plies) end_game(r, RESULT_NONE);
      if (!game.any) game.first_line = line;
      game.any = true;
      game.variation_depth = 0;
      read_tag(r, line);
      continue;
    }
    if (c == '(') {
      if (reading.keep_text && game.variation_depth) add_to_variation("(");
      game.variation_depth++;
      continue;
    }
    if (c == ')') {
      if (game.variation_depth) game.variation_depth--;
      if (reading.keep_text && game.variation_depth) add_to_variation(")");
      if (reading.keep_text && !game.variation_depth && !game.variation.empty()) {
        text_here().variations.push_back(game.variation);
        game.variation.clear();
      }
      continue;
    }
    if (c == '$') {  // numeric annotation glyph
      std::string digits;
      while (isdigit(peek_char(r))) {
        const int d = next_char(r);
        if (digits.size() < 3) digits += (char)d;
      }
      if (reading.keep_text && !digits.empty()) {
        if (game.variation_depth)
          add_to_variation("$" + digits);
        else if (game.plies)
          text_here().nags.push_back(atoi(digits.c_str()));
      }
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
  if (game.any) end_game(r, game.ended ? game.end_result : RESULT_NONE);
  const bool read_failed = ferror(r->file);
  if (read_failed) {
    fprintf(stderr, "%s: %s: read error\n", program, r->path);
  } else if (!games_in_file) {
    fprintf(stderr, "%s: %s: no games read\n", program, r->path);
  }
  if (!from_stdin) fclose(r->file);
  return !read_failed;
}

bool pgn_read_games(const char* path, const char* program, PgnGameSink sink, void* context) {
  PgnReadOptions options{};
  options.program = program;
  options.chess960 = true;
  options.keep_text = true;
  options.game = sink;
  options.context = context;
  return pgn_read(path, options);
}
