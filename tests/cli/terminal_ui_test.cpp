#include "terminal_ui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace varn {
namespace {

// Captures what the UI writes to its stream.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  std::FILE* file() { return file_; }
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    int c;
    while ((c = std::fgetc(file_)) != EOF) text += static_cast<char>(c);
    return text;
  }

 private:
  std::FILE* file_;
};

TEST(TerminalUI, NoticeIsOneCaptionTextLine) {
  EXPECT_EQ(TerminalUI::NoticeLine("Batteries Too Low",
                                   "The battery power is too low!\n\nPlease replace the batteries "
                                   "before running this updater."),
            "Batteries Too Low: The battery power is too low! Please replace the batteries before "
            "running this updater.");
}

TEST(TerminalUI, PlainProgressIsOneLinePerStatusAndPerTenPercent) {
  Capture capture;
  TerminalUI ui(capture.file(), false, false);
  ui.BeginRun();
  ui.ShowStatus("Connecting to FieldHarbor...");
  ui.ShowStatus("Connecting to FieldHarbor...");  // unchanged: no new line
  for (int32_t p = 0; p <= 25; ++p) ui.SetProgress(p);
  ui.ShowStatus("Uploading new firmware code...");
  ui.EndRun();
  EXPECT_EQ(capture.Text(),
            "  0% Connecting to FieldHarbor...\n"
            " 10% Connecting to FieldHarbor...\n"
            " 20% Connecting to FieldHarbor...\n"
            " 25% Uploading new firmware code...\n");
}

TEST(TerminalUI, QuestionsFollowTheYesOption) {
  for (bool yes : {false, true}) {
    Capture capture;
    TerminalUI ui(capture.file(), false, yes);
    EXPECT_EQ(ui.Ask("Newer Firmware", "The firmware in your FieldHarbor\nis newer."), yes);
    EXPECT_NE(capture.Text().find("Newer Firmware: The firmware in your FieldHarbor is newer.\n"),
              std::string::npos);
  }
}

TEST(TerminalUI, InteractiveRedrawsOneLineAndEndsItBeforeNotices) {
  Capture capture;
  TerminalUI ui(capture.file(), true, false);
  ui.BeginRun();
  ui.ShowStatus("Erasing firmware memory...");
  ui.SetProgress(50);
  ui.Notice("Firmware Erase Error", "failed", NoticeKind::kError);
  std::string text = capture.Text();
  EXPECT_NE(text.find("\r[###############...............]  50%"), std::string::npos) << text;
  EXPECT_NE(text.find("\nFirmware Erase Error: failed\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace varn
