/* The floor for a first frame: switch the terminal to raw mode and the
 * alternate screen, write the frame tarnwick draws (captured by startup_bench
 * into first_frame.h), wait for "q" and put the terminal back. */
#define _DEFAULT_SOURCE
#include <termios.h>
#include <unistd.h>

#include "first_frame.h"

static void put(const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, text, size);
    if (n <= 0) {
      return;
    }
    text += n;
    size -= (size_t)n;
  }
}

int main(void) {
  static const char enter[] = "\033[?1049h\033[?25l";
  static const char leave[] = "\033[?25h\033[?1049l";
  struct termios saved;
  struct termios raw;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    return 1;
  }
  raw = saved;
  cfmakeraw(&raw);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  put(enter, sizeof enter - 1);
  put(kFrame, sizeof kFrame - 1);
  char c = 0;
  while (read(STDIN_FILENO, &c, 1) == 1 && c != 'q') {
  }
  put(leave, sizeof leave - 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return 0;
}
