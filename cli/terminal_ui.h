// The update run's user interface on a terminal: notices and questions on
// standard error as "Caption: text", progress as one line redrawn in place on
// a terminal, or as plain lines (each status change and each 10 %, each
// starting with the elapsed time as "[m:ss]") when standard error is a file
// or a pipe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "update_ui.h"

namespace varn {

// A notice or question as the user saw it.
struct ShownNotice {
  std::string caption;
  std::string text;
  NoticeKind kind = NoticeKind::kPlain;
  bool question = false;
  bool answeredOk = false;  // questions only
};

class TerminalUI : public UpdateUI {
 public:
  // out: where everything goes (standard error). interactive: redraw one
  // line in place. answerYes: how questions are answered. columns: the
  // terminal's width, 0 when unknown (the line is then never cut).
  TerminalUI(std::FILE* out, bool interactive, bool answerYes, int32_t columns = 0);

  void SetColumns(int32_t columns) { columns_ = columns; }
  int32_t Columns() const { return columns_; }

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

  // Redraws the progress line when its clock has moved on a second, so the
  // clock ticks while the percentage stands still (the restart wait).
  void Tick();

  // Every notice and question of this UI, in order.
  const std::vector<ShownNotice>& Notices() const { return notices_; }

  // "Caption: text" with the text's line breaks folded into blanks, so a
  // notice is one line in a log.
  static std::string NoticeLine(std::string_view caption, std::string_view text);

  // `line` broken at blanks into lines that leave a terminal's last column
  // free (0 columns: left whole); a word too long for a line is cut.
  static std::string WrapLine(std::string_view line, int32_t columns);

  // The progress line for a width (0: any): bar, percentage, clock and
  // status. A narrow width narrows the bar first (it keeps one width for
  // every status), then cuts the status, then drops it for the bar.
  static std::string ProgressLine(int32_t progress, uint32_t seconds, std::string_view status,
                                  int32_t columns);

 private:
  uint32_t ElapsedSeconds() const;
  void PrintPlain(int32_t percent);
  void Redraw();
  void EndLine();
  void PrintNotice(std::string_view caption, std::string_view text);

  std::FILE* out_;
  bool interactive_;
  bool answerYes_;
  int32_t columns_;
  std::string status_;
  int32_t progress_ = 0;
  int32_t lastReportedDecile_ = 0;
  uint32_t startMs_ = 0;
  uint32_t drawnSeconds_ = 0;
  bool lineOpen_ = false;
  std::vector<ShownNotice> notices_;
};

}  // namespace varn
