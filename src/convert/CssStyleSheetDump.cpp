// The style sheet dump: the rule sets the reader kept, written back out as
// CSS text, each String as its raw bytes, lines ending in CR LF.

#include <memory>
#include <new>

#include "convert/ConverterMessages.h"
#include "convert/CssParser.h"
#include "core/FileHandle.h"

namespace convert {

namespace {

// Gathers the many small pieces of a dump into large writes.
class BufferedSink : public core::ByteSink {
public:
    explicit BufferedSink(core::ByteSink& out) : out_(out) {}
    bool IsOpen() const override { return out_.IsOpen(); }
    // Copies the bytes into the buffer and hands them on when more room is needed. A return of
    // count therefore means gathered, not written: a failure of the inner sink may show only in a
    // later Write or in Flush, so a caller must end with Flush.
    uint32_t Write(const void* bytes, uint32_t count) override {
        const char* from = static_cast<const char*>(bytes);
        for (uint32_t left = count; left > 0;) {
            // A buffer that has just become full waits until another byte needs room. On failure
            // the return is what this call had copied so far, count - left.
            if (used_ == sizeof buffer_ && !Flush()) return count - left;
            const uint32_t room = uint32_t(sizeof buffer_) - used_;
            const uint32_t n = left < room ? left : room;
            for (uint32_t i = 0; i < n; ++i) buffer_[used_ + i] = from[i];
            used_ += n;
            from += n;
            left -= n;
        }
        return count;
    }
    bool Rewind() override { return used_ = 0, out_.Rewind(); }
    bool Reset() override { return used_ = 0, out_.Reset(); }
    // Hands the gathered bytes on; false when they were not all taken.
    bool Flush() {
        const uint32_t n = used_;
        // Set to zero before the write, so the bytes of a failed write are dropped and a later
        // Flush does not send them a second time.
        used_ = 0;
        return n == 0 || out_.Write(buffer_, n) == n;
    }

private:
    core::ByteSink& out_;
    char buffer_[65536];
    uint32_t used_ = 0;
};

}  // namespace

bool CssParser::WriteText(core::ByteSink& sink, const CssText& text) {
    if (text.IsEmpty()) return true;
    uint32_t at = text.offset, left = text.length;
    while (left > 0) {
        // A text may run across pieces of the pool, so it is written run by run, with the last run
        // cut to what is left of the text.
        uint32_t run = 0;
        const char* bytes = pool_.Span(at, run);
        if (run > left) run = left;
        if (sink.Write(bytes, run) != run) return false;
        at += run;
        left -= run;
    }
    return true;
}

bool CssParser::WriteRule(core::ByteSink& sink, const CssRule& rule, uint32_t options) {
    auto put = [&sink](const char* bytes, uint32_t n) { return sink.Write(bytes, n) == n; };
    bool ok = true;
    for (uint32_t k = 0; k < rule.selectorCount; ++k) {
        const CssSelector& selector = Selector(rule, k);
        if (k > 0) ok &= put(", ", 2);
        // The parts come out in the order context, blank, element, class, id, pseudo-class, as in
        // "div p.note#top:hover".
        if (!selector.context.IsEmpty()) ok &= WriteText(sink, selector.context) && put(" ", 1);
        ok &= WriteText(sink, selector.element);
        if (!selector.className.IsEmpty()) ok &= put(".", 1) && WriteText(sink, selector.className);
        if (!selector.id.IsEmpty()) ok &= put("#", 1) && WriteText(sink, selector.id);
        if (!selector.pseudoClass.IsEmpty()) ok &= put(":", 1) && WriteText(sink, selector.pseudoClass);
    }
    ok &= put("\r\n{\r\n", 5);
    for (uint32_t k = 0; k < rule.declarationCount; ++k) {
        const CssDeclaration& declaration = Declaration(rule, k);
        // With this option font-family is left out, and so is color when its value is spelled
        // #000000; another spelling such as black stays.
        if (options & kCssNoFontFamily) {
            const core::String property = Text(declaration.property, rule.codePage);
            if (property.EqualsNoCase(u"font-family")) continue;
            if (property.EqualsNoCase(u"color") && Text(declaration.value, rule.codePage).EqualsNoCase(u"#000000")) {
                continue;
            }
        }
        ok &= put("\t", 1) && WriteText(sink, declaration.property) && put(":", 1) &&
              WriteText(sink, declaration.value) && put(";\r\n", 3);
    }
    ok &= put("}\r\n", 3);
    return ok;
}

bool CssParser::WriteRules(core::ByteSink& sink) {
    bool ok = true;
    for (uint32_t i = 0; i < rules_.Size() && ok; ++i) ok = WriteRule(sink, *rules_.Get(i), options_);
    return ok;
}

bool CssParser::WriteRules(core::FileHandle& file) {
    core::FileByteSink sink(file);
    // The 65536-byte buffer lives on the heap; if it cannot be had, the rules go straight to the
    // file.
    std::unique_ptr<BufferedSink> buffered(new (std::nothrow) BufferedSink(sink));
    if (!buffered) return WriteRules(sink);
    const bool written = WriteRules(*buffered);
    // Flush stands first so that the bytes gathered before a failed rule are still written.
    return buffered->Flush() && written;
}

bool CssParser::WriteStyleSheet(const core::String& fileName) {
    core::FileHandle file(fileName, core::kFlagsWriteCreate);
    // A dump cut short is not reported as written.
    bool written = file.IsOpen() && WriteRules(file);
    if (written) written = file.FlushWrites();
    file.Close();
    if (!written) core::ReportFileError(kFileAccessError, status_, file);
    return written;
}

}  // namespace convert
