// annotate.h: karvesh-annotate's library part, what the program and the tests share.
//
//   annotate_game.cpp   the expected-score scale and the marks it gives, the annotated PGN and
//                       the HTML report of one game
//   annotate.cpp        the program: command line, engine processes, order of the output,
//                       progress
//
// Outside this area: the tools' shared library reads the games (pgn.h) and writes their moves
// as SAN (san.h); the board area sets positions up, generates and makes the moves.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "karvesh.h"
#include "pgn.h"
#include "san.h"

// ---------------------------------------------------------------------------
// Evaluations and marks
// ---------------------------------------------------------------------------

// A search result as the engine reports it, from the side to move's point of view: a score in
// centipawns, or a mate.
struct Evaluation {
  int mate;   // 0: a score; 1: the side to move mates; -1: it is mated
  int value;  // centipawns, or moves to the mate (0: mate on the board)
  int depth;  // plies of the search; 0 for a position that needs none (mate, stalemate)
};

// The expected score of the side to move: 1 / (1 + 10^(-cp / 400)); a mate counts as 1 or 0.
double expected_score(const Evaluation& e);
// The evaluation from the other side's point of view.
Evaluation flipped(const Evaluation& e);

// Losses of expected score that earn a mark, and the numeric glyphs of the marks.
constexpr double INACCURACY_LOSS = 0.06;  // from level: a drop of about 0.42 pawns
constexpr double MISTAKE_LOSS = 0.10;     // from level: about 0.70 pawns
constexpr double BLUNDER_LOSS = 0.25;     // from level: about 1.9 pawns
enum MoveMark { MARK_NONE = 0, MARK_INACCURACY = 6, MARK_MISTAKE = 2, MARK_BLUNDER = 4 };
// The mark of a move whose expected score fell by loss against the engine's choice.
MoveMark mark_of_loss(double loss);

// Centipawns counted for the average loss: a mate counts as this much, and so is a larger
// score, so that one lost won ending does not outweigh a game.
constexpr int LOSS_CLIP_CP = 1000;
int clipped_centipawns(const Evaluation& e);

// The comment text of an evaluation from White's point of view: "+0.35/12", "-M3/9"; a mate
// on the board is "+M0/0" (White has mated) or "-M0/0".
std::string evaluation_text(const Evaluation& white_view);
// The same as a command inside a comment, as game servers and databases read it: pawns with
// two decimals or a mate in moves, then the depth: "[%eval 0.35,12]", "[%eval #-3,9]"; a mate
// on the board is "#+0" (White has mated) or "#-0".
std::string evaluation_command(const Evaluation& white_view);

// Accuracy. A score is a winning chance for the side to move, in percent,
// 50 + 50 * (2 / (1 + e^(-0.00368208 * cp)) - 1), with cp clipped as for the average loss.
// A move's accuracy is 103.1668 * e^(-0.04354 * drop) - 3.1669 (kept within 0..100), drop
// being how much the mover's winning chance fell (nothing for the engine's own move).
double win_percent(const Evaluation& e);
double move_accuracy(double win_drop);

// ---------------------------------------------------------------------------
// One analysed game
// ---------------------------------------------------------------------------

constexpr int VARIATION_PLIES = 8;  // of the engine's line shown after a marked move

// What the engine said about one position of the main line.
struct PositionAnalysis {
  Evaluation eval;          // side to move's point of view
  Move best;                // the engine's move, 0 in a final position
  std::vector<Move> line;   // its principal variation, best first, up to VARIATION_PLIES
};

// A side's figures over a game: the accuracy in percent (the mean of the moves' accuracies
// weighted by how much the winning chance swung around each, and their harmonic mean, half
// and half) and the average loss in centipawns; NaN for a side without a move.
struct GameAccuracy {
  double accuracy[2];
  double average_loss[2];
};

struct AnnotatedGame {
  PgnGame game;                             // as read; moves[i] leads from position i to i + 1
  std::vector<PositionAnalysis> positions;  // moves.size() + 1 entries
  std::string annotator;                    // the Annotator tag's value
  bool eval_commands = false;               // evaluations as [%eval] commands
  bool accuracy_tags = false;               // the accuracy and average loss as tags
  GameAccuracy accuracy{};                  // set by game_accuracy once analysed
};

// Per main-line move: the mark, the loss in expected score and in centipawns.
struct MoveVerdict {
  MoveMark mark;
  double loss;
  int loss_cp;
};
std::vector<MoveVerdict> judge_moves(const AnnotatedGame& g);
GameAccuracy game_accuracy(const AnnotatedGame& g);

// Sets the engine's position to the game's start (FEN tag or the start position); false for
// a FEN that cannot be set up.
bool set_up_game_start(const PgnGame& game);
// The full-move number of the game's first position (the FEN's sixth field, else 1).
int first_move_number(const PgnGame& game);

// The annotated game as PGN text (tags, moves with comments, marks and variations, result),
// lines of at most 79 characters, a blank line after it.
std::string annotated_pgn(const AnnotatedGame& g);

// The HTML report: the page's head, one section per game and the page's end.
std::string html_report_start();
std::string html_game_section(const AnnotatedGame& g, int game_number);
std::string html_report_end();
