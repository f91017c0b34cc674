/*
 * Turns the varnbsl-cli command line into CliOptions, or into a help text, version text or usage
 * message. ParseCliArguments picks the command from the second argument and takes that command's
 * option table from SpecOf. Collect sorts the remaining arguments into values, switches and
 * positional arguments, and then each command's rules apply, with update going through
 * UpdateRules. CommandHelp builds each command's help from the same tables, so the options that
 * are accepted and the options that are listed stay the same.
 */
#include "cli_args.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "text_wrap.h"

namespace varn {
namespace {

// Printed for --help, -h, help or --help-all in the command position; each command's own help
// comes from CommandHelp.
constexpr const char* kOverview =
    "Usage: varnbsl-cli COMMAND [OPTIONS]\n"
    "Updates the firmware of a Varnock instrument on a serial port.\n\n"
    "Commands:\n"
    "  ports [--all]          list the serial ports (COMn, a tab, the description)\n"
    "  identify --port NAME   identify the instrument on a port\n"
    "  update --port NAME     update the instrument's firmware\n"
    "  check-file FILE        check a TI-Text firmware file\n\n"
    "NAME is a COMn name or a device path. 'varnbsl-cli COMMAND --help' shows a\n"
    "command's options, 'varnbsl-cli --version' the version. Exit status: 0 success,\n"
    "1 failed (last line 'result N'), 2 wrong usage.\n";

constexpr const char* kProgramName = "varnbsl-cli";
// Help lines are wrapped to fit a classic 80-column console.
constexpr std::size_t kHelpWidth = 79;

// Maps each command word to its enum; a word that matches no entry leaves kNone.
struct CommandName {
  const char* name;
  CliCommand command;
};
constexpr CommandName kCommands[] = {{"ports", CliCommand::kPorts},
                                     {"identify", CliCommand::kIdentify},
                                     {"update", CliCommand::kUpdate},
                                     {"check-file", CliCommand::kCheckFile}};

// valueName decides the parse: with it the option takes the next argument or an inline "=value";
// without it the option is a switch and an inline value is refused.
struct OptionSpec {
  const char* name;       // without dashes
  const char* valueName;  // null for a switch
  const char* description;
};

constexpr OptionSpec kPort = {"port", "NAME", "Serial port: a COMn name or a device path."};
constexpr OptionSpec kJson = {"json", nullptr, "Print the result as JSON."};

struct CommandSpec {
  const char* description;
  std::vector<OptionSpec> options;
  const char* positional;  // null when the command takes none
  const char* positionalDescription;
};

// The table serves both parsing and help, so an option added here is accepted and listed at once;
// kNone gets an empty spec.
CommandSpec SpecOf(CliCommand command) {
  switch (command) {
    case CliCommand::kPorts:
      return {
          "List the serial ports.",
          {{"all", nullptr, "Also probe COM1 to COM16 for ports the system does not list."}, kJson},
          nullptr,
          nullptr};
    case CliCommand::kIdentify:
      return {"Identify the instrument on a port.", {kPort, kJson}, nullptr, nullptr};
    case CliCommand::kUpdate:
      return {"Update the instrument's firmware: the same run as the window's Start button.",
              {kPort,
               {"firmware", "FILE", "TI-Text firmware file (needs --rep or --factory)."},
               {"rep", nullptr, "Replacement mode."},
               {"factory", nullptr, "Factory mode."},
               {"serial", "SN", "New serial number to write (needs --factory)."},
               {"keep-data", nullptr, "Don't erase the instrument's data (needs --factory)."},
               {"yes", nullptr, "Answer OK to every question (otherwise Cancel)."},
               {"verbose", nullptr, "Verbose error file for this run."},
               {"demo", nullptr,
                "Update a simulated FieldHarbor on COM99 (used when no --port is given)."},
               kJson},
              nullptr,
              nullptr};
    case CliCommand::kCheckFile:
      return {"Check a TI-Text firmware file.", {kJson}, "FILE", "The TI-Text file."};
    case CliCommand::kNone:
      break;
  }
  return {"", {}, nullptr, nullptr};
}

// The command's help is reached through any of these names, so "update -?" or "update --help-all"
// print it.
bool IsHelpName(std::string_view name) {
  return name == "help" || name == "h" || name == "?" || name == "help-all";
}

// One help row: the names, padded to `column`, then the description wrapped
// at word boundaries with its continuation lines under the first.
void AppendRow(std::string* help, const std::string& names, const std::string& description,
               std::size_t column) {
  std::string line = "  " + names;
  // CommandHelp makes column at least two wider than "  " plus the widest name, so this padding
  // never underflows and is at least two spaces.
  line.append(column - line.size(), ' ');
  // For update the widest name is "--firmware <FILE>" (17), so column is 21 and room 58; a column
  // at or past 79 leaves room 1.
  const std::size_t room = kHelpWidth > column ? kHelpWidth - column : 1;
  const std::vector<std::string_view> lines = WrapWords(description, room);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Continuation lines start with column spaces, so wrapped text lines up under the first line's
    // description.
    if (i > 0) line.assign(column, ' ');
    line += lines[i];
    *help += line + "\n";
  }
}

// {"port", "NAME"} gives "--port <NAME>", a switch such as json just "--json".
std::string OptionNames(const OptionSpec& o) {
  std::string names = std::string("--") + o.name;
  if (o.valueName) names += std::string(" <") + o.valueName + ">";
  return names;
}

std::string CommandHelp(const char* commandName, const CommandSpec& form) {
  struct Row {
    std::string names;
    std::string description;
  };
  // These rows appear in every command's help because Collect recognises help and version before
  // it looks up the command's table.
  std::vector<Row> rows = {{"-h, --help", "Displays help on commandline options."},
                           {"--help-all", "Displays help on commandline options."},
                           {"--version", "Displays version information."}};
  for (const OptionSpec& o : form.options) rows.push_back({OptionNames(o), o.description});
  std::size_t widest = 0;
  for (const Row& r : rows) widest = std::max(widest, r.names.size());
  // The positional name shares the column, so the Arguments row lines up with the Options rows.
  if (form.positional) widest = std::max(widest, std::string_view(form.positional).size());
  const std::size_t column = 2 + widest + 2;

  std::string help = std::string("Usage: ") + kProgramName + " " + commandName + " [options]";
  if (form.positional) help += std::string(" ") + form.positional;
  help += std::string("\n") + form.description + "\n\nOptions:\n";
  for (const Row& r : rows) AppendRow(&help, r.names, r.description, column);
  if (form.positional) {
    help += "\nArguments:\n";
    AppendRow(&help, form.positional, form.positionalDescription, column);
  }
  return help;
}

std::string VersionText() { return std::string(kProgramName) + " " + VARNBSL_VERSION + "\n"; }

// Control characters (line breaks among them) in a value that goes to the
// instrument or into a port name would end or split its line there.
bool HasControl(std::string_view text) {
  constexpr unsigned char kFirstPrintable = 0x20;
  constexpr unsigned char kDelete = 0x7F;
  // Bytes 0x00 to 0x1F and 0x7F count; bytes above 0x7F, as in UTF-8 text, pass.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < kFirstPrintable || byte == kDelete;
  });
}

