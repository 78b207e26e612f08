#pragma once
// The headings of one content document for the table-of-contents step,
// without any file access: the document's bytes go in; its table fragment
// and, when anchors had to change, the rewritten bytes come out.
//
// The encoding is settled from the byte-order mark, else the meta charset,
// else the XML declaration (UTF-8 when it names none), else UTF-8 when the
// bytes hold it (unless an unknown charset was named), else Windows-1252.
// The document is parsed whole; every element outside "script" and "style"
// is matched against the levels (only levels 1 to the current depth + 1 are
// tried, the first match wins). A heading keeps its own id; one without an
// id, or with a generated one, gets "zel_toc_" and a counter in upper-case
// hexadecimal. An element that matches no level loses a generated id.
//
// The rewrite edits the original bytes in place: an id attribute is
// inserted after the tag name, its value replaced, or the attribute
// removed; every other byte, the byte-order mark and the encoding stay as
// they were. A document whose parse stopped short, whose start tags cannot
// be matched to the parsed elements, or whose guessed encoding the edits
// would change (a stale id that held its only byte outside UTF-8), is not
// rewritten.

#include <cstdint>
#include <string>
#include <vector>

#include "core/String.h"

namespace package {

struct TocLevel;

// The prefix of generated anchor ids.
constexpr const char16_t* kTocAnchorPrefix = u"zel_toc_";
// Documents above this size are refused.
constexpr size_t kMaxTocDocumentBytes = size_t(1) << 30;

struct TocDocumentResult {
    // The "item" elements of the document, UTF-8 markup.
    std::string fragment;
    // Whether any anchor changed; `rewritten` then holds the new bytes.
    bool modified = false;
    std::string rewritten;
    // Headings listed.
    uint32_t headings = 0;
    // Why the document could not be handled (empty on success).
    std::u16string error;
};

// `bytes` is the whole file; `href` the document's path as the package
// names it (URL escapes are applied to it in the links). False with
// `error` set when the document cannot be parsed whole or rewritten safely.
bool AnchorTocHeadings(const std::string& bytes, const std::vector<TocLevel>& levels, const core::String& href,
                       TocDocumentResult& out);

// The fragment of a special manifest item: the file's content without its
// XML declaration, whose first top-level "item" element gets the "href" id
// + ".html". False when the file does not parse whole or has no such item.
bool ManifestItemFragment(const std::string& bytes, const core::String& id, std::string& fragment);

// A text for an XML attribute value: '"', '&', '<' and '>' escaped.
void AppendEscapedAttribute(std::string& out, const std::string& utf8);

}  // namespace package
