#pragma once
// The error information of the calling thread and its text. A failing
// component call leaves a description and a source in the thread's slot;
// FormatComError takes them out (the slot is empty afterwards) and makes
// "Error code: %1, Description: %2, Source: %3" of them.

#include <cstdint>
#include <string>

#include "core/String.h"

namespace package {

constexpr uint32_t kComFail = 0x80004005;  // E_FAIL

// Fills the thread's slot (replacing what was there).
void SetComErrorInfo(const std::u16string& description, const std::u16string& source);
void ClearComErrorInfo();

// The text for the result code with the slot's description and source, in
// UTF-16: "%1" the code in upper-case hexadecimal without leading zeros,
// "%3" the source, "%2" the description (put in in one pass, so a
// description holding "%3" stays as written). False, out untouched, when
// the slot is empty.
bool FormatComError(core::String& out, uint32_t result);

}  // namespace package
