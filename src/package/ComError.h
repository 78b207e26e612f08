#pragma once
// The text of a failed component call, as plug-in lines show it.

#include "core/String.h"
#include "platform/Components.h"

namespace package {

// Takes the calling thread's error information and makes of it
// "Error code: %1, Description: %2, Source: %3": the result code in
// upper-case hexadecimal (unsigned, no leading zeros), the description and
// the source, each put in once (a description holding "%3" stays as
// written). UTF-16. False, with `out` untouched, when the thread holds no
// error information.
bool FormatComError(core::String& out, platform::HRESULT result);

}  // namespace package
