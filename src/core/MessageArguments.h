#pragma once
// Text arguments of messages: a String is put into one of the sink's
// argument slots and the slot index travels with the report.

#include <cstdint>

namespace core {

class String;

// Puts the String's whole text, as UTF-16, into an argument slot of the
// current sink with the given state (1: kept, such as the file name a String
// remembers; 2: needed by one message). Answers the slot index, or -1 when
// there is no enabled sink, its mutex is busy for 100 ms, or the text cannot
// be converted.
int32_t PutMessageArgument(const String& text, int32_t state);

}  // namespace core
