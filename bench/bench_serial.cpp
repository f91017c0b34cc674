// One command transaction's transport cost over a pseudo-terminal: write a
// command line, wait for the prompt, read the answer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "serial_port.h"

namespace {

// An echo thread on the pseudo-terminal master answers every read with a fixed version line ending
// in the '>' prompt, so each iteration is a full write, wait-for-prompt and read cycle.
void BM_SerialRoundTrip(benchmark::State& state) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  // Raw mode on the master keeps the terminal layer from echoing or translating the command and
  // answer bytes.
  termios tio{};
  tcgetattr(master, &tio);
  cfmakeraw(&tio);
  tcsetattr(master, TCSANOW, &tio);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    char buf[256];
    pollfd p{master, POLLIN, 0};
    while (!stop) {
      // The 20 ms poll timeout lets the loop notice stop within that time once the benchmark ends.
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0 && write(master, "1.10\r>", 6) < 0) break;
    }
  });
  varn::SerialPort port;
  if (varn::VSOpen(port, ptsname(master), 9600) != 1) {
    state.SkipWithError("open failed");
  } else {
    char answer[64];
    uint32_t size = 0;
    uint32_t written = 0;
    for (auto _ : state) {
      varn::VSPurge(port, 1);
      varn::VSWrite(port, "get -ver\r", 9, &written);
      varn::VSWait(port, 1000, '>');
      benchmark::DoNotOptimize(varn::VSRead(port, answer, sizeof answer, &size));
    }
    varn::VSClose(port);
  }
  // The stop flag is set and the thread joined before the master is closed, so the echo thread
  // never polls or writes a closed descriptor.
  stop = true;
  echo.join();
  close(master);
}
BENCHMARK(BM_SerialRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
