// One analysed game: the marks its moves earn against the engine's choice,
// and the game written out as annotated PGN and as a section of the HTML report.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "karvesh.h"
#include "board.h"
#include "annotate.h"

// ---------------------------------------------------------------------------
// Evaluations and marks
// ---------------------------------------------------------------------------

// Centipawns over which the expected score moves by a factor of ten in the odds, as the
// rating scale does: +100 cp is an expected score of 0.64.
constexpr double ODDS_SCALE_CP = 400.0;

// The mate field is looked at first because value then holds moves to the mate and not centipawns.
// A score goes through the logistic curve: 0 cp gives 0.5, and -100 cp gives 1 / (1 + 10^0.25),
// about 0.36.
double expected_score(const Evaluation& e) {
  if (e.mate) return e.mate > 0 ? 1.0 : 0.0;
  return 1.0 / (1.0 + std::pow(10.0, -e.value / ODDS_SCALE_CP));
}

// Only the sign of the outcome changes sides. A mate keeps its distance in value, so {1, 3, 9}
// becomes {-1, 3, 9}, while a score is negated, so {0, 35, 12} becomes {0, -35, 12}.
Evaluation flipped(const Evaluation& e) {
  return Evaluation{-e.mate, e.mate ? e.value : -e.value, e.depth};
}

// The thresholds are tried from the largest down, since a blunder's loss also passes the two
// smaller tests. A loss equal to a threshold earns that mark: 0.10 is a mistake, not an
// inaccuracy.
MoveMark mark_of_loss(double loss) {
  if (loss >= BLUNDER_LOSS) return MARK_BLUNDER;
  if (loss >= MISTAKE_LOSS) return MARK_MISTAKE;
  if (loss >= INACCURACY_LOSS) return MARK_INACCURACY;
  return MARK_NONE;
}

// The distance of a mate plays no part here: mate in 1 and mate in 20 both count as 1000, the same
// as a score of +1500.
int clipped_centipawns(const Evaluation& e) {
  if (e.mate) return e.mate > 0 ? LOSS_CLIP_CP : -LOSS_CLIP_CP;
  return std::clamp(e.value, -LOSS_CLIP_CP, LOSS_CLIP_CP);
}

// The sign is written as its own character and the digits come from the absolute value. Integer
// division of -35 by 100 gives 0, so a sign left to the number would be lost; this way -35 at
// depth 12 becomes "-0.35/12".
std::string evaluation_text(const Evaluation& e) {
  char text[48];
  if (e.mate)
    snprintf(text, sizeof text, "%cM%d/%d", e.mate > 0 ? '+' : '-', e.value, e.depth);
  else
    snprintf(text, sizeof text, "%c%d.%02d/%d", e.value < 0 ? '-' : '+', std::abs(e.value) / 100,
             std::abs(e.value) % 100, e.depth);
  return text;
}

// Unlike evaluation_text, a positive score or mate carries no plus sign. The exception is a mate
// on the board, where value is 0 and the sign alone tells who has mated: "#+0" or "#-0".
std::string evaluation_command(const Evaluation& e) {
  char text[48];
  if (e.mate)
    snprintf(text, sizeof text, "[%%eval #%s%d,%d]", e.mate < 0 ? "-" : e.value ? "" : "+", e.value,
             e.depth);
  else
    snprintf(text, sizeof text, "[%%eval %s%d.%02d,%d]", e.value < 0 ? "-" : "", std::abs(e.value) / 100,
             std::abs(e.value) % 100, e.depth);
  return text;
}

// The published constants of the winning-chance curve and of the move accuracy.
constexpr double WIN_CURVE = 0.00368208;
constexpr double ACCURACY_SCALE = 103.1668, ACCURACY_DECAY = 0.04354, ACCURACY_OFFSET = 3.1669;
// The swing of the winning chance around a move weighs it within these bounds; the
// harmonic mean counts an accuracy of 0 as this little.
constexpr double LEAST_WEIGHT = 0.5, MOST_WEIGHT = 12.0, LEAST_ACCURACY = 0.001;

// Since the score is clipped first, the result never reaches 0 or 100. A mate counts as 1000 cp
// and gives about 97.5, 100 cp gives about 59.1 and 0 cp gives exactly 50.
double win_percent(const Evaluation& e) {
  return 50.0 + 50.0 * (2.0 / (1.0 + std::exp(-WIN_CURVE * clipped_centipawns(e))) - 1.0);
}

