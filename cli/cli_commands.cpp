/*
 * Carries out the four commands of the command line: listing serial ports, identifying an
 * instrument, running a firmware update and checking a firmware file. Identify and update share a
 * Session. StartSession fills the app state from the stored config and the options, then creates
 * the objects (log, port lister, protocol), and every return after it goes through EndSession. A
 * --port value that is not a port name is turned into one by ResolvePortOption, which matches it
 * against the USB serial number or VID:PID of the present ports. Results go to out, as JSON with
 * --json, and notices go to err; the return value is the process exit status.
 */
#include "cli_commands.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app_config.h"
#include "app_firmware_file.h"
#include "app_objects.h"
#include "app_state.h"
#include "app_texts.h"
#include "builtin_firmware.h"
#include "demo_instrument.h"
#include "device_link.h"
#include "host_bsl.h"
#include "terminal_platform.h"
#include "terminal_ui.h"
#include "update_run.h"
#include "varn_protocol.h"

namespace varn {
namespace {

// The two fixed connection arguments of the first connection: the baud code
// of 9600 and the number of tries.
constexpr uint8_t kConnectBaudCode = 2;
constexpr uint32_t kConnectTries = 3;

// How often the clock of the progress line is looked at during a long pause.
constexpr uint32_t kClockPollMs = 200;
constexpr uint32_t kMsPerSecond = 1000;

using Json = nlohmann::ordered_json;

// Writes the failing result as the last line on err, as the header promises for exit status 1.
int Failed(std::FILE* err, int32_t result) {
  std::fprintf(err, "result %d\n", result);
  return kExitFailed;
}

// Indents by two spaces and flushes at once, so a script reading a pipe gets the whole document
// before anything else happens.
void PrintJson(std::FILE* out, const Json& document) {
  std::fprintf(out, "%s\n", document.dump(2).c_str());
  std::fflush(out);
}

// Empty fields become JSON null rather than "", e.g. a port with no USB serial number gives
// "usb_serial": null.
Json TextOrNull(std::string_view text) { return text.empty() ? Json() : Json(text); }

// kPlain, and any value outside the enum, reaches the final "plain".
const char* NoticeKindName(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::kWarning:
      return "warning";
    case NoticeKind::kError:
      return "error";
    case NoticeKind::kInformation:
      return "information";
    case NoticeKind::kConfirmation:
      return "confirmation";
    case NoticeKind::kPlain:
      break;
  }
  return "plain";
}

// What both the window and the command line set up before a run: the
// target, the remembered options, the data folder, the log and the objects.
struct Session {
  AppState state;
  // Created by AppObjectsCreate in StartSession; the log, port lister and protocol used later all
  // come from here.
  AppObjects objects;
  StoredConfig config;
};

void StartSession(Session& s, const CliOptions& options) {
  // The caption, and so the error file's name, comes from the built-in target.
  s.state.target.name =
      InstrumentTypeRow(static_cast<InstrumentType>(kBuiltInFirmwareType)).displayName;
  // --factory implies replacement mode as well, while --rep alone sets replacement without factory
  // mode.
  s.state.factoryMode = options.factory;
  s.state.replacementMode = options.factory || options.replacement;
  s.config = AppConfigRead();
  AppConfigApply(s.state, s.config);
  // Applied after the stored config, so --verbose can turn logging on but never turns off a stored
  // setting.
  s.state.verboseLog = s.state.verboseLog || options.verbose;
  s.state.dataFolder = AppDataFolder();
  // Derived from the state, so it comes after the target name and data folder are set; the objects
  // below are created with this name.
  s.state.errorFileName = AppErrorFileName(s.state);
  AppObjectsCreate(s.objects, s.state.errorFileName, s.state.verboseLog);
  AppSetBuiltInTarget(s.state, s.objects);
}

// As the window does at close: no empty error file is left behind.
void EndSession(Session& s) {
  // The file is removed only when a log exists and wrote nothing; a log with content stays for the
  // user.
  if (s.objects.log && s.objects.log->FileSize() == 0) std::remove(s.state.errorFileName.c_str());
}

void SelectPort(Session& s, const std::string& port) {
  AppLoadPorts(s.state, s.objects.portLister.get(), port);
  // A port given by the user stands even when it is not in the list (a
  // device path, or a port the list can't see); the list only names it.
  s.state.commPort = port;
}

// What went wrong when no instrument was identified, naming the port's
// problem where there is one.
std::string IdentifyProblem(int32_t result, const std::string& port) {
  // Both loader results mean something answers on the port, but it is the bootstrap loader rather
  // than the firmware; every result not listed falls to the generic text.
  switch (result) {
    case kErrLoaderActive:
    case kErrLoaderWaiting:
      return "the bootstrap loader answers on " + port + ", not the firmware";
    case kErrNotFound:
      return "port " + port + " does not exist";
    case kErrInUse:
      return "port " + port + " is in use by another program";
    case kErrPermissionDenied:
      return "you may not open port " + port +
             ": add your user to the group that owns the device (usually 'dialout') and log "
             "in again";
    default:
      return "no instrument identified on " + port;
  }
}

// The present ports, as the window lists them.
uint32_t ListPorts(bool findAll, CommPortEntry* entries) {
  SerialPort lister;
  // The caller's table must hold kPortTableSize entries; CommPortEnum gets that capacity in count
  // and writes back the number it found.
  uint32_t count = kPortTableSize;
  int32_t result = CommPortEnum(&lister, entries, &count, findAll);
  // A failed enumeration counts as no ports rather than an error.
  return result < 0 ? 0 : count;
}

// --port as given, or the one present port whose USB identity it names.
// False after a usage message on `err`.
bool ResolvePortOption(const std::string& given, bool findAll, std::string* port, std::FILE* err) {
  *port = given;
  PortPath device;
  // An empty --port, or one that resolves as a port name or device path, is kept as given without
  // listing the ports.
  if (given.empty() || VSResolvePortName(given.c_str(), &device)) return true;
  CommPortEntry entries[kPortTableSize];
  uint32_t count = ListPorts(findAll, entries);
  std::vector<const CommPortEntry*> matches = MatchPortsByUsb(given, entries, count);
  // Exactly one match replaces the given text with that port's name, e.g. "1a2b:3c4d" matched only
  // by COM7 becomes COM7.
  if (matches.size() == 1) {
    *port = matches.front()->portName.view();
    return true;
  }
  if (matches.empty()) return true;  // the run reports the port missing
  std::string list;
  // Each candidate goes on its own indented line as port name, a tab and device path; the caller
  // then exits with status 2.
  for (const CommPortEntry* m : matches) {
    list += "\n  " + std::string(m->portName.view()) + "\t" + m->devicePath;
  }
  std::fprintf(err, "varnbsl-cli: --port %s matches %zu ports; name one of them:%s\n",
               given.c_str(), matches.size(), list.c_str());
  return false;
}

}  // namespace

