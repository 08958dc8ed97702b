/*
 * Unbuffers stdin and stdout before any I/O, then initialises and hands control to the command
 * loop.
 */
#include <cstdio>

#include "karvesh.h"

int main() {
  setbuf(stdout, nullptr);
  setbuf(stdin, nullptr);
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stdin, nullptr, _IONBF, 0);
  init();
  uci_main_loop();
  return 0;
}
