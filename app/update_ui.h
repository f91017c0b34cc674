// What the user sees of an update run, without any toolkit.
//
// The update run (update_run.h) reports through this interface only; the
// window implements it with widgets and message boxes, the command line on
// the terminal, tests with a recorder. Every call is made on the run's
// thread. The window runs the update on a worker thread: there only Ask
// waits (for the answer); the other calls return once the report is queued
// for the window, which shows them in order.
#pragma once

#include <cstdint>
#include <string_view>

namespace varn {

// The kinds of the OK-only notice dialog; the numbers are the ones the
// window's dialog takes (0 warning ... 4 plain, no icon).
enum class NoticeKind : int32_t {
  kWarning = 0,
  kError = 1,
  kInformation = 2,
  kConfirmation = 3,
  kPlain = 4,
};

class UpdateUI {
 public:
  virtual ~UpdateUI() = default;

  // The run has begun (controls that could start a second run or close the
  // window are disabled, busy cursor) / ended (controls back, normal cursor,
  // the serial-number field cleared and hidden). EndRun is called on every path.
  virtual void BeginRun() = 0;
  virtual void EndRun() = 0;

  // The status line: shows the text and makes sure it is visible before the
  // next, possibly long, step. HideStatus clears it away after a failure.
  virtual void ShowStatus(std::string_view text) = 0;
  virtual void HideStatus() = 0;

  // Progress position, 0 to 100.
  virtual void SetProgress(int32_t position) = 0;

  // The connection hint above the port chooser ("Do NOT disconnect ...").
  virtual void ShowConnectHint(std::string_view text) = 0;

  // OK-only notice; returns when the user has pressed OK.
  virtual void Notice(std::string_view caption, std::string_view text, NoticeKind kind) = 0;

  // OK/Cancel question with the exclamation icon; true for OK.
  virtual bool Ask(std::string_view caption, std::string_view text) = 0;

  // The system sound of a notice kind, without a dialog.
  virtual void Beep(NoticeKind kind) = 0;

  // Repaints and handles pending user events (a window stays alive).
  virtual void ProcessEvents() = 0;
};

}  // namespace varn
