#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include "terminal_platform.h"

namespace varn {

bool TerminalIsInteractive(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

int32_t TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void TerminalSurviveLostReader() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace varn
