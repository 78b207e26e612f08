// The image-fitting workbench of bench/image-fit.sh, and the generator of
// the example book's pictures.
//
//   ImageFitTool examples DIR            the pictures of examples/photos.html
//   ImageFitTool photos DIR COUNT        COUNT photographs of 4000 x 3000
//                                        (texture and sensor noise, quality 92,
//                                        an Exif block with a thumbnail; the
//                                        first ten progressive)
//   ImageFitTool fit DIR BUDGET WORKERS [PLAN]
//                                        every DIR/*.jpg through the image
//                                        record writer; PLAN (sequential runs
//                                        only) receives "file width height
//                                        quality" of each fitted photo
//   ImageFitTool rounds FILE BUDGET      the rounds of one fitting, timed
//   ImageFitTool clean DIR OUT           CleanJpeg on every DIR/*.jpg, the
//                                        results written to OUT
//   ImageFitTool decodes FILE            the JPEG decoder's time at every
//                                        scale of eighths
//   ImageFitTool agree DIR BUDGET        how far the DCT-scaled pictures of
//                                        the fitting lie from full decodes
//
// Timings are printed as "key value" lines.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

// libjpeg needs size_t and FILE first.
#include <jpeglib.h>

#include "bookdb/BookImageServices.h"
#include "bookdb/BookWriter.h"
#include "bookdb/RecordStore.h"
#include "core/ConsoleMessageSink.h"
#include "core/String.h"
#include "image/Codecs.h"
#include "image/ImageFile.h"
#include "image/ImageFitting.h"
#include "image/JpegCleaner.h"
#include "image/RasterImage.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads the path's bytes as UTF-8 and then converts the string in place to UTF-16 for the library
// calls.
core::String Utf16Path(const fs::path& path) {
    core::String name(path.string().c_str(), core::kCodePageUtf8);
    name.ToUtf16();
    return name;
}

// Takes only names ending in exactly ".jpg", so ".JPG" and ".jpeg" are passed over. Directory
// order is unspecified; sorting makes runs repeatable and fixes the index by which Fit matches
// files, items and records.
std::vector<fs::path> JpegFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".jpg") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// --- pictures -----------------------------------------------------------------

struct Noise {
    // Must not be zero, because shifts and exclusive ors would then give zero for ever. The
    // multiplier is odd and the seeds used here are 32 bits wide, so seed + 1 cannot make the
    // product zero.
    uint64_t state;
    explicit Noise(uint64_t seed) : state(0x9E3779B97F4A7C15ull * (seed + 1)) {}
    // One xorshift step on the 64-bit state, of which the upper half is returned. The order of the
    // three shifts is part of the sequence; changing it changes every generated photo.
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 32);
    }
};

// A photograph: light falling across the frame, a woven texture, a few
// soft shapes and sensor noise, as 24-bit rows from the top (RGB).
std::vector<uint8_t> PhotoPixels(int32_t width, int32_t height, uint32_t seed, int noise) {
    // The waves depend on the column or on the row alone, so they are worked out once for each:
    // 21,000 sines and cosines sums for 4000 x 3000 instead of 36 million.
    std::vector<double> columns(size_t(width) * 3), rows(size_t(height) * 3);
    for (int32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
            columns[size_t(x) * 3 + c] = 60 * std::sin(x / (90.0 + 13 * c + seed % 7) + seed) + 25 * std::sin(x / 11.0);
    for (int32_t y = 0; y < height; ++y)
        for (int c = 0; c < 3; ++c)
            rows[size_t(y) * 3 + c] = 50 * std::cos(y / (70.0 + 17 * c + seed % 5)) + 20 * std::cos(y / 9.0 + c);
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
    Noise grain(seed);
    // The number of whole values from -noise to +noise: a noise of 6 gives 13, and a remainder of
    // 0 to 12 less 6 lies between -6 and 6.
    const int span = 2 * noise + 1;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels.data() + size_t(y) * size_t(width) * 3;
        for (int32_t x = 0; x < width; ++x) {
            // Cells of 3 x 3 pixels with a brightness step from 0 to 7: at x = 10, y = 4 the cell
            // is (3, 1) and the step is 3 ^ 1 = 2.
            const int weave = ((x / 3) ^ (y / 3)) & 7;
            for (int c = 0; c < 3; ++c) {
                // Each channel draws its own value, so the grain is coloured. With no noise the
                // generator is not advanced at all.
                const int grain1 = noise ? int(grain.Next() % uint32_t(span)) - noise : 0;
                const double v = 120 + columns[size_t(x) * 3 + c] + rows[size_t(y) * 3 + c] + weave + grain1;
                // The clamp is needed: before the grain the sum can reach 120 + 85 + 70 + 7 = 282
                // and fall to 120 - 85 - 70 = -35, and a bare cast would wrap round to the
                // opposite brightness.
                row[size_t(x) * 3 + c] = uint8_t(std::clamp(int(v), 0, 255));
            }
        }
    }
    return pixels;
}

