#pragma once
// The temporary names every build uses: work folders "zel_" + a unique name
// and files "qov" + a unique name, both in the temporary folder ($TMPDIR,
// else /tmp). A unique name is made of the local time (year, month, day,
// hour, minute, milliseconds), the process and thread ids and a process-wide
// counter, each in upper-case hexadecimal, joined by '_'. No name is ever
// handed out for something that already exists: the names are reserved by
// an exclusive, owner-only creation.

#include "core/String.h"

namespace core {

// E.g. "7EA_C_B_2_32_7B_1A2C_1B34_1" for 2026-12-11 02:50:44.123 in process
// 0x1A2C, thread 0x1B34, first name of the run (UTF-16).
String MakeUniqueName();

// Creates a new owner-only folder "zel_" + MakeUniqueName() in the temporary
// folder and sets `path` to it (without a final "/"). False when it cannot
// be created.
bool CreateTempFolder(String& path);

// Sets `destination` to a new file name in `folder`: "qov" + MakeUniqueName()
// + four hexadecimal digits + "." + the extension ("tmp" when null or
// empty). The name is created exclusively and removed again, so nothing is
// left behind and nothing existed under it; callers add suffixes to it or
// create it themselves. False when no file can be made in the folder.
bool MakeUniqueFileName(const String& folder, const char16_t* extension, String& destination);
// The same in the temporary folder.
bool MakeTempFileName(const char16_t* extension, String& destination);
// MakeTempFileName without extension; true when the String recorded no error.
bool MakeTempFilePath(String& path);
// A failure of the three above leaves the system's reason in errno.

// The temporary folder ($TMPDIR, else /tmp) without its final "/", to be
// named in messages.
String TempFolderPath();

}  // namespace core
