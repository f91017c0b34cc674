/*
 * Checks how the command-line parser turns an argument list into a CliParse verdict, a filled
 * CliOptions and a message. Each test goes through Parse, which puts a program name in front so
 * the cases list only what a user types after it. Join renders a case's arguments for failure
 * output. The cases cover usage errors and their wording, full and minimal runs of the commands,
 * help and version requests that leave no command chosen, and the --json switch with the
 * --port=VALUE form.
 */
#include "cli_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varn {
namespace {

using Args = std::vector<std::string>;

// Prepends a program name so the parser gets the list laid out as argv would be, with the user's
// words starting at index one.
CliParse Parse(const Args& args, CliOptions* options, std::string* message) {
  Args all = {"varnbsl-cli"};
  all.insert(all.end(), args.begin(), args.end());
  return ParseCliArguments(all, options, message);
}

std::string Join(const Args& args) {
  std::string text;
  // Puts one space between words and none before the first. An empty argument still adds its
  // space, so {"check-file", ""} prints as "check-file " in a failure message.
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

TEST(CliArgs, UsageErrorsNameTheProblem) {
  struct Case {
    Args args;
    const char* mentions;
  };
  // Each case must give kUsage and a message holding its mentions text as a substring, so the
  // tests pin the point of the message rather than its whole wording. The dependency cases show
  // --firmware, --serial and --keep-data are refused without the mode that allows them, and --rep
  // with --factory is refused. The empty-value and CR or LF cases show that a value given but
  // empty or broken is reported as such, not as the option left out.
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
      {{"check-file", ""}, "check-file takes exactly one FILE"},
      {{"identify", "--port", "COM3\r"}, "--port must not hold control characters"},
      {{"update", "--port", "COM3", "--factory", "--serial", "QV\n0001"},
       "--serial must not hold control characters"},
      {{"ports", "--all=yes"}, "Unexpected value after '--all'"},
      {{"check-file", "--json", "--port", "COM1", "a.txt"}, "Unknown option 'port'"},
  };
  for (const Case& c : cases) {
    CliOptions options;
    std::string message;
    EXPECT_EQ(Parse(c.args, &options, &message), CliParse::kUsage) << Join(c.args);
    EXPECT_NE(message.find(c.mentions), std::string::npos) << Join(c.args) << " -> " << message;
    // Every usage message must also be a single line with no newline in it.
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
  }
}

// All update options given together are accepted, including a FILE name with a space in it, and
// each lands in its own CliOptions field. demo stays false because it was not given.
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

  // options is reset before each parse so that a field left over from the previous call cannot
  // make a check pass.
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
  // rfind starting at position 0 only matches at the first character, so this asserts that the
  // text begins with the usage line.
  EXPECT_EQ(message.rfind("Usage: varnbsl-cli update [options]\n", 0), 0u) << message;
  EXPECT_NE(message.find("--keep-data"), std::string::npos);
  // The exact spacing pins the help layout: the description starts at a fixed column and wraps
  // onto the next line, indented to that same column.
  EXPECT_NE(message.find("  --demo             Update a simulated FieldHarbor on COM99 (used "
                         "when no\n                     --port is given)."),
            std::string::npos)
      << message;
}

// Help and version print their text and run nothing, wherever they stand.
TEST(CliArgs, HelpAndVersionRunNothing) {
  // Help flags, including the single-dash -h and -help, and --version all give kHelp whether they
  // come before a command, after it, or beside otherwise valid options. command stays kNone, so
  // nothing would run.
  const Args cases[] = {{"update", "--demo", "--help-all"},
                        {"update", "--port", "COM3", "-h"},
                        {"identify", "--port", "COM3", "--help"},
                        {"check-file", "x.txt", "-help"},
                        {"--help-all"},
                        {"--version"},
                        {"update", "--demo", "--version"}};
  for (const Args& args : cases) {
    CliOptions options;
    std::string message;
    EXPECT_EQ(Parse(args, &options, &message), CliParse::kHelp) << Join(args);
    EXPECT_EQ(options.command, CliCommand::kNone) << Join(args);
  }
  CliOptions options;
  std::string message;
  ASSERT_EQ(Parse({"--version"}, &options, &message), CliParse::kHelp);
  // The version text is the program name, a space, VARNBSL_VERSION and a newline, and nothing
  // else.
  EXPECT_EQ(message, std::string("varnbsl-cli ") + VARNBSL_VERSION + "\n");
}

TEST(CliArgs, JsonSwitchAndLongDevicePaths) {
  // --json is accepted on each of these commands, before or after the positional FILE, and also
  // with a single dash.
  const Args withJson[] = {{"ports", "--json"},
                           {"identify", "--port", "COM1", "--json"},
                           {"check-file", "--json", "a.txt"},
                           {"update", "--demo", "-json"}};
  for (const Args& args : withJson) {
    CliOptions options;
    std::string message;
    ASSERT_EQ(Parse(args, &options, &message), CliParse::kRun) << Join(args) << ": " << message;
    EXPECT_TRUE(options.json) << Join(args);
  }
  const std::string path =
      "/dev/serial/by-id/usb-Varnock_Devices_USB_Serial_Adapter_0123456789-if00";
  CliOptions options;
  std::string message;
  // With the --port=VALUE form a long device path is kept whole, and json stays off because it was
  // not given.
  ASSERT_EQ(Parse({"identify", "--port=" + path}, &options, &message), CliParse::kRun);
  EXPECT_EQ(options.port, path);
  EXPECT_FALSE(options.json);
}

}  // namespace
}  // namespace varn
