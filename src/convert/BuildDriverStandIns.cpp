// Stand-in until the EPUB driver is built: it says plainly that it cannot
// build and fails with 2, so no run ever reports a book it did not make.
// Delete this file when the real driver lands.

#include "convert/BuildDrivers.h"

#include "core/MessageSink.h"

namespace convert {
namespace {

int32_t NotAvailable(const char16_t* what) {
    core::MessageSink* sink = core::CurrentMessageSink();
    if (sink && sink->Lock()) {
        const char16_t* pieces[] = {u"Error: building a book from ", what, u" is not available in this build yet\n"};
        sink->Write(pieces, 3);
        sink->Unlock();
    }
    return 2;
}

}  // namespace

int32_t BuildFromEpub(const core::String&, const core::String&, bookdb::BuildContext&, int32_t, int32_t, bool, bool,
                      bool, bool, bool, bool, bool) {
    return NotAvailable(u"an EPUB container");
}

}  // namespace convert
