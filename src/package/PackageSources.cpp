#include "package/PackageSources.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "bookdb/BuildContext.h"
#include "bookdb/HashSlots.h"
#include "core/TextScanner.h"
#include "markup/MarkupErrors.h"
#include "markup/XmlParser.h"
#include "package/OpfPackage.h"

namespace package {

namespace {

enum class Section { kBeforePackage, kPackage, kMetadata, kManifest, kSpine, kGuide };

int32_t ManifestSourceKind(const core::String& mediaType) {
    if (mediaType.StartsWithNoCase(u"image/")) return bookdb::kSourceImage;
    if (mediaType.StartsWithNoCase(u"audio/") || mediaType.StartsWithNoCase(u"video/")) return bookdb::kSourceMedia;
    return bookdb::kSourceKindByExtension;
}

// The bytes of the text from `start` to `end` as a String of its encoding:
// a value exactly as written.
core::String Slice(const core::String& text, uint32_t start, uint32_t end) {
    core::String slice;
    if (start < end && end <= uint32_t(text.Length()))
        slice.SetBytesInCodePage(text.CodePage(), int32_t(end - start), text.Buffer() + start);
    slice.SelectAll();
    return slice;
}

// A path as the guide and the manifest are matched: normalised ("\" and "/"
// alike, "." and ".." resolved), ASCII letters lowered, in UTF-16.
std::u16string MatchKey(const core::String& href) {
    core::String path(href);
    path.SetSilent(true);
    if (!path.ToUtf16()) return {};
    path.NormalizePath();
    if (!path.Buffer()) return {};
    std::u16string key(path.Units(), size_t(path.Length() / 2));
    for (char16_t& c : key)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    return key;
}

// The walk over the tokens of the package file.
class SourceWalk {
public:
    SourceWalk(bookdb::BuildContext& context, const core::String& text) : context_(context), text_(text) {}

    // Takes the token that the pull parse left as node 1; false once the
    // end tag of the package has been seen.
    bool Take(markup::XmlParser& token) {
        const markup::XmlNode& node = token.NodeAt(1);
        const bool coverText = expectCoverText_;
        expectCoverText_ = false;
        if (node.kind == markup::kTextNode) {
            if (coverText) RegisterCover(node);
            return true;
        }
        const bool start = node.kind == markup::kElementNode;
        if (!start && node.kind != markup::kStrayEndTagNode) return true;
        const core::String& name = node.text;
        if (section_ == Section::kBeforePackage) {
            if (start && name.EqualsNoCase(u"package")) section_ = Section::kPackage;
            return true;
        }
        if (!start && name.EqualsNoCase(u"package")) return false;
        switch (section_) {
            case Section::kPackage:
                // A section written as an empty element holds nothing and
                // has no end tag to leave it by.
                if (!start || node.emptyElement) break;
                if (name.EqualsNoCase(u"metadata")) section_ = Section::kMetadata;
                else if (name.EqualsNoCase(u"manifest")) section_ = Section::kManifest;
                else if (name.EqualsNoCase(u"spine")) section_ = Section::kSpine;
                else if (name.EqualsNoCase(u"guide")) section_ = Section::kGuide;
                break;
            case Section::kMetadata:
                if (!start && name.EqualsNoCase(u"metadata")) section_ = Section::kPackage;
                else if (start && !node.emptyElement && name.EqualsNoCase(u"EmbeddedCover")) expectCoverText_ = true;
                break;
            case Section::kManifest:
                if (!start && name.EqualsNoCase(u"manifest")) section_ = Section::kPackage;
                else if (start && name.EqualsNoCase(u"item")) RegisterItem(token);
                break;
            case Section::kSpine:
                if (!start && name.EqualsNoCase(u"spine")) section_ = Section::kPackage;
                break;
            case Section::kGuide:
                if (!start && name.EqualsNoCase(u"guide")) section_ = Section::kPackage;
                else if (start && name.EqualsNoCase(u"reference")) RegisterReference(token);
                break;
            case Section::kBeforePackage:
                break;
        }
        return true;
    }

private:
    // The first attribute child of node 1 with that name, -1 none.
    static uint32_t Attribute(const markup::XmlParser& token, const char16_t* name) {
        const markup::XmlNode& element = token.NodeAt(1);
        for (uint32_t i = 0; i < element.children.Count(); ++i) {
            const uint32_t child = element.children.Get(i);
            if (!token.IsValidHandle(child)) continue;
            const markup::XmlNode& attribute = token.NodeAt(child);
            if (attribute.kind == markup::kAttributeNode && attribute.name.EqualsNoCase(name)) return child;
        }
        return markup::kNoNode;
    }

    void Register(int32_t kind, uint32_t position, const core::String& written) {
        if (written.IsEmpty()) return;
        // A long guide names a few files many times: each text is classified
        // once (a manifest of many files names each once, so the table is
        // emptied when it is full rather than kept for them all).
        if (kind == bookdb::kSourceKindByExtension && written.Buffer()) {
            if (classified_.size() >= kMaxClassified) classified_.clear();
            std::string key(written.Buffer() + std::max(written.RangeStart(), 0),
                            size_t(std::max(written.RangeEnd() - std::max(written.RangeStart(), 0), 0)));
            key += char(written.Kind());
            const int32_t page = written.CodePage();
            key.append(reinterpret_cast<const char*>(&page), sizeof(page));
            const auto known = classified_.find(key);
            if (known != classified_.end()) {
                kind = known->second;
            } else {
                kind = bookdb::ClassifySourceFile(written);
                classified_.emplace(std::move(key), kind);
            }
        }
        context_.AddReferencedFile(kind, int32_t(position), bookdb::kReferenceMarkup, written);
    }