// The defaults suit a full-size photo; MakePhotos lowers the quality for the thumbnail and sets
// the other fields for the photo around it.
struct JpegOptions {
    int quality = 92;
    bool progressive = false;
    Bytes app1;  // written after the JFIF marker when not empty
};

// Calls libjpeg directly, which allows progressive scans and a marker of the caller's own. The
// pixels must hold width * height * 3 bytes, top row first. The standard error manager ends the
// process on a fatal error, so there is no failure result to check.
Bytes EncodeJpeg(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, const JpegOptions& options) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // A null pointer and a size of zero tell jpeg_mem_dest to allocate the buffer itself. It may
    // be replaced as it grows, so both are valid only after jpeg_finish_compress, and the caller
    // must free it.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before; quality and
    // progression come after, since the defaults would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    if (options.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    if (!options.app1.empty()) {
        // libjpeg accepts a marker only between the start of compression and the first scanline.
        // The marker's 16-bit length counts its own two bytes, so the block may hold at most
        // 65,533 bytes, thumbnail included.
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, options.app1.data(), unsigned(options.app1.size()));
    }
    // jpeg_write_scanlines advances next_scanline itself, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t(cinfo.next_scanline) * size_t(width) * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(out, out + outSize);
    std::free(out);
    return bytes;
}

// An Exif block (little-endian) with a camera name, a resolution and a
// JPEG thumbnail in its second directory.
Bytes ExifBlock(const Bytes& thumbnail) {
    // The TIFF header: little-endian mark, the number 42, and the first directory at offset 8.
    // Offsets in the block count from here, not from the Exif prefix that is put in front at the
    // end.
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Low byte first, so 300 written by put32 becomes 2C 01 00 00.
    auto put16 = [&](uint32_t v) { tiff.insert(tiff.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    // A directory entry is 12 bytes. The last field holds the value itself when it fits into four
    // bytes, as the resolution unit does, and otherwise the offset of the data, as for the model
    // and the resolutions.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(tag), put16(type), put32(count), put32(value);
    };
    const char camera[] = "Bench camera";
    // IFD0 at 8: model, x and y resolution, unit; then IFD1.
    const uint32_t ifd0 = 8, ifd0Size = 2 + 4 * 12 + 4;
    // With the 13 bytes of the name (its final zero included) the offsets are: name 62, resolution
    // 75, second directory 83, thumbnail 113. They are worked out before anything is written, so
    // the writes below must keep this order and these sizes.
    const uint32_t modelAt = ifd0 + ifd0Size, rationalAt = modelAt + sizeof camera;
    const uint32_t ifd1 = rationalAt + 8, ifd1Size = 2 + 2 * 12 + 4;
    const uint32_t thumbAt = ifd1 + ifd1Size;
    // The count must match the four entries allowed for in ifd0Size, and TIFF wants the entries in
    // rising order of their tags.
    put16(4);
    entry(0x0110, 2, sizeof camera, modelAt);
    entry(0x011A, 5, 1, rationalAt);
    // Both resolutions point to the same fraction, 300 / 1.
    entry(0x011B, 5, 1, rationalAt);
    entry(0x0128, 3, 1, 2);
    // Links to the second directory, which describes the thumbnail; the zero after that
    // directory's entries ends the chain.
    put32(ifd1);
    tiff.insert(tiff.end(), camera, camera + sizeof camera);
    put32(300), put32(1);
    put16(2);
    entry(0x0201, 4, 1, thumbAt);
    entry(0x0202, 4, 1, uint32_t(thumbnail.size()));
    put32(0);
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
    static const char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    // The six extra bytes are for the prefix that marks an APP1 block as Exif.
    Bytes block(tiff.size() + 6);
    std::memcpy(block.data(), kExif, 6);
    std::memcpy(block.data() + 6, tiff.data(), tiff.size());
    return block;
}

// Returns an empty vector when the encoder fails, which the save step of MakeExamples reports as a
// failure. The encoder's buffer is copied and freed here.
Bytes EncodeWithCodec(image::RasterImage& im, uint32_t format) {
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    if (!im.EncodeBuffer(bytes, size, format)) return {};
    Bytes out(bytes, bytes + size);
    std::free(bytes);
    return out;
}

// Turns RGB rows from the top into the picture's layout, which has the bottom row first and blue
// before red: source row 0 goes to row height - 1. The caller owns the returned picture.
image::RasterImage* PictureFromRgb(const std::vector<uint8_t>& rgb, int32_t width, int32_t height) {
    auto* im = new image::RasterImage(width, height, 24);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = im->PixelRow(height - 1 - y);
        const uint8_t* source = rgb.data() + size_t(y) * size_t(width) * 3;
        for (int32_t x = 0; x < width; ++x) {
            row[3 * x] = source[3 * x + 2];
            row[3 * x + 1] = source[3 * x + 1];
            row[3 * x + 2] = source[3 * x];
        }
    }
    return im;
}

