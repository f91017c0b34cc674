// The simulator's line pacing: at 9600 baud every byte should take 10 bit
// times (1.04 ms) in each direction, so simulated updates take as long as
// they would on a cable.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "varnsim.h"

namespace {

constexpr double kBitsPerByte = 10;
constexpr double kBaud = 9600;
constexpr int kAnswerTimeoutMs = 5000;

class Line {
 public:
  explicit Line(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tcsetattr(fd_, TCSANOW, &tio);
  }
  ~Line() { close(fd_); }
  void Send(const std::string& bytes) {
    if (write(fd_, bytes.data(), bytes.size()) < 0) return;
  }
  std::string ReadUntil(char end) {
    std::string got;
    char c;
    pollfd p{fd_, POLLIN, 0};
    while (got.find(end) == std::string::npos && poll(&p, 1, kAnswerTimeoutMs) > 0) {
      if (read(fd_, &c, 1) == 1) got += c;
    }
    return got;
  }

 private:
  int fd_;
};

std::string Frame(char letter, const std::string& payload) {
  std::string body = std::string(1, letter) + payload + ".";
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  char check[8];
  std::snprintf(check, sizeof check, "%04X", sum % 65535);
  return body + check + "\r";
}

// One "W" frame of 128 words to the loader and its answer: 524 bytes on the
// line. Reports the milliseconds per byte.
void BM_SimPacing9600(benchmark::State& state) {
  varn::sim::SimOptions options;
  options.type = "FH";
  options.pace = true;
  varn::sim::Simulator sim(options);
  if (sim.Start() != 1) {
    state.SkipWithError("simulator did not start");
    return;
  }
  Line line(sim.SlavePath());
  line.Send("boot ZUPH\r");
  line.ReadUntil('\n');
  line.Send("\r");
  line.ReadUntil('$');
  line.Send("P");
  line.ReadUntil('#');
  line.Send(Frame('@', "1200"));
  line.ReadUntil('\r');
  const std::string frame = Frame('W', std::string(512, 'A'));
  double totalMs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    line.Send(frame);
    line.ReadUntil('\r');
    totalMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  const double bytes = static_cast<double>(frame.size() + 2) * state.iterations();
  state.counters["ms_per_byte"] = totalMs / bytes;
  state.counters["line_ms_per_byte"] = kBitsPerByte * 1000.0 / kBaud;
}
BENCHMARK(BM_SimPacing9600)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
