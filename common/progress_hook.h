// The application's progress hook, called by long operations (loader erase
// and program, the wake sequence, settings collection). It advances the
// progress display, lets the window process its events, and answers whether
// to go on: false is a stop, which ends the operation with kErrCancelled.
#pragma once

#include <cstdint>
#include <functional>

namespace varn {

inline constexpr int32_t kProgressPhaseStep = 1;
inline constexpr int32_t kProgressPhaseEnd = 2;

// operation: 'X' erasing, 'W' programming, 0 for operations without a letter.
using ProgressHook =
    std::function<bool(int32_t total, int32_t done, int32_t phase, char operation)>;

}  // namespace varn
