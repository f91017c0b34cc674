/*
 * Opens a firmware file in the loader and retargets the state, or refuses the file while a run is
 * active. AppOpenFirmwareFile loads through BSLLoadTIFile and reports a failure with one notice.
 * On success it either adopts the type the loader read, or pins the loader to the default type
 * with a warning. In both cases it recomputes the progress step and the upload increment from the
 * loaded image length.
 */
#include "app_firmware_file.h"

#include <string_view>

#include "app_texts.h"

namespace varn {

namespace {

// Either separator is accepted, so C:\fw\FH.txt and /fw/FH.txt both give FH.txt.
std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void AppRefuseFirmwareFile(const AppState& state, UpdateUI& ui) {
  const std::string name(state.target.name.view());
  ui.Notice("File Error",
            "The " + AppCaption(state) + " is updating your " + name +
                ".\nThe firmware file can not be changed until the update has finished.",
            NoticeKind::kWarning);
}

int32_t AppOpenFirmwareFile(AppState& state, AppObjects& objects, UpdateUI& ui,
                            const std::string& path, bool* retargeted) {
  if (retargeted != nullptr) *retargeted = false;
  HostBSL& loader = *objects.loader;
  const std::string_view file = FileNameOf(path);
  const int32_t result = BSLLoadTIFile(loader, path.c_str());
  if (result < 0) {
    ui.Notice("File Error", FileErrorText(AppCaption(state), file, result), NoticeKind::kError);
    return result;
  }
  const auto type = static_cast<InstrumentType>(loader.firmwareType);
  if (type != InstrumentType::UNKNOWN) {
    state.target.type = static_cast<uint8_t>(type);
    state.target.name = InstrumentTypeRow(type).displayName;
    state.target.updaterVersion = static_cast<uint32_t>(loader.firmwareVersion);
    if (retargeted != nullptr) *retargeted = true;
  } else {
    // Only the loader is pinned to the default type; the state's target keeps its previous type
    // and name.
    loader.firmwareType = static_cast<uint8_t>(kDefaultInstrumentType);
    ui.Notice("File Name Error",
              FileNameErrorText(AppCaption(state), file,
                                InstrumentTypeRow(kDefaultInstrumentType).displayName),
              NoticeKind::kWarning);
  }
  state.target.eraseProgressStep = kEraseProgressStep;
  state.target.uploadProgressIncrement =
      AppUploadIncrement(static_cast<uint32_t>(loader.image.text.size()));
  ui.Beep(NoticeKind::kInformation);
  return kResultOk;
}

}  // namespace varn
