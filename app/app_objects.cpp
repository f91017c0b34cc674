/*
 * Creates, tears down and queries the front end's long-lived objects. AppObjectsCreate builds the
 * log first because every other object receives its raw pointer. AppObjectsDestroy, which the
 * destructor also runs, releases them with the log last. The query helpers return a fixed value
 * when there is no loader.
 */
#include "app_objects.h"

#include "builtin_firmware.h"

namespace varn {

// Destroying an object therefore always goes through the same ordered release.
AppObjects::~AppObjects() { AppObjectsDestroy(*this); }

void AppObjectsCreate(AppObjects& objects, const std::string& errorFileName, bool verboseLog) {
  objects.log = std::make_unique<MessageLog>(errorFileName.c_str(),
                                             verboseLog ? LOG_VERBOSE : LOG_ERRORS, false);
  objects.protocol = std::make_unique<VarnProtocol>(objects.log.get());
  objects.loader = std::make_unique<HostBSL>(objects.log.get());
  objects.portLister = std::make_unique<SerialPort>(objects.log.get());
}

void AppObjectsDestroy(AppObjects& objects) {
  // reset on a null pointer does nothing, so a partial creation is released without checks.
  objects.portLister.reset();
  objects.protocol.reset();
  objects.loader.reset();
  objects.log.reset();
}

int32_t AppLoaderStatus(const AppObjects& objects) {
  if (objects.loader == nullptr) return kErrMissingArgument;
  return objects.loader->status;
}

std::string AppFirmwareLabel(const AppObjects& objects) {
  if (objects.loader == nullptr) return {};
  return std::string(objects.loader->firmwareLabel.view());
}

uint32_t AppFirmwareLength(const AppObjects& objects) {
  if (objects.loader == nullptr) return 0;
  return static_cast<uint32_t>(objects.loader->image.text.size());
}

void AppSetBuiltInTarget(AppState& state, const AppObjects& objects) {
  const auto type = static_cast<InstrumentType>(kBuiltInFirmwareType);
  AppTarget& target = state.target;
  target.type = kBuiltInFirmwareType;
  target.name = InstrumentTypeRow(type).displayName;
  state.caption = std::string(target.name.view()) + " Firmware Updater";
  target.updaterVersion = static_cast<uint32_t>(kBuiltInFirmwareVersion);
  target.eraseProgressStep = kEraseProgressStep;
  // For example, the built-in image of 31532 characters gives 35328 / 31532, an increment of about
  // 1.12.
  target.uploadProgressIncrement = AppUploadIncrement(AppFirmwareLength(objects));
}

}  // namespace varn
