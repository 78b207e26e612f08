#pragma once
// Helpers of the converter tests: the bytes of a stream, and a book document
// whose link, image and style steps are played by small test handlers.

#include <gtest/gtest.h>

#include <string>

#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "core/FileHandle.h"
#include "core/String.h"

namespace converttest {

inline core::String Utf16(const std::string& utf8) {
    core::String s(utf8.c_str(), core::kCodePageUtf8);
    s.ToUtf16();
    return s;
}

inline std::string FixturePath(const std::string& name) { return std::string(QP_FIXTURES) + "/convert/" + name; }

// Every byte of an open stream; the position is left at its end.
inline std::string StreamBytes(core::FileHandle& stream) {
    const uint32_t size = stream.GetSize();
    std::string bytes(size, '\0');
    stream.Seek(0, core::kFileBegin);
    if (size) bytes.resize(stream.Read(bytes.data(), size));
    stream.Seek(0, core::kFileEnd);
    return bytes;
}

// Plays the handlers that are not part of the core: an "href" of an "a"
// becomes a link placeholder, an "src" of an "img" a record-index
// placeholder, and an element with a "test-style" attribute gets a style
// whose markup names the element and the place: "[<p", "p>]", "[/p", "/p>]".
class TestDocument : public convert::BookDocument {
public:
    using convert::BookDocument::BookDocument;

protected:
    bool LinkHandler(core::FileHandle* output, uint32_t attribute) override {
        const markup::XmlNode& node = NodeAt(attribute);
        if (!NameIs(attribute, u"href") || !NameIs(node.parent, u"a")) return true;
        const int32_t position = Builder().WriteLinkPlaceholder(*output);
        Builder().AddLink(uint32_t(position), true, node.text, core::String());
        return false;
    }
    bool ImageAttributeHandler(core::FileHandle* output, uint32_t node) override {
        const markup::XmlNode& n = NodeAt(node);
        if (n.kind != markup::kAttributeNode || !NameIs(n.parent, u"img") || !NameIs(node, u"src")) {
            return true;
        }
        Builder().WriteRecordIndexPlaceholder(*output, convert::kRecordIndexPlaceholder, -1, topLevel != 0);
        return false;
    }
    bool ComputeStyle(uint32_t element) override {
        core::String tag;
        if (!GetAttributeValue(element, core::String(u"test-style"), tag, true)) return Css().ComputeElementStyle(*this, element);
        RemoveAttribute(element, core::String(u"test-style"), core::String());
        auto* style = new convert::CssStyle(core::kCodePageUtf8);
        const std::string name = Name(NodeAt(element).text);
        style->elementName = NodeAt(element).text;
        style->markupBeforeStart = core::String(("[<" + name).c_str(), core::kCodePageUtf8);
        style->markupAfterStart = core::String((name + ">]").c_str(), core::kCodePageUtf8);
        style->markupBeforeEnd = core::String(("[/" + name).c_str(), core::kCodePageUtf8);
        style->markupAfterEnd = core::String(("/" + name + ">]").c_str(), core::kCodePageUtf8);
        return Css().PushStyle(style);
    }

private:
    static std::string Name(const core::String& s) {
        core::String copy(s);
        copy.ConvertToCodePage(core::kCodePageUtf8);
        return std::string(copy.Buffer() ? copy.Buffer() : "", size_t(copy.Length()));
    }
};

// A started builder whose main stream receives one converted document.
struct Conversion {
    convert::BookBuilder builder;
    bool converted = false;

    // Converts the file with a TestDocument into the main stream.
    std::string Convert(const std::string& path, int32_t target = 65001, bool writeBodyTag = true) {
        EXPECT_TRUE(builder.Start(false));
        TestDocument document(builder);
        core::TextScanner text;
        int32_t detected = -1;
        converted = document.ConvertEncoding(Utf16(path), text, &detected, target) &&
                    document.CollectStyles(text, builder.mainStream, detected, nullptr, writeBodyTag);
        lastError = document.Status().lastError;
        lastInfo = document.Status().lastInfo;
        return StreamBytes(builder.mainStream);
    }
    int32_t lastError = 0;
    int32_t lastInfo = 0;
};

}  // namespace converttest
