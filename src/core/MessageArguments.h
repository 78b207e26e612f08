#pragma once
// Text arguments of messages: a String is put into one of the sink's
// argument slots and the slot index travels with the report.

#include <cstdint>

namespace core {

class String;

// Puts the text into an argument slot with the given state (1: kept, such
// as the file name a String remembers; 2: needed by one message). Answers
// the slot index, or -1 when there is no sink to hold it.
int32_t PutMessageArgument(const String& text, int32_t state);

}  // namespace core
