#pragma once
// Image and media registration: every image, audio and video file that the
// book uses gets one media index, the same wherever it is referenced (in
// documents, the manifest, the cover or the table of contents). The index is
// the file's record number in the book's image and media store, and the
// number (+ 1, in five digits) that the text's "recindex" and
// "mediarecindex" placeholders receive.
//
// BookBuilder::RegisterMediaFile looks a request up by (file, kind, allowJpeg,
// width, height). Two paths name one file when they lead to the same file
// on disk after the look-up of case variants, compared byte for byte: on a
// case-sensitive file system "Fig.png" and "fig.png" may be two pictures. A
// plain request matches only an unsized entry, so a thumbnail never stands in
// for the full picture. Missing and unsupported files of one request share
// one placeholder entry per placeholder picture.
//
// Every file test of the registration goes through
// BookBuilder::ProbeMediaFile, so that reads can be confined in one place.
//
// Messages (builder's status): warnings 69 (no file named), 70 (file not
// found), 72 (format not supported), 73 (a later "src" ignored); error 180
// (too many entries).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/String.h"

namespace convert {

class BookDocument;

// Media registration's messages.
constexpr int32_t kMediaNotSpecifiedWarning = 69;
constexpr int32_t kMediaNotFoundWarning = 70;
constexpr int32_t kMediaUnsupportedWarning = 72;
constexpr int32_t kMediaSecondSourceWarning = 73;
constexpr int32_t kMediaEntryLimitError = 180;

// At most this many entries may be registered before error 180; the five
// digits of a placeholder then still hold the last index + 1.
constexpr int32_t kMediaEntryLimit = 99998;

// The values of a "poster" attribute that stand for a missing audio or
// video file.
inline constexpr char16_t kMissingAudioPoster[] = u"zel:missing-audio";
inline constexpr char16_t kMissingVideoPoster[] = u"zel:missing-video";

// The look-up tables of BookBuilder::RegisterMediaFile. They only ever
// refer to the builder's mediaFiles by position; when that list was
// emptied, they start again.
class MediaFileLookup {
public:
    struct Key {
        uint32_t file = 0;  // the interned on-disk path
        int32_t kind = 0;
        int32_t width = 0;
        int32_t height = 0;
        uint8_t allowJpeg = 0;
        bool operator==(const Key& other) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    // What the file test found for a path as given, and the answer to the
    // last request for it (most paths are asked for the same way each time).
    struct Probe {
        uint32_t file = 0;
        bool usable = false;  // a file, not a folder, of non-zero size
        bool answered = false;
        Key request;
        int32_t mediaIndex = -1;
    };
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
    };
    struct TextEqual {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const { return a == b; }
    };

    void Clear();

    // Paths as given -> what the file test found (one test per path).
    std::unordered_map<std::u16string, Probe, TextHash, TextEqual> probes;
    // On-disk paths -> their number.
    std::unordered_map<std::string, uint32_t> files;
    // Registered entries -> their position in mediaFiles.
    std::unordered_map<Key, uint32_t, KeyHash> entries;
    // (request type, placeholder picture) -> the last placeholder entry.
    std::unordered_map<uint64_t, uint32_t> placeholders;
    uint32_t entryCount = 0;  // mediaFiles.Size() when the tables were last right
};

// The reference text of a document's attribute as a path: converted to
// UTF-16, character references decoded, the fragment (after "#") split off
// into `fragment` when given, URL escapes decoded, and resolved against the
// document's file. An empty text stays empty.
core::String ResolveMediaReference(const BookDocument& document, const core::String& text,
                                   core::String* fragment = nullptr);

// True when the reference, decoded and resolved like an image path, names a
// file (not a folder) of non-zero size. An empty text is false.
bool MediaFileExists(BookDocument& document, const core::String& text);

// A thumbnail's "width" or "height": decimal digits only, 0 to 65,535;
// anything else (a sign, a unit, overflow) counts as 0.
int32_t ThumbnailSide(const core::String& value);

}  // namespace convert
