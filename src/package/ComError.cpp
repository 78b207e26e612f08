#include "package/ComError.h"

#include <optional>

#include "package/XmlMakeText.h"

namespace package {

namespace {

struct ErrorInfo {
    std::u16string description;
    std::u16string source;
};

thread_local std::optional<ErrorInfo> t_errorInfo;

}  // namespace

void SetComErrorInfo(const std::u16string& description, const std::u16string& source) {
    t_errorInfo = ErrorInfo{description, source};
}

void ClearComErrorInfo() { t_errorInfo.reset(); }

bool FormatComError(core::String& out, uint32_t result) {
    if (!t_errorInfo) return false;
    const ErrorInfo info = *t_errorInfo;
    t_errorInfo.reset();
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string code;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const uint32_t digit = (result >> shift) & 15;
        if (digit == 0 && code.empty() && shift > 0) continue;
        code += kHex[digit];
    }
    static const std::u16string kTemplate = u"Error code: %1, Description: %2, Source: %3";
    std::u16string text;
    for (size_t i = 0; i < kTemplate.size(); ++i) {
        if (kTemplate[i] == u'%' && i + 1 < kTemplate.size() && kTemplate[i + 1] >= u'1' && kTemplate[i + 1] <= u'3') {
            text += kTemplate[i + 1] == u'1' ? code : kTemplate[i + 1] == u'2' ? info.description : info.source;
            ++i;
        } else {
            text += kTemplate[i];
        }
    }
    out = xmltext::Narrowless(text);
    return true;
}

}  // namespace package
