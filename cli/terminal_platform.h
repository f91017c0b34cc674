// Private to varnbsl-cli: what the terminal behind a stream is, one source
// file per platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace varn {

// True when `stream` is an interactive terminal (a console on Windows).
bool TerminalIsInteractive(std::FILE* stream);

// The terminal's width in columns; 0 when unknown (not a terminal).
int32_t TerminalColumns(std::FILE* stream);

// A reader of our output that goes away (a log pipe whose reader quit) must
// not end the program half-way through programming the flash: the output is
// lost, the run goes on.
void TerminalSurviveLostReader();

// While a run must not be cut: the first interrupt (Ctrl+C) writes
// `warning` (its first 1024 bytes) to `stream` and is otherwise ignored; the
// next one ends the program as usual. An interrupt the program was started
// to ignore stays ignored. A terminal that closes (a hang-up) does not end
// the run either; on Windows the system ends a console program whose window
// closes, whatever it asks.
void TerminalGuardInterrupts(std::FILE* stream, std::string_view warning);

// Interrupts end the program again.
void TerminalReleaseInterrupts();

// Guards interrupts for as long as it lives.
class InterruptGuard {
 public:
  InterruptGuard(std::FILE* stream, std::string_view warning) {
    TerminalGuardInterrupts(stream, warning);
  }
  ~InterruptGuard() { TerminalReleaseInterrupts(); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

}  // namespace varn
