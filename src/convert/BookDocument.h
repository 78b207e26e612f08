#pragma once
// BookDocument: converts one content file into its piece of the flattened
// text stream (BookBuilder.h). It is a document whose four writer callbacks
// decide, node by node, what is written, dropped or rewritten and which
// stream positions are recorded. The file is never held whole: it is
// parsed one top-level piece at a time (mode 9), each piece written
// straight into the stream and cleared, so handlers keep what they need
// across pieces in the document's fields or in the builder.
//
// One document converts one file: construct, ConvertEncoding, then by
// documentKind CollectStyles (HTML), the ASP path, or a plain copy (other
// text), then destroy.
//
// The handler chain of FilterNode, for an attribute (the first handler that
// answers false drops it): IdAttributeHandler, LinkHandler,
// ImageAttributeHandler, MediaAttributeHandler, PageBreakAttributeHandler,
// "class" dropped and "lang" noted, EventAttributeHandler (result ignored),
// ReferencedFileHandler (result ignored). For an element, after the style,
// list and dictionary bookkeeping: DictionaryEntryHandler,
// ExtSubentryHandler, DictionaryPartFilter, KeyElementFilter,
// SlaveFrameHandler, FormHandler, FormControlHandler, FramesetHandler,
// NamedAnchorHandler, ScriptHandler, PreHandler, FontStartHandler,
// ImageAttributeHandler, MediaElementHandler, SvgPictureHandler, "style"
// and "link" dropped with their content, MediaSourceFilter; then
// ReferencedFileHandler. False drops the element's own tags; its children
// are still written.
//
// An element without prefix, attributes or content whose name no handler
// of the chain acts on (kChainElementNames in BookDocument.cpp) skips the
// chain; a subclass whose element handlers act on other names turns that
// off with SetSkipInertElements(false).
//
// Such an element whose end tag follows at once ("<b></b>") is also read
// as one piece with its end tag (JoinsEndTag), which writes what the two
// pieces would: a start tag left open, then a stray end tag closing it.
// The end-tag handlers that see only elements act on prefixed names and
// the chain's names alone; SetJoinEmptyElements(false) turns it off.
//
// The handlers are virtual seams. Links (Hyperlinks.cpp), named anchors
// (NamedAnchors.cpp), images and media (MediaRegistration.cpp), dictionary
// markup (DictionaryMarkup.cpp), frames and sections (FramesAndSections.cpp),
// forms and event attributes (Forms.cpp) and scripts (Scripts.cpp).
//
// Styles: an element with a computed style gets its style's markup written
// before and after its start tag and before and after its end tag. The
// styles are tied to the elements they belong to, not to names: an element
// that never gets an end tag (img, br, input written without "/>") has its
// closing markup written right after its start tag, elements left open
// inside an element are closed before its end tag, and whatever is still
// open when the body ends is closed there, so no style leaks into the
// elements after it or into the next document.
//
// Messages: errors 167 (no body), 190 (encoding conversion), 191 (malformed
// UTF-8), 24 (stream write); infos 5 (character references introduced) and
// 43 (unclosed style element).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "convert/CssParser.h"
#include "convert/DictionaryMarkup.h"
#include "convert/Forms.h"
#include "core/FileHandle.h"
#include "core/Stack.h"
#include "core/Storage.h"
#include "core/String.h"
#include "core/StringDictionary.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"

namespace bookdb {
class BuildContext;
}

namespace convert {

class BookBuilder;
struct MediaReference;

// A file's text as LoadTextFile gave it, kept by a caller that read the file
// already (the HTML driver reads the head first): the document takes it over
// instead of reading the file a second time.
struct LoadedText {
    core::TextScanner text;
    int32_t codePage = core::kCodePageUnset;  // the label the load gave
    bool loaded = false;                      // the load succeeded
};

// A record of the dictionary handlers: the element's node and five words
// whose meaning those handlers own.
struct PositionRecord {
    int32_t words[6] = {-1, -1, -1, -1, -1, -1};
};

// One level of nested "ol"/"ul" lists.
struct ListLevel {
    int32_t kind = 0;        // 0 closed, 1 ordered, 2 unordered
    int32_t nextNumber = -1;  // of the next item of an ordered list
};

constexpr int32_t kListClosed = 0;
constexpr int32_t kListOrdered = 1;
constexpr int32_t kListUnordered = 2;

class BookDocument : public markup::XmlParser {
public:
    explicit BookDocument(BookBuilder& builder);
    ~BookDocument() override;

