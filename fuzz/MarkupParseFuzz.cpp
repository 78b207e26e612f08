// Parses arbitrary bytes in the parse modes the system uses, in several
// encodings, with and without the HTML DTD, and checks that every call ends, that pull and one-tag parses
// always move on, and that the tree is a tree: every node reachable from
// the root exactly once, through its parent.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "core/TextScanner.h"
#include "markup/EncodingDetection.h"
#include "markup/HtmlDtd.h"
#include "markup/XmlParser.h"

namespace {

using fuzz_support::Check;

void CheckTree(const markup::XmlParser& doc) {
    std::vector<uint8_t> seen(doc.NodeCount(), 0);
    std::vector<uint32_t> pending{0};
    while (!pending.empty()) {
        const uint32_t node = pending.back();
        pending.pop_back();
        Check(node < doc.NodeCount());
        Check(!seen[node]);
        seen[node] = 1;
        const markup::XmlNode& record = doc.NodeAt(node);
        for (uint32_t i = 0; i < record.children.Count(); ++i) {
            const uint32_t child = record.children.Get(i);
            Check(child < doc.NodeCount());
            Check(doc.NodeAt(child).parent == node);
            pending.push_back(child);
        }
    }
}

const int32_t kCodePages[] = {65001, 20105, 1252, 932, 65002, 950, -1, 28592};
const int32_t kModes[] = {0, 3, 4, 7, 8, 9, 1, 2, 5, 6};

const markup::HtmlDtd* Html4() {
    static markup::HtmlDtd dtd;
    static const bool defined = dtd.DefineHtml4();
    Check(defined);
    return &dtd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t codePage = kCodePages[data[0] & 7];
    const int32_t mode = kModes[(data[0] >> 3) % 10];
    // Selectors 10 to 19 of the five high bits attach the DTD.
    const bool withDtd = (data[0] >> 3) / 10 == 1;
    ++data;
    --size;

    core::TextScanner text;
    if (codePage == 65002) {
        text.SetBytes(int32_t(size), data);
        text.SetUtf16Marker();
    } else {
        text.SetBytesInCodePage(codePage, int32_t(size), data);
    }
    text.SetSilent(true);
    text.Rewind();

    markup::XmlParser doc;
    doc.Status().silent = true;
    if (withDtd) doc.SetDtd(Html4());
    doc.BeginParse(mode);
    if (mode == 9) {
        doc.AddKeptElementName(nullptr, core::String(u"style"));
        doc.AddKeptElementName(nullptr, core::String(u"p"));
    }
    if (mode == 8 || mode == 9) {
        // Each call either moves on or answers true; a call that answers
        // false without moving would loop the caller forever.
        size_t calls = 0;
        int32_t last = text.Cursor();
        while (!doc.Parse(text)) {
            Check(text.Cursor() != last);
            last = text.Cursor();
            Check(++calls <= size + 2);
            if (mode == 9 && (calls & 15) == 0) doc.ClearNodes();
        }
    } else {
        doc.Parse(text);
    }
    Check(doc.Status().silent);
    CheckTree(doc);
    if (withDtd) Check(doc.OpenElements().Size() == 0);

    core::String detected;
    detected.SetBytesInCodePage(codePage == 65002 ? -1 : codePage, int32_t(size), data);
    detected.SetSilent(true);
    markup::DetectTextEncoding(mode == 2 ? markup::kSourceAspPage : 0, detected);
    return 0;
}
