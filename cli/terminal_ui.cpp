#include "terminal_ui.h"

#include "serial_port.h"

namespace varn {
namespace {

constexpr int32_t kBarWidth = 30;
constexpr int32_t kProgressMax = 100;
constexpr int32_t kPlainProgressStep = 10;  // percent between plain progress lines
constexpr uint32_t kMsPerSecond = 1000;

}  // namespace

TerminalUI::TerminalUI(std::FILE* out, bool interactive, bool answerYes)
    : out_(out), interactive_(interactive), answerYes_(answerYes) {}

std::string TerminalUI::NoticeLine(std::string_view caption, std::string_view text) {
  std::string line(caption);
  line += ": ";
  bool lastBlank = false;
  for (char c : text) {
    bool blank = c == '\n' || c == '\r' || c == ' ';
    if (blank) {
      if (!lastBlank) line += ' ';
    } else {
      line += c;
    }
    lastBlank = blank;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void TerminalUI::BeginRun() {
  startMs_ = TickMs();
  progress_ = 0;
  lastReportedDecile_ = 0;
  status_.clear();
}

void TerminalUI::EndRun() { EndLine(); }

void TerminalUI::ShowStatus(std::string_view text) {
  if (text == status_) return;
  status_ = text;
  if (interactive_) {
    Redraw();
  } else {
    std::fprintf(out_, "%3d%% %s\n", progress_, status_.c_str());
    std::fflush(out_);
  }
}

void TerminalUI::HideStatus() {
  status_.clear();
  if (interactive_) Redraw();
}

void TerminalUI::SetProgress(int32_t position) {
  if (position < 0) position = 0;
  if (position > kProgressMax) position = kProgressMax;
  if (position == progress_) return;
  progress_ = position;
  if (interactive_) {
    Redraw();
    return;
  }
  int32_t decile = position / kPlainProgressStep;
  if (decile != lastReportedDecile_) {
    lastReportedDecile_ = decile;
    if (decile > 0) {
      std::fprintf(out_, "%3d%% %s\n", decile * kPlainProgressStep, status_.c_str());
      std::fflush(out_);
    }
  }
}

void TerminalUI::ShowConnectHint(std::string_view) {}

void TerminalUI::Notice(std::string_view caption, std::string_view text, NoticeKind) {
  EndLine();
  std::fprintf(out_, "%s\n", NoticeLine(caption, text).c_str());
  std::fflush(out_);
}

bool TerminalUI::Ask(std::string_view caption, std::string_view text) {
  EndLine();
  std::fprintf(out_, "%s\n", NoticeLine(caption, text).c_str());
  std::fprintf(out_, "%s\n", answerYes_ ? "Answered OK (--yes)." : "Answered Cancel (no --yes).");
  std::fflush(out_);
  return answerYes_;
}

void TerminalUI::Beep(NoticeKind) {}

void TerminalUI::ProcessEvents() {}

void TerminalUI::Redraw() {
  int32_t filled = progress_ * kBarWidth / kProgressMax;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  uint32_t seconds = (TickMs() - startMs_) / kMsPerSecond;
  std::fprintf(out_, "\r[%s] %3d%% %2u:%02u %s\x1b[K", bar.c_str(), progress_, seconds / 60,
               seconds % 60, status_.c_str());
  std::fflush(out_);
  lineOpen_ = true;
}

void TerminalUI::EndLine() {
  if (!lineOpen_) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  lineOpen_ = false;
}

}  // namespace varn
