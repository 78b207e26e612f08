// Compiles arbitrary request texts and evaluates them against a small
// package document: every call ends (within a lowered work limit), a
// failed request leaves no steps behind, and every result holds valid
// handles (or the true of an operator), ascending, each once, never the
// root at the top level.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"
#include "markup/XslParser.h"

namespace {

using fuzz_support::Check;

const char kDocument[] =
    "<package xmlns:x=\"urn:x\"><metadata><x:title>T</x:title></metadata>"
    "<manifest><item id=\"a\" href=\"a.html\"/><item id=\"b\"/><x:item href=\"c\">text</x:item></manifest>"
    "<spine><itemref idref=\"a\"/></spine></package>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static markup::XmlParser* document = [] {
        auto* doc = new markup::XmlParser;
        core::TextScanner text;
        text.SetBytesInCodePage(65001, int32_t(sizeof kDocument - 1), kDocument);
        text.Rewind();
        doc->BeginParse(0);
        doc->Parse(text);
        return doc;
    }();

    core::String request;
    request.SetBytesInCodePage(65001, int32_t(size), data);
    request.SetSilent(true);
    request.SelectAll();

    markup::XslParser parser;
    parser.Status().silent = true;
    // Nested operands multiply the work up to the limit: a small one keeps
    // the runs short and reaches the refusal often.
    parser.SetEvaluationLimit(1 << 16);
    const int32_t first = parser.ParseRequest(0, request, markup::kNoNode);
    if (first < 0) {
        Check(parser.Steps().Count() == 0);
        return 0;
    }
    Check(uint32_t(first) < parser.Steps().Count());
    parser.ResetPositionCounters();
    for (uint32_t context : {0u, 2u, markup::kNoNode}) {
        core::Stack<uint32_t> result;
        parser.Evaluate(*document, first, context, result);
        for (uint32_t i = 0; i < result.Count(); ++i) {
            const uint32_t node = result.Get(i);
            Check(node == markup::kNoNode || (node != 0 && node < document->NodeCount()));
            if (i > 0) Check(result.Get(i - 1) < node);
        }
    }
    return 0;
}
