// The Mersenne Twister MT19937 (the 32-bit reference generator) and the
// Zobrist keys drawn from it in a fixed order.
#include "karvesh.h"
#include "board.h"

// Keys come from one shared stream: mt_next refills the 624 words in a block and hands them out
// singly, random_key joins two draws, and generate_zobrist_keys fills the tables. The keys
// therefore depend on the seed and on how many draws came before, so mt_seed has to run ahead of
// generate_zobrist_keys to affect them.
static uint32_t mt_state[624];
static int mt_index = 625;  // 625: never seeded

uint64_t piece_keys[14][64];
uint64_t ep_keys[64];
uint64_t castling_keys[16];
uint64_t side_key;
uint64_t square_piece_keys[16][128];
uint64_t square_ep_keys[128];

static void mt_init_genrand(uint32_t s) {
  mt_state[0] = s;
  for (int i = 1; i < 624; i++)
    mt_state[i] = 1812433253u * (mt_state[i - 1] ^ (mt_state[i - 1] >> 30)) + (uint32_t)i;
  // Marks the block as used up, so the next draw refills it first.
  mt_index = 624;
}

void mt_seed() {
  static const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
  mt_init_genrand(19650218u);
  int i = 1, j = 0;
  for (int k = 624; k; k--) {
    mt_state[i] = (mt_state[i] ^ ((mt_state[i - 1] ^ (mt_state[i - 1] >> 30)) * 1664525u)) +
                  key[j] + (uint32_t)j;
    i++;
    j++;
    if (i >= 624) {
      // The next step works on word 1 and reads word 0, so the last word is carried round.
      mt_state[0] = mt_state[623];
      i = 1;
    }
    if (j >= 4) j = 0;
  }
  for (int k = 623; k; k--) {
    mt_state[i] = (mt_state[i] ^ ((mt_state[i - 1] ^ (mt_state[i - 1] >> 30)) * 1566083941u)) -
                  (uint32_t)i;
    i++;
    if (i >= 624) {
      mt_state[0] = mt_state[623];
      i = 1;
    }
  }
  // Guarantees a nonzero state; from all zeros the generator would yield only zeros.
  mt_state[0] = 0x80000000u;
}

uint32_t mt_next() {
  static const uint32_t mag01[2] = {0, 0x9908b0dfu};
  if (mt_index >= 624) {
    if (mt_index == 625) mt_init_genrand(5489u);
    int k;
    uint32_t y;
    for (k = 0; k < 624 - 397; k++) {
      y = (mt_state[k] & 0x80000000u) | (mt_state[k + 1] & 0x7fffffffu);
      mt_state[k] = mt_state[k + 397] ^ (y >> 1) ^ mag01[y & 1];
    }
    // The offset wraps here: k = 227 reads word 0, already renewed in this pass.
    for (; k < 623; k++) {
      y = (mt_state[k] & 0x80000000u) | (mt_state[k + 1] & 0x7fffffffu);
      mt_state[k] = mt_state[k + (397 - 624)] ^ (y >> 1) ^ mag01[y & 1];
    }
    y = (mt_state[623] & 0x80000000u) | (mt_state[0] & 0x7fffffffu);
    mt_state[623] = mt_state[396] ^ (y >> 1) ^ mag01[y & 1];
    mt_index = 0;
  }
  uint32_t y = mt_state[mt_index++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

uint64_t random_key() {
  // Separate statements fix which draw becomes the upper half.
  uint64_t high = mt_next();
  uint64_t low = mt_next();
  return (high << 32) | low;
}

void generate_zobrist_keys() {
  for (int row = 0; row < 14; row++)
    for (int s = 0; s < 64; s++) piece_keys[row][s] = random_key();
  // XORing a zero key changes nothing, and this entry uses up no draw.
  ep_keys[0] = 0;
  for (int s = 1; s < 64; s++) ep_keys[s] = random_key();
  for (int c = 0; c < 16; c++) castling_keys[c] = random_key();
  side_key = random_key();
  // The same keys by piece code and 0x88 square, for make/unmake.
  for (int code = 1; code <= 14; code++)
    for (int s = 0; s < 128; s++)
      if (!(s & 0x88)) square_piece_keys[code][s] = piece_keys[code - 1][sq64(s)];
  for (int s = 0; s < 128; s++)
    if (!(s & 0x88)) square_ep_keys[s] = ep_keys[sq64(s)];
}