// The blocks of a GIF between its screen (with the global table) and its
// trailer.
Bytes GifBlocks(const Bytes& gif) {
    // A GIF starts with a 6-byte signature and a 7-byte screen descriptor.
    size_t at = 13;
    if (gif.size() < at) return {};
    // The top bit says that a global colour table follows, and the low three bits give its size: a
    // value of 7 means 2 << 7 = 256 colours of 3 bytes, so the blocks start at 13 + 768 = 781.
    if (gif[10] & 0x80) at += 3 * (size_t(2) << (gif[10] & 7));
    // Data without the closing ';' is not taken as a whole GIF and gives no blocks.
    if (gif.empty() || gif.back() != ';' || at > gif.size()) return {};
    return Bytes(gif.begin() + std::ptrdiff_t(at), gif.end() - 1);
}

// --- modes ------------------------------------------------------------------------

int MakeExamples(const fs::path& folder) {
    fs::create_directories(folder);
    int failures = 0;
    auto save = [&](const char* name, const Bytes& bytes) {
        // Empty bytes are how a failed encoding arrives here, so they are not written as an empty
        // file.
        if (bytes.empty() || !WriteBytes(folder / name, bytes)) {
            std::fprintf(stderr, "could not write %s\n", name);
            ++failures;
        } else {
            std::printf("%s %zu\n", name, bytes.size());
        }
    };
    // Photographs through our own JPEG encoder.
    struct Photo {
        const char* name;
        int32_t width, height;
        uint32_t seed;
        int noise;
        int quality;
    };
    for (const Photo& p : {Photo{"cover.jpg", 600, 800, 3, 6, 80}, Photo{"harbour.jpg", 1000, 750, 5, 10, 90},
                           Photo{"meadow.jpg", 480, 360, 8, 4, 75}}) {
        std::unique_ptr<image::RasterImage> im(PictureFromRgb(PhotoPixels(p.width, p.height, p.seed, p.noise),
                                                              p.width, p.height));
        // EncodeWithCodec has no quality argument, so the quality travels with the picture.
        im->Info().jpegQuality = uint8_t(p.quality);
        save(p.name, EncodeWithCodec(*im, image::kFormatJpeg));
    }
    // A drawing of a few flat colours: a map of the bay.
    {
        image::RasterImage im(300, 200, 24);
        for (int32_t y = 0; y < 200; ++y) {
            // Row 0 of the picture is the bottom one; the flip lets y count from the top of the
            // map.
            uint8_t* row = im.PixelRow(199 - y);
            for (int32_t x = 0; x < 300; ++x) {
                // The coast line waves between y = 60 and y = 120.
                const double coast = 90 + 30 * std::sin(x / 40.0);
                // The tests below paint in layers, each over the ones before: sea and sand,
                // fields, pier, lighthouse, and the grid on top. Reordering them changes the
                // drawing.
                uint32_t rgb = y > coast ? 0x2E6FA8 : 0xD8C690;                      // sea, sand
                if (y <= coast - 12) rgb = 0x5E9E4A;                                  // fields
                if (std::abs(x - 220) < 4 && y < coast && y > 30) rgb = 0xFFFFFF;     // the pier
                if ((x - 60) * (x - 60) + (y - 50) * (y - 50) < 160) rgb = 0xB03A2E;  // the lighthouse
                if (x % 50 == 0 || y % 50 == 0) rgb = 0x404040;                       // the grid
                // Stores the lowest byte first, so 0x2E6FA8 becomes A8, 6F, 2E: blue, green, red.
                row[3 * x] = uint8_t(rgb), row[3 * x + 1] = uint8_t(rgb >> 8), row[3 * x + 2] = uint8_t(rgb >> 16);
            }
        }
        save("bay-map.png", EncodeWithCodec(im, image::kFormatPng));
    }
    // An animation of four frames: a turning lamp, frames spliced from our
    // own GIF encoder (one palette for all).
    {
        // Built from four separate GIFs: the first whole except for its trailer, then only the
        // blocks of the others, then one trailer. The first file's screen and colour table serve
        // every frame, so all frames must share one size and palette.
        Bytes animation;
        for (int frame = 0; frame < 4; ++frame) {
            image::RasterImage im(48, 48, 8);
            // Only two colours, dark below index 128 and light from there on; the pixels use index
            // 10 and 200, one from each half.
            for (uint32_t i = 0; i < 256; ++i) im.WritePaletteEntry(i, uint8_t(i < 128 ? 20 : 250), uint8_t(i < 128 ? 30 : 220), uint8_t(i < 128 ? 60 : 90));
            for (int32_t y = 0; y < 48; ++y)
                for (int32_t x = 0; x < 48; ++x) {
                    // Each frame turns the beam by a quarter, so four frames close the circle.
                    const double angle = std::atan2(y - 24.0, x - 24.0) + frame * 3.14159265 / 2;
                    // A cosine above 0.85 lights a wedge of about 32 degrees to either side; the
                    // second test adds a lit square of 7 x 7 pixels at the centre.
                    const bool beam = std::cos(angle) > 0.85 || (std::abs(x - 24) < 4 && std::abs(y - 24) < 4);
                    im.WritePixelIndex(uint8_t(beam ? 200 : 10), x, y);
                }
            const Bytes gif = EncodeWithCodec(im, image::kFormatGif);
            if (frame == 0) {
                animation = gif;
                // The trailer would end the animation after the first frame.
                if (!animation.empty()) animation.pop_back();
            } else {
                const Bytes blocks = GifBlocks(gif);
                animation.insert(animation.end(), blocks.begin(), blocks.end());
            }
        }
        animation.push_back(';');
        save("lamp.gif", animation);
    }
    // A small 4-bit bitmap: a badge.
    {
        image::RasterImage im(64, 64, 4);
        // The factors keep the values within a byte: index 15 gives 240, 75 and 200.
        for (uint32_t i = 0; i < 16; ++i) im.WritePaletteEntry(i, uint8_t(i * 16), uint8_t(255 - i * 12), uint8_t(80 + i * 8));
        // Rings from the squared distance to the centre: index 0 in the middle, and in the corner
        // 2048 / 70 = 29, which wraps to 13.
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x) im.WritePixelIndex(uint8_t(((x - 32) * (x - 32) + (y - 32) * (y - 32)) / 70 % 16), x, y);
        save("badge.bmp", EncodeWithCodec(im, image::kFormatBmp));
    }
    return failures ? 1 : 0;
}