// Sets the message and returns kUsage, so callers can fail in one statement.
CliParse Usage(std::string* message, std::string text) {
  *message = std::move(text);
  return CliParse::kUsage;
}

// What one command's arguments say, before the rules between options.
struct Given {
  // Every occurrence is kept and Value searches from the back, so "--port A --port B" yields B.
  std::vector<std::pair<std::string, std::string>> values;  // last one wins
  std::vector<std::string> switches;
  std::vector<std::string> positional;
  bool help = false;
  bool version = false;

  // True for a switch, or for a value option given at all, even with an empty value; the rules
  // rely on this to tell "--serial=" from no --serial.
  bool Has(std::string_view name) const {
    return std::find(switches.begin(), switches.end(), name) != switches.end() ||
           std::any_of(values.begin(), values.end(),
                       [name](const auto& v) { return v.first == name; });
  }
  std::string Value(std::string_view name) const {
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return {};
  }
};

const OptionSpec* FindOption(const CommandSpec& form, std::string_view name) {
  for (const OptionSpec& o : form.options) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// Splits the arguments after the command name; returns false with the
// problem in *message.
bool Collect(const std::vector<std::string>& args, const CommandSpec& form, Given* given,
             std::string* message) {
  bool optionsEnded = false;
  // Index 2 onward: args[0] is the program and args[1] the command, both handled by
  // ParseCliArguments.
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-", anything not starting with '-', and everything after "--" are positional.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      given->positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // One or two dashes are taken alike, so "-port COM3" equals "--port COM3"; the name ends at
    // the first '='.
    std::string_view body = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
    std::size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    const bool inlineValue = eq != std::string_view::npos;
    // Checked before the command's table, so help and version work for every command and never
    // count as unknown options.
    if (IsHelpName(name) || name == "version") {
      (name == "version" ? given->version : given->help) = true;
      continue;
    }
    const OptionSpec* option = FindOption(form, name);
    if (option == nullptr) {
      *message = "Unknown option '" + std::string(name) + "'.";
      return false;
    }
    if (option->valueName == nullptr) {
      // For example "--json=1" is refused, quoting "--json".
      if (inlineValue) {
        *message = "Unexpected value after '" + arg.substr(0, arg.find('=')) + "'.";
        return false;
      }
      given->switches.emplace_back(name);
      continue;
    }
    if (inlineValue) {
      given->values.emplace_back(name, body.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value whatever it starts with, and the loop skips past
      // it.
      given->values.emplace_back(name, args[++i]);
    } else {
      *message = "Missing value after '" + arg + "'.";
      return false;
    }
  }
  return true;
}

// Copies every update option first, then checks the rules between them in order; the first rule
// broken gives the message.
CliParse UpdateRules(const Given& given, CliOptions* options, std::string* message) {
  options->firmwareFile = given.Value("firmware");
  options->replacement = given.Has("rep");
  options->factory = given.Has("factory");
  options->serialNumber = given.Value("serial");
  options->keepData = given.Has("keep-data");
  options->yes = given.Has("yes");
  options->verbose = given.Has("verbose");
  options->demo = given.Has("demo");
  // An empty value must not quietly turn an option off.
  if (given.Has("firmware") && options->firmwareFile.empty()) {
    return Usage(message, "--firmware needs a FILE");
  }
  if (given.Has("serial") && options->serialNumber.empty()) {
    return Usage(message, "--serial needs a serial number");
  }
  if (HasControl(options->serialNumber)) {
    return Usage(message, "--serial must not hold control characters");
  }
  if (options->replacement && options->factory) {
    return Usage(message, "--rep and --factory exclude each other");
  }
  if (given.Has("firmware") && !options->replacement && !options->factory) {
    return Usage(message, "--firmware needs --rep or --factory");
  }
  if (given.Has("serial") && !options->factory) return Usage(message, "--serial needs --factory");
  if (options->keepData && !options->factory) return Usage(message, "--keep-data needs --factory");
  // The port was filled in by ParseCliArguments before this call; --demo alone is enough to run
  // without one.
  if (options->port.empty() && !options->demo) {
    return Usage(message, "update needs --port NAME (or --demo)");
  }
  return CliParse::kRun;
}

}  // namespace

