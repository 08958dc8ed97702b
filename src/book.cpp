// The opening book: book.bin, a sorted file of 16-byte big-endian entries that is searched in
// place, and the weighted random choice among the moves it holds for a position.
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "karvesh.h"
#include "board.h"
#include "endgame.h"
#include "frontend.h"

OpeningBook opening_book;

// The book is consulted only this many half-moves from the set-up position.
constexpr int BOOK_PLY_LIMIT = 60;
// The choice draws a 32-bit number modulo the weight sum, so the sum must stay below this.
constexpr int64_t BOOK_WEIGHT_SUM_LIMIT = 0x7FFFFFFF;

void book_close() {
  if (opening_book.file) fclose((FILE*)opening_book.file);
  opening_book = OpeningBook{nullptr, 0, 0, 0};
}

void book_open(const char* path) {
  book_close();
  // Only a regular file can be a book: anything else of that name is no book.
  FILE* f = open_data_file(path);
  if (!f) return;
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    fclose(f);
    return;
  }
  opening_book.file = f;
  opening_book.available = opening_book.enabled = 1;
  // Offsets must stay within a signed 32-bit size: entries beyond 2 GiB are not used.
  opening_book.size = st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)st.st_size;
  // Advance the generator by a clock-dependent amount so that the choice among book moves
  // differs from run to run; the keys were drawn before, so they do not change.
  const int64_t t = now_ms();
  const int skip = (int)((t < 0 ? -t : t) % 10000);
  for (int i = 0; i < skip; i++) mt_next();
}

// Reads n bytes of entry `index` big-endian into *out; false when the file cannot give them
// (a book truncated or damaged after start-up).
static bool read_entry_word(int index, int offset, int n, uint64_t* out) {
  FILE* f = (FILE*)opening_book.file;
  if (fseek(f, (long)index * BOOK_ENTRY_BYTES + offset, SEEK_SET) != 0) return false;
  uint64_t w = 0;
  for (int i = 0; i < n; i++) {
    const int c = fgetc(f);
    if (c == EOF) return false;
    w = (w << 8) | (uint64_t)c;
  }
  *out = w;
  return true;
}

static bool read_entry_key(int index, uint64_t* key) {
  if (!read_entry_word(index, 0, 8, key)) return false;
  *key &= BOOK_KEY_MASK;
  return true;
}

int book_weight(int wins, int draws, int losses) {
  const int n = wins + draws + losses;
  if (n <= 0) return 0;  // no games: no score, never chosen
  const int p = (2 * wins + draws) * 50 / n;
  if (n >= 20) {
    if (p > 70) return 8 * n;
    if (p >= 66) return 5 * n;
    if (p >= 61) return 3 * n;
    if (p >= 57) return 2 * n;
    if (p >= 53) return n + n / 2;
    if (p >= 48) return n;
    return n - n / 3;
  }
  if (n >= 10) {
    if (p > 60) return 2 * n;
    if (p >= 57) return n + n / 2;
    if (p >= 45) return n;
    return n - n / 3;
  }
  return p > 60 ? n + n / 2 : n;
}

// Highest weight first; never 0, so candidates of equal weight keep no particular order.
static int compare_candidates(const void* x, const void* y) {
  const BookCandidate* a = (const BookCandidate*)x;
  const BookCandidate* b = (const BookCandidate*)y;
  return a->weight < b->weight ? 1 : -1;
}

int book_collect(uint64_t target, int first, BookCandidate* list) {
  const int n = opening_book.size / BOOK_ENTRY_BYTES;
  int count = 0;
  for (int i = first; i < n; i++) {
    uint64_t word1, word2;
    if (!read_entry_word(i, 0, 8, &word1) || !read_entry_word(i, 8, 8, &word2)) break;
    if ((word1 & BOOK_KEY_MASK) != target) break;
    BookCandidate c;
    c.move = (Move)(word1 & BOOK_MOVE_MASK);
    c.wins = (int)(word2 >> 40);
    c.draws = (int)((word2 >> 20) & 0xFFFFF);
    c.losses = (int)(word2 & 0xFFFFF);
    c.weight = book_weight(c.wins, c.draws, c.losses);
    if (c.weight <= 0) continue;
    // A full list keeps its heaviest candidates: the new one replaces the lightest.
    if (count == BOOK_MAX_CANDIDATES) {
      int lightest = 0;
      for (int j = 1; j < count; j++)
        if (list[j].weight < list[lightest].weight) lightest = j;
      if (list[lightest].weight < c.weight) list[lightest] = c;
      continue;
    }
    list[count++] = c;
  }
  return count;
}

Move book_choose(BookCandidate* list, int count, uint32_t x) {
  if (count <= 0) return 0;
  qsort(list, (size_t)count, sizeof(BookCandidate), compare_candidates);
  // Sums past 31 bits are brought back by halving every weight (a weight stays at least 1),
  // which keeps the order and, as far as the halving allows, the proportions.
  int64_t total;
  for (;;) {
    total = 0;
    for (int i = 0; i < count; i++) total += list[i].weight;
    if (total <= BOOK_WEIGHT_SUM_LIMIT) break;
    for (int i = 0; i < count; i++) list[i].weight = list[i].weight > 1 ? list[i].weight / 2 : 1;
  }
  const int64_t r = (int64_t)(x % (uint64_t)total);
  int64_t sum = 0;
  for (int i = 0; i < count; i++) {
    sum += list[i].weight;
    if (r < sum) {
      Move m = list[i].move;
      // A stored 1 stands for a queen (only the low bits of its type fit).
      if (move_promotion(m) == 1) m = (m & ~MOVE_PROMOTION_MASK) | ((Move)QUEEN << MOVE_PROMOTION_SHIFT);
      return m;
    }
  }
  return 0;
}

Move book_legal_move(Move stored) {
  if (!stored) return 0;
  generate_moves();
  const Square from = move_from(stored), to = move_to(stored);
  const int promotion = move_promotion(stored);
  Move found = 0;
  for (ScoredMove* s = ply_state[ply].move_list; s < ply_state[ply + 1].move_list; s++) {
    const Move m = s->move;
    if (move_from(m) != from || move_to(m) != to || move_promotion(m) != promotion) continue;
    if (!leaves_king_safe(m)) continue;
    // A plain move beats a castling move with the same squares (a Chess960 king step).
    if (!move_is_castling(m)) return m;
    if (!found) found = m;
  }
  return found;
}

Move book_probe() {
  if (!opening_book.available || !opening_book.enabled || !opening_book.file) return 0;
  if (pos.game_ply >= BOOK_PLY_LIMIT) return 0;
  const int n = opening_book.size / BOOK_ENTRY_BYTES;
  if (n <= 0) return 0;
  const uint64_t target = pos.hash_key & BOOK_KEY_MASK;

  // Bisection for the first entry of the position.
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    const int mid = (int)(((unsigned)lo + (unsigned)hi) / 2);
    uint64_t key;
    if (!read_entry_key(mid, &key)) return 0;
    if (target > key)
      lo = mid + 1;
    else
      hi = mid;
  }
  uint64_t key;
  if (!read_entry_key(lo, &key) || key != target) return 0;

  BookCandidate list[BOOK_MAX_CANDIDATES];
  const int count = book_collect(target, lo, list);
  if (count == 0) return 0;
  // The book move is played only if it is legal here: a key shared by another position or a
  // damaged entry must not reach the interface.
  return book_legal_move(book_choose(list, count, mt_next()));
}
