// Arbitrary bytes as the markup of a build step, read the way a component
// plug-in that leaves its declaration to the compiler has it read: checks
// that the call ends, that a refusal appends nothing and records 268 or
// 269, and that an accepted step gives one well-formed entry per listed
// element, its paths absolute.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "core/ReportStatus.h"
#include "core/String.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"
#include "package/NodeNames.h"
#include "package/XmlMakeComPlugin.h"
#include "package/XmlMakeText.h"

namespace {

using fuzz_support::Check;

// Elements below the node that name an entry, counted without recursion.
size_t CountListed(markup::XmlParser& document, uint32_t top) {
    size_t count = 0;
    std::vector<uint32_t> pending{top};
    while (!pending.empty()) {
        const uint32_t node = pending.back();
        pending.pop_back();
        const markup::XmlNode& record = document.NodeAt(node);
        for (uint32_t i = 0; i < record.children.Count(); ++i) {
            const uint32_t child = record.children.Get(i);
            if (!document.IsValidHandle(child) || document.NodeAt(child).kind != markup::kElementNode) continue;
            pending.push_back(child);
            const core::String& name = document.NodeAt(child).text;
            for (const char16_t* listed : {u"input", u"dependency", u"product", u"output"}) {
                if (package::names::IsAscii(name, listed)) ++count;
            }
        }
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    markup::XmlParser document;
    core::TextScanner text;
    text.SetBytesInCodePage(core::kCodePageUtf8, int32_t(size), data);
    text.Rewind();
    document.BeginParse(0);
    document.Parse(text);
    // The first element is the step; without one the root stands in.
    uint32_t step = 0;
    const markup::XmlNode& root = document.NodeAt(0);
    for (uint32_t i = 0; i < root.children.Count(); ++i) {
        const uint32_t child = root.children.Get(i);
        if (document.IsValidHandle(child) && document.NodeAt(child).kind == markup::kElementNode) {
            step = child;
            break;
        }
    }
    package::XmlMakeEntryList entries(2);  // what the list held before stays
    core::ReportStatus status;
    const core::String packagePath(u"/fuzz/book/p.opf");
    const bool declared = package::DeclareEntriesFromXml(document, step, entries, packagePath, status);
    if (!declared) {
        Check(entries.size() == 2);
        Check(status.lastError == package::kXmlMakeProductWithoutFileError ||
              status.lastError == package::kXmlMakeDependencyFormError);
        return 0;
    }
    Check(status.lastError == 0);
    Check(entries.size() == 2 + CountListed(document, step));
    for (size_t i = 2; i < entries.size(); ++i) {
        const package::XmlMakeEntry& entry = entries[i];
        const std::u16string path = package::xmltext::Wide(entry.path);
        const std::u16string id = package::xmltext::Wide(entry.id);
        if (entry.kind == package::kDependencyEntry) {
            Check(path.empty() != id.empty());
        } else {
            Check(entry.kind == package::kProductEntry);
            Check(!path.empty());
        }
        // Made absolute against the package, or a web address kept.
        if (!path.empty()) {
            Check(path[0] == u'/' || package::xmltext::StartsWithNoCase(path, u"http:") ||
                  package::xmltext::StartsWithNoCase(path, u"https:"));
        }
    }
    return 0;
}
