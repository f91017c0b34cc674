// The SDI-12 sensor answers: whatever a sensor sends, the values read from
// it stay in their fields (no line end in a text, a three-digit version, a
// known or undetermined type), and a calibration read back goes out again
// only as one whole "?X5...!" command.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "sdi_answers.h"

using varn::fuzz::HasControl;
using varn::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The channel keeps an answer as a terminated text.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const char* answer = bytes.c_str();
  const std::string_view text(answer);

  varn::SDIIdentityAnswer identity = varn::SDIParseIdentity(answer);
  Require(identity.identity.view().find('\r') == std::string_view::npos, "identity ends at CR");
  Require(identity.identity.size() <= varn::kSDIIdentityLength, "identity fits its field");
  Require(identity.version <= 999, "version has three digits");
  Require(text.empty() ? identity.address == '\0' : identity.address == text[0],
          "address is the first character");

  varn::FixedText<varn::kSDICalibrationLength> calibration = varn::SDIParseCalibration(answer);
  Require(calibration.view().find('\r') == std::string_view::npos, "calibration ends at CR");
  if (varn::SDICalibrationSendable(calibration.view())) {
    Require(!calibration.empty() && calibration.size() <= varn::kSDIMaxCalibrationToSend,
            "a sendable calibration fits the command");
    Require(!HasControl(calibration.view()), "no control character goes out");
    const std::string command = "?X5" + std::string(calibration.view()) + "!";
    Require(command.find('!') == command.size() - 1, "the command ends only at its end");
  }

  bool found = false;
  const uint8_t type = varn::SDIParseType(answer, &found);
  if (found) {
    Require(type != '\0' && type != '\r' && type != '\n', "a line end is no type");
  } else {
    Require(type == varn::kSensorTypeUndetermined, "no letter: undetermined");
  }
  const uint8_t model = varn::SDITypeFromIdentity(identity.identity.c_str());
  Require(model == varn::kSensorTypeK9P || model == varn::kSensorTypeVXDM ||
              model == varn::kSensorTypeVXDE || model == varn::kSensorTypeUndetermined,
          "a model names a known type");

  if (!text.empty()) {
    Require(varn::SDIAddressConfirmed(answer, text[0]), "the answer's own address confirms");
  }
  Require(varn::SDICalibrationConfirmed(answer) == (text.find("OK") != std::string_view::npos),
          "OK confirms");
  return 0;
}
