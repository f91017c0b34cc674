/*
 * These tests check the message log: which levels reach the file, the layout of each line, the
 * time stamp, level and size queries, erasing on open, and trimming a log that outgrows its size
 * limit. Each fixture test uses its own folder under the temporary directory. SetUp clears and
 * recreates that folder, and TearDown removes it. Contents reads the log back byte for byte.
 */
#include "message_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace varn {
namespace {

namespace fs = std::filesystem;

class MessageLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and test name keep runs and tests apart, and remove_all first clears anything
    // a crashed run left behind.
    dir_ = fs::temp_directory_path() /
           ("varn_log_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "VarnBSL.errors.txt").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(MessageLogTest, WritesOnlyLevelsAtOrBelowThreshold) {
  struct Case {
    uint32_t threshold;
    uint32_t level;
    bool written;
  };
  // The threshold is the highest level written. With LOG_ERRORS only errors pass, with LOG_VERBOSE
  // everything but LOG_TRACE passes, and with LOG_OFF nothing passes. A dropped message creates no
  // file and returns 0 or less.
  const Case cases[] = {
      {LOG_ERRORS, LOG_ERRORS, true},   {LOG_ERRORS, LOG_STEPS, false},
      {LOG_ERRORS, LOG_VERBOSE, false}, {LOG_ERRORS, LOG_TRACE, false},
      {LOG_VERBOSE, LOG_ERRORS, true},  {LOG_VERBOSE, LOG_STEPS, true},
      {LOG_VERBOSE, LOG_VERBOSE, true}, {LOG_VERBOSE, LOG_TRACE, false},
      {LOG_OFF, LOG_ERRORS, false},
  };
  for (const Case& c : cases) {
    // The file is removed before each case, so the byte count LogMessage returns must equal the
    // whole file.
    fs::remove(path_);
    MessageLog log(path_.c_str(), c.threshold, false);
    int32_t n = LogMessage(&log, c.level, "VarnSerial", "message %d", 7);
    SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " level " << c.level);
    EXPECT_EQ(fs::exists(path_), c.written);
    EXPECT_EQ(n > 0, c.written);
    if (c.written) {
      EXPECT_EQ(static_cast<size_t>(n), Contents().size());
    }
  }
}

TEST_F(MessageLogTest, LineLayoutIsStampSourceMessageCrLf) {
  MessageLog log(path_.c_str(), LOG_VERBOSE, false);
  LogMessage(&log, LOG_VERBOSE, "VarnSDI12", "SDISendCommand sent \"%s\"", "?I!");
  LogMessage(&log, LOG_ERRORS, "COM3", "no line end here");
  // The first message gets CR LF added. The second message also has no line end of its own, and
  // its line must end with exactly one CR LF.
  std::string text = Contents();
  // Two lines, each ending CR LF, each "stamp - source: message".
  std::regex line(
      R"(\d{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{1,2}:\d\d:\d\d - )");
  size_t first = text.find("\r\n");
  ASSERT_NE(first, std::string::npos);
  std::string l1 = text.substr(0, first);
  std::string l2 = text.substr(first + 2);
  EXPECT_TRUE(std::regex_search(l1, line));
  EXPECT_NE(l1.find(" - VarnSDI12: SDISendCommand sent \"?I!\""), std::string::npos);
  // l1 stops before the CR LF, so it ends with the message itself.
  EXPECT_TRUE(l1.ends_with("\"?I!\""));
  EXPECT_TRUE(l2.ends_with(" - COM3: no line end here\r\n"));
}

TEST(LogTimeStamp, NoLeadingZerosOnDayAndHour) {
  std::tm t{};
  t.tm_mday = 1;
  // tm_mon counts from 0 and tm_year from 1900, so this is 1 March 2027. Minutes and seconds keep
  // two digits.
  t.tm_mon = 2;
  t.tm_year = 2027 - 1900;
  t.tm_hour = 8;
  t.tm_min = 4;
  t.tm_sec = 9;
  EXPECT_EQ(LogTimeStamp(t), "1 Mar 2027 8:04:09");
  t.tm_mday = 7;
  t.tm_mon = 11;
  t.tm_year = 2026 - 1900;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 0;
  EXPECT_EQ(LogTimeStamp(t), "7 Dec 2026 23:59:00");
}

TEST_F(MessageLogTest, LevelRulesOfConstructorAndSetLevel) {
  // Level 2 given to the constructor reads back as LOG_ERRORS. SetLevel(5) is refused and leaves
  // the level unchanged, and a null file name gives "error.txt".
  MessageLog two(path_.c_str(), 2, false);
  EXPECT_EQ(two.Level(), LOG_ERRORS);
  MessageLog log(path_.c_str(), LOG_VERBOSE, false);
  EXPECT_FALSE(log.SetLevel(5));
  EXPECT_EQ(log.Level(), LOG_VERBOSE);
  EXPECT_TRUE(log.SetLevel(LOG_TRACE));
  EXPECT_EQ(log.Level(), LOG_TRACE);
  MessageLog unnamed(nullptr, LOG_ERRORS, false);
  EXPECT_EQ(unnamed.FileName(), "error.txt");
}

TEST_F(MessageLogTest, FileSizeOfMissingFileIsNegative) {
  MessageLog log(path_.c_str(), LOG_ERRORS, false);
  // A missing file reports -2, while an existing empty file gives 0.
  EXPECT_EQ(log.FileSize(), -2);
  { std::ofstream(path_, std::ios::binary); }
  EXPECT_EQ(log.FileSize(), 0);
  LogMessage(&log, LOG_ERRORS, "VarnBSL", "x");
  EXPECT_GT(log.FileSize(), 0);
  // A sparse 4 GiB file: its size must not wrap to 0, which means "delete".
  std::error_code ec;
  // 4ull << 30 is 4294967296, which truncated to 32 bits is 0. FileSize must clamp it to INT32_MAX
  // instead.
  fs::resize_file(path_, 4ull << 30, ec);
  if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
  EXPECT_EQ(log.FileSize(), INT32_MAX);
}

