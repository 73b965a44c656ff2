// Stands in for another user who can change a folder above the mount client: it exchanges the
// names of two entries (renameat2 with RENAME_EXCHANGE) as fast as it can. It writes "ready"
// on its standard output after its first attempt, and the number of exchanges that succeeded
// when it ends: on SIGTERM, or by itself after the seconds given.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

namespace {
volatile sig_atomic_t stop = 0;
void on_term(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: folder_swapper <path> <path> <seconds>\n");
    return 2;
  }
  signal(SIGTERM, on_term);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(argv[3]));
  long exchanged = 0;
  bool told = false;
  while (!stop && std::chrono::steady_clock::now() < end) {
    if (renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0) ++exchanged;
    if (!told) {
      printf("ready\n");
      fflush(stdout);
      told = true;
    }
  }
  printf("%ld\n", exchanged);
  return 0;
}
