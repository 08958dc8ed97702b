// Moves as text in the engine's current position, both ways: SAN (and coordinate text) read
// into the legal move it names, and a legal move written as SAN; and the moves played on the
// board outside a search, as a reader or writer of games plays them.
#include <algorithm>
#include <cstring>
#include <cctype>
#include <cstring>
#include <string>

#include "karvesh.h"
#include "board.h"
#include "san.h"

// ---------------------------------------------------------------------------
// SAN read into a move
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
  return rank_of(move_from(m)) * 16 + (castles_king_side(m) ? pos.king_rook_file : pos.queen_rook_file);
}

Move san_to_move(const char* text) {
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
// SAN written from a move
// ---------------------------------------------------------------------------

static void refresh_checks() { ply_state[ply].checkers_count = find_checkers(ply_state[ply].checkers); }

int legal_moves(Move* out) {
  generate_moves();
  int n = 0;
  for (ScoredMove* e = ply_state[ply].move_list; e < ply_state[ply + 1].move_list; e++)
    if (leaves_king_safe(e->move)) out[n++] = e->move;
  return n;
}

void play_move(Move m) {
  make_move(m);
  refresh_checks();
}

void take_back_move(Move m) { unmake_move(m); }

PositionEnd position_end() {
  Move moves[256];
  if (legal_moves(moves)) return POSITION_GOES_ON;
  return ply_state[ply].checkers_count ? POSITION_CHECKMATE : POSITION_STALEMATE;
}

static std::string square_text(Square s) {
  return std::string{(char)('a' + file_of(s)), (char)('1' + rank_of(s))};
}

static const char PIECE_LETTER[8] = {0, 0, 'N', 'B', 'R', 'Q', 'K', 0};

std::string move_to_san(Move m) {
  std::string san;
  if (castles_king_side(m)) {
    san = "O-O";
  } else if (castles_queen_side(m)) {
    san = "O-O-O";
  } else {
    const Square from = move_from(m), to = move_to(m);
    const PieceType mover = move_mover(m);
    const bool capture = move_is_capture(m) || move_is_en_passant(m);
    if (mover == PAWN) {
      if (capture) san += (char)('a' + file_of(from));
    } else {
      san += PIECE_LETTER[mover];
      // Another man of the kind that reaches the square: the file tells them apart if it
      // can, else the rank, else both.
      Move moves[256];
      const int n = legal_moves(moves);
      bool other = false, same_file = false, same_rank = false;
      for (int i = 0; i < n; i++) {
        const Move o = moves[i];
        if (move_to(o) != to || move_mover(o) != mover || move_from(o) == from ||
            move_is_castling(o))
          continue;
        other = true;
        same_file |= file_of(move_from(o)) == file_of(from);
        same_rank |= rank_of(move_from(o)) == rank_of(from);
      }
      if (other && (!same_file || same_rank)) san += (char)('a' + file_of(from));
      if (other && same_file) san += (char)('1' + rank_of(from));
    }
    if (capture) san += 'x';
    san += square_text(to);
    if (const PieceType p = move_promotion(m)) {
      san += '=';
      san += PIECE_LETTER[p];
    }
  }
  play_move(m);
  const bool check = ply_state[ply].checkers_count != 0;
  const bool mate = check && position_end() == POSITION_CHECKMATE;
  take_back_move(m);
  if (mate)
    san += '#';
  else if (check)
    san += '+';
  return san;
}

void advance_main_line(Move m) {
  make_move(m);
  ply = 0;
  refresh_checks();
  // A game longer than the key history goes on with the keys a repetition can still need:
  // those since the last capture or pawn move, or as many as leave room for a search.
  if (pos.game_ply >= MAX_GAME_PLY) {
    const int kept = std::min(pos.rule50, MAX_GAME_PLY / 2);
    memmove(key_history, key_history + pos.game_ply - kept, (size_t)kept * sizeof key_history[0]);
    pos.game_ply = kept;
  }
}
