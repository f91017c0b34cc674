// The command line of varnbsl-cli:
//   varnbsl-cli --version
//   varnbsl-cli ports [--all] [--json]
//   varnbsl-cli identify --port NAME [--json]
//   varnbsl-cli update --port NAME [--firmware FILE] [--rep | --factory]
//                      [--serial SN] [--keep-data] [--yes] [--verbose] [--demo] [--json]
//   varnbsl-cli check-file FILE [--json]
// Options are long options, also written with one dash ("-port") and with
// their value after '=' ("--port=COM3"); "--" ends the options.
#pragma once

#include <string>
#include <vector>

namespace varn {

enum class CliCommand { kNone, kPorts, kIdentify, kUpdate, kCheckFile };

struct CliOptions {
  CliCommand command = CliCommand::kNone;
  std::string port;  // as given: a COMn name or a device path of any length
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
  bool json = false;  // the result as JSON instead of text
};

enum class CliParse {
  kRun,    // options are complete
  kHelp,   // help or version text in *message; exit 0, nothing runs
  kUsage,  // one-line problem in *message; exit 2
};

// args includes the program name (argv[0]).
CliParse ParseCliArguments(const std::vector<std::string>& args, CliOptions* options,
                           std::string* message);

}  // namespace varn
