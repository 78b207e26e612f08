#pragma once
// The device names that Windows reserves ("CON", "PRN", "AUX", "NUL",
// "COM1"-"COM9", "LPT1"-"LPT9"). A book is read on machines where a file
// with such a base name cannot exist, so the system never opens or writes
// one, whatever the extension.
//
// The table is a program-wide object built at start-up, after the console
// message sink (a failure to build it is reported) and before the media-type
// table: call InitReservedDeviceNames() there and FreeReservedDeviceNames()
// at exit. Outside that span the check still works from the constant names.

#include "core/String.h"

namespace core {

constexpr int32_t kReservedNameError = 12;
constexpr int32_t kReservedDeviceNameCount = 22;

// Builds the table once; later calls do nothing. False when a name could not
// be allocated (the String reports error 3).
bool InitReservedDeviceNames();
void FreeReservedDeviceNames();

// True when the base name of `path` (the text after its last "/" or "\",
// cut before its last ".") equals a reserved name, ignoring ASCII case; then
// error 12 is reported on a status of the check's own, so it is printed but
// no caller's status records it. "con.tar.gz" (base "con.tar"), "CONSOLE"
// and "com10" are not reserved.
bool IsReservedDeviceName(const String& path);
bool IsReservedDeviceName(const char16_t* path);

}  // namespace core
