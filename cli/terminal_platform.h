// Private to varnbsl-cli: what the terminal behind a stream is, one source
// file per platform.
#pragma once

#include <cstdint>
#include <cstdio>

namespace varn {

// True when `stream` is an interactive terminal (a console on Windows).
bool TerminalIsInteractive(std::FILE* stream);

// The terminal's width in columns; 0 when unknown (not a terminal).
int32_t TerminalColumns(std::FILE* stream);

// A reader of our output that goes away (a log pipe whose reader quit) must
// not end the program half-way through programming the flash: the output is
// lost, the run goes on.
void TerminalSurviveLostReader();

}  // namespace varn
