#include "cli_args.h"

#include <QCommandLineParser>

namespace varn {
namespace {

constexpr const char* kOverview =
    "Usage: varnbsl-cli COMMAND [OPTIONS]\n"
    "Updates the firmware of a Varnock instrument on a serial port.\n\n"
    "Commands:\n"
    "  ports [--all]          list the serial ports (COMn, a tab, the description)\n"
    "  identify --port NAME   identify the instrument on a port\n"
    "  update --port NAME     update the instrument's firmware\n"
    "  check-file FILE        check a TI-Text firmware file\n\n"
    "NAME is a COMn name or a device path. 'varnbsl-cli COMMAND --help' shows a\n"
    "command's options. Exit status: 0 success, 1 failed (last line 'result N'),\n"
    "2 wrong usage.\n";

struct CommandName {
  const char* name;
  CliCommand command;
};
constexpr CommandName kCommands[] = {{"ports", CliCommand::kPorts},
                                     {"identify", CliCommand::kIdentify},
                                     {"update", CliCommand::kUpdate},
                                     {"check-file", CliCommand::kCheckFile}};

QCommandLineOption PortOption() {
  return {"port", "Serial port: a COMn name or a device path.", "NAME"};
}

void AddOptions(QCommandLineParser& parser, CliCommand command) {
  parser.addHelpOption();
  switch (command) {
    case CliCommand::kPorts:
      parser.setApplicationDescription("List the serial ports.");
      parser.addOption({"all", "Also probe COM1 to COM16 for ports the system does not list."});
      break;
    case CliCommand::kIdentify:
      parser.setApplicationDescription("Identify the instrument on a port.");
      parser.addOption(PortOption());
      break;
    case CliCommand::kUpdate:
      parser.setApplicationDescription(
          "Update the instrument's firmware: the same run as the window's Start button.");
      parser.addOption(PortOption());
      parser.addOption({"firmware", "TI-Text firmware file (needs --rep or --factory).", "FILE"});
      parser.addOption({"rep", "Replacement mode."});
      parser.addOption({"factory", "Factory mode."});
      parser.addOption({"serial", "New serial number to write (needs --factory).", "SN"});
      parser.addOption({"keep-data", "Don't erase the instrument's data (needs --factory)."});
      parser.addOption({"yes", "Answer OK to every question (otherwise Cancel)."});
      parser.addOption({"verbose", "Verbose error file for this run."});
      parser.addOption(
          {"demo", "Update a simulated FieldHarbor on COM99 (used when no --port is given)."});
      break;
    case CliCommand::kCheckFile:
      parser.setApplicationDescription("Check a TI-Text firmware file.");
      parser.addPositionalArgument("FILE", "The TI-Text file.");
      break;
    case CliCommand::kNone:
      break;
  }
}

CliParse Usage(std::string* message, const QString& text) {
  *message = text.toStdString();
  return CliParse::kUsage;
}

}  // namespace

CliParse ParseCliArguments(const QStringList& args, CliOptions* options, std::string* message) {
  if (args.size() < 2) return Usage(message, "missing command (try --help)");
  const QString first = args.at(1);
  if (first == "--help" || first == "-h" || first == "help") {
    *message = kOverview;
    return CliParse::kHelp;
  }
  CliCommand command = CliCommand::kNone;
  for (const CommandName& c : kCommands) {
    if (first == c.name) command = c.command;
  }
  if (command == CliCommand::kNone) {
    return Usage(message, QString("unknown command '%1' (try --help)").arg(first));
  }

  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  AddOptions(parser, command);
  QStringList rest = args.mid(1);
  if (!parser.parse(rest)) return Usage(message, parser.errorText());
  if (parser.isSet("help")) {
    // Qt names the program by its path; the usage line names the command.
    QString help = parser.helpText();
    const qsizetype lineEnd = help.indexOf('\n');
    QString usage = QString("Usage: varnbsl-cli %1 [options]").arg(first);
    if (command == CliCommand::kCheckFile) usage += " FILE";
    help.replace(0, lineEnd, usage);
    *message = help.toStdString();
    return CliParse::kHelp;
  }

  options->command = command;
  const QStringList positional = parser.positionalArguments();
  if (command == CliCommand::kCheckFile) {
    if (positional.size() != 1) return Usage(message, "check-file takes exactly one FILE");
    options->checkFile = positional.at(0).toStdString();
    return CliParse::kRun;
  }
  if (!positional.isEmpty()) {
    return Usage(message, QString("unexpected argument '%1'").arg(positional.at(0)));
  }
  if (command == CliCommand::kPorts) {
    options->all = parser.isSet("all");
    return CliParse::kRun;
  }
  options->port = parser.value("port").toStdString();
  if (parser.isSet("port") && options->port.empty()) return Usage(message, "--port needs a NAME");
  if (command == CliCommand::kIdentify) {
    if (options->port.empty()) return Usage(message, "identify needs --port NAME");
    return CliParse::kRun;
  }

  options->firmwareFile = parser.value("firmware").toStdString();
  options->replacement = parser.isSet("rep");
  options->factory = parser.isSet("factory");
  options->serialNumber = parser.value("serial").toStdString();
  options->keepData = parser.isSet("keep-data");
  options->yes = parser.isSet("yes");
  options->verbose = parser.isSet("verbose");
  options->demo = parser.isSet("demo");
  // An empty value must not quietly turn an option off.
  if (parser.isSet("firmware") && options->firmwareFile.empty()) {
    return Usage(message, "--firmware needs a FILE");
  }
  if (parser.isSet("serial") && options->serialNumber.empty()) {
    return Usage(message, "--serial needs a serial number");
  }
  if (options->replacement && options->factory) {
    return Usage(message, "--rep and --factory exclude each other");
  }
  if (parser.isSet("firmware") && !options->replacement && !options->factory) {
    return Usage(message, "--firmware needs --rep or --factory");
  }
  if (parser.isSet("serial") && !options->factory) {
    return Usage(message, "--serial needs --factory");
  }
  if (options->keepData && !options->factory) return Usage(message, "--keep-data needs --factory");
  if (options->port.empty() && !options->demo) {
    return Usage(message, "update needs --port NAME (or --demo)");
  }
  return CliParse::kRun;
}

}  // namespace varn
