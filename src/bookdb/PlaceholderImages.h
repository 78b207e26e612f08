#pragma once
// The built-in pictures (48 x 48 baseline JPEG) that stand in for image,
// audio and video files that are missing from the book's sources.

#include <cstdint>

#include "bookdb/ConverterTypes.h"

namespace bookdb {

struct PlaceholderImage {
    const uint8_t* bytes;
    uint32_t size;
};

extern const PlaceholderImage kPlaceholderPicture;  // 1989 bytes
extern const PlaceholderImage kPlaceholderAudio;    // 1999 bytes
extern const PlaceholderImage kPlaceholderVideo;    // 2111 bytes

// The picture of placeholder kind 33, 35 or 36; null for any other kind.
inline const PlaceholderImage* PlaceholderFor(int32_t kind) {
    switch (kind) {
        case kMediaPlaceholderImage: return &kPlaceholderPicture;
        case kMediaKindAudio: return &kPlaceholderAudio;
        case kMediaKindVideo: return &kPlaceholderVideo;
        default: return nullptr;
    }
}

}  // namespace bookdb