TEST_F(MessageLogTest, EraseFlagStartsEmptyAndUnopenableFileDropsMessage) {
  { std::ofstream(path_, std::ios::binary) << "old\r\n"; }
  // The erase flag removes the old file rather than leaving it empty.
  MessageLog erased(path_.c_str(), LOG_ERRORS, true);
  EXPECT_FALSE(fs::exists(path_));

  std::string inMissingDir = (dir_ / "no" / "such" / "log.txt").string();
  MessageLog lost(inMissingDir.c_str(), LOG_ERRORS, false);
  // A file whose folder does not exist, and a null log, both make LogMessage return 0 without
  // failing.
  EXPECT_EQ(LogMessage(&lost, LOG_ERRORS, "VarnBSL", "dropped"), 0);
  EXPECT_EQ(LogMessage(nullptr, LOG_ERRORS, "VarnBSL", "no log"), 0);
}

TEST_F(MessageLogTest, TrimKeepsLinesAfterTheCutPoint) {
  // 3050 bytes; limit 3000 keeps what follows the first LF at or after 2060.
  std::string body;
  std::string line(49, 'a');  // 49 chars + LF = 50-byte lines
  for (int i = 0; i < 61; ++i) {
    std::string l = line;
    l[0] = static_cast<char>('A' + i % 26);
    body += l + "\n";
  }
  // 61 lines of 50 bytes make 3050. Cutting at 2060 keeps at most 990 bytes, the same share of the
  // limit as 66 of 200 in the next test.
  ASSERT_EQ(body.size(), 3050u);
  { std::ofstream(path_, std::ios::binary) << body; }
  MessageLog log(path_.c_str(), LOG_ERRORS, false);
  log.SetSizeLimit(3000);
  log.Trim();
  // Lines start at multiples of 50, so byte 2060 lies inside the line that
  // starts at 2050; the kept text begins at 2100.
  EXPECT_EQ(Contents(), body.substr(2100));
  // The trim's temporary copy must not be left behind.
  EXPECT_FALSE(fs::exists(path_ + ".temp"));
}

TEST_F(MessageLogTest, TrimIgnoresATemporaryFileLeftByAFailedTrim) {
  std::string body;
  for (int i = 0; i < 30; ++i) body += "line " + std::to_string(100 + i) + "\n";  // 9 bytes each
  { std::ofstream(path_, std::ios::binary) << body; }
  { std::ofstream(path_ + ".temp", std::ios::binary) << "stale tail\n"; }
  MessageLog log(path_.c_str(), LOG_ERRORS, false);
  log.SetSizeLimit(200);
  // The kept tail must not include the stale text in the leftover ".temp" file.
  log.Trim();
  // 270 bytes, keep 66: byte 204 lies inside the line at 198, so 207 on is kept.
  EXPECT_EQ(Contents(), body.substr(207));
}

TEST_F(MessageLogTest, TrimThatCannotWriteItsCopyKeepsTheLog) {
  std::string body;
  for (int i = 0; i < 30; ++i) body += std::string(9, static_cast<char>('a' + i % 26)) + "\n";
  { std::ofstream(path_, std::ios::binary) << body; }
  // Every write to the temporary file fails, as on a full disk.
  std::error_code ec;
  // Writes through a link to /dev/full fail with no space left.
  fs::create_symlink("/dev/full", path_ + ".temp", ec);
  if (ec || !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  MessageLog log(path_.c_str(), LOG_ERRORS, false);
  log.SetSizeLimit(100);
  log.Trim();
  // Renaming the failed copy over the log would turn the log path into this link. The log must
  // stay a regular file with its full text.
  ASSERT_FALSE(fs::is_symlink(path_));
  EXPECT_EQ(Contents(), body);
}

TEST_F(MessageLogTest, TrimDropsLineStartingExactlyAtCutPoint) {
  std::string body(2060, 'x');
  // The body is 2059 x's and a LF, then one line of 989 y's and a LF that starts exactly at 2060.
  body[2059] = '\n';
  body += std::string(989, 'y') + "\n";  // line starting at 2060
  ASSERT_EQ(body.size(), 3050u);
  { std::ofstream(path_, std::ios::binary) << body; }
  MessageLog log(path_.c_str(), LOG_ERRORS, false);
  log.SetSizeLimit(3000);
  log.Trim();
  // The only LF at or after 2060 is the last byte, so nothing follows it and the log is emptied.
  EXPECT_EQ(Contents(), "");
}

TEST_F(MessageLogTest, LogMessageTrimsPastTheLimit) {
  MessageLog log(path_.c_str(), LOG_ERRORS, false);
  log.SetSizeLimit(1000);
  // Sixty lines go past a 1000-byte limit. LogMessage trims as it goes, keeping the newest line
  // and dropping the oldest.
  for (int i = 0; i < 60; ++i) LogMessage(&log, LOG_ERRORS, "VarnBSL", "line %02d", i);
  EXPECT_LE(log.FileSize(), 1000);
  std::string text = Contents();
  EXPECT_NE(text.find("line 59\r\n"), std::string::npos);
  EXPECT_EQ(text.find("line 00"), std::string::npos);
}

}  // namespace
}  // namespace varn
