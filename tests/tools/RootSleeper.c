/* A process its invoker may not signal: installed set-uid root by a test, it becomes root
   wholly (real and saved ids too, as sudo does) and sleeps until the file named by its first
   argument exists, for a minute at most, through a terminal's hang-up too. The other
   arguments only mark its command line. */
#define _GNU_SOURCE  /* setresuid */
#include <signal.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (setresuid(0, 0, 0) != 0) return 3;
  signal(SIGHUP, SIG_IGN);
  for (int i = 0; i < 1200 && access(argv[1], F_OK) != 0; ++i) usleep(50000);
  return 0;
}
