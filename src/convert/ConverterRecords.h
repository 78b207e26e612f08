#pragma once
// The records that the book builder keeps for one build: links, media
// files, placeholders waiting for their values, the parts and the texts of
// the stream, the form being converted and the frames declared by the
// content. The handlers of the book document fill them; the build-book step
// reads them at the end.

#include <cstdint>

#include "bookdb/ConverterTypes.h"
#include "bookdb/SectionTableWriter.h"
#include "core/ReportStatus.h"
#include "core/Storage.h"
#include "core/String.h"

namespace convert {

class BookDocument;

// LinkRecord's trailing words: whether the position lies in the main
// stream, the code-page mark (65002 once converted) and whether a link bound
// the anchor.
constexpr int kLinkInMainText = 0;
constexpr int kLinkCodePageMark = 1;
constexpr int kLinkReferenced = 2;

// One link of the text: where its placeholder stands and what it targets.
struct HyperlinkRecord : bookdb::LinkRecord {
    core::ReportStatus status;  // the link's own codes (warning 61)
    int32_t reportUnresolved = 1;  // 0 when the same target was reported before
    bookdb::LinkRecord* target = nullptr;  // the anchor it was bound to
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

// One control of a form (an input, select, textarea or button).
struct FormControlEntry : bookdb::LinkRecord {
    int32_t word = 0;
    core::String name;
    core::String value;
    int32_t extra[2] = {0, 0};
};

// The form being converted; position -1 while no form is open.
struct FormRecord {
    bookdb::LinkRecord link;
    int32_t word = -1;
    uint8_t bytes[2] = {0, 0};
    core::String strings[5];
    core::Storage<FormControlEntry> controls{4};

    FormRecord() { link.SetTextPosition(0xFFFFFFFF); }
    FormRecord(const FormRecord& other) { *this = other; }
    FormRecord& operator=(const FormRecord& other);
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
