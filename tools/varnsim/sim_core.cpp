#include "sim_core.h"

#include <ctime>

namespace varn::sim {
namespace {

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kDelete = 0x7F;

bool IsPrintable(uint8_t byte) { return byte >= 0x20 && byte < 0x7F; }

// Counts one protocol step; true when the cable is pulled from this step on.
bool StepPullsCable(SimInstrument& inst) {
  inst.steps++;
  uint32_t step = 0;
  if (FaultSet(inst, SimFaultKind::kCablePulled, &step) && inst.steps >= step) {
    inst.silenced = true;
  }
  return inst.silenced;
}

void FirmwareLineComplete(SimInstrument& inst) {
  std::string line = inst.line;
  inst.line.clear();
  if (line.empty()) {
    // A bare carriage return is a wake keystroke, not a command; an echoing
    // line still returns it, so "\rquery\r" comes back whole.
    if (FaultSet(inst, SimFaultKind::kEcho)) SimSend(inst, "\r");
    return;
  }
  if (!RelayAdmitsLine(inst, line)) return;
  if (StepPullsCable(inst)) return;
  if (FaultSet(inst, SimFaultKind::kEcho)) SimSend(inst, line + "\r");
  FirmwareHandleLine(inst, line);
  inst.lastCommand = line;
}

void FirmwareHear(SimInstrument& inst, uint8_t byte) {
  bool sdi = inst.type->sdiRelay;
  // A terminal program may end its lines with a line feed alone.
  if (byte == '\r' || (byte == '\n' && !inst.line.empty())) {
    FirmwareLineComplete(inst);
  } else if (sdi && byte == '|') {
    // The SDI-12 break: the comm device wakes the bus.
    inst.line.clear();
    inst.sdiAwakeUntilMs = inst.nowMs + kSdiAwakeMs;
  } else if (sdi && byte == '!' && LooksLikeSdiCommand(inst.line + "!")) {
    std::string command = inst.line + "!";
    inst.line.clear();
    if (!StepPullsCable(inst)) SdiHandleCommand(inst, command);
  } else if (byte == kBackspace || byte == kDelete) {
    if (!inst.line.empty()) inst.line.pop_back();
  } else if (IsPrintable(byte) && inst.line.size() < kLineMax) {
    // Garbage from a line at the wrong rate is not printable and never
    // reaches the command interpreter.
    inst.line.push_back(static_cast<char>(byte));
  }
}

// The old logger hands the line to its radio modem until "term" again.
void PassThroughHear(SimInstrument& inst, uint8_t byte) {
  if (byte == '\r' && inst.line == "term") {
    inst.line.clear();
    inst.termPassThrough = false;
    SimSend(inst, "\r>");
    return;
  }
  if (byte == '\r') {
    inst.line.clear();
  } else if (IsPrintable(byte)) {
    inst.line.push_back(static_cast<char>(byte));
  }
  ModemHear(inst, inst.loggerModem, byte, true);
}

void FirmwareHearOverLink(SimInstrument& inst, uint8_t byte) {
  RelayHearByte(inst, byte);
  if (!RelayListening(inst)) return;
  if (inst.termPassThrough) {
    PassThroughHear(inst, byte);
    return;
  }
  FirmwareHear(inst, byte);
}

}  // namespace

void InstrumentInit(SimInstrument& inst, const SimOptions& options) {
  inst.options = options;
  inst.type = FindSimType(options.type);
  if (inst.type == nullptr) inst.type = FindSimType("FH");
  inst.version = options.version;
  inst.versionNumber = ParseSimVersion(options.version);
  inst.oldDialect = options.oldDialect && std::string_view(inst.type->code) == "QV3";
  inst.commandSet = SimCommandSet(*inst.type, inst.versionNumber, inst.oldDialect);
  inst.settings = SampleSettings(*inst.type);
  if (!options.deviceName.empty()) inst.settings["i"] = options.deviceName;
  for (const auto& [key, value] : options.settings) inst.settings[key] = value;
  inst.battery = options.batteryPercent;
  inst.flash.layout = SimFlashLayoutFor(*inst.type);
  FlashInitOldFirmware(inst.flash);
  inst.faults.clear();
  inst.noise.seed(options.noiseSeed);
  for (const SimFault& fault : options.faults) {
    inst.faults.push_back(fault);
    if (fault.kind == SimFaultKind::kBattery) inst.battery = static_cast<int32_t>(fault.n);
    if (fault.kind == SimFaultKind::kSilenceAfterRestart) inst.silenceOnRestart = true;
  }
  inst.sensor = options.sensor;
  // The host's radio modem comes set up for this instrument's channel.
  // Looked up without creating keys: a type without a radio has none.
  auto setting = [&inst](const char* key) {
    auto it = inst.settings.find(key);
    return it == inst.settings.end() || it->second.empty() ? std::string("0") : it->second;
  };
  inst.linkModem.channel = setting("rch");
  inst.linkModem.subchannel = setting("rsch");
  inst.awake = !(options.asleep && options.link != SimLink::kDirect);
  inst.mode = options.startMode;
  if (inst.mode == SimMode::kRestarting) inst.mode = SimMode::kFirmware;
  inst.baud = inst.mode == SimMode::kFirmware ? kSimStartBaud : inst.flash.layout.loaderBaud;
}

void InstrumentHear(SimInstrument& inst, uint8_t byte) {
  inst.bytesHeard++;
  byte = FaultMangleIncoming(inst, byte);
  uint32_t limit = 0;
  if (FaultSet(inst, SimFaultKind::kSilenceFromByte, &limit) && inst.bytesHeard >= limit) {
    inst.silenced = true;
  }
  if (inst.silenced || inst.mode == SimMode::kRestarting) return;
  if (inst.mode != SimMode::kFirmware) {
    LoaderHear(inst, byte);
    return;
  }
  if (inst.options.link == SimLink::kRadio) {
    int held = inst.linkModem.plusCount;
    if (ModemHear(inst, inst.linkModem, byte, false)) return;
    // Pluses that did not make up "+++" were data: they go over the air.
    for (int i = 0; i < held; ++i) FirmwareHearOverLink(inst, '+');
  }
  FirmwareHearOverLink(inst, byte);
}

double InstrumentTick(SimInstrument& inst) {
  if (inst.mode != SimMode::kRestarting) return 0;
  if (inst.nowMs < inst.restartAtMs) return inst.restartAtMs;
  inst.mode = SimMode::kFirmware;
  inst.restarts++;
  if (!inst.options.newVersion.empty()) {
    inst.version = inst.options.newVersion;
    inst.versionNumber = ParseSimVersion(inst.version);
    inst.commandSet = SimCommandSet(*inst.type, inst.versionNumber, inst.oldDialect);
  }
  // Reprogramming erased the information memory: factory settings.
  inst.settings = FactorySettings(*inst.type);
  inst.loggedIn = false;
  inst.addressed = false;
  inst.line.clear();
  inst.lastCommand.clear();
  inst.vectorSegmentErased = false;
  if (inst.silenceOnRestart) inst.silenced = true;
  return 0;
}

void InstrumentScheduleRestart(SimInstrument& inst) {
  inst.mode = SimMode::kRestarting;
  inst.restartAtMs = inst.nowMs + inst.options.restartMs;
}

void SimSend(SimInstrument& inst, std::string_view bytes, double delayMs) {
  SimTxItem item;
  item.bytes = FaultGarbageBurst(inst);
  item.bytes.append(bytes);
  item.notBeforeMs = inst.nowMs + delayMs;
  inst.tx.push_back(std::move(item));
}

void SimSendThenChangeRate(SimInstrument& inst, std::string_view bytes, uint32_t baud) {
  SimSend(inst, bytes);
  inst.tx.back().baudAfter = baud;
}

void FirmwareAnswer(SimInstrument& inst, std::string_view body) {
  std::string text = "\r";
  text.append(body);
  text.append("\r>");
  SimSend(inst, text);
}

void FirmwareAnswerOk(SimInstrument& inst) {
  if (inst.oldDialect) {
    SimSend(inst, "\r>");
  } else {
    FirmwareAnswer(inst, "OK");
  }
}

void FirmwareAnswerError(SimInstrument& inst) { FirmwareAnswer(inst, "ERROR"); }
void FirmwareAnswerUnsupported(SimInstrument& inst) { FirmwareAnswer(inst, "Unsupported"); }
void FirmwareAnswerUnknown(SimInstrument& inst) { FirmwareAnswer(inst, "?"); }

int64_t LocalSecondsSince2000() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<int64_t>(now) + local.tm_gmtoff - kUnixSecondsAt2000;
}

}  // namespace varn::sim
