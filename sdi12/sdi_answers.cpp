#include "sdi_answers.h"

#include <cctype>
#include <cstring>

namespace varn {

namespace {

constexpr std::size_t kIdentityStart = 3;
constexpr std::size_t kVersionStart = 17;
constexpr std::size_t kVersionDigits = 3;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

struct ModelLetter {
  const char* field;
  uint8_t letter;
};

// Model fields of the identification, with their trailing blanks.
constexpr ModelLetter kModels[] = {
    {"K9P   ", kSensorTypeK9P}, {"VX-DM ", kSensorTypeVXDM}, {"VX-DE ", kSensorTypeVXDE}};

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

SDIIdentityAnswer SDIParseIdentity(const char* answer) {
  SDIIdentityAnswer parsed;
  std::size_t length = std::strlen(answer);
  parsed.address = answer[0];
  if (length > kIdentityStart) {
    const char* text = answer + kIdentityStart;
    parsed.identity = std::string_view(text, std::strcspn(text, "\r"));
  }
  if (length >= kVersionStart + kVersionDigits) {
    for (std::size_t i = 0; i < kVersionDigits; ++i) {
      char c = answer[kVersionStart + i];
      if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
        parsed.version = 0;
        break;
      }
      parsed.version = parsed.version * 10 + static_cast<uint32_t>(c - '0');
    }
  }
  return parsed;
}

bool SDIAddressConfirmed(const char* answer, char newAddress) { return answer[0] == newAddress; }

FixedText<kSDICalibrationLength> SDIParseCalibration(const char* answer) {
  const char* text = answer[0] != '\0' ? answer + 1 : answer;
  if (*text != '\0' && *text != '\r' && IsBlank(*text)) ++text;
  return FixedText<kSDICalibrationLength>(std::string_view(text, std::strcspn(text, "\r")));
}

bool SDICalibrationConfirmed(const char* answer) { return std::strstr(answer, "OK") != nullptr; }

bool SDICalibrationSendable(std::string_view text) {
  if (text.empty() || text.size() > kSDIMaxCalibrationToSend) return false;
  for (char c : text) {
    // A '!' ends an SDI-12 command and a line break ends the relay's line:
    // either, or any other control character, would send something else.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '!' || byte < kFirstPrintable || byte == kDelete) return false;
  }
  return true;
}

uint8_t SDIParseType(const char* answer, bool* found) {
  char letter = answer[0] != '\0' ? answer[1] : '\0';
  if (letter != '\0' && IsBlank(letter)) letter = answer[2];
  // An answer with nothing after the address names no type: its line end
  // ("\r\n") is no type letter.
  *found = !(letter == '\0' || letter == '\r' || letter == '\n');
  return *found ? static_cast<uint8_t>(letter) : kSensorTypeUndetermined;
}

uint8_t SDITypeFromIdentity(const char* identity) {
  for (const ModelLetter& model : kModels) {
    if (std::strstr(identity, model.field) != nullptr) return model.letter;
  }
  return kSensorTypeUndetermined;
}

}  // namespace varn
