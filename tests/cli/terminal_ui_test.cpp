/*
 * Checks the terminal front end's text output. Notices become one "caption: text" line, or are
 * word-wrapped on an interactive terminal. Plain progress is printed as clock-stamped lines,
 * questions are answered from the yes option, and the interactive progress line is redrawn after a
 * carriage return and fitted to the width. Each test builds a TerminalUI on a Capture's file and
 * compares the captured text. As used here, the constructor takes the file, whether output is
 * interactive, the yes answer and, in some tests, a column count.
 */
#include "terminal_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "capture.h"

namespace varn {
namespace {

using test::Capture;

// The plain lines without their "[m:ss] " clock, which must lead each one.
std::string WithoutClocks(const std::string& text) {
  // Because of the multiline flag, ^ matches at the start of every line, so "[0:03]  0%
  // Connecting..." becomes "  0% Connecting...".
  static const std::regex kClock(R"(^\[\d+:\d\d\] )", std::regex::multiline);
  std::string bare = std::regex_replace(text, kClock, "");
  // Each line ends in '\n', so four printed lines must yield four clock matches; a line printed
  // without its clock leaves the counts unequal and fails the test.
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  size_t clocks = static_cast<size_t>(std::distance(
      std::sregex_iterator(text.begin(), text.end(), kClock), std::sregex_iterator()));
  EXPECT_EQ(clocks, lines) << text;
  return bare;
}

// The caption and text are joined by ": ", and the text's line breaks, including the blank line
// "\n\n", fold into single spaces.
TEST(TerminalUI, NoticeIsOneCaptionTextLine) {
  EXPECT_EQ(TerminalUI::NoticeLine("Batteries Too Low",
                                   "The battery power is too low!\n\nPlease replace the batteries "
                                   "before running this updater."),
            "Batteries Too Low: The battery power is too low! Please replace the batteries before "
            "running this updater.");
}

// On a terminal a notice breaks between words and leaves the last column
// free; a word too long for a line is cut.
TEST(TerminalUI, NoticeOnATerminalBreaksBetweenWords) {
  struct Case {
    const char* line;
    int32_t columns;
    const char* wrapped;
  };
  // With 0 columns nothing wraps. At 20 columns a line holds at most 19 characters, because the
  // last column stays free. "Data Erase Warning:" is exactly 19 and fits, but "erase all
  // measurment" is 20 and only fits at 21. At 12 columns the path has no spaces and is cut into
  // 11-character pieces such as "/a/very/lon".
  const Case cases[] = {
      {"Data Erase Warning: erase all measurment data", 0,
       "Data Erase Warning: erase all measurment data"},
      {"Data Erase Warning: erase all measurment data", 20,
       "Data Erase Warning:\nerase all\nmeasurment data"},
      {"Data Erase Warning: erase all measurment data", 21,
       "Data Erase Warning:\nerase all measurment\ndata"},
      {"File Error: /a/very/long/path/name.txt", 12, "File Error:\n/a/very/lon\ng/path/name\n.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalUI::WrapLine(c.line, c.columns), c.wrapped) << c.columns;
  }
  // The same notice is wrapped at 20 columns only when interactive; plain output ignores the width
  // and prints one line.
  for (bool interactive : {true, false}) {
    Capture capture;
    TerminalUI ui(capture.file(), interactive, false, 20);
    ui.Notice("Data Erase Warning", "erase all\nmeasurment data", NoticeKind::kWarning);
    EXPECT_EQ(capture.Text(), interactive ? "Data Erase Warning:\nerase all\nmeasurment data\n"
                                          : "Data Erase Warning: erase all measurment data\n");
  }
}

// Plain output prints a new line when the status text changes and when progress reaches a new tens
// mark. Stepping 0..25 prints at 0, 10 and 20, then at 25 only because the status changed. The
// percent is right-aligned in three places.
TEST(TerminalUI, PlainProgressIsOneLinePerStatusAndPerTenPercent) {
  Capture capture;
  TerminalUI ui(capture.file(), false, false);
  ui.BeginRun();
  ui.ShowStatus("Connecting to FieldHarbor...");
  ui.ShowStatus("Connecting to FieldHarbor...");  // unchanged: no new line
  for (int32_t p = 0; p <= 25; ++p) ui.SetProgress(p);
  ui.ShowStatus("Uploading new firmware code...");
  ui.EndRun();
  EXPECT_EQ(WithoutClocks(capture.Text()),
            "  0% Connecting to FieldHarbor...\n"
            " 10% Connecting to FieldHarbor...\n"
            " 20% Connecting to FieldHarbor...\n"
            " 25% Uploading new firmware code...\n");
}

// The notice text is printed as one line whether Ask returns true or false.
TEST(TerminalUI, QuestionsFollowTheYesOption) {
  for (bool yes : {false, true}) {
    Capture capture;
    TerminalUI ui(capture.file(), false, yes);
    EXPECT_EQ(ui.Ask("Newer Firmware", "The firmware in your FieldHarbor\nis newer."), yes);
    EXPECT_NE(capture.Text().find("Newer Firmware: The firmware in your FieldHarbor is newer.\n"),
              std::string::npos);
  }
}

// At 50% the 30-cell bar shows 15 '#'. The line starts with '\r' so it overwrites itself, and the
// notice starts with '\n' so it does not land on the bar's line.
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

// After a failure's notice, HideStatus, SetProgress(0) and EndRun must print nothing, so the
// capture must end with the notice line. Notices() keeps that one notice in both modes.
TEST(TerminalUI, FailedRunLeavesNoBarAfterItsNotice) {
  for (bool interactive : {true, false}) {
    Capture capture;
    TerminalUI ui(capture.file(), interactive, false, 80);
    ui.BeginRun();
    ui.ShowStatus("Uploading new firmware code...");
    ui.SetProgress(40);
    ui.Notice("Firmware Upload Error", "failed", NoticeKind::kError);
    // What the run does after a failure.
    ui.HideStatus();
    ui.SetProgress(0);
    ui.EndRun();
    std::string text = capture.Text();
    const std::string last = "Firmware Upload Error: failed\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
    ASSERT_EQ(ui.Notices().size(), 1u);
    EXPECT_EQ(ui.Notices()[0].caption, "Firmware Upload Error");
  }
}

// ProgressLine(42, 65, status, columns) shows 65 seconds as "1:05". The bar mark count rounds
// down: 42% of 30 cells is 12.6, giving 12 '#'. Widths 0 and 120 keep the full 30-cell bar. At 80
// and 60 the bar narrows first. At 45 the status is cut. At 30 the status is dropped and the bar
// widens again to 16 cells. At 20 the bar goes, and at 8 even the clock is cut.
TEST(TerminalUI, ProgressLineFitsTheWidthNarrowingTheBarFirst) {
  const char* upload = "Uploading new firmware code...";
  const char* success = "Successfully updated firmware in 45 seconds.";
  const char* failure = "Update not complete: please run the updater again.";
  struct Case {
    int32_t columns;
    const char* status;
    const char* line;
  };
  const Case cases[] = {
      {0, upload, "[############..................]  42%  1:05 Uploading new firmware code..."},
      {120, upload, "[############..................]  42%  1:05 Uploading new firmware code..."},
      {80, upload, "[#####.........]  42%  1:05 Uploading new firmware code..."},
      {80, success, "[#####.........]  42%  1:05 Successfully updated firmware in 45 seconds."},
      {80, failure,
       "[#####.........]  42%  1:05 Update not complete: please run the updater again."},
      {60, upload, "[####......]  42%  1:05 Uploading new firmware code..."},
      {45, upload, "[####......]  42%  1:05 Uploading new firmwa"},
      {30, upload, "[######..........]  42%  1:05"},
      {20, upload, " 42%  1:05"},
      {8, upload, " 42%  1"},
  };
  for (const Case& c : cases) {
    std::string line = TerminalUI::ProgressLine(42, 65, c.status, c.columns);
    EXPECT_EQ(line, c.line) << c.columns;
    if (c.columns > 0) {
      // Each line must be strictly shorter than the column count, leaving the last column free.
      EXPECT_LT(static_cast<int32_t>(line.size()), c.columns);
    }
  }
}

// The elapsed clock must advance while progress stands at 30%. A Tick after more than a second
// must add at least one redraw.
TEST(TerminalUI, InteractiveLineFitsAndClockTicksWhileProgressStandsStill) {
  Capture capture;
  TerminalUI ui(capture.file(), true, false, 40);
  ui.BeginRun();
  ui.ShowStatus("Waiting for the instrument to restart...");
  ui.SetProgress(30);
  const std::string before = capture.Text();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ui.Tick();
  ui.EndRun();
  const std::string text = capture.Text();
  EXPECT_GT(std::count(text.begin(), text.end(), '\r'),
            std::count(before.begin(), before.end(), '\r'))
      << "no redraw after a second";
  // Every drawn line fits: what lies between a \r and the erase-to-end.
  for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
    // "\x1b[K" is the ANSI erase-to-end-of-line sequence that closes each redraw. The text between
    // it and the '\r' before it is the visible line, which must stay under 40 columns.
    size_t end = text.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(end - at - 1, 40u) << text.substr(at + 1, end - at - 1);
  }
}

}  // namespace
}  // namespace varn
