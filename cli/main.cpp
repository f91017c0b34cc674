// varnbsl-cli: the update run without a window, for scripts and benches.
#include <cstdio>
#include <string>
#include <vector>

#include "cli_args.h"
#include "cli_commands.h"
#include "terminal_platform.h"

int main(int argc, char* argv[]) {
  // Set first, so a reader that goes away during a run cannot end the program.
  varn::TerminalSurviveLostReader();
  varn::CliOptions options;
  std::string message;
  const std::vector<std::string> arguments(argv, argv + argc);
  // Help and version text goes to stdout with status 0; a usage problem goes to stderr, prefixed
  // with the program name, with status 2.
  switch (varn::ParseCliArguments(arguments, &options, &message)) {
    case varn::CliParse::kHelp:
      std::fputs(message.c_str(), stdout);
      return varn::kExitSuccess;
    case varn::CliParse::kUsage:
      std::fprintf(stderr, "varnbsl-cli: %s\n", message.c_str());
      return varn::kExitUsage;
    case varn::CliParse::kRun:
      break;
  }
  switch (options.command) {
    case varn::CliCommand::kPorts:
      return varn::CliPorts(options, stdout, stderr);
    case varn::CliCommand::kIdentify:
      return varn::CliIdentify(options, stdout, stderr);
    case varn::CliCommand::kUpdate:
      return varn::CliUpdate(options, stdout, stderr);
    case varn::CliCommand::kCheckFile:
      return varn::CliCheckFile(options, stdout, stderr);
    // A parse that returns kRun without a command ends with the usage status.
    case varn::CliCommand::kNone:
      break;
  }
  return varn::kExitUsage;
}
