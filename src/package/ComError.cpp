/*
 * Turns a result code and the calling thread's pending error information into one line of text, by
 * filling a fixed template in a single pass.
 */
#include "package/ComError.h"

#include <string>

#include "package/XmlMakeText.h"

namespace package {

bool FormatComError(core::String& out, platform::HRESULT result) {
    platform::ErrorInformation information;
    if (!platform::TakeErrorInformation(information)) return false;
    std::u16string code;
    // The unsigned copy makes the shift bring in zeros, so the loop ends, and do-while still gives
    // 0 one digit. 0x1F puts F first, then 1 in front of it.
    uint32_t value = uint32_t(result);
    do {
        code.insert(code.begin(), u"0123456789ABCDEF"[value & 0xF]);
        value >>= 4;
    } while (value);
    static const std::u16string kTemplate = u"Error code: %1, Description: %2, Source: %3";
    std::u16string text;
    text.reserve(kTemplate.size() + code.size() + information.description.size() + information.source.size());
    for (size_t i = 0; i < kTemplate.size(); ++i) {
        if (kTemplate[i] == u'%' && i + 1 < kTemplate.size()) {
            const char16_t which = kTemplate[i + 1];
            if (which == u'1' || which == u'2' || which == u'3') {
                text += which == u'1' ? code : which == u'2' ? information.description : information.source;
                ++i;
                continue;
            }
        }
        text += kTemplate[i];
    }
    out = xmltext::Narrowless(text);
    return true;
}

}  // namespace package