// The clamp is needed at the low end, where the curve falls below zero. A drop of 0 gives 99.9999,
// a drop of 10 points about 63.6, and a drop of 100 would give about -1.8 and is kept at 0.
double move_accuracy(double win_drop) {
  return std::clamp(ACCURACY_SCALE * std::exp(-ACCURACY_DECAY * win_drop) - ACCURACY_OFFSET, 0.0, 100.0);
}

// Needs g.positions to hold one entry more than there are moves. It sets the global position to
// the game's start to learn who moves first, so it must not be called in the middle of a walk
// through a game.
GameAccuracy game_accuracy(const AnnotatedGame& g) {
  const std::vector<MoveVerdict> verdicts = judge_moves(g);
  const size_t n = g.game.moves.size();
  set_up_game_start(g.game);
  const Side first = pos.side_to_move;
  // White's winning chance at every position, for the swings.
  std::vector<double> white_win(n + 1);
  for (size_t i = 0; i <= n; i++) {
    // The sides are the values 0 and 1, so the parity of the first side plus the ply gives the
    // side to move, also for a game that starts with Black.
    const bool white_to_move = ((first + i) & 1) == WHITE;
    white_win[i] = win_percent(white_to_move ? g.positions[i].eval : flipped(g.positions[i].eval));
  }
  // The window of a move: positions around it, a tenth of the game long (2 to 8).
  const size_t window = std::clamp<size_t>(n / 10, 2, 8);
  double weighted[2] = {}, weights[2] = {}, inverse[2] = {}, loss[2] = {};
  int moves[2] = {};
  for (size_t i = 0; i < n; i++) {
    // The same parity picks the mover's slot in the per-side sums below.
    const int s = (int)((first + i) & 1);
    const Evaluation after = flipped(g.positions[i + 1].eval);
    // Both chances are from the mover's view. A move that the next search rates higher than the
    // position before it would give a negative drop, which counts as 0.
    const double drop = is_same_move(g.game.moves[i], g.positions[i].best)
                            ? 0.0
                            : std::max(0.0, win_percent(g.positions[i].eval) - win_percent(after));
    const double accuracy = move_accuracy(drop);
    // The window ends with the position after the move, and the first moves share the window at
    // the start of the game. With 40 moves it is 4 positions long: move 0 uses positions 0 to 3,
    // move 10 uses positions 8 to 11.
    const size_t end = std::min(n + 1, std::max(window, i + 2)), begin = end - std::min(window, n + 1);
    double mean = 0, spread = 0;
    for (size_t k = begin; k < end; k++) mean += white_win[k];
    mean /= (double)(end - begin);
    for (size_t k = begin; k < end; k++) spread += (white_win[k] - mean) * (white_win[k] - mean);
    // The weight is the standard deviation of White's chances in the window. Its lower bound keeps
    // a move in a flat stretch from weighing nothing, and keeps the sum of weights above zero for
    // the division at the end.
    const double weight = std::clamp(std::sqrt(spread / (double)(end - begin)), LEAST_WEIGHT, MOST_WEIGHT);
    weighted[s] += accuracy * weight;
    weights[s] += weight;
    // The floor avoids a division by zero; a move with accuracy 0 adds 1000 to this sum and so
    // pulls the harmonic mean down sharply.
    inverse[s] += 1.0 / std::max(accuracy, LEAST_ACCURACY);
    loss[s] += verdicts[i].loss_cp;
    moves[s]++;
  }
  GameAccuracy out;
  for (int s = 0; s < 2; s++) {
    // The harmonic mean is the number of moves over the sum of inverses. For accuracies 100 and 50
    // of equal weight the two means are 75 and 66.7, and the result is about 70.8. A side without
    // a move gets NaN, which the PGN writer tests for before it writes a tag.
    out.accuracy[s] = moves[s] ? (weighted[s] / weights[s] + moves[s] / inverse[s]) / 2 : NAN;
    out.average_loss[s] = moves[s] ? loss[s] / moves[s] : NAN;
  }
  return out;
}

// Works from the stored evaluations alone and leaves the global position untouched. The result has
// one verdict per move, in game order, so callers index it as they do the moves.
std::vector<MoveVerdict> judge_moves(const AnnotatedGame& g) {
  std::vector<MoveVerdict> verdicts;
  for (size_t i = 0; i < g.game.moves.size(); i++) {
    const PositionAnalysis& before = g.positions[i];
    // The engine's own choice loses nothing, whatever a deeper look at the next position says.
    if (is_same_move(g.game.moves[i], before.best)) {
      verdicts.push_back(MoveVerdict{MARK_NONE, 0.0, 0});
      continue;
    }
    // The next position is evaluated for the opponent, so it is flipped to compare like with like.
    // If the mover had +50 and the opponent now has +30, the mover went from +50 to -30: a loss of
    // about 0.115, a mistake, and 80 cp.
    const Evaluation after = flipped(g.positions[i + 1].eval);
    // Both losses are held at 0 or above. A winning mate that is merely delayed costs nothing in
    // either measure, because every mate for the mover counts the same.
    const double loss = std::max(0.0, expected_score(before.eval) - expected_score(after));
    const int loss_cp = std::max(0, clipped_centipawns(before.eval) - clipped_centipawns(after));
    verdicts.push_back(MoveVerdict{mark_of_loss(loss), loss, loss_cp});
  }
  return verdicts;
}

