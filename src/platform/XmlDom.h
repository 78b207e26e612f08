#pragma once
// XmlDomDocument: the small XML document class behind the transformation
// build step, on libxml2 and libxslt. It offers what the step uses: load a
// file or markup, the parse error, whether there is a document element,
// appending the children of another document's element, transforming with
// a stylesheet document into UTF-16 text, and the document's bytes.
//
// Confinement. Nothing is ever read from the network, no DTD is loaded and
// no external entity is substituted (internal entities are expanded within
// libxml2's amplification limits). One confined loader serves the files a
// document or stylesheet pulls in (includes, imports, document()): plain
// paths, percent-decoded once, whose real path lies inside the document's
// root folder (SetRoot), regular files only. Stylesheets may not write
// files, create folders or reach the network, and no extension module is
// registered. Every refusal is kept as a line (Refusals) and fails the
// operation that met it.
//
// Limits. Template depth and XPath operations are bounded; a
// transformation stops after kTransformSeconds or when the libraries hold
// more than kTransformBytes; a result over kMaxResultBytes fails.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What the last failed load reports; code 0 when the load succeeded.
struct XmlDomParseError {
    uint32_t errorCode = 0;  // libxml2's error code
    int64_t filepos = 0;     // byte offset of the error in the parsed text (UTF-8)
    int32_t line = 0;        // 1-based
    int32_t linepos = 0;     // 1-based column
    std::u16string reason;
    std::u16string srcText;  // the source line, at most kMaxSourceText units
};

// What a failed transformation reports: the libraries' message and where,
// as "stylesheet:line" (the stylesheet alone when no line is known).
struct XmlDomTransformError {
    std::u16string description;
    std::u16string source;
};

// The result of a transformation, kept until it is written.
class XmlDomResult {
public:
    XmlDomResult();
    ~XmlDomResult();
    XmlDomResult(const XmlDomResult&) = delete;
    XmlDomResult& operator=(const XmlDomResult&) = delete;

    // No result tree, so nothing to serialise.
    bool IsEmpty() const;
    // Serialises the result as the stylesheet's output asks, the encoding
    // it declares named "UTF-16", and hands the UTF-16 (little-endian, no
    // byte-order mark) bytes to `write` in pieces. False when `write`
    // fails or the bytes would pass XmlDomDocument::kMaxResultBytes
    // (`tooLarge` then set); `bytes` counts what was handed over.
    bool WriteUtf16(const std::function<bool(const char*, size_t)>& write, uint64_t& bytes, bool& tooLarge);

    struct Impl;
    Impl& Parts() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

class XmlDomDocument {
public:
    static constexpr size_t kMaxSourceText = 200;
    static constexpr uint64_t kMaxFileBytes = uint64_t(256) << 20;
    static constexpr uint64_t kMaxResultBytes = uint64_t(256) << 20;  // the UTF-16 result
    static constexpr uint64_t kTransformBytes = uint64_t(256) << 20;  // live heap of the libraries
    static constexpr int kTransformSeconds = 8;
    static constexpr int kMaxTemplateDepth = 1000;
    static constexpr unsigned long kMaxXPathOperations = 200000000UL;

    XmlDomDocument();
    ~XmlDomDocument();
    XmlDomDocument(const XmlDomDocument&) = delete;
    XmlDomDocument& operator=(const XmlDomDocument&) = delete;

    // Sets the libraries up once for the process (they are cleaned up at
    // exit); false when they cannot be.
    static bool Initialize();

    // The folder (an absolute path; its real form is taken) whose tree this
    // document and what it pulls in may be read from. Empty: nothing may be
    // read from files.
    void SetRoot(const std::string& folder);

    // Loads the file at the absolute path (confined like every read); false
    // with the parse error (or a refusal) otherwise.
    bool Load(const std::string& path);
    // Loads markup; an encoding its declaration names is ignored. Relative
    // addresses in it are taken against `basePath` (an absolute file path;
    // empty: none resolve).
    bool LoadXml(const std::u16string& markup, const std::string& basePath = std::string());
    bool LoadXmlUtf8(std::string_view markup, const std::string& basePath = std::string());

    const XmlDomParseError& ParseError() const { return parseError_; }
    bool HasDocumentElement() const;

    // Appends copies of the children of the other document's element, in
    // order, to this document's element; false when either has none.
    bool AppendChildrenOf(const XmlDomDocument& fragment);

    // Transforms this document with the stylesheet document into `result`;
    // false with the error otherwise. An empty result is no failure here.
    bool TransformNode(const XmlDomDocument& stylesheet, XmlDomResult& result, XmlDomTransformError& error);
    // The same, the result serialised into UTF-16 units.
    bool TransformNode(const XmlDomDocument& stylesheet, std::u16string& result, XmlDomTransformError& error);

    // The document as UTF-8 bytes with its XML declaration.
    bool Serialize(std::string& bytes) const;

    // Reads, writes and addresses refused since the last ClearRefusals, one
    // line each.
    const std::vector<std::u16string>& Refusals() const { return refusals_; }
    void ClearRefusals() { refusals_.clear(); }

    // The time and heap bounds of a transformation (tests lower them; the
    // defaults are kTransformSeconds and kTransformBytes).
    static void SetTransformLimits(int seconds, uint64_t bytes);

    // Files the confined loader opened since the process started, and an
    // observer told each real path it opens (tests and fuzzing check that a
    // refused read never became an open).
    static uint64_t OpenedFileCount();
    using OpenObserver = void (*)(const std::string& realPath);
    static void SetOpenObserver(OpenObserver observer);

    struct Impl;

private:
    bool Parse(std::string_view text, const std::string& url, bool markup);

    std::unique_ptr<Impl> impl_;
    std::string root_;
    XmlDomParseError parseError_;
    std::vector<std::u16string> refusals_;
};

}  // namespace platform
