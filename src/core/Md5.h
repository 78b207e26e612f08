#pragma once
// The MD5 message digest (RFC 1321) of a UTF-16 text, written as 32
// upper-case hexadecimal digits. The command line compares the digest of each
// argument with the stored digests of its hidden options.

#include <cstddef>
#include <string>

#include "core/WideString.h"

namespace core {

// The message is the text's units taken one byte each. Units of 256 and above
// cannot be one byte; they are taken as their UTF-8 bytes, so such a text never
// hashes the same as the text of its low bytes alone.
// Replaces digest with the 32 digits (bytes of the state words A, B, C, D,
// each least significant byte first); false, digest emptied, when memory runs
// out.
bool Md5Hex(const char16_t* text, size_t length, std::u16string& digest);

// The same over a WideString: digest is released first, then holds the 32
// digits; false when memory runs out.
bool Md5Hex(const WideString& text, WideString& digest);

}  // namespace core
