// Runs the Exif reader on arbitrary bytes placed behind a JPEG start and an
// APP1 "Exif" header (and, directly, on the block itself).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/ExifReader.h"
#include "image/ImageDiagnostics.h"
#include "image/ImageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (image::SetDiagnosticSink([](image::DiagnosticStream, std::string_view) {}), true);
    (void)quiet;
    const size_t body = size > 65533 - 6 ? 65533 - 6 : size;
    const size_t length = body + 6 + 2;
    std::vector<uint8_t> file = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                                 'E',  'x',  'i',  'f',  0,    0};
    file.insert(file.end(), data, data + body);
    file.insert(file.end(), {0xFF, 0xDA, 0x00, 0x02});
    {
        image::ExifReader reader;
        image::ImageMemoryFile in(file.data(), file.size());
        reader.Read(in);
    }
    std::vector<uint8_t> block(data, data + size);
    image::ExifReader direct;
    direct.ParseExif(block.data(), block.size());
    return 0;
}