    // Writer callbacks.
    bool FilterNode(core::FileHandle* output, uint32_t node) override;
    void AfterStartTag(markup::XmlWriter& writer, uint32_t node) override;
    void BeforeEndTag(core::FileHandle* output, uint32_t node) override;
    void AfterEndTag(markup::XmlWriter& writer, uint32_t node) override;
    // Whether a pull parse reads the element with the end tag that follows
    // it at once (see the header comment).
    bool JoinsEndTag(uint32_t element) override;
    // Folds an idx:iform of an entry read whole into foldedForms
    // (DictionaryMarkup.h).
    void KeptElementClosed(uint32_t element, uint32_t keptElement) override;
    // Joins the blank text after the idx:infl element's last folded form to
    // the blank text before it.
    void JoinTrailingBlanks(uint32_t infl);

    // Loads the file into `text` and re-encodes it: sets documentKind by the
    // extension (HTML for an unknown one with markupByMediaType) and fileName, settles the code page (its value goes to
    // *detected when given), refuses malformed UTF-8 (error 191), decodes
    // the numeric references of ligatures, and converts to `target` unless
    // it is -1 or the detected one (1252: with references for what it
    // lacks, info 5). True when the text recorded no error. A successfully
    // loaded `earlier` text of the same file is taken over (left without
    // text) instead of reading the file again.
    bool ConvertEncoding(const core::String& path, core::TextScanner& text, int32_t* detected, int32_t target,
                         LoadedText* earlier = nullptr);
    // Scans the whole text for style sheets, then writes the body into
    // `output`: its start tag only with writeBodyTag, never its end tag,
    // and one blank at the end. buildContext may be null.
    bool CollectStyles(core::TextScanner& text, core::FileHandle& output, int32_t sourceCodePage,
                       bookdb::BuildContext* buildContext, bool writeBodyTag);
    // Writes every non-attribute child of the node through the callbacks;
    // true when the document recorded no error.
    bool WriteNodeChildren(uint32_t node, core::FileHandle& output);
    // The style sheet a link names: its href decoded and resolved against
    // fileName when that is a non-empty ".css" file, else the only ".css"
    // file of the document's folder. False when there is none.
    bool ResolveStyleSheetPath(const core::String& href, core::String& path);
    // The ASP path (Scripts.h): checks, normalises and writes the page
    // into `output`, compiles it and, with aspAsScript, puts its byte code
    // in the page's place. Messages go to `status` (the builder's). False
    // when the page could not be written.
    bool ConvertAspPage(core::TextScanner& text, core::FileHandle& output, bool aspAsScript,
                        core::ReportStatus& status);

    BookBuilder& Builder() { return builder_; }
    CssParser& Css() { return css_; }

    // The dictionary markup's position lists (DictionaryMarkup.h).
    core::Stack<PositionRecord> shortParts{6};          // of the entry being converted
    int32_t entryStart = -1;                              // stream position of that entry
    core::Stack<PositionRecord> scriptableEntries{6};   // until their outermost entry ends
    core::Stack<PositionRecord> subentries{6};          // until their outermost entry ends
    core::Stack<PositionRecord> externalReferences{6};  // scriptable ext-subentries until they end
    core::String fileName;
    int32_t documentKind = 0;
    // Set before ConvertEncoding: a file whose extension names no known
    // kind is converted as HTML rather than copied as text.
    bool markupByMediaType = false;
    uint8_t topLevel = 1;
    core::StringMap ids{4096};  // dictionary entries: their property names
    FoldedForms foldedForms;    // the idx:iform elements of the element read whole
    core::Storage<ListLevel> listLevels{4};
    int32_t listDepth = -1;
    int32_t fontDepth = 0;
    int32_t monospaceDepth = -1;

protected:
    // The style step: computes and pushes the element's style; true when
    // one was pushed.
    virtual bool ComputeStyle(uint32_t element) { return css_.ComputeElementStyle(*this, element); }

