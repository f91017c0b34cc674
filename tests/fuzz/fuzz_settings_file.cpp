// The settings-file reader. The first byte picks the instrument type, the
// rest is the file. Whatever the file holds, what is read for a restore
// never carries a line break, a quote or another control character, numbers
// stay in their ranges, and the section written from it reads back as the
// same section.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "sdi_channel.h"
#include "settings_file.h"

namespace {

using varn::InstrumentType;
using varn::fuzz::HasControl;
using varn::fuzz::Require;

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// Every line after the header is key="value" with a value the file and the
// instrument can both carry.
void CheckSection(std::string_view text) {
  size_t pos = text.find(kHeaderEnd);
  Require(pos != std::string_view::npos, "section header");
  pos += kHeaderEnd.size();
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    Require(end != std::string_view::npos, "line ends with CR LF");
    std::string_view line = text.substr(pos, end - pos);
    size_t open = line.find("=\"");
    Require(open != std::string_view::npos && line.back() == '"', "key=\"value\" line");
    std::string_view value = line.substr(open + 2, line.size() - open - 3);
    Require(value.find('"') == std::string_view::npos, "no quote in a value");
    Require(!HasControl(value), "no control character in a value");
    pos = end + 2;
  }
}

void FuzzLogger(InstrumentType type, std::string_view file) {
  varn::LoggerSettings record;
  uint32_t flags = 0;
  if (varn::ReadLoggerInfo(file, type, record, &flags) < 0) return;
  if (flags & varn::kSettingRadioChannel) {
    Require(record.radioChannel >= 0 && record.radioChannel <= 6, "radio channel 0..6");
  }
  if (flags & varn::kSettingRadioSubchannel) {
    Require(record.radioSubchannel >= 0 && record.radioSubchannel <= 0xFFFF, "subchannel range");
  }
  record.flags = flags;
  std::string written = varn::LoggerInfoText(record, type);
  CheckSection(written);
  varn::LoggerSettings again;
  uint32_t againFlags = 0;
  Require(varn::ReadLoggerInfo(written, type, again, &againFlags) == 1, "written section reads");
  again.flags = againFlags;
  Require(varn::LoggerInfoText(again, type) == written, "logger section round-trips");
}

void FuzzInstrument(InstrumentType type, std::string_view file) {
  varn::InstrumentSettings block;
  if (varn::ReadInstrumentInfo(file, type, block) < 0) return;
  std::string written = varn::InstrumentInfoText(block, type);
  CheckSection(written);
  varn::InstrumentSettings again;
  Require(varn::ReadInstrumentInfo(written, type, again) == 1, "written section reads");
  Require(varn::InstrumentInfoText(again, type) == written, "instrument section round-trips");
}

void FuzzSensor(std::string_view file) {
  varn::SDIChannel channel(nullptr, nullptr);
  if (varn::ReadSensorInfo(file, channel) < 0) return;
  char a = channel.address;
  Require((a >= '0' && a <= '9') || (a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z'),
          "SDI-12 address is a letter or digit");
  CheckSection(varn::SensorInfoText(channel));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr int kTypes = static_cast<int>(InstrumentType::END);
  auto type = static_cast<InstrumentType>(data[0] % kTypes);
  std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  if (varn::IsLoggerType(type)) {
    FuzzLogger(type, file);
  } else if (type == InstrumentType::HUMUX_DE) {
    FuzzSensor(file);
  } else if (varn::IsGenericSettingsType(type)) {
    FuzzInstrument(type, file);
  }
  return 0;
}
