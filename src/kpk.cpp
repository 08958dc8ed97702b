// King and pawn against king: the bitbase read from kpk.bin and its index.
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "karvesh.h"
#include "endgame.h"

uint8_t kpk_bitbase[KPK_SIZE];

FILE* open_data_file(const char* path) {
  // Opened without waiting, so that a FIFO cannot hold up start-up; what it is decides then.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

// A refused bitbase is said where the GUI reads (standard output) and on standard error,
// where a script or a log sees it.
static void report_refusal(const char* text) {
  printf("%s\n", text);
  fprintf(stderr, "%s\n", text);
}

bool load_kpk(const char* path) {
  FILE* f = open_data_file(path);
  if (!f) {
    report_refusal("kpk.bin not found!");
    return false;
  }
  int n = 0;
  int c;
  while (n < KPK_SIZE && (c = fgetc(f)) != EOF) kpk_bitbase[n++] = (uint8_t)c;
  fclose(f);
  // A shorter file is not this bitbase: refuse it rather than play with wrong
  // endgame knowledge. Bytes after the table are ignored.
  if (n != KPK_SIZE) {
    char text[64];
    snprintf(text, sizeof text, "kpk.bin is corrupt (expected %d bytes)!", KPK_SIZE);
    report_refusal(text);
    return false;
  }
  return true;
}

// Bit index of a placement seen from the pawn's side; pawn_side_to_move is 1
// when the side owning the pawn is to move.
int kpk_index(Square pawn, Square strong_king, Square weak_king, int pawn_side_to_move,
              Side pawn_side) {
  const int view = pawn_side_view(pawn_side, pawn);
  pawn ^= view;
  strong_king ^= view;
  weak_king ^= view;
  int d = pawn_side_to_move ? 0 : 1;
  return ((((rank_of(pawn) - 1) * 4 + file_of(pawn)) * 64 + sq64(strong_king)) * 64 +
          sq64(weak_king)) * 2 + d;
}

// A won placement scores a little more the nearer the pawn is to promotion.
constexpr int KPK_WIN = 5344;

int evaluate_kpk() {
  const Side pawn_side = ply_state[ply].pawn_count[WHITE] ? WHITE : BLACK;
  const Square pawn = first_square(pawn_side, PAWN);
  const int pawn_to_move = pos.side_to_move == pawn_side;
  const int i = kpk_index(pawn, king_square(pawn_side), king_square(1 - pawn_side), pawn_to_move,
                          pawn_side);
  if (!((kpk_bitbase[i >> 3] >> (i & 7)) & 1)) return 0;
  const int score = KPK_WIN + relative_rank[pawn_side][pawn];
  return pawn_to_move ? score : -score;
}