bool UsbIdsEqual(std::string_view a, std::string_view b) {
  // Different lengths never match; the cast to unsigned char keeps tolower defined for bytes above
  // 127, so "1a2b:3c4d" equals "1A2B:3C4D".
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<const CommPortEntry*> MatchPortsByUsb(std::string_view given,
                                                  const CommPortEntry* entries, uint32_t count) {
  std::vector<const CommPortEntry*> matches;
  // An empty value matches nothing, so entries whose USB serial number is empty are never matched
  // by accident.
  if (given.empty()) return matches;
  for (uint32_t i = 0; i < count; ++i) {
    const CommPortEntry& e = entries[i];
    // The serial number must match exactly, with case counting; only the VID:PID is compared
    // without case, and an entry without one can match by serial number alone.
    if (e.usbSerial.view() == given || (!e.usbId.empty() && UsbIdsEqual(e.usbId.view(), given))) {
      matches.push_back(&e);
    }
  }
  return matches;
}

int CliPorts(const CliOptions& options, std::FILE* out, std::FILE* err) {
  // Reads only the stored config, not a full session, because only its find-all-ports setting is
  // needed.
  StoredConfig config = AppConfigRead();
  AppState state;
  AppConfigApply(state, config);
  CommPortEntry entries[kPortTableSize];
  uint32_t count = ListPorts(options.all || state.findAllComms, entries);
  // The message goes to err, while out still gets an empty "ports" list in JSON mode, or nothing
  // in text mode.
  if (count == 0) std::fprintf(err, "No Comm Ports Found\n");
  if (options.json) {
    Json ports = Json::array();
    for (uint32_t i = 0; i < count; ++i) {
      const CommPortEntry& e = entries[i];
      ports.push_back({{"name", e.portName.view()},
                       {"description", e.description.view()},
                       {"location", TextOrNull(e.location.view())},
                       {"device", TextOrNull(e.devicePath)},
                       {"usb_id", TextOrNull(e.usbId.view())},
                       {"usb_serial", TextOrNull(e.usbSerial.view())}});
    }
    PrintJson(out, {{"ports", ports}});
    return kExitSuccess;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const CommPortEntry& e = entries[i];
    std::fprintf(out, "%s\t%s\t%s\t%s\t%s\n", e.portName.c_str(), e.description.c_str(),
                 e.devicePath.c_str(), e.usbId.c_str(), e.usbSerial.c_str());
  }
  return kExitSuccess;
}

int CliIdentify(const CliOptions& options, std::FILE* out, std::FILE* err) {
  Session s;
  StartSession(s, options);
  std::string port;
  if (!ResolvePortOption(options.port, s.state.findAllComms, &port, err)) {
    EndSession(s);
    return kExitUsage;
  }
  VarnProtocol& protocol = *s.objects.protocol;
  InstrumentIdentity identity;
  // Connects with the 9600 baud code and three tries, then disconnects at once; only the identity
  // read during the connect is used.
  int32_t result = VPConnect(protocol, port.c_str(), kConnectBaudCode, kConnectTries, &identity);
  VPDisconnect(protocol);
  // The session ends before anything is printed, so an empty error file is removed on failure too.
  EndSession(s);
  // A firmware too old to update is still identified.
  bool identified = result >= 0 || (result == kErrUnsupportedFirmware &&
                                    identity.type != InstrumentType::UNKNOWN && identity.version);
  if (!identified) {
    std::string problem = IdentifyProblem(result, port);
    std::fprintf(err, "identify: %s\n", problem.c_str());
    // In JSON mode the document carries the error, and the result line still follows on err.
    if (options.json) PrintJson(out, {{"result", result}, {"error", problem}});
    return Failed(err, result);
  }
  if (options.json) {
    PrintJson(out, {{"result", result},
                    {"port", port},
                    {"type", InstrumentTypeRow(identity.type).code},
                    {"name", identity.displayName.view()},
                    {"version", identity.version},
                    {"updatable", identity.updatable != 0}});
    return kExitSuccess;
  }
  std::fprintf(out, "type=%s name=%s version=%u updatable=%d\n",
               InstrumentTypeRow(identity.type).code, identity.displayName.c_str(),
               identity.version, identity.updatable ? 1 : 0);
  return kExitSuccess;
}

namespace {

// update --json: what the run did, and every notice the user saw.
Json UpdateReport(int32_t result, uint32_t seconds, const UpdateRun& run, const TerminalUI& ui) {
  Json notices = Json::array();
  // The "answer" field is added only to notices that were questions.
  for (const ShownNotice& n : ui.Notices()) {
    Json notice = {{"caption", n.caption}, {"text", n.text}, {"kind", NoticeKindName(n.kind)}};
    if (n.question) notice["answer"] = n.answeredOk ? "ok" : "cancel";
    notices.push_back(notice);
  }
  // "type" is null when no instrument was identified, "old_version" is null when it is zero, and
  // "new_version" appears only when the result is not negative.
  const bool known = run.identity.type != InstrumentType::UNKNOWN;
  return {{"result", result},
          {"seconds", seconds},
          {"type", known ? Json(InstrumentTypeRow(run.identity.type).code) : Json()},
          {"old_version", run.versionBefore ? Json(run.versionBefore) : Json()},
          {"new_version", result >= 0 ? Json(run.identity.version) : Json()},
          {"notices", notices}};
}

// What a first Ctrl+C during a run prints: the window's quit guard, and
// how to stop anyway. On a terminal it starts below the progress line.
std::string InterruptWarning(const AppState& state, bool interactive, int32_t columns) {
  // NoticeLine collapses the line breaks of the text into single spaces; on a terminal the line is
  // then wrapped to the width, and elsewhere it stays one line.
  const std::string line = TerminalUI::NoticeLine(
      "Don't Quit Now!",
      QuitGuardWarning(AppCaption(state), state.target.name.view()) +
          "\n\nPress Ctrl+C again to stop anyway; running the updater again completes the update.");
  return interactive ? "\n" + TerminalUI::WrapLine(line, columns) + "\n" : line + "\n";
}

}  // namespace

int CliUpdate(const CliOptions& options, std::FILE* out, std::FILE* err) {
  const bool interactive = TerminalIsInteractive(err);
  // Progress and notices are written to err, wrapped to its width only when err is a terminal;
  // columns stay 0 otherwise.
  TerminalUI ui(err, interactive, options.yes, interactive ? TerminalColumns(err) : 0);
  const uint32_t startMs = TickMs();
  UpdateRun run;
  // Every way out of the run: the JSON document (when asked) and the status.
  auto finish = [&](int32_t result) {
    if (options.json) {
      // On success the run's own elapsed time is used; otherwise the wall time since the command
      // started, e.g. result -5 after 4200 ms reports 4 seconds.
      uint32_t seconds = result >= 0 ? run.elapsedSeconds : (TickMs() - startMs) / kMsPerSecond;
      PrintJson(out, UpdateReport(result, seconds, run, ui));
    }
    return result < 0 ? Failed(err, result) : kExitSuccess;
  };
  DemoInstrument demo;
  // Started before the session and port lookup, so the COM99 entry it adds to VARNBSL_PORTS is
  // there when ports are listed and resolved; the simulator lives until the function returns.
  if (options.demo) {
    int32_t started = demo.Start();
    if (started < 0) {
      std::fprintf(err, "update: the simulated instrument could not be started\n");
      return finish(started);
    }
  }
  Session s;
  StartSession(s, options);
  if (int32_t status = AppLoaderStatus(s.objects); status < 0) {
    ui.Notice("Application Launch Error", LaunchErrorText(AppCaption(s.state), status),
              NoticeKind::kError);
    EndSession(s);
    return finish(status);
  }
  std::string port;
  // A usage problem skips finish, so neither a JSON report nor a result line is printed; the exit
  // status is 2.
  if (!ResolvePortOption(options.port, s.state.findAllComms, &port, err)) {
    EndSession(s);
    return kExitUsage;
  }
  // Without --port, the demo port name is selected.
  SelectPort(s, port.empty() ? kDemoPortName : port);

  if (!options.firmwareFile.empty()) {
    int32_t loaded = AppOpenFirmwareFile(s.state, s.objects, ui, options.firmwareFile);
    if (loaded < 0) {
      EndSession(s);
      return finish(loaded);
    }
  }
  // An empty --serial leaves the serial number as it is.
  s.state.replaceSerialNumber = !options.serialNumber.empty();
  s.state.newSerialNumber = options.serialNumber;
  s.state.dontEraseData = options.keepData;

  // The warning is only shown, not asked; the run goes on whatever it says. Replacement mode shows
  // no warning.
  if (!s.state.replacementMode &&
      AppUpdateErasesData(static_cast<InstrumentType>(s.state.target.type))) {
    ui.Notice("Data Erase Warning",
              DataEraseWarningText(AppCaption(s.state), s.state.target.name.view()),
              NoticeKind::kWarning);
  }

  UpdateRunBind(run, s.objects, ui);
  // The run's pauses (the restart wait above all) keep the progress clock
  // going.
  run.pump = [&ui](uint32_t maxWaitMs) {
    // Each call sleeps at most 200 ms and then redraws the clock, e.g. a requested 1000 ms wait
    // sleeps 200 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(maxWaitMs, kClockPollMs)));
    ui.Tick();
  };
  int32_t result = kResultNone;
  {
    // The guard covers only the update run; interrupts end the program again before EndSession and
    // the report.
    const InterruptGuard guard(err, InterruptWarning(s.state, interactive, ui.Columns()));
    result = UpdateRunExecute(run, UpdateRunSetupFrom(s.state));
  }
  EndSession(s);
  return finish(result);
}

int CliCheckFile(const CliOptions& options, std::FILE* out, std::FILE* err) {
  // Built without a port: only the file is parsed, and no instrument is contacted.
  HostBSL loader(nullptr);
  int32_t result = BSLLoadTIFile(loader, options.checkFile.c_str());
  if (result < 0) {
    // System errors come back negated, so they are compared with -kSys… values; any other failure
    // reads as "could not be read".
    const char* why = result == kErrInvalidTIText   ? "not a valid TI-Text firmware file"
                      : result == -kSysNotFound     ? "file not found"
                      : result == -kSysAccessDenied ? "access denied"
                                                    : "could not be read";
    std::fprintf(err, "check-file: %s: %s\n", options.checkFile.c_str(), why);
    if (options.json) PrintJson(out, {{"result", result}, {"error", why}});
    return Failed(err, result);
  }
  uint32_t sum = 0;
  // The sum of all image bytes wraps around at 2^32.
  for (unsigned char c : loader.image.text) sum += c;
  const char* type = InstrumentTypeRow(static_cast<InstrumentType>(loader.firmwareType)).code;
  if (options.json) {
    Json vectors = Json::array();
    // JSON gives the vector words as numbers; the text form below gives them as four hex digits.
    for (uint32_t i = 0; i < kVectorWordCount; ++i) vectors.push_back(loader.image.vectors[i]);
    PrintJson(out, {{"result", result},
                    {"label", loader.firmwareLabel.view()},
                    {"type", type},
                    {"version", loader.firmwareVersion},
                    {"length", loader.image.text.size()},
                    {"sum", sum},
                    {"vectors", vectors}});
    return kExitSuccess;
  }
  std::fprintf(out, "label=%s\n", loader.firmwareLabel.c_str());
  std::fprintf(out, "type=%s\n", type);
  std::fprintf(out, "version=%d\n", loader.firmwareVersion);
  std::fprintf(out, "length=%zu\n", loader.image.text.size());
  std::fprintf(out, "sum=%u\n", sum);
  std::fprintf(out, "vectors=");
  for (uint32_t i = 0; i < kVectorWordCount; ++i) {
    // Spaces only between words, e.g. 0xFFFE then 0x1234 print "FFFE 1234".
    std::fprintf(out, "%s%04X", i ? " " : "", loader.image.vectors[i]);
  }
  std::fprintf(out, "\n");
  return kExitSuccess;
}

}  // namespace varn
