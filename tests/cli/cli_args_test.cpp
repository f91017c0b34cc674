#include "cli_args.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

CliParse Parse(const QStringList& args, CliOptions* options, std::string* message) {
  return ParseCliArguments(QStringList{"varnbsl-cli"} + args, options, message);
}

TEST(CliArgs, UsageErrorsNameTheProblem) {
  struct Case {
    QStringList args;
    const char* mentions;
  };
  const Case cases[] = {
      {{}, "missing command"},
      {{"flash"}, "unknown command 'flash'"},
      {{"update", "--port", "COM3", "--bogus"}, "bogus"},
      {{"update"}, "--port"},
      {{"update", "--port"}, "port"},
      {{"identify"}, "--port"},
      {{"update", "--port", "COM3", "--firmware", "x.txt"}, "--firmware needs --rep or --factory"},
      {{"update", "--port", "COM3", "--serial", "123"}, "--serial needs --factory"},
      {{"update", "--port", "COM3", "--rep", "--keep-data"}, "--keep-data needs --factory"},
      {{"update", "--port", "COM3", "--rep", "--factory"}, "exclude"},
      {{"check-file"}, "FILE"},
      {{"check-file", "a.txt", "b.txt"}, "FILE"},
      {{"ports", "extra"}, "unexpected argument 'extra'"},
      // An empty value is not the option left out.
      {{"update", "--port", "COM3", "--firmware", ""}, "--firmware needs a FILE"},
      {{"update", "--port", "COM3", "--factory", "--serial", ""}, "--serial needs a serial number"},
      {{"identify", "--port", ""}, "--port needs a NAME"},
  };
  for (const Case& c : cases) {
    CliOptions options;
    std::string message;
    EXPECT_EQ(Parse(c.args, &options, &message), CliParse::kUsage)
        << c.args.join(' ').toStdString();
    EXPECT_NE(message.find(c.mentions), std::string::npos)
        << c.args.join(' ').toStdString() << " -> " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
  }
}

TEST(CliArgs, FullUpdateCommand) {
  CliOptions options;
  std::string message;
  ASSERT_EQ(Parse({"update", "--port", "COM7", "--firmware", "QV30 2-05.txt", "--factory",
                   "--serial", "A123", "--keep-data", "--yes", "--verbose"},
                  &options, &message),
            CliParse::kRun)
      << message;
  EXPECT_EQ(options.command, CliCommand::kUpdate);
  EXPECT_EQ(options.port, "COM7");
  EXPECT_EQ(options.firmwareFile, "QV30 2-05.txt");
  EXPECT_TRUE(options.factory);
  EXPECT_EQ(options.serialNumber, "A123");
  EXPECT_TRUE(options.keepData && options.yes && options.verbose);
  EXPECT_FALSE(options.demo);
}

TEST(CliArgs, OtherCommandsAndHelp) {
  CliOptions options;
  std::string message;
  ASSERT_EQ(Parse({"update", "--demo"}, &options, &message), CliParse::kRun);
  EXPECT_TRUE(options.demo);
  EXPECT_TRUE(options.port.empty());

  options = {};
  ASSERT_EQ(Parse({"ports", "--all"}, &options, &message), CliParse::kRun);
  EXPECT_EQ(options.command, CliCommand::kPorts);
  EXPECT_TRUE(options.all);

  options = {};
  ASSERT_EQ(Parse({"check-file", "FH-1.10.txt"}, &options, &message), CliParse::kRun);
  EXPECT_EQ(options.checkFile, "FH-1.10.txt");

  options = {};
  ASSERT_EQ(Parse({"identify", "--port", "/dev/pts/4"}, &options, &message), CliParse::kRun);
  EXPECT_EQ(options.port, "/dev/pts/4");

  EXPECT_EQ(Parse({"--help"}, &options, &message), CliParse::kHelp);
  EXPECT_NE(message.find("check-file FILE"), std::string::npos);
  EXPECT_EQ(Parse({"update", "--help"}, &options, &message), CliParse::kHelp);
  EXPECT_EQ(message.rfind("Usage: varnbsl-cli update [options]\n", 0), 0u) << message;
  EXPECT_NE(message.find("--keep-data"), std::string::npos);
}

}  // namespace
}  // namespace varn