    // Attribute chain seams (true lets the attribute through).
    virtual bool IdAttributeHandler(core::FileHandle* output, uint32_t attribute);
    virtual bool LinkHandler(core::FileHandle* output, uint32_t attribute);
    virtual bool MediaAttributeHandler(core::FileHandle* output, uint32_t attribute);
    virtual bool EventAttributeHandler(core::FileHandle* output, uint32_t attribute);
    // Attribute step 8, and after every element and other node.
    virtual bool ReferencedFileHandler(core::FileHandle* output, uint32_t node);
    // Attribute step 3 and element step 13.
    virtual bool ImageAttributeHandler(core::FileHandle* output, uint32_t node);

    // Element chain seams (true lets the element's tags through).
    virtual bool DictionaryEntryHandler(core::FileHandle* output, uint32_t element);
    virtual bool ExtSubentryHandler(core::FileHandle* output, uint32_t element);
    virtual bool DictionaryPartFilter(core::FileHandle* output, uint32_t element);
    virtual bool KeyElementFilter(core::FileHandle* output, uint32_t element);
    virtual bool SlaveFrameHandler(core::FileHandle* output, uint32_t element);
    virtual bool FormHandler(core::FileHandle* output, uint32_t element);
    virtual bool FormControlHandler(core::FileHandle* output, uint32_t element);
    virtual bool FramesetHandler(core::FileHandle* output, uint32_t element);
    virtual bool NamedAnchorHandler(core::FileHandle* output, uint32_t element);
    virtual bool ScriptHandler(core::FileHandle* output, uint32_t element);
    virtual bool MediaElementHandler(core::FileHandle* output, uint32_t element);
    virtual bool MediaSourceFilter(core::FileHandle* output, uint32_t element);
    // An "svg" element that only frames one picture ("image") is written as
    // that picture's "img" (readers show no SVG); any other passes.
    virtual bool SvgPictureHandler(core::FileHandle* output, uint32_t element);

    // Bookkeeping seams of the dictionary, form and frame markup.
    virtual void SubentryStartHandler(core::FileHandle* output, uint32_t element, PositionRecord& record);
    virtual void ShortPartStartHandler(core::FileHandle* output, uint32_t element, PositionRecord& record);
    virtual void ShortPartEndHandler(core::FileHandle* output, uint32_t element, PositionRecord& record);
    virtual void DictionaryEntryEndHandler(core::FileHandle* output, uint32_t element);
    virtual void FormEndHandler(core::FileHandle* output, uint32_t node);
    // The options of a select being read (Forms.h): an "option" element,
    // a text node (part of an option's text), and an open element leaving
    // its place `index` (the select or an option may end there).
    void OptionHandler(uint32_t element);
    void OptionTextHandler(uint32_t text);
    void SelectElementClosed(uint32_t index);
    virtual void ExtSubentryEndHandler(markup::XmlWriter& writer, uint32_t element);
    virtual void ExtSubentrySpaceHandler(markup::XmlWriter& writer, uint32_t element);
    virtual void DictionaryEntrySpaceHandler(markup::XmlWriter& writer, uint32_t element);
    virtual void FramesetEndHandler(markup::XmlWriter& writer, uint32_t node);

    // Lists, preformatted text, fonts and page breaks (BookDocumentLists.cpp).
    void ListStartHandler(uint32_t element);
    void ListItemHandler(uint32_t element);
    void ListEndHandler(uint32_t node);
    bool PreHandler(uint32_t element);
    bool FontStartHandler(core::FileHandle* output, uint32_t element);
    void FontEndHandler(markup::XmlWriter& writer, uint32_t node);
    bool PageBreakAttributeHandler(uint32_t attribute);
    void PageBreakEndHandler(markup::XmlWriter& writer, uint32_t element);