// Overwrites the global position, so each walk through a game's moves starts with this call, and a
// walk under way is lost by it.
bool set_up_game_start(const PgnGame& game) {
  // The reader has set every usable game's FEN up once already; its "Error!" cannot come.
  if (!set_position_from_fen(game.fen.empty() ? START_FEN : game.fen.c_str())) return false;
  // Walking the moves starts from ply 0, with an empty move list at the foot of the stack and the
  // checks against the side to move already worked out.
  ply = 0;
  ply_state[0].move_list = move_stack;
  ply_state[0].checkers_count = find_checkers(ply_state[0].checkers);
  return true;
}

// Five fields are skipped to reach the sixth. A FEN with fewer fields leaves the pointer at the
// end of the string, where atoi gives 0, and the answer falls back to 1, as it does for a negative
// number.
int first_move_number(const PgnGame& game) {
  if (game.fen.empty()) return 1;
  // The sixth field of the FEN.
  const char* p = game.fen.c_str();
  for (int field = 1; field < 6; field++) {
    while (*p && *p != ' ') p++;
    while (*p == ' ') p++;
  }
  const int n = atoi(p);
  return n > 0 ? n : 1;
}

// ---------------------------------------------------------------------------
// PGN
// ---------------------------------------------------------------------------

constexpr size_t PGN_LINE_WIDTH = 79;

