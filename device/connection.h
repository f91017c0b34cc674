// Connection control: from a closed port to a logged-in instrument and back.
//
// Contract:
//  - Every command goes through DeviceCommand (device_link.h), whose codes
//    these operations return. Specific here: -20 nobody listening (or the
//    host can't change its rate), -23 radio modem configuration failed, -33 a
//    relay echoes "query", -37 identity not confirmed before erasing, -40
//    cancelled through the progress hook, -54 device name too long, -65 the
//    device's data flash is broken.
//  - A failed connect closes the port unless options.keepPortOpen is set.
//  - The device is returned to 9600 baud before the host leaves the port.
#pragma once

#include <cstdint>

#include "device_link.h"

namespace varn {

// Device baud numbers of "set -baud %d": 0 = 9600 ... 4 = 115200.
inline constexpr uint32_t kDeviceBaudRates[] = {9600, 19200, 38400, 57600, 115200};

// Opens request.portName at 9600 baud (unless connected), stores the
// request, configures the radio modem when asked (kind 30 with radioModem),
// then DeviceLogin. Returns 1 or an error: -10 no request / unknown kind,
// -11 kind 0, -13 a known but unsupported kind, -60 no buffers, -23, a
// serial open error, or DeviceLogin's error.
int32_t DeviceConnect(DeviceLink& device, const ConnectRequest* request);

// Reaches and identifies the device. An empty *name on a relay link is
// learned from the device and written back. *baudCode in/out: the rate
// asked for; kBaudCode9600 when the rate stays at 9600.
int32_t DeviceLogin(DeviceLink& device, FixedText<kDeviceNameLength>* name, const char* loginText,
                    uint8_t* baudCode);

// Asks which device is listening ("\rquery\r"). Mode 1: the device name into
// buffer (at least 9 bytes). Other nonzero modes: the capacity of buffer for
// the whole answer. Mode 0 is -10. Returns 1, -22 nobody answered, -33, -40.
inline constexpr uint32_t kQueryModeName = 1;
int32_t QueryCommand(DeviceLink& device, char* buffer, uint32_t mode);

// The wake sequence of a sleeping device on a radio link (about 50 s).
// Returns 1 or -40.
int32_t SendWake(DeviceLink& device);

// "login %s": addresses the device by name. Returns 1, -54 (more than 8
// characters, nothing sent), -30, or a transaction error.
int32_t LoginCommand(DeviceLink& device, const char* name);

// The old dialect's identity query "show". With nameOut, only the device name
// is wanted. Returns 1, -11 (newer-dialect device), -13 (version below 1.10),
// -30, or a transaction error.
int32_t ParseShowCommand(DeviceLink& device, FixedText<kDeviceNameLength>* nameOut);

// Switches the device (not the host) to `baud`. Returns 1, -1 (old dialect),
// -30, or a transaction error. Silence when switching to 9600 is success.
int32_t SetBaudCommand(DeviceLink& device, uint32_t baud);

// Leaves the device (logout on a relay link, 9600 baud on a direct one) and
// closes the port, or keeps it open at 9600 with options.keepPortOpen.
// Returns 1, 0 when not connected / never identified, or -22 when a relayed
// device kept answering (the port is released all the same).
int32_t DisconnectDevice(DeviceLink& device);

// Erases a logger's stored data after confirming it is the same device.
// Returns 1, -37 identity not confirmed, -65 broken data flash, -30, or a
// transaction error.
int32_t EraseData(DeviceLink& device);

}  // namespace varn
