#pragma once
// The records that the book builder keeps for one build: links, media
// files, placeholders waiting for their values, the parts and the texts of
// the stream, the form being converted and the frames declared by the
// content. The handlers of the book document fill them; the build-book step
// reads them at the end.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bookdb/ConverterTypes.h"
#include "bookdb/SectionTableWriter.h"
#include "core/ReportStatus.h"
#include "core/Storage.h"
#include "core/String.h"

namespace convert {

class BookDocument;

// LinkRecord's first trailing word: whether the position lies in the main
// stream.
constexpr int kLinkInMainText = 0;

// HyperlinkRecord::target of a link bound to no anchor.
constexpr uint32_t kUnboundLink = 0xFFFFFFFF;

// One link of the text: where its placeholder stands and what it targets.
// Its texts are kept in the builder's LinkTargets: the file once for all
// the links that name it, the fragment among the others.
struct HyperlinkRecord {
    uint32_t position = 0;        // of the placeholder's first digit
    uint32_t file = 0;            // LinkTargets::File; an empty String for a global target
    uint32_t fragmentOffset = 0;  // UTF-16 bytes in LinkTargets
    uint32_t fragmentLength = 0;
    uint32_t target = kUnboundLink;  // the anchor it was bound to (BookBuilder::anchors)
    uint8_t inMainText = 1;
    uint8_t hasFragment = 0;       // written with "#" (else its fragment is an empty UTF-16 String)
    uint8_t reportUnresolved = 1;  // 0 when the same target was reported before

    uint32_t TextPosition() const { return position; }
};

// The texts of the links of a build: each distinct file String once (a
// book's links name a few files many times), the fragments' UTF-16 units
// one after another.
class LinkTargets {
public:
    // The index of a String like `file` (bytes and state), added when new;
    // false when it cannot be kept.
    bool InternFile(const core::String& file, uint32_t& index);
    const core::String& File(uint32_t index) const { return files_[index]; }
    core::String& File(uint32_t index) { return files_[index]; }
    uint32_t FileCount() const { return uint32_t(files_.size()); }
    // Keeps the fragment's text (taken as UTF-16) as the link's; false when
    // it cannot be kept.
    bool KeepFragment(const core::String& fragment, HyperlinkRecord& link);
    // The link's fragment units, and the fragment as the String it was.
    std::string_view FragmentBytes(const HyperlinkRecord& link) const {
        return std::string_view(fragments_).substr(link.fragmentOffset, link.fragmentLength);
    }
    core::String Fragment(const HyperlinkRecord& link) const;
    void Clear();

private:
    std::vector<core::String> files_;
    std::unordered_map<std::string, uint32_t> fileIds_;
    std::string fragments_;
};

// One registered image, audio or video file. The book writer stores the
// MediaItem part as a record.
struct MediaFileEntry : bookdb::MediaItem {
    int32_t reportUnsupported = 0;  // warning wanted for an unsupported file
    int32_t requestType = 0;        // 33: the file must exist
    int32_t size = 0;               // filled by the book writer
    int32_t mediaIndex = -1;
    int32_t recordIndex = 0;
    int32_t recordCount = 0;
};

// A 5-digit placeholder of a media index ("recindex", "mediarecindex" or a
// link to an image) in a stream.
struct RecordIndexPlaceholder {
    core::ReportStatus status;
    int32_t mediaIndex = -1;  // -1: the file was not registered, the X's stay
    uint32_t position = 0;    // of the first digit
    uint8_t inMainText = 1;
};

// One part of the text: a content file or a frame section.
struct PartRecord {
    bookdb::SectionNode tree;  // the part's frames and sections tree
    uint32_t start = 0;
    uint8_t frame = 0;
    uint8_t linkTarget = 0;  // a link points into the part
};

// A section of the book's markup that is open: the snapshot in force when
// it opened (-1: none) and the current node of that snapshot's tree then,
// kept as the node's first word (its kind) with the insertion position.
struct OpenSectionRecord {
    int32_t snapshot = -1;
    uint8_t hasCurrentNode = 0;
    int32_t currentWord = 0;
    int32_t currentValue = 0;
};

// One text of the build: entry 0 is the main text, then one per sub-frame
// document or ASP page, in the secondary stream.
struct TextDocument {
    core::ReportStatus status;
    int32_t index = 0;
    core::String fileName;
    uint32_t start = 0;
    uint32_t end = 0;
};

// Control kinds of a form control (FormControlEntry::kind).
constexpr int32_t kControlText = 2;  // "input" of type "text", of no type or of an unknown one
constexpr int32_t kControlCheckbox = 4;
constexpr int32_t kControlFile = 5;
constexpr int32_t kControlButtonInput = 6;  // an "input" of type "button"
constexpr int32_t kControlHidden = 7;
constexpr int32_t kControlReset = 8;
constexpr int32_t kControlSubmit = 9;
constexpr int32_t kControlImage = 10;
constexpr int32_t kControlRadio = 11;
constexpr int32_t kControlSelect = 12;
constexpr int32_t kControlTextArea = 13;
constexpr int32_t kControlButton = 14;  // a "button" element

// One control of a form (an input, select, textarea or button). Of the
// LinkRecord part only the position is used: the stream position of the
// control's start tag.
struct FormControlEntry : bookdb::LinkRecord {
    int32_t kind = kControlText;
    core::String name;   // the "name" attribute as written
    core::String value;  // character references decoded
    uint8_t checked = 0;
    int32_t selectedIndex = 0;
};

// The form being converted. Of the LinkRecord part the position (the form
// start tag's, 0xFFFFFFFF while no form is open) and the in-main-text word
// are used: only a form of a top-level document has positions in the index.
struct FormRecord : bookdb::LinkRecord {
    uint32_t endPosition = 0xFFFFFFFF;  // of the form end tag
    uint8_t autoSubmit = 0;             // zel:auto-submit="yes"
    uint8_t persistent = 0;             // zel:persistent="yes"
    // The form's attributes as written in the source (no decoding).
    core::String name;
    core::String action;
    core::String method;
    core::String enctype;
    core::String onsubmit;
    core::Storage<FormControlEntry> controls{4};

