// The update run's user interface on a terminal: notices and questions on
// standard error as "Caption: text", progress as one line redrawn in place on
// a terminal, or as plain lines (each status change and each 10 %) when
// standard error is a file or a pipe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "update_ui.h"

namespace varn {

class TerminalUI : public UpdateUI {
 public:
  // out: where everything goes (standard error). interactive: redraw one
  // line in place. answerYes: how questions are answered.
  TerminalUI(std::FILE* out, bool interactive, bool answerYes);

  void BeginRun() override;
  void EndRun() override;
  void ShowStatus(std::string_view text) override;
  void HideStatus() override;
  void SetProgress(int32_t position) override;
  void ShowConnectHint(std::string_view text) override;
  void Notice(std::string_view caption, std::string_view text, NoticeKind kind) override;
  bool Ask(std::string_view caption, std::string_view text) override;
  void Beep(NoticeKind kind) override;
  void ProcessEvents() override;

  // "Caption: text" with the text's line breaks folded into blanks, so a
  // notice is one line in a log.
  static std::string NoticeLine(std::string_view caption, std::string_view text);

 private:
  void Redraw();
  void EndLine();

  std::FILE* out_;
  bool interactive_;
  bool answerYes_;
  std::string status_;
  int32_t progress_ = 0;
  int32_t lastReportedDecile_ = 0;
  uint32_t startMs_ = 0;
  bool lineOpen_ = false;
};

}  // namespace varn