CliParse ParseCliArguments(const std::vector<std::string>& args, CliOptions* options,
                           std::string* message) {
  // args[0] is the program name, so fewer than two arguments means no command was given.
  if (args.size() < 2) return Usage(message, "missing command (try --help)");
  const std::string& first = args[1];
  // Only these four forms print the overview here; "-?" or "h" in this position count as an
  // unknown command.
  if (first == "--help" || first == "-h" || first == "help" || first == "--help-all") {
    *message = kOverview;
    return CliParse::kHelp;
  }
  if (first == "--version") {
    *message = VersionText();
    return CliParse::kHelp;
  }
  CliCommand command = CliCommand::kNone;
  // Command names are unique, so scanning without a break finds at most one match.
  for (const CommandName& c : kCommands) {
    if (first == c.name) command = c.command;
  }
  if (command == CliCommand::kNone) {
    return Usage(message, "unknown command '" + first + "' (try --help)");
  }

  const CommandSpec form = SpecOf(command);
  Given given;
  // An unknown option fails the parse even when --help is also given, in either order, because
  // Collect reads every argument before help is looked at.
  if (!Collect(args, form, &given, message)) return CliParse::kUsage;
  // Help and version print and run nothing, whatever else was given.
  if (given.help) {
    *message = CommandHelp(first.c_str(), form);
    return CliParse::kHelp;
  }
  if (given.version) {
    *message = VersionText();
    return CliParse::kHelp;
  }

  options->command = command;
  options->json = given.Has("json");
  if (command == CliCommand::kCheckFile) {
    // check-file needs exactly one non-empty positional; "--" lets a file name that starts with
    // '-' through.
    if (given.positional.size() != 1 || given.positional[0].empty()) {
      return Usage(message, "check-file takes exactly one FILE");
    }
    options->checkFile = given.positional[0];
    return CliParse::kRun;
  }
  if (!given.positional.empty()) {
    return Usage(message, "unexpected argument '" + given.positional[0] + "'");
  }
  if (command == CliCommand::kPorts) {
    options->all = given.Has("all");
    return CliParse::kRun;
  }
  options->port = given.Value("port");
  // "--port=" is given but empty and is refused rather than treated as no port.
  if (given.Has("port") && options->port.empty()) return Usage(message, "--port needs a NAME");
  if (HasControl(options->port)) return Usage(message, "--port must not hold control characters");
  if (command == CliCommand::kIdentify) {
    // identify always needs a port; update may go without one when --demo is given, which
    // UpdateRules checks.
    if (options->port.empty()) return Usage(message, "identify needs --port NAME");
    return CliParse::kRun;
  }
  // Only update reaches here; the result is kRun or kUsage with the message set.
  return UpdateRules(given, options, message);
}

}  // namespace varn