// Words joined by blanks into lines of at most PGN_LINE_WIDTH characters.
struct PgnLines {
  // Text holds the finished lines, each with its line break; line is the one still being filled.
  std::string text, line;
  void add(const std::string& word) {
    // The extra 1 is the blank before the word. A line of 60 characters still takes a word of 18,
    // which makes 79, but a word of 19 starts a new line. A word is never split, so one longer
    // than the width gets a line to itself.
    if (!line.empty() && line.size() + 1 + word.size() > PGN_LINE_WIDTH) {
      text += line + "\n";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  // Must be called after the last word, since the line being filled is not yet in text until then.
  std::string finish() {
    if (!line.empty()) text += line + "\n";
    line.clear();
    return text;
  }
};

// Gives "12." before a White move and "12..." before a Black one.
static std::string move_number_text(int number, Side side) {
  return std::to_string(number) + (side == WHITE ? "." : "...");
}

// PGN strings end at a quote and use the backslash as escape, so both characters get a backslash
// in front.
static std::string quoted_tag_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The engine's line from the current position as SAN words, numbered from move `number`.
static std::vector<std::string> line_words(const std::vector<Move>& line, int number) {
  std::vector<std::string> words;
  // Each move is played after its SAN is made, because the next move's SAN and the side to move
  // depend on it. From Black's move 12 the words run "12...", the move, "13.", the move, and then
  // a bare move for Black.
  for (size_t i = 0; i < line.size(); i++) {
    if (i == 0 || pos.side_to_move == WHITE) words.push_back(move_number_text(number, pos.side_to_move));
    words.push_back(move_to_san(line[i]));
    // The number goes up before the move is played, while the side to move is still the one making
    // it.
    if (pos.side_to_move == BLACK) number++;
    play_move(line[i]);
  }
  // The moves come back in reverse order, so the caller finds the position as it was and can go on
  // with the main line. The loop form also copes with an empty line, as the index is unsigned.
  for (size_t i = line.size(); i-- > 0;) take_back_move(line[i]);
  return words;
}

// Tags come first, then one walk along the main line that writes each move with its comment, kept
// variations and the engine's line. The walk uses the global position and leaves it at the end of
// the game.
std::string annotated_pgn(const AnnotatedGame& g) {
  std::string out;
  bool annotator_written = false;
  for (const PgnTag& t : g.game.tags) {
    // An Annotator tag already in the game keeps its place but gets the new value; only if there
    // is none is one added after the other tags.
    const bool is_annotator = t.name == "Annotator";
    out += "[" + t.name + " \"" + quoted_tag_value(is_annotator ? g.annotator : t.value) + "\"]\n";
    annotator_written |= is_annotator;
  }
  if (!annotator_written) out += "[Annotator \"" + quoted_tag_value(g.annotator) + "\"]\n";
  if (g.accuracy_tags) {
    for (int s = 0; s < 2; s++) {
      // NaN stands for a side without a move, and such a side gets no tag.
      if (std::isnan(g.accuracy.accuracy[s])) continue;
      char value[32];
      snprintf(value, sizeof value, "%.1f", g.accuracy.accuracy[s]);
      out += std::string("[") + (s == WHITE ? "White" : "Black") + "Accuracy \"" + value + "\"]\n";
    }
    for (int s = 0; s < 2; s++) {
      if (std::isnan(g.accuracy.average_loss[s])) continue;
      char value[32];
      snprintf(value, sizeof value, "%.0f", g.accuracy.average_loss[s]);
      out += std::string("[") + (s == WHITE ? "White" : "Black") + "ACPL \"" + value + "\"]\n";
    }
  }
  out += "\n";
  // One helper serves both the played moves and the engine's lines, so a game never mixes the two
  // notations in the evaluations added here. It expects White's point of view.
  auto evaluation_comment = [&](const Evaluation& white_view) {
    return g.eval_commands ? evaluation_command(white_view) : evaluation_text(white_view);
  };

  const std::vector<MoveVerdict> verdicts = judge_moves(g);
  PgnLines lines;
  // Text of the input as words, so that long comments and variations wrap as moves do.
  auto add_words = [&](const std::string& text, const std::string& open, const std::string& close) {
    std::vector<std::string> words;
    for (size_t p = 0; p < text.size();) {
      // A command such as [%clk 0:02:58] stays on one line, for readers that look for it so,
      // also one written against another ([%clk 0:09:55.0][%timestamp 21]).
      size_t end = p;
      for (bool in_command = false; end < text.size() && (in_command || text[end] != ' '); end++) {
        // A command is only entered if a closing bracket follows somewhere. Without that test an
        // unclosed "[%" would turn the rest of the text into one long word.
        if (!in_command && !text.compare(end, 2, "[%") && text.find(']', end) != std::string::npos)
          in_command = true;
        else if (in_command && text[end] == ']')
          in_command = false;
      }
      // Two blanks in a row give an empty stretch, which is dropped.
      if (end > p) words.push_back(text.substr(p, end - p));
      p = end + 1;
    }
    // Text without a word still needs one to carry the opening and closing signs.
    if (words.empty()) words.push_back("");
    words.front() = open + words.front();
    words.back() += close;
    for (const std::string& w : words) lines.add(w);
  };
  const PgnMoveText no_text;
  // Entry 0 holds the text before the first move and entry i + 1 that of move i. The list may be
  // shorter than the game; an index beyond it gives an empty text.
  auto text_at = [&](size_t i) -> const PgnMoveText& { return i < g.game.texts.size() ? g.game.texts[i] : no_text; };
  if (!text_at(0).comment.empty()) add_words(text_at(0).comment, "{", "}");
  set_up_game_start(g.game);
  int number = first_move_number(g.game);
  for (size_t i = 0; i < g.game.moves.size(); i++) {
    const Move m = g.game.moves[i];
    const Side mover = pos.side_to_move;
    const PgnMoveText& kept = text_at(i + 1);
    // Every move is followed by a comment, so every move carries its number.
    lines.add(move_number_text(number, mover));
    lines.add(move_to_san(m));
    const MoveVerdict& v = verdicts[i];
    bool marked = false;
    for (int nag : kept.nags) {
      lines.add("$" + std::to_string(nag));
      // A glyph the game already carries for the same mark is remembered, so that the mark is not
      // written twice.
      marked |= nag == v.mark;
    }
    if (v.mark != MARK_NONE && !marked) lines.add("$" + std::to_string(v.mark));
    // The position after the move belongs to the opponent. After a White move that is Black's view
    // and needs flipping; after a Black move it is already White's.
    Evaluation after = g.positions[i + 1].eval;
    if (mover == WHITE) after = flipped(after);
    // The game's own comment first, then the evaluation; an [%eval] of an earlier analysis
    // gives way to this one's.
    std::string comment = kept.comment;
    // Removes every such command, not just the first. One without a closing bracket takes the rest
    // of the comment with it, and the blanks after a removed command go too, so no gap is left.
    for (size_t p; g.eval_commands && (p = comment.find("[%eval ")) != std::string::npos;) {
      const size_t end = comment.find(']', p);
      comment.erase(p, end == std::string::npos ? std::string::npos : end + 1 - p);
      while (p < comment.size() && comment[p] == ' ') comment.erase(p, 1);
    }
    while (!comment.empty() && comment.back() == ' ') comment.pop_back();
    add_words((comment.empty() ? "" : comment + " ") + evaluation_comment(after), "{", "}");
    for (const std::string& variation : kept.variations) add_words(variation, "(", ")");
    // The engine's line replaces the move just written, so it is built while the board still shows
    // the position before that move and the number has not yet gone up.
    if (v.mark != MARK_NONE && !g.positions[i].line.empty()) {
      std::vector<std::string> words = line_words(g.positions[i].line, number);
      const Evaluation best = mover == WHITE ? g.positions[i].eval : flipped(g.positions[i].eval);
      // The brackets are joined to the first and last word, so a line break cannot part them from
      // the text they enclose. The line is known to hold a move here, so there is a first word.
      words.front() = "(" + words.front();
      words.push_back("{" + evaluation_comment(best) + "})");
      for (const std::string& w : words) lines.add(w);
    }
    if (mover == BLACK) number++;
    // Comes last in the loop, since the SAN of the move and the engine's line both need the
    // position before it.
    advance_main_line(m);
  }
  lines.add(g.game.result);
  return out + lines.finish() + "\n";
}

// ---------------------------------------------------------------------------
// HTML report
// ---------------------------------------------------------------------------

static std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The first tag of that name wins; a missing tag and an empty one look the same to the caller.
static std::string tag_value(const PgnGame& game, const char* name) {
  for (const PgnTag& t : game.tags)
    if (t.name == name) return t.value;
  return "";
}

static std::string number_text(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// The word is used both as text for the reader and as a CSS class, so it must match the class
// names in the style sheet of html_report_start.
static const char* mark_name(MoveMark mark) {
  switch (mark) {
    case MARK_INACCURACY: return "inaccuracy";
    case MARK_MISTAKE: return "mistake";
    case MARK_BLUNDER: return "blunder";
    default: return "";
  }
}

static const char* mark_glyph(MoveMark mark) {
  switch (mark) {
    case MARK_INACCURACY: return "?!";
    case MARK_MISTAKE: return "?";
    case MARK_BLUNDER: return "??";
    default: return "";
  }
}

// Leaves body and html open; the game sections follow, and html_report_end closes both.
std::string html_report_start() {
  return "<!DOCTYPE html>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
         "<meta charset=\"utf-8\"/>\n<title>karvesh-annotate report</title>\n"
         "<style>\n"
         "body { font-family: sans-serif; margin: 2em; color: #222; }\n"
         "section.game { border-top: 2px solid #888; margin-top: 2em; }\n"
         "table.summary { border-collapse: collapse; margin: 1em 0; }\n"
         "table.summary td, table.summary th { border: 1px solid #aaa; padding: 0.2em 0.6em; }\n"
         "div.diagram { display: inline-block; vertical-align: top; margin: 0 2em 1.5em 0; }\n"
         "p.line { max-width: 22em; }\n"
         ".inaccuracy { color: #b8860b; } .mistake { color: #d2691e; } .blunder { color: #c00; }\n"
         "</style>\n</head>\n<body>\n<h1>Annotated games</h1>\n";
}

std::string html_report_end() { return "</body>\n</html>\n"; }

// An SVG picture of the given class and size, with its background.
static std::string svg_start(const char* kind, int width, int height, const char* background) {
  // The svg element is left open for the caller to fill and close. The background is a string of
  // attributes that goes into the rectangle as it stands.
  const std::string w = std::to_string(width), h = std::to_string(height);
  return std::string("<svg class=\"") + kind + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\">\n<rect x=\"0\" y=\"0\" width=\"" +
         w + "\" height=\"" + h + "\" " + background + "/>\n";
}

// Evaluation graph geometry, in SVG user units.
constexpr int GRAPH_WIDTH = 720, GRAPH_HEIGHT = 220, GRAPH_MARGIN = 30;
constexpr int GRAPH_CLIP_CP = 1000;  // the graph shows at most ten pawns either way

// SVG counts y downwards, so a better score for White gives a smaller y. With 80 units for each
// half, +1000 lies at 30, +250 at 90, 0 at 110 and -1000 at 190.
static double graph_y(const Evaluation& white_view) {
  const int cp = white_view.mate ? (white_view.mate > 0 ? GRAPH_CLIP_CP : -GRAPH_CLIP_CP)
                                 : std::clamp(white_view.value, -GRAPH_CLIP_CP, GRAPH_CLIP_CP);
  const double half = (GRAPH_HEIGHT - 2 * GRAPH_MARGIN) / 2.0;
  return GRAPH_MARGIN + half - cp * half / GRAPH_CLIP_CP;
}

// Expects a verdict and a label for each move. It sets the global position back to the game's
// start, so it must not run during a walk through the moves.
static std::string evaluation_graph(const AnnotatedGame& g, const std::vector<MoveVerdict>& v,
                                    const std::vector<std::string>& move_labels) {
  const size_t n = g.game.moves.size();
  // The width of 660 units is shared among the moves: 60 moves lie 11 units apart. Taking at least
  // 1 avoids a division by zero for a game without moves, which then shows a single point.
  const double step = (GRAPH_WIDTH - 2.0 * GRAPH_MARGIN) / (double)std::max<size_t>(n, 1);
  auto x_of = [&](size_t i) { return GRAPH_MARGIN + step * i; };
  set_up_game_start(g.game);
  const Side side = pos.side_to_move;
  std::string out = svg_start("graph", GRAPH_WIDTH, GRAPH_HEIGHT, "fill=\"#fafafa\" stroke=\"#ccc\"");
  const struct {
    int cp;
    const char* label;
  } grid[] = {{GRAPH_CLIP_CP, "+10"}, {GRAPH_CLIP_CP / 2, "+5"}, {0, "0"},
              {-GRAPH_CLIP_CP / 2, "-5"}, {-GRAPH_CLIP_CP, "-10"}};
  for (const auto& line : grid) {
    const std::string y = number_text(graph_y(Evaluation{0, line.cp, 0}));
    out += "<line x1=\"" + std::to_string(GRAPH_MARGIN) + "\" y1=\"" + y + "\" x2=\"" +
           std::to_string(GRAPH_WIDTH - GRAPH_MARGIN) + "\" y2=\"" + y + "\" stroke=\"" +
           (line.cp ? "#ddd" : "#888") + "\"/>\n";
    out += "<text x=\"4\" y=\"" + y + "\" font-size=\"10\" dominant-baseline=\"middle\">" +
           line.label + "</text>\n";
  }
  std::string points;
  for (size_t i = 0; i <= n; i++) {
    // Position i has the side to move of ply i; the graph shows White's point of view.
    const Side to_move = (Side)((side + i) & 1);
    const Evaluation white_view = to_move == WHITE ? g.positions[i].eval : flipped(g.positions[i].eval);
    points += number_text(x_of(i)) + "," + number_text(graph_y(white_view)) + " ";
  }
  out += "<polyline fill=\"none\" stroke=\"#236\" stroke-width=\"2\" points=\"" + points + "\"/>\n";
  // Indexed by the value of the mark, which is why only entries 2, 4 and 6 are filled. The colours
  // repeat those of the style sheet.
  static const char* const mark_colour[7] = {"", "", "#d2691e", "", "#c00", "", "#b8860b"};
  for (size_t i = 0; i < n; i++) {
    if (v[i].mark == MARK_NONE) continue;
    // A mark sits on the point after the move, position i + 1, where the loss shows, and so takes
    // that position's side to move.
    const Side to_move = (Side)((side + i + 1) & 1);
    const Evaluation white_view =
        to_move == WHITE ? g.positions[i + 1].eval : flipped(g.positions[i + 1].eval);
    out += "<circle class=\"" + std::string(mark_name(v[i].mark)) + "\" cx=\"" +
           number_text(x_of(i + 1)) + "\" cy=\"" + number_text(graph_y(white_view)) +
           "\" r=\"4\" fill=\"" + mark_colour[v[i].mark] + "\"><title>" +
           escaped(move_labels[i]) + " (" + mark_name(v[i].mark) + ")</title></circle>\n";
  }
  return out + "</svg>\n";
}

// Board diagram geometry.
constexpr int BOARD_SQUARE = 40, BOARD_BORDER = 16;
// Eight squares of 40 and two borders of 16 make 352.
constexpr int BOARD_SIZE = 8 * BOARD_SQUARE + 2 * BOARD_BORDER;

// The centre of a square on a diagram seen from `viewer`'s side.
static void square_centre(Square s, Side viewer, double* x, double* y) {
  // Seen from Black's side both directions are turned round. The centre of e4 is at (196, 196) for
  // White and at (156, 156) for Black.
  const int file = viewer == WHITE ? file_of(s) : 7 - file_of(s);
  const int row = viewer == WHITE ? 7 - rank_of(s) : rank_of(s);
  *x = BOARD_BORDER + file * BOARD_SQUARE + BOARD_SQUARE / 2.0;
  *y = BOARD_BORDER + row * BOARD_SQUARE + BOARD_SQUARE / 2.0;
}

// An arrow from the centre of one square to another, its head drawn as a triangle.
static std::string arrow(Move m, Side viewer, const char* kind, const char* colour) {
  double x1, y1, x2, y2;
  square_centre(move_from(m), viewer, &x1, &y1);
  square_centre(move_to(m), viewer, &x2, &y2);
  const double dx = x2 - x1, dy = y2 - y1, length = std::sqrt(dx * dx + dy * dy);
  // The unit vector needs a length above zero, so the move must lead to a different square.
  const double ux = dx / length, uy = dy / length;
  const double head = 14, half_width = 8;
  // The shaft stops 14 units short of the target, at the base of the head, whose tip lies on the
  // square's centre. The two base corners are 8 units to either side, at right angles to the
  // shaft: for e2-e4 seen by White the base is at (196, 210) and the corners at x 188 and 204.
  const double bx = x2 - ux * head, by = y2 - uy * head;
  std::string out = "<g class=\"arrow " + std::string(kind) + "\" fill=\"" + colour +
                    "\" stroke=\"" + colour + "\" opacity=\"0.75\">";
  out += "<line x1=\"" + number_text(x1) + "\" y1=\"" + number_text(y1) + "\" x2=\"" +
         number_text(bx) + "\" y2=\"" + number_text(by) + "\" stroke-width=\"6\"/>";
  out += "<polygon stroke=\"none\" points=\"" + number_text(x2) + "," + number_text(y2) + " " +
         number_text(bx - uy * half_width) + "," + number_text(by + ux * half_width) + " " +
         number_text(bx + uy * half_width) + "," + number_text(by - ux * half_width) + "\"/>";
  return out + "</g>\n";
}

// The current position with the move played and the engine's move as arrows.
static std::string board_diagram(Move played, Move best) {
  static const char* const glyph[2][7] = {
      {"", "\u2659", "\u2658", "\u2657", "\u2656", "\u2655", "\u2654"},
      {"", "\u265F", "\u265E", "\u265D", "\u265C", "\u265B", "\u265A"}};
  const Side viewer = pos.side_to_move;
  std::string out = svg_start("board", BOARD_SIZE, BOARD_SIZE, "fill=\"#6b4f3a\"");
  for (int rank = 0; rank < 8; rank++) {
    for (int file = 0; file < 8; file++) {
      // Squares are numbered 16 to a rank, not 8, so a2 is 16 and h1 is 7.
      const Square s = rank * 16 + file;
      double cx, cy;
      square_centre(s, viewer, &cx, &cy);
      const double x = cx - BOARD_SQUARE / 2.0, y = cy - BOARD_SQUARE / 2.0;
      // An even sum of rank and file is a dark square, as a1 with 0 + 0.
      out += "<rect x=\"" + number_text(x) + "\" y=\"" + number_text(y) + "\" width=\"" +
             std::to_string(BOARD_SQUARE) + "\" height=\"" + std::to_string(BOARD_SQUARE) +
             "\" fill=\"" + ((rank + file) % 2 ? "#f0d9b5" : "#b58863") + "\"/>";
      const int code = board[s];
      if (code != EMPTY)
        out += "<text x=\"" + number_text(cx) + "\" y=\"" + number_text(cy + 2) +
               "\" font-size=\"32\" text-anchor=\"middle\" dominant-baseline=\"middle\">" +
               glyph[side_of(code)][type_of(code)] + "</text>";
      out += "\n";
    }
  }
  // Files and ranks along the border.
  for (int i = 0; i < 8; i++) {
    double x, y;
    // Square i lies on the first rank, and only its x is used, for the file letter; the y is fixed
    // in the bottom border.
    square_centre(i, viewer, &x, &y);
    out += "<text x=\"" + number_text(x) + "\" y=\"" + std::to_string(BOARD_SIZE - 4) +
           "\" font-size=\"11\" fill=\"#eee\" text-anchor=\"middle\">" +
           std::string(1, (char)('a' + i)) + "</text>";
    // Here square i * 16 lies on the a-file, and only its y is used, for the rank digit.
    square_centre(i * 16, viewer, &x, &y);
    out += "<text x=\"8\" y=\"" + number_text(y + 4) +
           "\" font-size=\"11\" fill=\"#eee\" text-anchor=\"middle\">" +
           std::string(1, (char)('1' + i)) + "</text>\n";
  }
  // The engine's arrow is left out when there is no engine move or when it was the one played. It
  // is drawn first, so the played move lies on top where they cross.
  if (best && !is_same_move(best, played)) out += arrow(best, viewer, "best", "#080");
  out += arrow(played, viewer, "played", "#c00");
  return out + "</svg>\n";
}

// Needs g.accuracy to be set by game_accuracy beforehand, since the table takes the accuracy from
// there, while the average loss is added up anew from the verdicts.
std::string html_game_section(const AnnotatedGame& g, int game_number) {
  const std::vector<MoveVerdict> verdicts = judge_moves(g);
  const size_t n = g.game.moves.size();
  // The moves as the report names them ("12... Qd3"), and the diagrams of the mistakes and
  // blunders, drawn while the main line is played through.
  std::vector<std::string> labels;
  std::string diagrams;
  set_up_game_start(g.game);
  int number = first_move_number(g.game);
  for (size_t i = 0; i < n; i++) {
    const Move m = g.game.moves[i];
    const Side mover = pos.side_to_move;
    // The label is made before the move is played, as SAN needs the position it is played from.
    // The graph later uses the labels by move index, so every move gets one, marked or not.
    labels.push_back(move_number_text(number, mover) + " " + move_to_san(m));
    const MoveVerdict& v = verdicts[i];
    // Inaccuracies get no diagram; they appear only in the graph and in the table.
    if (v.mark == MARK_MISTAKE || v.mark == MARK_BLUNDER) {
      const PositionAnalysis& a = g.positions[i];
      std::string line;
      // line_words takes its moves back, so board_diagram below still draws the position before
      // the move.
      for (const std::string& w : line_words(a.line, number)) line += (line.empty() ? "" : " ") + w;
      const Evaluation best = mover == WHITE ? a.eval : flipped(a.eval);
      diagrams += "<div class=\"diagram\">\n<h4 class=\"" + std::string(mark_name(v.mark)) + "\">" +
                  escaped(labels.back()) + mark_glyph(v.mark) + " (" + mark_name(v.mark) +
                  ", loss " + std::to_string(v.loss_cp) + " cp)</h4>\n";
      diagrams += board_diagram(m, a.best);
      diagrams += "<p class=\"line\">Engine: " + escaped(line) + " (" +
                  escaped(evaluation_text(best)) + ")</p>\n</div>\n";
    }
    if (mover == BLACK) number++;
    advance_main_line(m);
  }

  std::string out = "<section class=\"game\" id=\"game-" + std::to_string(game_number) + "\">\n";
  const std::string white = tag_value(g.game, "White"), black = tag_value(g.game, "Black");
  out += "<h2>" + std::to_string(game_number) + ". " +
         escaped(white.empty() ? "?" : white) + " \u2013 " + escaped(black.empty() ? "?" : black) +
         " " + escaped(g.game.result) + "</h2>\n";
  std::string where;
  for (const char* name : {"Event", "Site", "Date", "Round"}) {
    const std::string value = tag_value(g.game, name);
    // A single question mark is PGN's sign for an unknown value and is left out like a missing
    // tag.
    if (value.empty() || value == "?") continue;
    where += (where.empty() ? "" : ", ") + value;
  }
  if (!where.empty()) out += "<p>" + escaped(where) + "</p>\n";
  // Called only now that the walk above is done, because the graph resets the global position.
  out += evaluation_graph(g, verdicts, labels);

  // Per side: marks and the average loss over the side's moves.
  set_up_game_start(g.game);
  const Side first = pos.side_to_move;
  out += "<table class=\"summary\">\n<tr><th>side</th><th>inaccuracies</th><th>mistakes</th>"
         "<th>blunders</th><th>average loss (cp)</th><th>accuracy (%)</th></tr>\n";
  for (Side s : {WHITE, BLACK}) {
    // The marks serve as indexes, the largest being 6, hence seven counters; unmarked moves are
    // counted in entry 0, which is not shown.
    int count[7] = {}, moves = 0, loss = 0;
    for (size_t i = 0; i < n; i++) {
      if ((Side)((first + i) & 1) != s) continue;
      count[verdicts[i].mark]++;
      moves++;
      loss += verdicts[i].loss_cp;
    }
    const std::string name = s == WHITE ? white : black;
    out += "<tr><td>" + std::string(s == WHITE ? "White" : "Black") +
           (name.empty() ? "" : " (" + escaped(name) + ")") + "</td><td>" +
           std::to_string(count[MARK_INACCURACY]) + "</td><td>" + std::to_string(count[MARK_MISTAKE]) +
           "</td><td>" + std::to_string(count[MARK_BLUNDER]) + "</td><td>" +
           (moves ? number_text((double)loss / moves) : std::string("-")) + "</td><td>" +
           (moves ? number_text(g.accuracy.accuracy[s]) : std::string("-")) + "</td></tr>\n";
  }
  out += "</table>\n";
  // The diagrams were collected during the walk at the start but follow the graph and the table on
  // the page.
  return out + diagrams + "</section>\n";
}
