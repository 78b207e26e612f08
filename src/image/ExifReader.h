#pragma once
// Scans a JPEG file's markers up to the first scan and collects the Exif
// values (camera, exposure, resolution, thumbnail position), the frame
// size and the first comment. Hostile blocks are refused with a text in
// LastError(); the reader never reads outside a section it holds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace image {

class ImageFile;

struct ExifInfo {
    char version[5] = {};
    char cameraMake[32] = {};
    char cameraModel[40] = {};
    char dateTime[20] = {};
    int32_t height = 0;
    int32_t width = 0;
    bool isColour = false;
    int32_t frameMarker = 0;
    int32_t orientation = 0;  // 1-8, else 0
    bool flashUsed = false;
    double focalLength = 0;
    double exposureTime = 0;
    double fNumber = 0;
    double distance = 0;
    double ccdWidth = 0;
    double exposureBias = 0;
    int32_t lightSource = 0;
    int32_t meteringMode = 0;
    int32_t exposureProgram = 0;
    int32_t iso = 0;
    double compressedBitsPerPixel = 0;
    double focalPlaneXResolution = 0;
    double focalPlaneYResolution = 0;
    double focalPlaneUnits = 0;  // factor: 1 per inch, 1/2.54 per cm, ...
    double xResolution = 0;
    double yResolution = 0;
    double resolutionUnit = 0;  // factor like focalPlaneUnits
    double brightness = 0;
    char comment[1000] = {};  // first JPEG comment (998) or user comment (199)
    bool isExif = false;      // an Exif block was read
    uint32_t thumbnailOffset = 0;  // inside the Exif block (from its byte-order mark)
    uint32_t thumbnailLength = 0;
};

class ExifReader {
public:
    // Fills `info` when given (it stays the caller's), else an own record.
    explicit ExifReader(ExifInfo* info = nullptr);

    // Scans the markers from the file's position; true when the first scan
    // (or, without Exif trouble, the end of the headers) was reached.
    bool Read(ImageFile& file);
    // Parses one APP1 section's data (after its length bytes, starting with
    // "Exif"); false with a text for a block it refuses.
    bool ParseExif(const uint8_t* data, uint64_t length);

    const ExifInfo& Info() const { return *info_; }
    const std::string& LastError() const { return lastError_; }

    static constexpr int kMaxSections = 20;
    static constexpr int kMaxNesting = 8;
    static constexpr int kMaxDirectories = 64;

    struct Section {
        int32_t marker = 0;
        std::vector<uint8_t> data;
    };
    const std::vector<Section>& Sections() const { return sections_; }

private:
    bool Fail(const char* text);
    bool ProcessDirectory(uint64_t offset, int nesting);
    bool ProcessEntry(const uint8_t* entry, int nesting);
    uint32_t Get16(const uint8_t* p) const;
    uint32_t Get32(const uint8_t* p) const;
    double Convert(const uint8_t* value, uint32_t format, uint64_t byteCount) const;

    std::unique_ptr<ExifInfo> own_;
    ExifInfo* info_;
    bool motorola_ = false;
    const uint8_t* base_ = nullptr;  // the byte-order mark
    uint64_t length_ = 0;            // bytes from the mark to the block's end
    std::vector<uint32_t> visited_;
    double largestDimension_ = 0;
    uint32_t thumbnailOffset_ = 0;
    uint32_t thumbnailLength_ = 0;
    bool haveComment_ = false;
    std::vector<Section> sections_;
    std::string lastError_;
};

}  // namespace image
