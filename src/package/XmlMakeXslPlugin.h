#pragma once
// The transformation build step ("apply-xsl"): an XML input of the package
// (a file with "add-to-xml" fragments appended, or the step's own markup)
// transformed by a stylesheet (a file, or the default one with
// "add-to-xsl" templates) into an HTML or XML product, written as UTF-16
// after the bytes FF FE.
//
// The transformation runs on platform::XmlDomDocument: no network, no DTD,
// no external entity, no write from a stylesheet, reads only inside the
// package's folder tree; each refusal is an error line and fails the step.
// Hrefs with a URL scheme, and an output that would overwrite the input,
// fail the declaration. The output is written through the engine's write
// guard, atomically and only when the transformation gave a result.
//
// A stylesheet file carrying a valid checksum marker ("[[CHECKSUM:" eight
// upper-case hexadecimal digits "]]") authorises the book's scripts when
// every stylesheet the package names carries one.

#include <cstdint>
#include <memory>
#include <string>

#include "core/String.h"
#include "package/XmlMakePlugin.h"

namespace platform {
class XmlDomDocument;
}

namespace package {

// The namespace names the default stylesheet declares for "zel" (the book
// vocabulary) and "idx" (the dictionary vocabulary), and that embedded
// fragments get for those prefixes when the package declares them not.
struct BookVocabularyNamespaces {
    const char16_t* zel;
    const char16_t* idx;
};
inline constexpr BookVocabularyNamespaces kBookVocabularyNamespaces{u"http://www.marrowbyte.com/ns/zel",
                                                                    u"http://www.marrowbyte.com/ns/idx"};

enum class XslOutputKind { kUnknown, kHtml, kXml };

// What ParseItem reads of a step. Paths are absolute (against the package
// path), percent escapes decoded once.
struct XslStep {
    core::String inputPath;
    core::String inputIdref;
    core::String stylesheetPath;
    core::String outputPath;
    core::String outputId;
    XslOutputKind kind = XslOutputKind::kUnknown;
    bool hasAddToXsl = false;
    // Why a step was refused where that is worth an error line (a URL
    // scheme, an output that would overwrite the input); else empty.
    std::u16string fault;
};

// Result code of a failed transformation.
constexpr uint32_t kTransformFailure = 0x80004005;

// The log-file kinds of XslApplyPlugin::LogFile.
constexpr int32_t kLoadedFile = 0;
constexpr int32_t kLoadingFile = 1;
constexpr int32_t kSavingFile = 2;
constexpr int32_t kSavedFile = 3;

class XslApplyPlugin : public XmlMakePlugin {
public:
    XslApplyPlugin();
    ~XslApplyPlugin() override;

    bool Init() override;
    bool Term() override;
    bool DeclareEntries(const PluginItemContext& context, XmlMakeEntryList& entries) override;
    bool Build(const PluginItemContext& context) override;
    void AttachHost(XmlMakeHost* host) override { host_ = host ? host : &nullHost_; }

    // At least one step named a stylesheet file and every one named passed
    // the checksum-marker test.
    bool IsStylesheetChecked() const { return stylesheetDeclared_ && stylesheetChecked_; }
    bool StylesheetDeclared() const { return stylesheetDeclared_; }
    bool StylesheetChecked() const { return stylesheetChecked_; }

    // Reads the step; false when it is refused.
    static bool ParseItem(const PluginItemContext& context, XslStep& step);
    // The default stylesheet's markup.
    static std::u16string DefaultStylesheet();
    // A new DOM document; null when the XML libraries cannot be set up.
    static std::unique_ptr<platform::XmlDomDocument> CreateDomDocument();
    // The markup of the whole element with the namespace declarations in
    // scope at it (the package's and the item's), UTF-16.
    static std::u16string ElementMarkup(const PluginItemContext& context, uint32_t element);

    void LogFile(const PluginItemContext& context, const std::u16string& path, int32_t kind);
    void LogParseError(const PluginItemContext& context, const platform::XmlDomDocument& dom,
                       const std::u16string& name);
    void LogComError(const PluginItemContext& context, const std::u16string& name, uint32_t result);
    bool MergeEmbedded(const PluginItemContext& context, const char16_t* name, platform::XmlDomDocument& target);

private:
    void LogRefusals(const PluginItemContext& context, platform::XmlDomDocument& dom);
    void Log(const PluginItemContext& context, int32_t level, const std::u16string& text);
    bool Transform(const PluginItemContext& context, const XslStep& step);

    std::unique_ptr<platform::XmlDomDocument> stylesheet_;
    NullPluginHost nullHost_;
    XmlMakeHost* host_ = &nullHost_;
    bool stylesheetDeclared_ = false;
    bool stylesheetChecked_ = true;
};

// The checksum-marker test of a file: the first "[[CHECKSUM:XXXXXXXX]]",
// eight upper-case hexadecimal digits, which are set to 0x00 in the bytes
// before their CRC-32 is compared with the number XORed with 0x5E19C2A7.
// Files over kMaxChecksumFileBytes fail unread.
constexpr uint64_t kMaxChecksumFileBytes = uint64_t(64) << 20;
bool CheckChecksumMarker(const core::String& path);
bool CheckChecksumMarkerBytes(std::string bytes);

// The parse-error line, filled in one pass.
std::u16string FormatParseError(const std::u16string& reason, uint32_t code, int32_t line, int32_t linepos,
                                int64_t filepos, const std::u16string& srcText);

}  // namespace package
