// The platform-independent part of the settings file's file operations.
#include "settings_store.h"

#include <cstdio>
#include <string>

namespace varn {
namespace {

// Joined between the name and the time stamp; SFBackupName inserts it before the extension.
constexpr const char* kBackupMark = "-backup-";

}  // namespace

std::string SFBackupName(const std::string& path, const std::tm& local, int counter) {
  std::size_t slash = path.find_last_of("\\/");
  std::size_t dot = path.rfind('.');
  // A dot inside a folder name is no extension. For "a.d/inst" the dot comes before the slash, so
  // dot becomes the path's end, giving "a.d/inst-backup-STAMP" with nothing after it.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  char stamp[32];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string name = path.substr(0, dot) + kBackupMark + stamp;
  if (counter > 0) name += "-" + std::to_string(counter);
  return name + path.substr(dot);
}

}  // namespace varn
