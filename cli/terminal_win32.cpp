#include <windows.h>
// after windows.h, which they need
#include <io.h>

#include "terminal_platform.h"

namespace varn {
namespace {

HANDLE ConsoleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

// A redirected stream is a file or a pipe, for which the console calls fail.
bool TerminalIsInteractive(std::FILE* stream) {
  DWORD mode = 0;
  return GetConsoleMode(ConsoleOf(stream), &mode) != 0;
}

int32_t TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(ConsoleOf(stream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// A write to a pipe without a reader fails with an error here; no signal.
void TerminalSurviveLostReader() {}

}  // namespace varn
