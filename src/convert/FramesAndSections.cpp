// The frame and section handlers of the book document: "slave-frame",
// "frameset" and "section" with the prefix "zel".
//
// A slave frame is a header, footer or side pane. Its content (the file its
// "src" names, or the element's own content) goes into the secondary
// stream through BookBuilder::AddFrameFile, and the element leaves nothing
// in the main stream. In a frame's own content (topLevel 0) frames are
// dropped and framesets refused (error 224). Sections and framesets of a
// top-level document open and close the builder's sections.

#include <cstdint>
#include <string>

#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "convert/SectionBookkeeping.h"
#include "core/MessageArguments.h"
#include "markup/XmlWriter.h"

namespace convert {

namespace {

constexpr int32_t kBreadthWarning = 86;
constexpr int32_t kDisplayWarning = 87;
constexpr int32_t kScrollingWarning = 88;
constexpr int32_t kUserSelectionWarning = 89;
constexpr int32_t kDeviceProfileWarning = 94;
constexpr int32_t kFrameContentError = 176;
constexpr int32_t kEmptySectionError = 203;
constexpr int32_t kFramesetInFrameError = 224;

// The value as UTF-16 units, for the small keyword tests below.
std::u16string UnitsOf(const core::String& value) {
    core::String wide(value);
    if (!wide.ToUtf16() || !wide.Units()) return std::u16string();
    return std::u16string(wide.Units(), size_t(wide.Length() / 2));
}

std::u16string Trimmed(const std::u16string& text) {
    size_t first = 0, last = text.size();
    while (first < last && core::IsBlankChar(text[first])) ++first;
    while (last > first && core::IsBlankChar(text[last - 1])) --last;
    return text.substr(first, last - first);
}

bool SameNoCase(const std::u16string& text, const char16_t* word) {
    size_t i = 0;
    for (; i < text.size() && word[i]; ++i) {
        char16_t a = text[i], b = word[i];
        if (a >= u'A' && a <= u'Z') a = char16_t(a + 32);
        if (b >= u'A' && b <= u'Z') b = char16_t(b + 32);
        if (a != b) return false;
    }
    return i == text.size() && word[i] == 0;
}

// A keyword attribute: the code of the first word it equals (ASCII case
// ignored), else -1.
struct Keyword {
    const char16_t* word;
    int32_t code;
};
template <size_t N>
int32_t KeywordCode(const std::u16string& value, const Keyword (&words)[N]) {
    for (const Keyword& k : words)
        if (SameNoCase(value, k.word)) return k.code;
    return -1;
}

// The breadth: its leading digits and the unit named after them. False when
// there are no digits or they do not fit 32 bits (never a wrapped value).
bool ParseBreadth(const std::u16string& value, int32_t& number, int32_t& unit) {
    uint64_t n = 0;
    size_t i = 0;
    for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) {
        n = n * 10 + uint64_t(value[i] - u'0');
        if (n > uint64_t(INT32_MAX)) return false;
    }
    if (i == 0) return false;
    number = int32_t(n);
    static constexpr Keyword kUnits[] = {{u"px", 1}, {u"pt", 1}, {u"%", 0}, {u"em", 2}, {u"*", 3}};
    const int32_t named = KeywordCode(Trimmed(value.substr(i)), kUnits);
    if (named >= 0) unit = named;
    return true;
}

}  // namespace