int MakePhotos(const fs::path& folder, int count) {
    fs::create_directories(folder);
    const auto start = std::chrono::steady_clock::now();
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t width = 4000, height = 3000;
        // Depends on the index alone, so photo 3 is the same picture whatever COUNT is.
        const uint32_t seed = uint32_t(i) * 7919u + 11u;
        // Sensor noise from 6 to 14: the files run from about 2 to 6 MB.
        const int noise = 6 + (i * 5) % 9;
        const std::vector<uint8_t> pixels = PhotoPixels(width, height, seed, noise);
        // The thumbnail takes every 25th pixel both ways, 4000 / 25 = 160 and 3000 / 25 = 120,
        // without averaging. Its size is tied to that of the photo; a change to one needs a change
        // to the other and to the step.
        std::vector<uint8_t> small(160 * 120 * 3);
        for (int32_t y = 0; y < 120; ++y)
            for (int32_t x = 0; x < 160; ++x)
                for (int c = 0; c < 3; ++c)
                    small[(size_t(y) * 160 + x) * 3 + c] = pixels[(size_t(y) * 25 * width + size_t(x) * 25) * 3 + c];
        JpegOptions thumbnailOptions;
        thumbnailOptions.quality = 80;
        JpegOptions options;
        options.progressive = i < 10;
        options.app1 = ExifBlock(EncodeJpeg(small, 160, 120, thumbnailOptions));
        const Bytes jpeg = EncodeJpeg(pixels, width, height, options);
        char name[32];
        // Two digits keep the sorted order equal to the numeric order up to photo 99; photo-100
        // sorts before photo-11.
        std::snprintf(name, sizeof name, "photo-%02d.jpg", i);
        if (!WriteBytes(folder / name, jpeg)) return 1;
        total += jpeg.size();
        std::printf("%s %zu\n", name, jpeg.size());
    }
    std::printf("generated_bytes %llu\ngenerate_seconds %.2f\n", (unsigned long long)total, Seconds(start));
    return 0;
}

