// The command line of varnbsl-cli:
//   varnbsl-cli ports [--all]
//   varnbsl-cli identify --port NAME
//   varnbsl-cli update --port NAME [--firmware FILE] [--rep | --factory]
//                      [--serial SN] [--keep-data] [--yes] [--verbose] [--demo]
//   varnbsl-cli check-file FILE
#pragma once

#include <QStringList>
#include <string>

namespace varn {

enum class CliCommand { kNone, kPorts, kIdentify, kUpdate, kCheckFile };

struct CliOptions {
  CliCommand command = CliCommand::kNone;
  std::string port;
  std::string firmwareFile;
  std::string serialNumber;
  std::string checkFile;
  bool all = false;
  bool replacement = false;
  bool factory = false;
  bool keepData = false;
  bool yes = false;
  bool verbose = false;
  bool demo = false;
  bool json = false;
};

enum class CliParse {
  kRun,    // options are complete
  kHelp,   // help text in *message; exit 0
  kUsage,  // one-line problem in *message; exit 2
};

// args includes the program name, as QCoreApplication::arguments() gives it.
CliParse ParseCliArguments(const QStringList& args, CliOptions* options, std::string* message);

}  // namespace varn