bool BookDocument::SlaveFrameHandler(core::FileHandle* output, uint32_t element) {
    if (!HasPrefixedName(element, u"zel", u"slave-frame")) return true;
    if (!topLevel) return false;  // no frames inside a frame

    SlaveFrameRecord frame;
    const int64_t position = output ? BookBuilder::StreamPosition(*output) : -1;
    frame.link.SetTextPosition(position < 0 ? 0 : uint32_t(position));
    frame.link.fileName = AnchorFileName();

    auto attribute = [this, element](const char16_t* name, core::String& value) {
        value.Clear();
        return GetAttributeValue(element, core::String(name), value, true);
    };
    core::String name, display, breadth, device, scrolling, selection, src;
    attribute(u"name", name);
    attribute(u"display", display);
    attribute(u"breadth", breadth);
    attribute(u"device", device);
    attribute(u"scrolling", scrolling);
    attribute(u"user-selection", selection);
    attribute(u"topmargin", frame.topMargin);
    attribute(u"leftmargin", frame.leftMargin);
    attribute(u"rightmargin", frame.rightMargin);
    attribute(u"bottommargin", frame.bottomMargin);
    frame.name = name;

    const int32_t line = NodeAt(element).line;
    auto warn = [this, line](int32_t code) {
        core::ReportWarning(code, builder_.status, line, core::PutMessageArgument(fileName, 2));
    };

    static constexpr Keyword kDisplays[] = {{u"top", 0}, {u"left", 1}, {u"right", 2}, {u"bottom", 3}};
    frame.display = KeywordCode(Trimmed(UnitsOf(display)), kDisplays);
    if (frame.display < 0) {
        warn(kDisplayWarning);
        frame.display = 0;
    }

    static constexpr Keyword kDevices[] = {{u"all", 6}, {u"pc", 0}, {u"", 0}, {u"pda", 2}, {u"ua", 20}};
    frame.deviceProfile = KeywordCode(Trimmed(UnitsOf(device)), kDevices);
    if (frame.deviceProfile < 0) {
        warn(kDeviceProfileWarning);
        frame.deviceProfile = 0;
    }

    static constexpr Keyword kScrolling[] = {{u"", 0}, {u"no", 0}, {u"yes", 1}, {u"auto", 1}};
    const int32_t scrolls = KeywordCode(UnitsOf(scrolling), kScrolling);
    if (scrolls < 0) warn(kScrollingWarning);
    frame.scrolling = scrolls > 0 ? 1 : 0;

    const std::u16string breadthText = UnitsOf(breadth);
    frame.breadth = 0;
    frame.autoBreadth = 1;
    frame.breadthUnit = 1;
    if (!SameNoCase(breadthText, u"auto")) {
        int32_t number = 0, unit = 1;
        if (!ParseBreadth(breadthText, number, unit)) number = 0;
        if (number != 0) {
            frame.breadth = number;
            frame.autoBreadth = 0;
            frame.breadthUnit = unit;
        } else if (frame.display == 1 || frame.display == 2) {
            warn(kBreadthWarning);  // a side pane needs a width
        }
    }

    static constexpr Keyword kSelection[] = {{u"", 0}, {u"no", 0}, {u"yes", 1}};
    const int32_t selects = KeywordCode(UnitsOf(selection), kSelection);
    if (selects < 0) warn(kUserSelectionWarning);
    frame.userSelection = selects > 0 ? 1 : 0;

    if (attribute(u"src", src)) {
        src.RemoveFragment();
        src.ToUtf16();
    }
    if (src.IsEmpty()) {
        frame.external = 0;
        frame.document = this;
        frame.node = element;
    } else {
        frame.external = 1;
        fileName.ResolvePath(src, true);
        frame.contentPath = src;
    }

    if (!builder_.AddFrameFile(frame)) {
        const core::String& shown = frame.external ? frame.contentPath : fileName;
        core::ReportError(kFrameContentError, Status(), core::PutMessageArgument(shown, 2));
    }
    return false;
}

bool BookDocument::FramesetHandler(core::FileHandle* output, uint32_t element) {
    const bool frameset = HasPrefixedName(element, u"zel", u"frameset");
    if (!frameset && !HasPrefixedName(element, u"zel", u"section")) return true;
    if (!topLevel) {
        if (frameset) core::ReportError(kFramesetInFrameError, Status());
        return true;
    }
    if (NodeAt(element).emptyElement) {
        core::ReportError(kEmptySectionError, Status(), NodeAt(element).line, core::PutMessageArgument(fileName, 2));
        return false;
    }
    core::String crossable, additive;
    GetAttributeValue(element, core::String(u"crossable"), crossable, true);
    GetAttributeValue(element, core::String(u"additive"), additive, true);
    const int64_t position = output ? BookBuilder::StreamPosition(*output) : -1;
    builder_.OpenSection(position < 0 ? 0 : uint32_t(position), !crossable.EqualsNoCase(u"no"),
                         !additive.EqualsNoCase(u"no"));
    return true;
}

void BookDocument::FramesetEndHandler(markup::XmlWriter& writer, uint32_t node) {
    if (!topLevel) return;
    if (!HasPrefixedName(node, u"zel", u"frameset") && !HasPrefixedName(node, u"zel", u"section")) return;
    // A section written empty was refused and opened nothing.
    if (NodeAt(node).kind == markup::kElementNode && NodeAt(node).emptyElement) return;
    core::FileHandle* output = writer.Output();
    const int64_t position = output ? BookBuilder::StreamPosition(*output) : -1;
    builder_.CloseSection(position < 0 ? 0 : uint32_t(position));
    writer.SetAtSpace(true);
}

}  // namespace convert
