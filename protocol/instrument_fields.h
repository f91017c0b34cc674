// Private to the protocol module: one row per setting of the instrument
// settings block (its settings-file key, query, restore command and the
// label of its log line) and the mapping from a flag bit to its field.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "settings_file.h"

namespace varn {

struct InstSettingRow {
  uint32_t bit;
  const char* fileKey;  // null: kept in memory only; lists add the entry as "%02d"
  const char* query;    // lists add " %d" with the entry number
  const char* restore;  // command words; null: never restored
  const char* label;    // as named in "SetInstInfo set %s to ..."
};

inline constexpr InstSettingRow kInstSettingRows[] = {
    {kInstName, "name", "get -i", "set -i", "name"},
    {kInstSerialNumber, "sn", "get -sn", "set -sn", "device serial number"},
    {kInstLanguage, "lang", "get -lang", "set -lang", "device language"},
    {kInstContrast, "contr", "get -contr", "set -contr", "device contrast"},
    {kInstFvals, "fvals", "get -fvals", "set -fvals", "fvals"},
    {kInstUvals, "uvals", "get -uvals", "set -uvals", "uvals"},
    {kInstUnits, "units", "get -units", "set -units", "device units"},
    {kInstAdc, "adc", "get -adc", "set -adc", "adc"},
    {kInstInterval, nullptr, "get -int", nullptr, nullptr},
    {kInstAdccal, "adccal", "get -adccal", "set -adccal", "adccal"},
    {kInstConfig, "config", "get -config", "set -config", "config"},
    {kInstWtoffset, nullptr, "get -wtoffset", "set -wtoffset", "wtoffset"},
    {kInstP1offset, nullptr, "get -p1offset", "set -p1offset", "p1offset"},
    {kInstAutosec, nullptr, "get -auto", "set -auto", "autosec"},
    {kInstBuild, "VarnBuild", "get -build", "set -build", "varnBuild"},
    {kInstWtfactory, nullptr, "get -wtfactory", "set -wtfactory", "wtfactory"},
    {kInstAdc15, "adc15", "get -adc15", "set -adc15", "adc15"},
    {kInstAdc30, "adc30", "get -adc30", "set -adc30", "adc30"},
    {kInstCalprefs, "calprefs", "get -calprefs", "set -calprefs", "calprefs"},
    {kInstCal, "cal", "get -cal", "set -cal", "cal"},
    {kInstSensorlist, "sensorlist", "get -sensorlist", "set -sensorlist", "sensorlist"},
    {kInstFmUnits, "FMUnits", "get -units", "set -units", "fmUnits"},
    {kInstLocation, "location", "get -loc", "set -loc", "location"},
    {kInstChai, "chai", "get -x", "set -x", "chai"},
    {kInstExt, "extCal", "get -ext", "set -ext", "ext"},
    {kInstUser, "user", "get -user", "set -user", "user"},
    {kInstEqn, "eqn", "get -eqn", "set -eqn", "eqn"},
    {kInstTadj, "tadj", "get -tadj", "set -tadj", "tadj"},
    {kInstHadjTau, "hadj", "get -hadj", "set -hadj", "hadj"},
    {kInstSys, nullptr, "get -sys", "set -sys", "sys"},
};

// tau travels with hadj under kInstHadjTau.
inline constexpr InstSettingRow kInstTauRow = {kInstHadjTau, "tau", "get -tau", "set -tau", "tau"};

// The row of one bit, or null for a bit without a setting.
inline const InstSettingRow* FindInstSetting(uint32_t bit) {
  for (const InstSettingRow& row : kInstSettingRows)
    if (row.bit == bit) return &row;
  return nullptr;
}

// Calls f(field) with the single field of `bit` (a FixedText<N> or an
// int32_t; hadj for kInstHadjTau). False for the lists and the marker bits.
template <class Block, class F>
bool VisitInstField(Block& b, uint32_t bit, F&& f) {
  switch (bit) {
    case kInstName:
      f(b.name);
      return true;
    case kInstSerialNumber:
      f(b.serialNumber);
      return true;
    case kInstLanguage:
      f(b.language);
      return true;
    case kInstContrast:
      f(b.contrast);
      return true;
    case kInstFvals:
      f(b.fvals);
      return true;
    case kInstUvals:
      f(b.uvals);
      return true;
    case kInstUnits:
      f(b.units);
      return true;
    case kInstAdc:
      f(b.adc);
      return true;
    case kInstInterval:
      f(b.interval);
      return true;
    case kInstAdccal:
      f(b.adccal);
      return true;
    case kInstConfig:
      f(b.config);
      return true;
    case kInstWtoffset:
      f(b.wtoffset);
      return true;
    case kInstP1offset:
      f(b.p1offset);
      return true;
    case kInstAutosec:
      f(b.autosec);
      return true;
    case kInstBuild:
      f(b.build);
      return true;
    case kInstWtfactory:
      f(b.wtfactory);
      return true;
    case kInstAdc15:
      f(b.adc15);
      return true;
    case kInstAdc30:
      f(b.adc30);
      return true;
    case kInstCalprefs:
      f(b.calprefs);
      return true;
    case kInstSensorlist:
      f(b.sensorlist);
      return true;
    case kInstFmUnits:
      f(b.fmUnits);
      return true;
    case kInstLocation:
      f(b.location);
      return true;
    case kInstChai:
      f(b.chai);
      return true;
    case kInstExt:
      f(b.ext);
      return true;
    case kInstTadj:
      f(b.tadj);
      return true;
    case kInstHadjTau:
      f(b.hadj);
      return true;
    case kInstSys:
      f(b.sys);
      return true;
    default:
      return false;
  }
}

// Calls f(entries) with the numbered list of `bit` (cal, user, eqn).
template <class Block, class F>
bool VisitInstList(Block& b, uint32_t bit, F&& f) {
  switch (bit) {
    case kInstCal:
      f(b.cal);
      return true;
    case kInstUser:
      f(b.user);
      return true;
    case kInstEqn:
      f(b.eqn);
      return true;
    default:
      return false;
  }
}

template <class T>
inline constexpr bool kIsNumberField = std::is_same_v<std::remove_cvref_t<T>, int32_t>;

}  // namespace varn
