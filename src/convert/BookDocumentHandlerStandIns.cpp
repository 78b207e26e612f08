// The handlers of the book document that later work provides. Until then
// each one lets its node through unchanged and records nothing, which is
// what every one of them does for a node it does not act on. An ASP page
// cannot be converted yet and fails.

#include "convert/BookDocument.h"

#include "core/MessageSink.h"

namespace convert {

// --- Forms and event attributes ---------------------------------------------
// Form elements and their controls are written unchanged and reach no
// script index; event attributes are written without being checked.

bool BookDocument::EventAttributeHandler(core::FileHandle*, uint32_t) { return true; }
bool BookDocument::FormHandler(core::FileHandle*, uint32_t) { return true; }
bool BookDocument::FormControlHandler(core::FileHandle*, uint32_t) { return true; }
void BookDocument::FormEndHandler(core::FileHandle*, uint32_t) {}

// --- Scripts and ASP pages ----------------------------------------------------

bool BookDocument::ScriptHandler(core::FileHandle*, uint32_t) { return true; }
// Says which page stopped the build, so that no one looks for a fault in it.
bool BookDocument::ConvertAspPage(core::TextScanner&, core::FileHandle&) {
    core::MessageSink* sink = core::CurrentMessageSink();
    if (sink && sink->Lock()) {
        core::String name(fileName);
        name.ToUtf16();
        const char16_t* pieces[] = {u"Error: the ASP page ", name.TextOrEmpty(),
                                    u" cannot be converted: this build has no script compiler\n"};
        sink->Write(pieces, 3);
        sink->Unlock();
    }
    return false;
}

}  // namespace convert
