// karvesh-kpkgen: builds the king and pawn against king bitbase (kpk.bin).
//
// Every placement is seen from the pawn side: the pawn moves toward rank
// index 7 and stands on files a-d. A set bit means the pawn side wins.
//   index = ((((rank - 1) * 4 + file) * 64 + sq64(strong)) * 64 + sq64(weak)) * 2 + d
// with d = 0 when the pawn side is to move; bit (index & 7) of byte (index >> 3).
//
// The analysis runs over the pawn squares from the seventh rank backwards, so
// every pawn push leads into positions that are already final. Within one
// pawn square only the kings move, and the set of won positions is grown until
// it stops changing; whatever is not won then is a draw.
#include <cstdint>
#include <cstdio>
#include <cstring>

constexpr int KPK_BYTES = 24576;
constexpr int KPK_POSITIONS = KPK_BYTES * 8;

constexpr int KING_STEPS[8] = {-17, -16, -15, -1, 1, 15, 16, 17};
constexpr int ROOK_STEPS[4] = {-16, -1, 1, 16};
constexpr int QUEEN_STEPS[8] = {-17, -16, -15, -1, 1, 15, 16, 17};

static uint8_t pawn_side_wins[KPK_POSITIONS];    // 1 = the pawn side wins
static uint8_t placement_occurs[KPK_POSITIONS];  // 1 = a placement that can occur in a game

static bool on_board(int s) { return (s & 0x88) == 0; }
static int sq64(int s) { return (s + (s & 7)) >> 1; }
static int rank_of(int s) { return s >> 4; }
static int file_of(int s) { return s & 7; }

static bool adjacent(int a, int b) {
  int dr = rank_of(a) - rank_of(b);
  int df = file_of(a) - file_of(b);
  return dr >= -1 && dr <= 1 && df >= -1 && df <= 1 && a != b;
}

// The pawn moves up the board, so it attacks the two squares diagonally above.
static bool pawn_attacks(int pawn, int s) {
  return s == pawn + 15 || s == pawn + 17;
}

static int index_of(int pawn, int strong, int weak, int d) {
  return ((((rank_of(pawn) - 1) * 4 + file_of(pawn)) * 64 + sq64(strong)) * 64 + sq64(weak)) * 2 +
         d;
}

// Does a rook or queen on `from` reach `target`? The strong king is the only
// possible blocker: the weak king is the one whose squares are being tested.
static bool slider_attacks(const int* steps, int nsteps, int from, int target, int blocker) {
  for (int i = 0; i < nsteps; i++) {
    for (int s = from + steps[i]; on_board(s) && s != blocker; s += steps[i]) {
      if (s == target) return true;
    }
  }
  return false;
}

// A pawn has just become a rook or queen on `piece`; the weak side is to move.
// A lone king cannot hold against either piece unless it takes it at once or
// has been stalemated (KQK and KRK are won from every other such position).
static bool promotion_wins(const int* steps, int nsteps, int piece, int strong, int weak) {
  if (adjacent(piece, weak) && !adjacent(piece, strong)) return false;  // taken at once
  bool in_check = slider_attacks(steps, nsteps, piece, weak, strong);
  for (int i = 0; i < 8; i++) {
    int t = weak + KING_STEPS[i];
    if (!on_board(t) || t == piece || adjacent(t, strong)) continue;
    if (!slider_attacks(steps, nsteps, piece, t, strong)) return true;  // not stalemated
  }
  return in_check;  // no move at all: mate, or stalemate
}

static bool placement_legal(int pawn, int strong, int weak, int d) {
  if (pawn == strong || pawn == weak || strong == weak) return false;
  if (adjacent(strong, weak)) return false;
  // With the pawn side to move the weak king must not stand in check.
  if (d == 0 && pawn_attacks(pawn, weak)) return false;
  return true;
}

// The pawn side to move: won if any move wins.
static bool strong_move_wins(int pawn, int strong, int weak) {
  for (int i = 0; i < 8; i++) {
    int t = strong + KING_STEPS[i];
    if (!on_board(t) || t == pawn || adjacent(t, weak)) continue;
    if (pawn_side_wins[index_of(pawn, t, weak, 1)]) return true;
  }
  int up = pawn + 16;
  if (up == strong || up == weak) return false;
  if (rank_of(up) == 7) {
    return promotion_wins(QUEEN_STEPS, 8, up, strong, weak) ||
           promotion_wins(ROOK_STEPS, 4, up, strong, weak);
  }
  if (pawn_side_wins[index_of(up, strong, weak, 1)]) return true;
  int up2 = up + 16;
  if (rank_of(pawn) == 1 && up2 != strong && up2 != weak) {
    if (pawn_side_wins[index_of(up2, strong, weak, 1)]) return true;
  }
  return false;
}

// The weak side to move: won only if every move loses (or it is mated).
static bool weak_move_loses(int pawn, int strong, int weak) {
  bool any_move = false;
  for (int i = 0; i < 8; i++) {
    int t = weak + KING_STEPS[i];
    if (!on_board(t) || adjacent(t, strong) || pawn_attacks(pawn, t)) continue;
    if (t == pawn) return false;  // the pawn is unprotected: taking it draws
    any_move = true;
    if (!pawn_side_wins[index_of(pawn, strong, t, 0)]) return false;
  }
  return any_move || pawn_attacks(pawn, weak);  // no move: mate, or stalemate
}

static void solve_pawn_square(int pawn) {
  for (int strong = 0; strong < 128; strong++) {
    if (!on_board(strong)) continue;
    for (int weak = 0; weak < 128; weak++) {
      if (!on_board(weak)) continue;
      for (int d = 0; d < 2; d++) {
        placement_occurs[index_of(pawn, strong, weak, d)] = placement_legal(pawn, strong, weak, d);
      }
    }
  }
  bool changed = true;
  while (changed) {
    changed = false;
    for (int strong = 0; strong < 128; strong++) {
      if (!on_board(strong)) continue;
      for (int weak = 0; weak < 128; weak++) {
        if (!on_board(weak)) continue;
        for (int d = 0; d < 2; d++) {
          int idx = index_of(pawn, strong, weak, d);
          if (!placement_occurs[idx] || pawn_side_wins[idx]) continue;
          bool won = d == 0 ? strong_move_wins(pawn, strong, weak)
                            : weak_move_loses(pawn, strong, weak);
          if (won) {
            pawn_side_wins[idx] = 1;
            changed = true;
          }
        }
      }
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: karvesh-kpkgen OUTPUT\n");
    return 2;
  }
  for (int rank = 6; rank >= 1; rank--) {
    for (int file = 0; file < 4; file++) solve_pawn_square(rank * 16 + file);
  }

  static uint8_t bytes[KPK_BYTES];
  memset(bytes, 0, sizeof bytes);
  for (int i = 0; i < KPK_POSITIONS; i++) {
    if (pawn_side_wins[i]) bytes[i >> 3] |= (uint8_t)(1u << (i & 7));
  }

  FILE* f = fopen(argv[1], "wb");
  if (!f) {
    fprintf(stderr, "karvesh-kpkgen: cannot open %s for writing\n", argv[1]);
    return 1;
  }
  size_t written = fwrite(bytes, 1, KPK_BYTES, f);
  // fclose flushes the buffer, so a full disk may only show up here.
  if (fclose(f) != 0 || written != (size_t)KPK_BYTES) {
    fprintf(stderr, "karvesh-kpkgen: error writing %s\n", argv[1]);
    return 1;
  }
  return 0;
}
