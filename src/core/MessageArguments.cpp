/*
 * Stores a text in the current sink's argument slots, holding the sink's lock only for the Put.
 */
#include "core/MessageArguments.h"

#include "core/MessageSink.h"

namespace core {

int32_t PutMessageArgument(const String& text, int32_t state) {
    MessageSink* sink = CurrentMessageSink();
    if (!sink || !sink->Lock()) return -1;
    const int32_t slot = sink->Arguments().Put(text, state);
    sink->Unlock();
    return slot;
}

}  // namespace core
