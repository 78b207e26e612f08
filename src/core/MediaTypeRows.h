#pragma once
// The image, audio and video file types that a book may carry, in lookup
// order. Lookups stop at the first match, so "video/mpeg" finds code 43 and
// both JPEG extensions carry the MIME type "image/jpg".

#include <array>
#include <cstdint>
#include <string_view>

namespace core {

struct MediaTypeRow {
    std::u16string_view extension;  // without the dot
    std::int32_t code;
    std::u16string_view mimeType;
    std::int32_t category;  // kMediaImage, kMediaAudio or kMediaVideo
};

inline constexpr std::int32_t kMediaImage = 100;
inline constexpr std::int32_t kMediaAudio = 200;
inline constexpr std::int32_t kMediaVideo = 300;
inline constexpr std::int32_t kMediaAnyCategory = 999;

inline constexpr std::int32_t kMediaCodeNotFound = 33;
inline constexpr std::int32_t kMediaCodeOtherAudio = 35;  // audio whose type the table lacks
inline constexpr std::int32_t kMediaCodeOtherVideo = 36;  // video whose type the table lacks

inline constexpr std::array<MediaTypeRow, 17> kMediaTypeRows = {{
    {u"gif", 37, u"image/gif", kMediaImage},
    {u"jpg", 38, u"image/jpg", kMediaImage},
    {u"jpeg", 50, u"image/jpg", kMediaImage},
    {u"bmp", 39, u"image/bmp", kMediaImage},
    {u"png", 51, u"image/png", kMediaImage},
    {u"mp3", 40, u"audio/mpeg", kMediaAudio},
    {u"aac", 101, u"audio/aac", kMediaAudio},
    {u"m4a", 102, u"audio/m4a", kMediaAudio},
    {u"m4b", 103, u"audio/m4b", kMediaAudio},
    {u"m4p", 104, u"audio/m4p", kMediaAudio},
    {u"m4r", 105, u"audio/m4r", kMediaAudio},
    {u"mp4", 41, u"video/mp4", kMediaVideo},
    {u"m4v", 42, u"video/h264", kMediaVideo},
    {u"mpg", 43, u"video/mpeg", kMediaVideo},
    {u"ps", 45, u"video/mp2p", kMediaVideo},
    {u"ts", 46, u"video/mp2t", kMediaVideo},
    {u"mpeg", 44, u"video/mpeg", kMediaVideo},
}};

}  // namespace core
