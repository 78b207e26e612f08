/*
 * Decides whether the base name of a path is on a fixed list, comparing UTF-16 units. Both public
 * checks end in CheckUnits, which reads the program-wide table of Strings while it exists and the
 * constant names otherwise, so the answer is the same before the table is built and after it is
 * freed. The table has no lock here, so building or freeing it must not overlap a check on another
 * thread.
 */
#include "core/ReservedNames.h"

#include <array>
#include <memory>
#include <new>

namespace core {
namespace {

constexpr std::array<const char16_t*, kReservedDeviceNameCount> kReservedNames = {
    u"CON",  u"PRN",  u"AUX",  u"NUL",  u"COM1", u"COM2", u"COM3", u"COM4", u"COM5", u"COM6", u"COM7",
    u"COM8", u"COM9", u"LPT1", u"LPT2", u"LPT3", u"LPT4", u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9",
};

std::unique_ptr<std::array<String, kReservedDeviceNameCount>> gTable;

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

bool SameIgnoringAsciiCase(const char16_t* base, size_t length, const char16_t* name, size_t nameLength) {
    if (length != nameLength) return false;
    for (size_t i = 0; i < length; ++i) {
        if (LowerAscii(base[i]) != LowerAscii(name[i])) return false;
    }
    return true;
}

size_t UnitCount(const char16_t* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

bool CheckUnits(const char16_t* units, size_t count) {
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        if (units[i] == u'/' || units[i] == u'\\') start = i + 1;
    }
    size_t end = count;
    // The scan runs backwards and stops at start, so a dot in a directory name never cuts the
    // base. For "dir/nul.txt" start is 4 and end is 7, which leaves "nul". A path that ends in a
    // separator leaves length 0, which matches no name.
    for (size_t i = count; i > start; --i) {
        if (units[i - 1] == u'.') {
            end = i - 1;
            break;
        }
    }
    const char16_t* base = units + start;
    const size_t length = end - start;
    for (int32_t i = 0; i < kReservedDeviceNameCount; ++i) {
        // Length() counts bytes, so half of it is the number of units.
        const bool match = gTable ? SameIgnoringAsciiCase(base, length, (*gTable)[i].Units(),
                                                          size_t((*gTable)[i].Length()) / 2)
                                  : SameIgnoringAsciiCase(base, length, kReservedNames[i],
                                                          UnitCount(kReservedNames[i]));
        if (match) {
            ReportStatus own;
            ReportError(kReservedNameError, own);
            return true;
        }
    }
    return false;
}

}  // namespace

bool InitReservedDeviceNames() {
    if (gTable) return true;
    std::unique_ptr<std::array<String, kReservedDeviceNameCount>> table(
        new (std::nothrow) std::array<String, kReservedDeviceNameCount>);
    if (!table) return false;
    for (int32_t i = 0; i < kReservedDeviceNameCount; ++i) {
        (*table)[i].AppendWide(kReservedNames[i]);
        // Leaving here destroys the partial table and keeps gTable null, so checks go on with the
        // constants and a later call tries again.
        if ((*table)[i].LastError() != 0) return false;
    }
    gTable = std::move(table);
    return true;
}

void FreeReservedDeviceNames() { gTable.reset(); }

bool IsReservedDeviceName(const String& path) {
    if (path.Length() == 0) return false;
    if (path.Kind() == kKindUtf16) return CheckUnits(path.Units(), size_t(path.Length()) / 2);
    // Conversion works on a copy because the caller's path is const; a path that cannot be
    // converted counts as not reserved.
    String copy;
    copy.SetSilent(true);
    copy.SetBytesInCodePage(path.CodePage(), path.Length(), path.Buffer());
    if (!copy.ToUtf16()) return false;
    return CheckUnits(copy.Units(), size_t(copy.Length()) / 2);
}

bool IsReservedDeviceName(const char16_t* path) { return path && CheckUnits(path, UnitCount(path)); }

}  // namespace core