    // The node's name equals the literal, ASCII case ignored. The element
    // the callbacks are at has its name folded once (ElementNameScope), so
    // the handler chain's checks compare a few bytes each.
    bool NameIs(uint32_t node, const char16_t* name) {
        return node == scopeNode_ && node != markup::kNoNode && name ? ScopeNameIs(name) : NodeNameIs(node, name);
    }
    // Whether elements that no handler acts on skip the chain (on by default).
    void SetSkipInertElements(bool skip) { skipInertElements_ = skip; }
    // Whether the end-tag handlers all pass over the element: it is the
    // name scope's, unprefixed, and of a name that no handler acts on.
    bool EndTagPassesHandlers(uint32_t node);
    // Whether empty elements no handler acts on are read with their end
    // tag in one piece (on by default).
    void SetJoinEmptyElements(bool join) { joinEmptyElements_ = join; }
    // An element named `name` with the prefix `prefix`.
    bool HasPrefixedName(uint32_t node, const char16_t* prefix, const char16_t* name) {
        // The scope's element is turned away by its folded name alone.
        if (node == scopeNode_ && node != markup::kNoNode && name && !ScopeNameIs(name)) return false;
        return HasPrefixedNameSlow(node, prefix, name);
    }
    // Writes a String's bytes to the output; error 24 when short.
    bool WriteMarkup(core::FileHandle* output, const core::String& markup);
    // Registers the picture a URL names (a "data:" URL through a file of
    // the build, any other resolved against the document) and writes
    // `prefix` and its record index placeholder to the output.
    void AddPicture(core::FileHandle& output, const markup::XmlNode& url, MediaReference& reference,
                    const char* prefix);
    // The "image" element that an "svg" element frames alone, or kNoNode.
    uint32_t FramedPicture(uint32_t svg);

private:
    // An element whose style, or whose pending end tag, the document keeps
    // track of (see the header comment). The open elements form a stack:
    // the lower part holds the elements that earlier pieces left open
    // ("detached": their piece is gone and only their name remains), the
    // upper part the elements opened in the current piece ("attached").
    // Every piece attaches, and at its end detaches, only what it opened, so
    // the bookkeeping costs a constant per element however deep the open
    // elements pile up.
    struct OpenElement {
        uint32_t node = markup::kNoNode;  // attached: its node in the current piece; detached: kNoNode
        bool styled = false;              // owns the innermost style of the CSS stack
        bool endless = false;             // a void element written without "/>": no end tag will come
        bool entered = false;             // opened in the style context's ancestor path
        int32_t name = -1;                // detached: the number of its name (pendingNames_)
        int32_t below = -1;               // detached: the next lower detached element of that name, -1
    };

    // While alive: the element's (or attribute's) name, ASCII letters
    // folded, answers NameIs for that node (names of another code, or
    // longer than the buffer, take the general comparison).
    class ElementNameScope {
    public:
        ElementNameScope(BookDocument& document, uint32_t element);
        ~ElementNameScope();
        ElementNameScope(const ElementNameScope&) = delete;
        ElementNameScope& operator=(const ElementNameScope&) = delete;

