// Parses arbitrary bytes, then writes the tree with the options of the
// first byte into a String and in a measuring pass: both must see the same
// bytes, and writing must end whatever the tree's depth.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"
#include "markup/XmlWriter.h"

namespace {

using fuzz_support::Check;

const int32_t kCodePages[] = {65001, 1252, 65002, 932};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t options = data[0] & 0x3F;
    const int32_t codePage = kCodePages[data[1] & 3];
    const int32_t writerCodePage = (data[1] & 4) ? -1 : kCodePages[(data[1] >> 3) & 3];
    data += 2;
    size -= 2;

    core::TextScanner text;
    if (codePage == 65002) {
        text.SetBytes(int32_t(size & ~size_t(1)), data);
        text.SetUtf16Marker();
    } else {
        text.SetBytesInCodePage(codePage, int32_t(size), data);
    }
    text.SetSilent(true);
    text.Rewind();
    markup::XmlParser doc;
    doc.Status().silent = true;
    doc.BeginParse(0);
    doc.Parse(text);

    // Marks on every third node exercise dropping and unwrapping.
    for (uint32_t node = 1; node < doc.NodeCount(); node += 3) doc.NodeAt(node).outputMark = uint8_t(node % 3);

    markup::XmlWriter measuring(&doc.Status(), nullptr, core::String(), writerCodePage, options);
    doc.WriteDocument(measuring);
    // The String writer has no options; measure that form too.
    markup::XmlWriter plainMeasuring(&doc.Status(), nullptr, core::String(), -1, 0);
    doc.WriteDocument(plainMeasuring);
    core::String out;
    markup::XmlWriter writer(&doc.Status(), &out);
    doc.WriteDocument(writer);
    writer.Flush();
    Check(plainMeasuring.ByteCount() == out.Length() || out.LastError() != 0);
    return 0;
}
