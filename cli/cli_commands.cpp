#include "cli_commands.h"

#include <cstdio>
#include <string>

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

int Failed(std::FILE* err, int32_t result) {
  std::fprintf(err, "result %d\n", result);
  return kExitFailed;
}

// What both the window and the command line set up before a run: the
// target, the remembered options, the data folder, the log and the objects.
struct Session {
  AppState state;
  AppObjects objects;
  StoredConfig config;
};

void StartSession(Session& s, const CliOptions& options) {
  // The caption, and so the error file's name, comes from the built-in target.
  s.state.targetName =
      InstrumentTypeRow(static_cast<InstrumentType>(kBuiltInFirmwareType)).displayName;
  s.state.factoryMode = options.factory;
  s.state.replacementMode = options.factory || options.replacement;
  s.config = AppConfigRead();
  AppConfigApply(s.state, s.config);
  s.state.verboseLog = s.state.verboseLog || options.verbose;
  s.state.dataFolder = AppDataFolder();
  s.state.errorFileName = AppErrorFileName(s.state);
  AppObjectsCreate(s.objects, s.state.errorFileName, s.state.verboseLog);
  AppSetBuiltInTarget(s.state, s.objects);
}

// As the window does at close: no empty error file is left behind.
void EndSession(Session& s) {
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

}  // namespace

int CliPorts(const CliOptions& options, std::FILE* out, std::FILE* err) {
  StoredConfig config = AppConfigRead();
  AppState state;
  AppConfigApply(state, config);
  SerialPort lister;
  CommPortEntry entries[kPortTableSize];
  uint32_t count = kPortTableSize;
  int32_t result = CommPortEnum(&lister, entries, &count, options.all || state.findAllComms);
  if (result < 0 || count == 0) {
    std::fprintf(err, "No Comm Ports Found\n");
    return kExitSuccess;
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::fprintf(out, "%s\t%s\n", entries[i].portName.c_str(), entries[i].description.c_str());
  }
  return kExitSuccess;
}

int CliIdentify(const CliOptions& options, std::FILE* out, std::FILE* err) {
  Session s;
  StartSession(s, options);
  VarnProtocol& protocol = *s.objects.protocol;
  InstrumentIdentity identity;
  int32_t result =
      VPConnect(protocol, options.port.c_str(), kConnectBaudCode, kConnectTries, &identity);
  VPDisconnect(protocol);
  EndSession(s);
  // A firmware too old to update is still identified.
  bool identified = result >= 0 || (result == kErrUnsupportedFirmware &&
                                    identity.type != InstrumentType::UNKNOWN && identity.version);
  if (!identified) {
    std::fprintf(err, "identify: %s\n", IdentifyProblem(result, options.port).c_str());
    return Failed(err, result);
  }
  std::fprintf(out, "type=%s name=%s version=%u updatable=%d\n",
               InstrumentTypeRow(identity.type).code, identity.displayName.c_str(),
               identity.version, identity.updatable ? 1 : 0);
  return kExitSuccess;
}

int CliUpdate(const CliOptions& options, std::FILE* out, std::FILE* err) {
  (void)out;
  TerminalUI ui(err, TerminalIsInteractive(err), options.yes);
  DemoInstrument demo;
  if (options.demo) {
    int32_t started = demo.Start();
    if (started < 0) {
      std::fprintf(err, "update: the simulated instrument could not be started\n");
      return Failed(err, started);
    }
  }
  Session s;
  StartSession(s, options);
  if (int32_t status = AppLoaderStatus(s.objects); status < 0) {
    ui.Notice("Application Launch Error", LaunchErrorText(AppCaption(s.state), status),
              NoticeKind::kError);
    EndSession(s);
    return Failed(err, status);
  }
  SelectPort(s, options.port.empty() ? kDemoPortName : options.port);

  if (!options.firmwareFile.empty()) {
    int32_t loaded = AppOpenFirmwareFile(s.state, s.objects, ui, options.firmwareFile);
    if (loaded < 0) {
      EndSession(s);
      return Failed(err, loaded);
    }
  }
  s.state.replaceSerialNumber = !options.serialNumber.empty();
  s.state.newSerialNumber = options.serialNumber;
  s.state.dontEraseData = options.keepData;

  if (!s.state.replacementMode &&
      AppUpdateErasesData(static_cast<InstrumentType>(s.state.targetType))) {
    ui.Notice("Data Erase Warning",
              DataEraseWarningText(AppCaption(s.state), s.state.targetName.view()),
              NoticeKind::kWarning);
  }

  UpdateRun run;
  UpdateRunBind(run, s.state, s.objects, ui);
  int32_t result = UpdateRunExecute(run);
  EndSession(s);
  if (result < 0) return Failed(err, result);
  return kExitSuccess;
}

int CliCheckFile(const CliOptions& options, std::FILE* out, std::FILE* err) {
  HostBSL loader(nullptr);
  int32_t result = BSLLoadTIFile(loader, options.checkFile.c_str());
  if (result < 0) {
    const char* why = result == kErrInvalidTIText   ? "not a valid TI-Text firmware file"
                      : result == -kSysNotFound     ? "file not found"
                      : result == -kSysAccessDenied ? "access denied"
                                                    : "could not be read";
    std::fprintf(err, "check-file: %s: %s\n", options.checkFile.c_str(), why);
    return Failed(err, result);
  }
  uint32_t sum = 0;
  for (unsigned char c : loader.image.text) sum += c;
  std::fprintf(out, "label=%s\n", loader.firmwareLabel.c_str());
  std::fprintf(out, "type=%s\n",
               InstrumentTypeRow(static_cast<InstrumentType>(loader.firmwareType)).code);
  std::fprintf(out, "version=%d\n", loader.firmwareVersion);
  std::fprintf(out, "length=%zu\n", loader.image.text.size());
  std::fprintf(out, "sum=%u\n", sum);
  std::fprintf(out, "vectors=");
  for (uint32_t i = 0; i < kVectorWordCount; ++i) {
    std::fprintf(out, "%s%04X", i ? " " : "", loader.image.vectors[i]);
  }
  std::fprintf(out, "\n");
  return kExitSuccess;
}

}  // namespace varn
