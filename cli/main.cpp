// varnbsl-cli: the update run without a window, for scripts and benches.
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli_args.h"
#include "cli_commands.h"

int main(int argc, char* argv[]) {
  // A reader of our output that goes away (a log pipe whose reader quit)
  // must not kill an update half-way through programming the flash: the
  // output is lost, the run goes on.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName("VarnBSL");
  varn::CliOptions options;
  std::string message;
  switch (varn::ParseCliArguments(QCoreApplication::arguments(), &options, &message)) {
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
    case varn::CliCommand::kNone:
      break;
  }
  return varn::kExitUsage;
}