// Runs the files through the writer as a book would, then checks each stored record. Only planning
// and adding are timed. The exit status is 1 if a record is over budget or not a JPEG.
int Fit(const fs::path& folder, uint32_t budget, int32_t workers, const char* planPath) {
    core::ConsoleMessageSink sink;
    // Set before the writer exists, so that planning already sees the chosen number of workers.
    bookdb::SetImageWorkerCountForTesting(workers);
    const std::vector<fs::path> files = JpegFiles(folder);
    // Given its full size at once: the pointers collected below would dangle if the vector grew.
    std::vector<bookdb::MediaItem> items(files.size());
    std::vector<bookdb::MediaItem*> pointers;
    double megapixels = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        items[i].path = Utf16Path(files[i]);
        items[i].kind = bookdb::kMediaKindImage;
        items[i].jpegOption = 1;
        pointers.push_back(&items[i]);
        // Read only to learn the photo's dimensions, before the clock starts. The megapixels are
        // those of the source, not of the fitted picture.
        const Bytes head = ReadBytes(files[i]);
        int32_t w = 0, h = 0;
        if (image::ProbeImageSize(head.data(), head.size(), w, h)) megapixels += double(w) * h / 1e6;
    }
    // The last round of each photo (sequential runs: the loop runs here).
    std::map<size_t, image::FitRound> lastRound;
    // Tells the trace which photo is being added. Later rounds overwrite earlier ones, which
    // leaves the last. This holds only while the fitting runs inside AddResourceRecord, hence
    // sequential runs only.
    size_t current = 0;
    if (planPath) image::SetFitRoundTrace([&](const image::FitRound& r) { lastRound[current] = r; });

    // The process number keeps the output files of simultaneous runs apart.
    const fs::path output = fs::temp_directory_path() / ("image-fit-" + std::to_string(::getpid()) + ".ruxa");
    int failures = 0;
    double seconds = 0;
    {
        // The inner scope destroys the writer before its output file is removed.
        bookdb::BookWriter writer;
        if (!writer.CreateOutput(Utf16Path(output), bookdb::kCompressionNone)) return 1;
        // The writer is given only this setting: 64,512 maps to 0, 131,072 to 1 and anything else
        // to 2. The exact budget serves the check afterwards, so another number does not become
        // the writer's limit.
        const int32_t setting = budget == 0xFC00 ? 0 : budget == 0x20000 ? 1 : 2;
        const auto start = std::chrono::steady_clock::now();
        // Planning hands over all items before the first is added. It belongs inside the timing,
        // because work may be done there already.
        writer.PlanResourceRecords(pointers, setting);
        for (size_t i = 0; i < items.size(); ++i) {
            current = i;
            writer.AddResourceRecord(items[i], setting);
        }
        seconds = Seconds(start);
        bookdb::RecordStore* store = writer.Store(bookdb::kMediaStore);
        // Record i is taken to be photo i, so the records must be added in the order of the file
        // list.
        for (uint16_t i = 0; store && i < items.size(); ++i) {
            bookdb::RecordHandle record = store->GetRecord(i, false);
            const uint32_t size = record ? record->Size() : 0;
            const uint8_t* data = record ? record->Data() : nullptr;
            // A JPEG starts with FF D8. A record that cannot be had counts as size 0 and so fails
            // too.
            const bool jpeg = data && size > 3 && data[0] == 0xFF && data[1] == 0xD8;
            if (!jpeg || size > budget) {
                std::printf("over_budget_or_invalid %s %u\n", files[i].filename().c_str(), size);
                ++failures;
            }
        }
    }
    std::error_code ignored;
    fs::remove(output, ignored);
    if (planPath) {
        std::ofstream plan(planPath);
        for (size_t i = 0; i < files.size(); ++i) {
            const auto found = lastRound.find(i);
            // A photo for which no round was reported gets no line in the plan.
            if (found == lastRound.end()) continue;
            plan << files[i].string() << ' ' << found->second.width << ' ' << found->second.height << ' '
                 << int(found->second.quality) << '\n';
        }
    }
    std::printf("photos %zu\nworkers %d\nbudget %u\nseconds %.3f\nseconds_per_photo %.4f\nmp_per_second %.1f\n"
                "failures %d\n",
                files.size(), workers, budget, seconds, files.empty() ? 0.0 : seconds / double(files.size()),
                seconds > 0 ? megapixels / seconds : 0.0, failures);
    return failures ? 1 : 0;
}

