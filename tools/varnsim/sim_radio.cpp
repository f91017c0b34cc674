// Relay and radio links: waking a sleeping device with carriage returns,
// addressing it by name, and the radio modem's AT command mode.
#include <cstdio>
#include <cstdlib>

#include "sim_core.h"

namespace varn::sim {
namespace {

constexpr int kPlusesForCommandMode = 3;
constexpr size_t kAtLineMax = 40;

// The whole text must be hexadecimal: "ATHP1G" is rejected because strtol stops at 'G'.
bool ParseHexValue(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 16);
  if (*end != '\0' || v < 0) return false;
  *value = v;
  return true;
}

// Upper case without padding: 10 becomes "A", so "ATHP05" is stored as "5".
std::string Hex(long value) {
  char text[16];
  std::snprintf(text, sizeof text, "%lX", value);
  return text;
}

// A bare "ATHP" or "ATDT" reads the channel or subchannel. With digits appended it sets the
// channel (0 to 6) or subchannel (0 to FFFF); larger values give "ERROR". "ATWR" is acknowledged
// but changes nothing.
void ModemCommand(SimInstrument& inst, SimModem& modem, const std::string& line) {
  std::string& channel = modem.channel;
  std::string& subchannel = modem.subchannel;
  long value = 0;
  if (line == "ATHP") {
    SimSend(inst, channel + "\r");
  } else if (line == "ATDT") {
    SimSend(inst, subchannel + "\r");
  } else if (line.rfind("ATHP", 0) == 0 && ParseHexValue(line.substr(4), &value) && value <= 6) {
    channel = Hex(value);
    SimSend(inst, "OK\r");
  } else if (line.rfind("ATDT", 0) == 0 && ParseHexValue(line.substr(4), &value) &&
             value <= 0xFFFF) {
    subchannel = Hex(value);
    SimSend(inst, "OK\r");
  } else if (line == "ATVR") {
    SimSend(inst, inst.settings["rver"] + "\r");
  } else if (line == "ATWR") {
    SimSend(inst, "OK\r");
  } else if (line == "ATCN") {
    modem.atMode = false;
    SimSend(inst, "OK\r");
  } else {
    SimSend(inst, "ERROR\r");
  }
}

// On entering command mode the logger's rch and rsch settings are loaded into the modem; after
// each command they are copied back, so the logger settings follow what AT commands set.
void SyncLoggerModem(SimInstrument& inst, SimModem& modem, bool toModem) {
  if (toModem) {
    modem.channel = inst.settings["rch"];
    modem.subchannel = inst.settings["rsch"];
  } else {
    inst.settings["rch"] = modem.channel;
    inst.settings["rsch"] = modem.subchannel;
  }
}

}  // namespace

// Returns true when the modem takes the byte. The first two '+' are taken and not passed on. The
// third enters command mode. Any other byte outside command mode resets the count and goes
// through, so "++x" delivers only the 'x'.
bool ModemHear(SimInstrument& inst, SimModem& modem, uint8_t byte, bool loggerSide) {
  if (!modem.atMode) {
    if (byte != '+') {
      modem.plusCount = 0;
      return false;
    }
    if (++modem.plusCount < kPlusesForCommandMode) return true;
    modem.plusCount = 0;
    modem.atMode = true;
    modem.line.clear();
    if (loggerSide) SyncLoggerModem(inst, modem, true);
    SimSend(inst, "OK\r");
    return true;
  }
  if (byte == '\r') {
    std::string line = modem.line;
    modem.line.clear();
    // A bare carriage return in command mode is ignored without an answer.
    if (line.empty()) return true;
    ModemCommand(inst, modem, line);
    if (loggerSide) SyncLoggerModem(inst, modem, false);
  } else if (byte != '\n' && modem.line.size() < kAtLineMax) {
    modem.line.push_back(static_cast<char>(byte));
  }
  return true;
}

// Every byte pushes the idle deadline kWakeIdleMs ahead. Only a sleeping-device run falls asleep
// again after idling, and it then loses its addressing and must hear kWakeCarriageReturns carriage
// returns again.
void RelayHearByte(SimInstrument& inst, uint8_t byte) {
  if (inst.options.link == SimLink::kDirect) return;
  if (inst.awake && inst.options.asleep && inst.nowMs > inst.awakeUntilMs) {
    inst.awake = false;  // idle too long: the radio sleeps again
    inst.wakeCount = 0;
    inst.addressed = false;
  }
  if (!inst.awake) {
    if (byte == '\r' && ++inst.wakeCount >= kWakeCarriageReturns) inst.awake = true;
  }
  inst.awakeUntilMs = inst.nowMs + kWakeIdleMs;
}

bool RelayListening(const SimInstrument& inst) {
  if (inst.options.link == SimLink::kDirect) return true;
  if (!inst.awake || inst.nowMs < inst.deafUntilMs) return false;
  if (inst.options.link != SimLink::kRadio) return true;
  // Over the air only a modem on the same channel and subchannel is heard.
  auto same = [](const std::string& a, const std::string& b) {
    // Compared as hexadecimal numbers, so "05" and "5" name the same channel.
    return std::strtol(a.c_str(), nullptr, 16) == std::strtol(b.c_str(), nullptr, 16);
  };
  auto rch = inst.settings.find("rch");
  auto rsch = inst.settings.find("rsch");
  // Without both radio settings the device hears every modem.
  if (rch == inst.settings.end() || rsch == inst.settings.end()) return true;
  return same(inst.linkModem.channel, rch->second) && same(inst.linkModem.subchannel, rsch->second);
}

// "query" always reaches the firmware. "login <ID>" with the device's own ID addresses it. Any
// other line passes only once the device has been addressed, until Logout clears that.
bool RelayAdmitsLine(SimInstrument& inst, std::string_view line) {
  if (inst.options.link == SimLink::kDirect) return true;
  if (line == "query") return true;
  if (line.rfind("login ", 0) == 0) {
    std::string_view name = line.substr(6);
    if (name == inst.settings["i"]) {
      inst.addressed = true;
      return true;
    }
  }
  return inst.addressed;
}

}  // namespace varn::sim
