// The command line of varnbsl-cli: arguments separated by zero bytes. A run
// it accepts is consistent (the rules between options hold) and the values
// that reach a port or the instrument hold no control character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli_args.h"
#include "fuzz_check.h"

using varn::CliCommand;
using varn::CliParse;
using varn::fuzz::HasControl;
using varn::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"varnbsl-cli"};
  std::string current;
  // Zero bytes split arguments: "a\0b" gives "a" and "b", and "a\0" gives "a" and an empty
  // argument.
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  // Empty input leaves only the program name, with no empty argument.
  if (size > 0) args.push_back(current);

  varn::CliOptions options;
  std::string message;
  CliParse parse = varn::ParseCliArguments(args, &options, &message);
  // Help and every refusal must come with a message.
  if (parse != CliParse::kRun) {
    Require(!message.empty(), "help or a problem always says something");
    return 0;
  }
  Require(options.command != CliCommand::kNone, "a run has a command");
  Require(!(options.replacement && options.factory), "--rep and --factory exclude each other");
  // The rules between options that an accepted run must keep.
  if (!options.firmwareFile.empty()) {
    Require(options.replacement || options.factory, "--firmware only with --rep or --factory");
  }
  if (!options.serialNumber.empty() || options.keepData) {
    Require(options.factory, "--serial and --keep-data only with --factory");
  }
  Require(!HasControl(options.serialNumber), "no control character in the serial number");
  Require(!HasControl(options.port), "no control character in the port name");
  // Each command needs its own value: a port, a port or --demo, or a file.
  switch (options.command) {
    case CliCommand::kIdentify:
      Require(!options.port.empty(), "identify has a port");
      break;
    case CliCommand::kUpdate:
      Require(!options.port.empty() || options.demo, "update has a port or --demo");
      break;
    case CliCommand::kCheckFile:
      Require(!options.checkFile.empty(), "check-file has a file");
      break;
    default:
      break;
  }
  // Options for update alone may not come with any other command.
  if (options.command != CliCommand::kUpdate) {
    Require(options.firmwareFile.empty() && options.serialNumber.empty() && !options.factory &&
                !options.replacement,
            "update options only for update");
  }
  return 0;
}