// Every round of one photo's fitting, with the time since the start.
int Rounds(const fs::path& file, uint32_t budget) {
    const auto start = std::chrono::steady_clock::now();
    // The trace prints while the fitting runs, so the times include the printing of earlier
    // rounds.
    image::SetFitRoundTrace([&](const image::FitRound& r) {
        std::printf("%.3f s: %c quality %g scale %.4f %d x %d -> %llu bytes\n", Seconds(start), r.encoder, r.quality,
                    r.scale, r.width, r.height, (unsigned long long)r.size);
    });
    image::ImageBuffer data;
    uint64_t size = 0;
    uint32_t format = 0;
    const bool ok = image::LoadImageForBook(Utf16Path(file), data, size, format, budget, true);
    std::printf("%.3f s: %s, %llu bytes\n", Seconds(start), ok ? "fitted" : "failed", (unsigned long long)size);
    return ok ? 0 : 1;
}

// The decoder's time for one photo at every scale of eighths (the least size
// asked for is the scaled size itself), best of three.
int Decodes(const fs::path& file) {
    // Read once and decoded from memory, so disk access is not part of the times.
    const Bytes bytes = ReadBytes(file);
    int32_t width = 0, height = 0;
    if (!image::ProbeImageSize(bytes.data(), bytes.size(), width, height)) return 1;
    for (int32_t eighths = 1; eighths <= 8; ++eighths) {
        double best = 1e9;
        int32_t got = 0;
        for (int run = 0; run < 3; ++run) {
            // A new reader and a new picture for every run, made before the clock starts, so that
            // each decode begins from the same state.
            image::ImageMemoryFile in(const_cast<uint8_t*>(bytes.data()), bytes.size());
            image::RasterImage picture(image::kFormatJpeg);
            const auto start = std::chrono::steady_clock::now();
            // Adding 7 rounds up: a width of 1001 at three eighths asks for 3010 / 8 = 376, not
            // 375.
            if (!image::JpegCodec::DecodeAtLeast(in, picture, (width * eighths + 7) / 8, (height * eighths + 7) / 8))
                return 1;
            best = std::min(best, Seconds(start));
            // The width the decoder really gave, which may exceed the one asked for and shows the
            // scale it chose.
            got = picture.Width();
        }
        std::printf("decode_%d_eighths %.3f s (%d wide)\n", eighths, best, got);
    }
    return 0;
}

