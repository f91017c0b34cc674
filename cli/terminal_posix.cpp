/*
 * The POSIX form of the terminal functions: isatty and TIOCGWINSZ give the terminal's kind and
 * width, SIGPIPE is ignored, and a Ctrl+C guard is provided. TerminalGuardInterrupts copies the
 * warning into a static buffer before it installs OnInterrupt, and TerminalReleaseInterrupts
 * restores only the signals the guard changed.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "terminal_platform.h"

namespace varn {
namespace {

constexpr size_t kWarningCapacity = 1024;

// Read by the signal handler: set before it is installed.
char gWarning[kWarningCapacity];
size_t gWarningLength = 0;
int gWarningFd = -1;
volatile std::sig_atomic_t gInterrupted = 0;
bool gGuardingInterrupts = false;
bool gIgnoringHangUp = false;

// A first interrupt writes the stored warning with write() and does nothing else. A second one
// restores the default action and raises SIGINT again, so the program ends as if no guard were
// set.
extern "C" void OnInterrupt(int) {
  if (gInterrupted == 0) {
    gInterrupted = 1;
    const ssize_t written = write(gWarningFd, gWarning, gWarningLength);
    static_cast<void>(written);  // nothing to do about a lost warning here
    return;
  }
  std::signal(SIGINT, SIG_DFL);
  std::raise(SIGINT);
}

}  // namespace

bool TerminalIsInteractive(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

int32_t TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void TerminalSurviveLostReader() { std::signal(SIGPIPE, SIG_IGN); }

void TerminalGuardInterrupts(std::FILE* stream, std::string_view warning) {
  struct sigaction current {};
  if (sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    // SIGHUP is ignored only when it had its default action, and the flag tells the release to
    // restore it.
    gIgnoringHangUp = std::signal(SIGHUP, SIG_IGN) != SIG_ERR;
  }
  // A SIGINT that was already ignored stays ignored, and no handler is installed.
  if (sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  // Flushed first, so buffered output comes out before the warning, which bypasses stdio.
  std::fflush(stream);
  gWarningLength = std::min(warning.size(), kWarningCapacity);
  std::memcpy(gWarning, warning.data(), gWarningLength);
  gWarningFd = fileno(stream);
  gInterrupted = 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls cut off by the first interrupt resume instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  gGuardingInterrupts = sigaction(SIGINT, &action, nullptr) == 0;
}

void TerminalReleaseInterrupts() {
  if (gGuardingInterrupts) std::signal(SIGINT, SIG_DFL);
  if (gIgnoringHangUp) std::signal(SIGHUP, SIG_DFL);
  gGuardingInterrupts = false;
  gIgnoringHangUp = false;
}

}  // namespace varn
