// Win32 serial ports (CreateFile on \\.\COMn, DCB, COMMTIMEOUTS) and the
// device list of the "Ports" setup class (SetupAPI).
#include <windows.h>
// after windows.h, which they need
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdint>

#include "serial_platform.h"

namespace varn::platform {

// The Windows numbers are the meanings callers rely on; nothing to map.
int32_t PortErrorFromErrno(int err) { return err; }
int32_t PortOpenErrorFromErrno(int err) { return err; }

namespace {

// Kernel handles carry 32 significant bits, so they fit the int PortHandle of
// the portable layer (Windows keeps 64-bit handles truncatable for 32-bit
// interoperability) and are sign-extended back.
HANDLE Native(PortHandle handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }
PortHandle Portable(HANDLE handle) {
  return static_cast<PortHandle>(reinterpret_cast<intptr_t>(handle));
}

int32_t LastError() { return static_cast<int32_t>(GetLastError()); }

int32_t ApplyBaud(HANDLE port, uint32_t baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) return LastError();
  dcb.BaudRate = baud;
  return SetCommState(port, &dcb) ? 0 : LastError();
}

std::string RegistryText(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  char text[256] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(set, device, property, &type,
                                         reinterpret_cast<BYTE*>(text), sizeof text - 1, nullptr) ||
      type != REG_SZ) {
    return {};
  }
  return text;
}

std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA* device) {
  HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  char name[64] = {};
  DWORD type = 0;
  DWORD size = sizeof name - 1;
  LONG rc = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(name) : std::string();
}

}  // namespace

int32_t PortOpen(const char* devicePath, PortHandle* handle) {
  *handle = kInvalidHandle;
  // No sharing: a second program's open fails with 5, "in use".
  HANDLE port = CreateFileA(devicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) return LastError();
  if (GetFileType(port) != FILE_TYPE_CHAR) {
    CloseHandle(port);
    return kSysNotFound;
  }
  *handle = Portable(port);
  return 0;
}

int32_t PortClose(PortHandle handle) { return CloseHandle(Native(handle)) ? 0 : LastError(); }

int32_t PortGetSettings(PortHandle handle) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  return GetCommState(Native(handle), &dcb) ? 0 : LastError();
}

int32_t PortApplyLineSettings(PortHandle handle, uint32_t baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(Native(handle), &dcb)) return LastError();
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  return SetCommState(Native(handle), &dcb) ? 0 : LastError();
}

int32_t PortApplyTimeouts(PortHandle handle) {
  // MAXDWORD / MAXDWORD / n: a read returns at once with what is queued, or
  // waits up to n ms for the first byte.
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = MAXDWORD;
  t.ReadTotalTimeoutConstant = kPortReadTimeoutMs;
  t.WriteTotalTimeoutMultiplier = kPortWriteMsPerByte;
  t.WriteTotalTimeoutConstant = kPortWriteConstantMs;
  return SetCommTimeouts(Native(handle), &t) ? 0 : LastError();
}

int32_t PortSetBaud(PortHandle handle, uint32_t baud) { return ApplyBaud(Native(handle), baud); }

// A port without modem lines (Wine's pseudo-terminal gives error 50) is not
// an error: the lines are a courtesy to adapters that power from them.
void PortSetDtr(PortHandle handle, bool on) {
  EscapeCommFunction(Native(handle), on ? SETDTR : CLRDTR);
}

void PortSetRts(PortHandle handle, bool on) {
  EscapeCommFunction(Native(handle), on ? SETRTS : CLRRTS);
}

void PortDiscardInput(PortHandle handle) {
  PurgeComm(Native(handle), PURGE_RXCLEAR | PURGE_RXABORT);
}

int32_t PortRead(PortHandle handle, char* buffer, uint32_t capacity, uint32_t* got) {
  *got = 0;
  if (handle < 0) return kSysInvalidHandle;
  if (capacity == 0) {
    // Nothing to read into: wait as a read would unless bytes are queued,
    // and still notice a port that went away.
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(Native(handle), &errors, &status)) return kSysNotFunctioning;
    if (status.cbInQue == 0) Sleep(kPortReadTimeoutMs);
    return 0;
  }
  DWORD n = 0;
  if (!ReadFile(Native(handle), buffer, capacity, &n, nullptr)) {
    DWORD err = GetLastError();
    return err == ERROR_INVALID_HANDLE ? kSysInvalidHandle
                                       : (err == ERROR_OPERATION_ABORTED ? 0 : kSysNotFunctioning);
  }
  *got = n;
  return 0;
}

int32_t PortWrite(PortHandle handle, const void* bytes, uint32_t count, uint32_t* written) {
  *written = 0;
  if (handle < 0) return kSysInvalidHandle;
  DWORD n = 0;
  BOOL ok = WriteFile(Native(handle), bytes, count, &n, nullptr);
  *written = n;
  if (!ok) return GetLastError() == ERROR_INVALID_HANDLE ? kSysInvalidHandle : kSysNotFunctioning;
  // The write time-outs end a write that the line does not take.
  return n == count ? 0 : static_cast<int32_t>(WAIT_TIMEOUT);
}

void SleepMs(uint32_t ms) { Sleep(ms); }

bool OsVersionReadable() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The version itself is not needed; a system that can't tell it lists no devices.
  return GetVersionExA(&info) != 0;
#pragma GCC diagnostic pop
}

// The system's port list: every device of the "Ports" setup class, named by
// its PortName value, described by its friendly name, located by its
// location text. sysfsTtyRoot belongs to the Linux listing.
std::vector<PresentDevice> ListPresentDevices(const char* sysfsTtyRoot) {
  (void)sysfsTtyRoot;
  std::vector<PresentDevice> devices;
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return devices;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    std::string name = PortNameOf(set, &device);
    if (name.empty()) continue;
    PresentDevice d;
    d.deviceName = name;
    d.devicePath = "\\\\.\\" + name;
    d.description = RegistryText(set, &device, SPDRP_FRIENDLYNAME);
    if (d.description.empty()) d.description = RegistryText(set, &device, SPDRP_DEVICEDESC);
    d.location = RegistryText(set, &device, SPDRP_LOCATION_INFORMATION);
    devices.push_back(d);
  }
  SetupDiDestroyDeviceInfoList(set);
  std::sort(devices.begin(), devices.end(), [](const PresentDevice& a, const PresentDevice& b) {
    return a.deviceName < b.deviceName;
  });
  return devices;
}

}  // namespace varn::platform