    FormRecord() { SetTextPosition(0xFFFFFFFF); }
    FormRecord(const FormRecord& other) : bookdb::LinkRecord() { *this = other; }
    FormRecord& operator=(const FormRecord& other);
    bool IsOpen() const { return TextPosition() != 0xFFFFFFFF; }
    bool InMainText() const { return trailing[kLinkInMainText] != 0; }
    // Empties the strings and the controls; no form open.
    void Reset();
};

// One "slave-frame" element of the book's markup: a header, footer or side
// pane whose content is another file or the element's own content.
struct SlaveFrameRecord {
    bookdb::LinkRecord link;  // the element's position and the document's file
    int32_t display = 0;      // 0 top, 1 left, 2 right, 3 bottom
    int32_t breadth = 0;      // 0 when automatic
    int32_t autoBreadth = 1;
    core::String name;
    int32_t deviceProfile = 0;  // 0 pc, 2 pda, 6 all, 20 ua
    core::String topMargin, leftMargin, bottomMargin, rightMargin;
    uint8_t scrolling = 0;
    uint8_t userSelection = 0;
    uint8_t external = 1;      // content from contentPath, else the element's own
    core::String contentPath;  // resolved "src"; empty for inline content
    BookDocument* document = nullptr;  // inline content: its document and element
    uint32_t node = 0xFFFFFFFF;
    int32_t breadthUnit = 1;  // 0 "%", 1 "px"/"pt"/automatic, 2 "em", 3 "*"
};

// A file referenced by the image and media handlers.
struct MediaReference {
    core::String path;      // resolved, UTF-16; empty when no file is named
    core::String fragment;  // after "#" (audio and video), empty when none
    int32_t wantedKind = bookdb::kMediaKindImage;
    int32_t placeholderKind = bookdb::kMediaPlaceholderImage;  // the picture for a missing file
    bool sized = false;  // a thumbnail of the requested width and height
    int32_t width = 0;
    int32_t height = 0;
    bool inMainText = true;
};

}  // namespace convert