    private:
        BookDocument& document_;
        uint32_t node_;
        int32_t length_;
        char name_[16];
    };
    // NameIs for the scope's element, and for any node.
    bool ScopeNameIs(const char16_t* name) const {
        // An ASCII name equals a literal of the same length whose every
        // character folds to its own; no other character folds to ASCII.
        int32_t i = 0;
        for (; i < scopeNameLength_; ++i) {
            const char16_t l = name[i];
            const char16_t folded = l >= u'A' && l <= u'Z' ? char16_t(l + 0x20) : l;
            if (l == 0 || l >= 0x80 || char(folded) != scopeName_[i]) return false;
        }
        return name[i] == 0;
    }
    bool NodeNameIs(uint32_t node, const char16_t* name);
    bool HasPrefixedNameSlow(uint32_t node, const char16_t* prefix, const char16_t* name);
    bool FilterAttribute(core::FileHandle* output, uint32_t attribute);
    bool FilterElement(core::FileHandle* output, uint32_t element);
    // Opens an element of the current piece; false when memory runs out.
    bool PushOpenElement(uint32_t node, bool styled, bool endless);
    // Index of the attached open element of that node, -1 none.
    int32_t FindOpenElement(uint32_t node) const;
    // Index of the innermost detached element with that name (ASCII case
    // ignored), -1 none.
    int32_t FindPendingElement(const core::String& name);
    // Closes (writes the closing markup of, pops) every open element above
    // the index.
    void CloseOpenElementsAbove(core::FileHandle* output, int32_t index);
    // Writes the last open element's closing markup and pops it.
    void CloseLastOpenElement(core::FileHandle* output, bool beforeEnd, bool afterEnd);
    // After a piece: elements still open wait for their end tags by name.
    void DetachOpenElements(core::FileHandle* output);
    // The number of a name (-1 when memory runs out); with `add` false, -1
    // for a name never detached.
    int32_t PendingNameNumber(const core::String& name, bool add);
    // Parses the next piece; false at the end of the text, on a parse
    // error, or (error 25) when the parse did not move on.
    bool PullPiece(core::TextScanner& text);
    // fileName without its fragment, as anchors record it.
    const core::String& AnchorFileName();
    // A link's relative file (its fragment cut off) URL-decoded, in UTF-16
    // and resolved against fileName; kept per file name and file, since the
    // links of a page mostly name a few files.
    core::String ResolveLinkFile(const core::String& file);
    // Scan helpers of CollectStyles.
    void TakeStyleElement(core::TextScanner& text, bookdb::BuildContext* buildContext, uint32_t styleNode);
    void TakeLinkElement(uint32_t linkNode, int32_t sourceCodePage, int32_t textCodePage,
                         bookdb::BuildContext* buildContext);
    void AddKeptElementNames();

    BookBuilder& builder_;
    CssParser css_;
    core::Storage<OpenElement> openElements_{4};
    uint32_t detachedCount_ = 0;  // open elements [0, detachedCount_) are detached
    core::Storage<int32_t> openOfNode_{8};  // per node of the piece: its attached index (checked on use)
    std::unordered_map<std::string, int32_t> pendingNames_;  // folded name of detached elements -> number
    core::Storage<int32_t> innermostPending_{6};  // per name number: the highest detached index, -1
    std::string nameKey_;                          // scratch for a folded name
    struct RecentName {
        std::string key;
        int32_t number = -1;
    };
    static constexpr size_t kRecentNames = 16;
    RecentName recentNames_[kRecentNames];  // recently numbered names, by their keys
    bool skipInertElements_ = true;
    bool joinEmptyElements_ = true;
    // The element of the innermost ElementNameScope and its folded name
    // (length -1: not foldable, compared in full).
    uint32_t scopeNode_ = markup::kNoNode;
    int32_t scopeNameLength_ = -1;
    char scopeName_[16] = {};
    int32_t strayEndMatch_ = -1;  // the open element a stray end tag closes
    core::String anchorFileNameOf_;  // the fileName that anchorFileName_ was taken from
    core::String anchorFileName_;
    std::string linkFilesBase_;                             // the state of fileName linkFiles_ holds for
    std::unordered_map<std::string, core::String> linkFiles_;  // the state of a link's file -> resolved
    std::string linkFileKey_;                               // scratch for a state
    std::vector<SelectScan> selectScans_;                   // selects whose options are still coming, outermost first
    // Gives the select its value and index among the form's controls.
    void FinishSelect(SelectScan& scan);
};

// The conversion of preformatted text: line feeds become "<br/>", carriage
// returns vanish, a tab becomes "&nbsp; &nbsp; ", and in a run of blanks
// every odd one, and one that starts a line, becomes "&nbsp;". Appended to
// `html` in the text's encoding.
bool ConvertPreformattedText(const core::String& text, core::String& html);
// Writes the "body" start tag of an HTML text, unchanged; error 167 (on the
// text) when the text has no body start tag.
bool WriteBodyStartTag(core::FileHandle& output, core::TextScanner& text);
// Whether the path's extension is a video, or an audio, file type.
bool IsVideoFile(const core::String& path);
bool IsAudioFile(const core::String& path);
// Cuts the text at its first "?".
void StripUrlQuery(core::String& text);

}  // namespace convert