    void RegisterCover(const markup::XmlNode& text) {
        core::String written = Slice(text_, text.sourceStart, text.sourceEnd);
        written.SetCursor(-1);
        written.SelectTrimmed();
        if (written.RangeIsEmpty()) return;
        const uint32_t position = text.sourceStart + uint32_t(written.RangeStart());
        written.CropToRange();
        written.SelectAll();
        Register(bookdb::kSourceImage, position, written);
    }

    void RegisterItem(const markup::XmlParser& token) {
        const uint32_t href = Attribute(token, u"href");
        if (href == markup::kNoNode) return;
        const uint32_t mediaType = Attribute(token, u"media-type");
        const int32_t kind =
            mediaType == markup::kNoNode ? bookdb::kSourceKindByExtension : ManifestSourceKind(token.NodeAt(mediaType).text);
        const markup::XmlNode& value = token.NodeAt(href);
        const core::String written = Slice(text_, value.sourceStart, value.sourceEnd);
        Register(kind, value.sourceStart, written);
        manifestHrefs_.push_back({value.sourceStart, value.sourceEnd, kind});
        if (hrefsIndexed_) IndexHref(uint32_t(manifestHrefs_.size() - 1));
    }

    // The kind of the first manifest href of that key, kind 7 when none.
    int32_t ManifestKind(const std::u16string& key) {
        if (!hrefsIndexed_) {
            for (uint32_t i = 0; i < manifestHrefs_.size(); ++i) IndexHref(i);
            hrefsIndexed_ = true;
        }
        int32_t kind = bookdb::kSourceKindByExtension;
        bookdb::hashslots::Visit(hrefSlots_, bookdb::hashslots::HashUnits(key), [&](uint32_t i) {
            const ManifestHref& href = manifestHrefs_[i];
            if (MatchKey(Slice(text_, href.start, href.end)) != key) return false;
            kind = href.kind;
            return true;
        });
        return kind;
    }
    void IndexHref(uint32_t i) {
        const ManifestHref& href = manifestHrefs_[i];
        bookdb::hashslots::Reserve(hrefSlots_, size_t(i) + 1);
        const uint32_t hash = bookdb::hashslots::HashUnits(MatchKey(Slice(text_, href.start, href.end)));
        bookdb::hashslots::Place(hrefSlots_, hash, i);
    }

    void RegisterReference(const markup::XmlParser& token) {
        const uint32_t href = Attribute(token, u"href");
        if (href == markup::kNoNode) return;
        const markup::XmlNode& value = token.NodeAt(href);
        core::String written = Slice(text_, value.sourceStart, value.sourceEnd);
        written.RemoveFragment();
        written.SelectAll();
        if (written.IsEmpty()) return;
        Register(ManifestKind(MatchKey(written)), value.sourceStart, written);
    }

    bookdb::BuildContext& context_;
    const core::String& text_;
    Section section_ = Section::kBeforePackage;
    bool expectCoverText_ = false;
    // Where each manifest href stands, with its kind. A guide reference is
    // matched in one look-up, not against every item: at the first one the
    // hrefs are indexed by a hash of their normalised, lowered paths
    // (MatchKey), which are made again from the text where a hash agrees,
    // so that a manifest of many items keeps no copy of each path.
    struct ManifestHref {
        uint32_t start;
        uint32_t end;
        int32_t kind;
    };
    std::vector<ManifestHref> manifestHrefs_;
    std::vector<uint64_t> hrefSlots_;
    bool hrefsIndexed_ = false;
    // A reference's text as written (and its kind of text) to the kind its
    // extension gives.
    static constexpr size_t kMaxClassified = 4096;
    std::unordered_map<std::string, int32_t> classified_;
};

}  // namespace

void RegisterPackageSources(OpfPackage& package, bookdb::BuildContext* context, const core::String& opfPath,
                            int32_t codePage) {
    if (!context) return;
    core::TextScanner text;
    text.SetSilent(true);
    if (!opfPath.LoadTextFile(text, nullptr) || text.LastError() != 0) {
        core::ReportError(markup::kLoadFileError, package.Status());
        return;
    }
    text.SetSilent(false);
    if (codePage > 0 && codePage != text.CodePage()) text.SetCodePage(codePage);

    // The parse of the file when it was opened printed its warnings; this
    // one only looks for positions.
    markup::XmlParser scratch;
    scratch.Status().silent = true;
    scratch.BeginParse(markup::kParseXmlEncoding);
    text.Rewind();
    scratch.Parse(text);
    scratch.Reset();
    if (text.CodePage() == core::kCodePageUnset || text.CodePage() == core::kCodePageRaw)
        text.SetCodePage(core::kCodePageUtf8);
    text.Rewind();
    scratch.BeginParse(markup::kParsePull);

    context->BeginDocument(bookdb::kSourceOpf, text, codePage, opfPath);
    SourceWalk walk(*context, text);
    while (!scratch.Parse(text)) {
        if (scratch.Status().lastError == markup::kCancelledError) break;
        const bool more = scratch.NodeCount() < 2 || walk.Take(scratch);
        scratch.ClearNodes();
        if (!more) break;
    }
    context->EndDocument(opfPath);
}

}  // namespace package
