// Stand-in until the style sheet dump exists: a ".css" input is refused
// plainly and the run ends with 2, and no "dump.css" is written. Delete this
// file when the real DumpCssFile lands.

#include "CommandLine.h"

#include "core/MessageSink.h"

namespace quirepress {

bool DumpCssFile(const core::String&) {
    core::MessageSink* sink = core::CurrentMessageSink();
    if (sink && sink->Lock()) {
        const char16_t* pieces[] = {u"Error: dumping a style sheet is not available in this build yet\n"};
        sink->Write(pieces, 1);
        sink->Unlock();
    }
    return false;
}

}  // namespace quirepress
