// The platform-free part of the settings store.
#include "app_config.h"

#include <charconv>

#include "serial_port.h"

namespace varn {

// Copies the two options into the state and hands the port map to the serial layer's name
// resolution; when no CommPort was stored, commPort is left empty.
void AppConfigApply(AppState& state, const StoredConfig& config) {
  state.findAllComms = config.findAllComms;
  state.verboseLog = config.verboseLog;
  state.commPort = config.portRemembered ? config.commPort.view() : std::string_view();
  VSSetStoredPortMap(config.portMap.c_str());
}

bool AppConfigTruth(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // One leading '+' is dropped because from_chars accepts only '-'. For example " +5 " is true,
  // while "0x1" is false because parsing stops at the 'x'.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && number != 0;
}

}  // namespace varn
