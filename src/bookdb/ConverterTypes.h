#pragma once
// What the content converter hands to the book writer: the image, audio and
// video files to store, the anchors and links of the flattened text stream,
// and the parse-back document that tells where a reader can restart parsing.
// The converter builds on this library, so these types live here.

#include <cstdint>

#include "core/String.h"

namespace bookdb {

// Media kinds and the placeholder kinds of missing files.
constexpr int32_t kMediaPlaceholderImage = 33;
constexpr int32_t kMediaKindImage = 34;
constexpr int32_t kMediaKindAudio = 35;
constexpr int32_t kMediaKindVideo = 36;
// What an image item's kind becomes once its record holds the stored format.
constexpr int32_t kMediaKindGif = 37;
constexpr int32_t kMediaKindJpeg = 38;
constexpr int32_t kMediaKindBmp = 39;

// One image, audio or video file of the book, in registration order.
struct MediaItem {
    core::String path;
    core::String mimeType;
    uint8_t missing = 0;  // the file does not exist
    int32_t placeholderKind = kMediaPlaceholderImage;  // 33, 35 or 36
    int32_t kind = kMediaKindImage;  // 34, 35, 36; any other value: stored unchanged
    uint8_t jpegOption = 0;
    int32_t width = 0;  // requested size; 0 when none
    int32_t height = 0;
};

// One link, form or part record of the flattened text stream (anchors are
// AnchorRecords, AnchorList.h).
struct LinkRecord {
    uint32_t words[5] = {};  // words[4] is the position in the text stream
    core::String fileName;    // the document's path as the converter spells it
    core::String fragment;    // without "#"
    int32_t trailing[3] = {1, -1, 0};

    uint32_t TextPosition() const { return words[4]; }
    void SetTextPosition(uint32_t position) { words[4] = position; }
};

// What the parse-back document answers for one text record.
struct RestartInfo {
    uint32_t value = 0;     // the restart position
    uint32_t flag = 0;      // only whether its low byte is 0 matters
    uint32_t distance = 0;
    core::String markup;    // the elements open at the restart point, any encoding
};

// The converter's parse-back document of the text stream. The book writer
// only keeps a pointer to it and asks it once per text record.
class ParseBackParser {
public:
    virtual ~ParseBackParser() = default;
    // For the text record [start, end) of the uncompressed stream. For start
    // 0 the answer is true with value 0, distance 0 and no markup.
    virtual bool GetRestartInfo(uint32_t start, uint32_t end, RestartInfo& info) = 0;
};

}  // namespace bookdb
