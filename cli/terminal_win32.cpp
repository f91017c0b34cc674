#include <windows.h>
// after windows.h, which they need
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "terminal_platform.h"

namespace varn {
namespace {

constexpr size_t kWarningCapacity = 1024;

// Read by the console's control thread: set before the handler is added.
char gWarning[kWarningCapacity];
DWORD gWarningLength = 0;
HANDLE gWarningHandle = INVALID_HANDLE_VALUE;
std::atomic<bool> gInterrupted{false};
bool gGuarding = false;

// The first Ctrl+C or Ctrl+Break is answered with the warning; the next one
// ends the program as the system's own handler would, with the status that
// says so.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (gInterrupted.exchange(true)) ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  DWORD written = 0;
  WriteFile(gWarningHandle, gWarning, gWarningLength, &written, nullptr);
  return TRUE;
}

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

void TerminalGuardInterrupts(std::FILE* stream, std::string_view warning) {
  std::fflush(stream);
  const size_t length = std::min(warning.size(), kWarningCapacity);
  std::memcpy(gWarning, warning.data(), length);
  gWarningLength = static_cast<DWORD>(length);
  gWarningHandle = ConsoleOf(stream);
  gInterrupted = false;
  gGuarding = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

void TerminalReleaseInterrupts() {
  if (!gGuarding) return;
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  gGuarding = false;
}

}  // namespace varn
