#include "terminal_ui.h"

#include <algorithm>

#include "serial_port.h"
#include "text_wrap.h"

namespace varn {
namespace {

constexpr int32_t kBarWidth = 30;
constexpr int32_t kMinBarWidth = 10;
constexpr int32_t kMinStatusChars = 12;  // less of a status says nothing
// "Update not complete: please run the updater again."
constexpr int32_t kLongestStatusChars = 51;
constexpr int32_t kProgressMax = 100;
constexpr int32_t kPlainProgressStep = 10;  // percent between plain progress lines
constexpr uint32_t kMsPerSecond = 1000;
constexpr uint32_t kSecondsPerMinute = 60;

std::string Clock(uint32_t seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%u:%02u", seconds / kSecondsPerMinute,
                seconds % kSecondsPerMinute);
  return text;
}

}  // namespace

TerminalUI::TerminalUI(std::FILE* out, bool interactive, bool answerYes, int32_t columns)
    : out_(out), interactive_(interactive), answerYes_(answerYes), columns_(columns) {}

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

std::string TerminalUI::WrapLine(std::string_view line, int32_t columns) {
  const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
  const std::vector<std::string_view> pieces = WrapWords(line, room);
  std::string wrapped(pieces.front());
  for (size_t i = 1; i < pieces.size(); ++i) {
    wrapped += '\n';
    wrapped.append(pieces[i]);
  }
  return wrapped;
}

std::string TerminalUI::ProgressLine(int32_t progress, uint32_t seconds, std::string_view status,
                                     int32_t columns) {
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, "%3d%% %5s", progress, Clock(seconds).c_str());
  const std::string core = numbers;
  const auto coreChars = static_cast<int32_t>(core.size());
  // The last column stays free: a line that fills it makes some terminals
  // wrap, and the next redraw would leave the wrapped part behind.
  const int32_t room = columns > 0 ? columns - 1 : INT32_MAX;
  auto barSpace = [](int32_t width) { return width > 0 ? width + 3 : 0; };  // "[...] "
  // What is happening matters more than how much of it is done: the bar
  // narrows to leave the longest status its room, and its width depends on
  // the terminal only, so it keeps its size from one status to the next.
  int32_t barWidth =
      std::clamp(room - coreChars - 1 - kLongestStatusChars - 3, kMinBarWidth, kBarWidth);
  const int32_t statusRoom = room - barSpace(barWidth) - coreChars - 1;
  if (statusRoom < kMinStatusChars) {
    status = {};
    barWidth = std::min(kBarWidth, room - coreChars - 3);
    if (barWidth < kMinBarWidth) barWidth = 0;
  } else if (static_cast<int32_t>(status.size()) > statusRoom) {
    status = status.substr(0, static_cast<size_t>(statusRoom));
  }
  std::string line;
  if (barWidth > 0) {
    int32_t filled = progress * barWidth / kProgressMax;
    line = "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(barWidth - filled), '.') + "] ";
  }
  line += core;
  if (!status.empty()) {
    line += ' ';
    line += status;
  }
  if (static_cast<int32_t>(line.size()) > room) line.resize(static_cast<size_t>(room));
  return line;
}

void TerminalUI::BeginRun() {
  startMs_ = TickMs();
  progress_ = 0;
  lastReportedDecile_ = 0;
  status_.clear();
}

void TerminalUI::EndRun() { EndLine(); }

uint32_t TerminalUI::ElapsedSeconds() const { return (TickMs() - startMs_) / kMsPerSecond; }

void TerminalUI::PrintPlain(int32_t percent) {
  std::fprintf(out_, "[%s] %3d%% %s\n", Clock(ElapsedSeconds()).c_str(), percent, status_.c_str());
  std::fflush(out_);
}

void TerminalUI::ShowStatus(std::string_view text) {
  if (text == status_) return;
  status_ = text;
  if (interactive_) {
    Redraw();
  } else {
    PrintPlain(progress_);
  }
}

void TerminalUI::HideStatus() {
  status_.clear();
  // After a failure's notice the line is closed: no bare bar is drawn again.
  if (interactive_ && lineOpen_) Redraw();
}

void TerminalUI::SetProgress(int32_t position) {
  position = std::clamp(position, 0, kProgressMax);
  if (position == progress_) return;
  const bool backwards = position < progress_;
  progress_ = position;
  if (interactive_) {
    // A reset after a failure opens no new line.
    if (lineOpen_ || !backwards) Redraw();
    return;
  }
  int32_t decile = position / kPlainProgressStep;
  if (decile != lastReportedDecile_) {
    lastReportedDecile_ = decile;
    if (decile > 0 && !backwards) PrintPlain(decile * kPlainProgressStep);
  }
}

void TerminalUI::ShowConnectHint(std::string_view) {}

void TerminalUI::PrintNotice(std::string_view caption, std::string_view text) {
  EndLine();
  // On a terminal a notice breaks between words; elsewhere it stays one line
  // for logs.
  const std::string line = NoticeLine(caption, text);
  std::fprintf(out_, "%s\n", interactive_ ? WrapLine(line, columns_).c_str() : line.c_str());
}

void TerminalUI::Notice(std::string_view caption, std::string_view text, NoticeKind kind) {
  PrintNotice(caption, text);
  std::fflush(out_);
  notices_.push_back({std::string(caption), std::string(text), kind, false, false});
}

bool TerminalUI::Ask(std::string_view caption, std::string_view text) {
  PrintNotice(caption, text);
  std::fprintf(out_, "%s\n", answerYes_ ? "Answered OK (--yes)." : "Answered Cancel (no --yes).");
  std::fflush(out_);
  notices_.push_back(
      {std::string(caption), std::string(text), NoticeKind::kConfirmation, true, answerYes_});
  return answerYes_;
}

void TerminalUI::Beep(NoticeKind) {}

void TerminalUI::ProcessEvents() { Tick(); }

void TerminalUI::Tick() {
  if (interactive_ && lineOpen_ && ElapsedSeconds() != drawnSeconds_) Redraw();
}

void TerminalUI::Redraw() {
  drawnSeconds_ = ElapsedSeconds();
  std::fprintf(out_, "\r%s\x1b[K",
               ProgressLine(progress_, drawnSeconds_, status_, columns_).c_str());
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