// For every DIR/*.jpg fitted into BUDGET: the mean absolute difference per
// channel between the full decode resampled to the fitted size (the way
// before DCT-scaled decoding) and the decode at the scale of eighths that
// holds the largest reduced round, resampled to it (the way now).
int Agree(const fs::path& folder, uint32_t budget) {
    double worst = 0, total = 0;
    int photos = 0;
    for (const fs::path& file : JpegFiles(folder)) {
        int32_t width = 0, height = 0, largestWidth = 0, largestHeight = 0;
        // The last round gives the final size. The largest size counts only rounds with a scale
        // below 1, since those are the ones made from a reduced picture.
        image::SetFitRoundTrace([&](const image::FitRound& r) {
            width = r.width;
            height = r.height;
            if (r.scale < 1) {
                largestWidth = std::max(largestWidth, r.width);
                largestHeight = std::max(largestHeight, r.height);
            }
        });
        const Bytes bytes = ReadBytes(file);
        // The fitting works on its own copy, because it may replace the buffer and its size; the
        // original bytes are needed for both decodes below.
        image::ImageBuffer data(static_cast<uint8_t*>(std::malloc(bytes.size())));
        std::memcpy(data.get(), bytes.data(), bytes.size());
        uint64_t size = bytes.size();
        uint32_t format = 0;
        if (!image::FitImageToBudget(data, size, format, budget, true)) return 1;
        // The trace refers to variables of this pass of the loop, so it is removed before they go.
        image::SetFitRoundTrace(nullptr);
        // Such a photo has no reduced picture to compare and does not enter the mean.
        if (largestWidth == 0) continue;  // never reduced
        image::RasterImage full, scaled;
        image::ImageMemoryFile in(const_cast<uint8_t*>(bytes.data()), bytes.size());
        if (!full.DecodeBuffer(bytes.data(), bytes.size()) || !full.Rescale(width, height) ||
            !image::JpegCodec::DecodeAtLeast(in, scaled, largestWidth, largestHeight))
            return 1;
        // Kept now, because Rescale changes the picture's width.
        const int32_t decodedWidth = scaled.Width();
        if (!scaled.Rescale(width, height)) return 1;
        uint64_t difference = 0;
        // Compares three bytes a pixel, so both pictures must have 24 bits. Both store rows and
        // channels in the same order, so neither needs turning round.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < 3 * width; ++x)
                difference += uint64_t(std::abs(int(full.PixelRow(y)[x]) - int(scaled.PixelRow(y)[x])));
        // For 2 x 1 pixels with differences adding up to 12, the mean is 12 / 6 = 2 levels a
        // channel.
        const double mean = double(difference) / (3.0 * width * height);
        std::printf("%s %d x %d from a decode %d wide: %.3f\n", file.filename().c_str(), width, height, decodedWidth,
                    mean);
        worst = std::max(worst, mean);
        total += mean;
        ++photos;
    }
    std::printf("agree_photos %d\nagree_mean %.3f\nagree_worst %.3f\n", photos, photos ? total / photos : 0.0, worst);
    return 0;
}

int Clean(const fs::path& folder, const fs::path& out) {
    fs::create_directories(out);
    double seconds = 0, cpu = 0;
    uint64_t before = 0, after = 0;
    for (const fs::path& file : JpegFiles(folder)) {
        Bytes bytes = ReadBytes(file);
        before += bytes.size();
        // Both clocks surround the cleaning alone, not the reading and writing. Wall time well
        // above CPU time means that the process was waiting.
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        const uint64_t size = image::CleanJpeg(bytes.data(), bytes.size());
        seconds += Seconds(start);
        cpu += double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        // CleanJpeg works within the buffer and returns the new length. On 0 the buffer keeps its
        // full length, and is written and counted that way.
        if (size) bytes.resize(size);
        after += bytes.size();
        if (!WriteBytes(out / file.filename(), bytes)) return 1;
    }
    std::printf("clean_seconds %.3f\nclean_cpu_seconds %.3f\nclean_bytes_before %llu\nclean_bytes_after %llu\n",
                seconds, cpu,
                (unsigned long long)before, (unsigned long long)after);
    return 0;
}

}  // namespace

// Each mode runs only with its exact number of arguments; anything else prints the usage and exits
// with 2, apart from the 1 that the modes return on failure.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "examples" && argc == 3) return MakeExamples(argv[2]);
    if (mode == "photos" && argc == 4) return MakePhotos(argv[2], std::atoi(argv[3]));
    if (mode == "fit" && (argc == 5 || argc == 6)) {
        return Fit(argv[2], uint32_t(std::strtoul(argv[3], nullptr, 10)), std::atoi(argv[4]), argc == 6 ? argv[5] : nullptr);
    }
    if (mode == "rounds" && argc == 4) return Rounds(argv[2], uint32_t(std::strtoul(argv[3], nullptr, 10)));
    if (mode == "clean" && argc == 4) return Clean(argv[2], argv[3]);
    if (mode == "decodes" && argc == 3) return Decodes(argv[2]);
    if (mode == "agree" && argc == 4) return Agree(argv[2], uint32_t(std::strtoul(argv[3], nullptr, 10)));
    std::fprintf(stderr, "usage: ImageFitTool examples DIR | photos DIR COUNT | fit DIR BUDGET WORKERS [PLAN] | rounds FILE BUDGET | clean DIR OUT "
                 "| decodes FILE | agree DIR BUDGET\n");
    return 2;
}
