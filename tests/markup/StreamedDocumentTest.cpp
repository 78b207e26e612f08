#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "markup/StreamedDocument.h"
#include "ParseTesting.h"

namespace {

using markuptest::Dump;
using markuptest::Utf8;

// One line of events: "<name" when an element starts, then its attributes
// ("@name=value"), texts ("'text'") and directives; ">" when it ends, with
// the whole subtree of a "keep" element after it.
std::string Start(const markup::XmlParser& doc, uint32_t handle) {
    const markup::XmlNode& node = doc.NodeAt(handle);
    switch (node.kind) {
        case markup::kElementNode: return " <" + Utf8(node.text);
        case markup::kAttributeNode: return " @" + Utf8(node.name) + "=" + Utf8(node.text);
        case markup::kTextNode: return " '" + Utf8(node.text) + "'";
        case markup::kStrayEndTagNode: return " </" + Utf8(node.text);
        default: return " !" + Utf8(node.text);
    }
}

bool IsKept(const markup::XmlParser& doc, uint32_t handle) { return markup::IsElementNamed(doc, handle, u"keep"); }

std::string End(const markup::XmlParser& doc, uint32_t handle) {
    return IsKept(doc, handle) ? " >" + Dump(doc, handle) : " >";
}

class Recorder : public markup::StreamedDocument {
public:
    std::string events;
    uint32_t mostNodes = 0;

protected:
    void NodeStarted(uint32_t handle) override {
        events += Start(*this, handle);
        mostNodes = std::max(mostNodes, NodeCount());
    }
    void ElementEnded(uint32_t handle) override { events += End(*this, handle); }
    bool KeepsSubtree(uint32_t handle) override { return IsKept(*this, handle); }
};

// The same line from the whole tree of a plain parse, walked with a stack
// of its own (the trees below are deep).
std::string Walk(const markup::XmlParser& doc) {
    struct Level {
        uint32_t node;
        uint32_t next;
    };
    std::string out;
    std::vector<Level> levels{{0, 0}};
    while (!levels.empty()) {
        Level& level = levels.back();
        const markup::XmlNode& node = doc.NodeAt(level.node);
        if (level.next == node.children.Count()) {
            if (level.node != 0) out += End(doc, level.node);
            levels.pop_back();
            continue;
        }
        const uint32_t child = node.children.Get(level.next++);
        out += Start(doc, child);
        if (doc.NodeAt(child).kind == markup::kElementNode) levels.push_back({child, 0});
    }
    return out;
}

void PlainParse(markup::XmlParser& doc, const std::string& bytes) {
    core::TextScanner text;
    markuptest::SetUtf8(text, bytes);
    doc.BeginParse(markup::kParseFull);
    doc.Parse(text);
}

std::string Streamed(Recorder& recorder, const std::string& bytes) {
    core::TextScanner text;
    markuptest::SetUtf8(text, bytes);
    recorder.ParseStreamed(text);
    return recorder.events;
}

// The reader sees the tree that a plain parse builds, in document order,
// however its elements are closed: by their end tags, "/>", an outer end
// tag, or the end of the text; kept subtrees are whole when they end.
TEST(StreamedDocument, HandsOverTheTreeOfAPlainParse) {
    const std::vector<std::string> texts = {
        "<?xml version=\"1.0\"?>\n<a x=\"1\"><b>t<c/></b><!-- n --><d y='2'>u</d></a>\n",
        "<a><b><c>x</c><d/></b><e>y</e></a><f/>",
        "<a><b>unclosed<c>deeper</a><d/>",
        "<a><b>cut off<c x=\"1\">",
        "<a></x><b/></b></a></a>",
        "<a><keep z=\"1\"><i>x</i><j><k/></j>tail</keep><b/><keep/></a>",
        "<a><keep><i>open<j></keep><b>after</b></a>",
        "<a><b><keep><i/></keep></b><c/></a>",
        "text only",
        "<r:a xmlns:r=\"urn:r\"><r:b/></r:a><![CDATA[x]]>",
    };
    for (const std::string& bytes : texts) {
        SCOPED_TRACE(bytes);
        markup::XmlParser plain;
        PlainParse(plain, bytes);
        Recorder recorder;
        EXPECT_EQ(Streamed(recorder, bytes), Walk(plain));
        EXPECT_EQ(recorder.Status().lastError, plain.Status().lastError);
        EXPECT_EQ(recorder.Status().lastWarning, plain.Status().lastWarning);
    }
}

// What is finished is dropped: ten thousand items side by side need the
// records of a few, ten thousand nested ones those of the open elements.
TEST(StreamedDocument, KeepsOnlyWhatIsOpen) {
    constexpr int kCount = 10000;
    std::string flat = "<list>";
    for (int i = 0; i < kCount; ++i) flat += "<item n=\"" + std::to_string(i) + "\"><label>L</label></item>\n";
    flat += "</list>";
    Recorder side;
    Streamed(side, flat);
    EXPECT_LT(side.mostNodes, 16u);
    EXPECT_NE(side.events.find(" <item @n=9999 <label 'L' > > '\n' >"), std::string::npos);

    std::string deep;
    for (int i = 0; i < kCount; ++i) deep += "<item n=\"1\"><label>L</label>";
    for (int i = 0; i < kCount; ++i) deep += "</item>";
    Recorder nested;
    Streamed(nested, deep);
    EXPECT_LT(nested.mostNodes, uint32_t(kCount) + 16);
    markup::XmlParser plain;
    PlainParse(plain, deep);
    EXPECT_EQ(nested.events, Walk(plain));
}

}  // namespace
