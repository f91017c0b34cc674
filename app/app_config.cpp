#include "app_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "serial_port.h"

namespace varn {

namespace {

constexpr const char* kDataSubfolder = "Varnock/VarnBSL";
constexpr const char* kDefaultDataHome = ".local/share";

// 0 is false, any other integer true; anything that is no integer is the default.
bool ReadTruth(const QSettings& store, const char* key) {
  QVariant value = store.value(key);
  if (!value.isValid()) return false;
  bool ok = false;
  int number = value.toInt(&ok);
  return ok && number != 0;
}

std::string ReadPortMap(QSettings& store) {
  std::string map;
  store.beginGroup(kPortsGroup);
  for (const QString& key : store.childKeys()) {
    QVariant value = store.value(key);
    if (value.typeId() != QMetaType::QString) continue;
    if (!map.empty()) map += ';';
    map += key.toStdString() + "=" + value.toString().toStdString();
  }
  store.endGroup();
  return map;
}

QString DataHome() {
  QString home = qEnvironmentVariable("XDG_DATA_HOME");
  if (!home.isEmpty() && QDir::isAbsolutePath(home)) return home;
  QString user = qEnvironmentVariable("HOME");
  if (user.isEmpty()) return {};
  return QDir(user).filePath(kDefaultDataHome);
}

}  // namespace

StoredConfig AppConfigRead() {
  StoredConfig config;
  QSettings store(kSettingsOrganisation, kSettingsApplication);
  config.findAllComms = ReadTruth(store, kKeyFindAllComms);
  config.verboseLog = ReadTruth(store, kKeyVerboseLog);
  QVariant port = store.value(kKeyCommPort);
  if (port.isValid() && port.typeId() == QMetaType::QString) {
    config.portRemembered = true;
    config.commPort = port.toString().toStdString();
  }
  config.portMap = ReadPortMap(store);
  return config;
}

void AppConfigApply(AppState& state, const StoredConfig& config) {
  state.findAllComms = config.findAllComms;
  state.verboseLog = config.verboseLog;
  state.commPort = config.portRemembered ? config.commPort.view() : std::string_view();
  VSSetStoredPortMap(config.portMap.c_str());
}

bool AppConfigWrite(const AppState& state) {
  QSettings store(kSettingsOrganisation, kSettingsApplication);
  store.setValue(kKeyFindAllComms, state.findAllComms ? 1 : 0);
  store.setValue(kKeyVerboseLog, state.verboseLog ? 1 : 0);
  store.setValue(kKeyCommPort, QString::fromStdString(std::string(state.commPort.view())));
  store.sync();
  return store.status() == QSettings::NoError;
}

std::string AppDataFolder() {
  QString home = DataHome();
  if (!home.isEmpty()) {
    QString folder = QDir(home).filePath(kDataSubfolder);
    if (QDir().mkpath(folder) && QFileInfo(folder).isWritable()) {
      return QDir::toNativeSeparators(folder).toStdString();
    }
  }
  return AppProgramFolder();
}

std::string AppProgramFolder() {
  return QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toStdString();
}

}  // namespace varn
