#pragma once
// Test-side JPEG and PNG writers and readers, driving libjpeg and libpng
// directly (not through the codecs), and a builder of Exif blocks.

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace codectest {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// JPEG

struct JpegSpec {
    int width = 16;
    int height = 16;
    int components = 3;  // 1 grey, 3 RGB, 4 CMYK (with the Adobe marker)
    int hSample = 2;     // luminance sampling: 2 x 2 is 4:2:0, 1 x 1 is 4:4:4
    int vSample = 2;
    bool progressive = false;
    int restartRows = 0;
    int quality = 90;
    bool jfif = true;
    int densityUnit = 1;
    int xDensity = 72;
    int yDensity = 72;
    Bytes app1;  // data of an APP1 section (after its length), written when not empty
    std::string comment;
    bool optimise = false;
    int noise = 0;  // up to this many levels of grain added to each sample
};

// A smooth test picture's sample c of pixel (x, y), rows from the top.
inline uint8_t Sample(int x, int y, int c) { return static_cast<uint8_t>((x * 13 + y * 7 + c * 80 + (x * y) % 31) & 0xFF); }

inline Bytes WriteJpeg(const JpegSpec& spec) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(spec.width);
    cinfo.image_height = static_cast<JDIMENSION>(spec.height);
    cinfo.input_components = spec.components;
    cinfo.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : spec.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, spec.quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = spec.components == 3 ? spec.hSample : 1;
    cinfo.comp_info[0].v_samp_factor = spec.components == 3 ? spec.vSample : 1;
    cinfo.write_JFIF_header = spec.jfif && spec.components != 4;
    cinfo.density_unit = static_cast<UINT8>(spec.densityUnit);
    cinfo.X_density = static_cast<UINT16>(spec.xDensity);
    cinfo.Y_density = static_cast<UINT16>(spec.yDensity);
    cinfo.restart_in_rows = spec.restartRows;
    cinfo.optimize_coding = spec.optimise;
    if (spec.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    if (!spec.app1.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, spec.app1.data(), static_cast<unsigned>(spec.app1.size()));
    if (!spec.comment.empty())
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(spec.comment.data()),
                          static_cast<unsigned>(spec.comment.size()));
    std::vector<uint8_t> row(static_cast<size_t>(spec.width * spec.components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < spec.components; ++c) {
                const uint32_t hash = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (uint32_t(c) * 83492791u);
                const int grain = spec.noise ? int(hash * 2654435761u >> 16) % (2 * spec.noise + 1) - spec.noise : 0;
                row[static_cast<size_t>(x * spec.components + c)] =
                    static_cast<uint8_t>(std::clamp(Sample(x, y, c) + grain, 0, 255));
            }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes result(out, out + outSize);
    std::free(out);
    return result;
}

struct Decoded {
    int width = 0;
    int height = 0;
    int components = 0;
    Bytes samples;  // rows from the top, as libjpeg delivers them
};

struct ThrowingErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg's own decode of `bytes` (RGB, grey or CMYK as stored, unless
// `configure` changes libjpeg's settings after the header); components 0
// when libjpeg refuses the file.
inline Decoded ReferenceDecode(const Bytes& bytes,
                               const std::function<void(jpeg_decompress_struct&)>& configure = {}) {
    Decoded d;
    jpeg_decompress_struct cinfo;
    ThrowingErrors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<ThrowingErrors*>(c->err)->jump, 1); };
    errors.pub.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&cinfo);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Decoded{};
    }
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (configure) configure(cinfo);
    jpeg_start_decompress(&cinfo);
    d.width = static_cast<int>(cinfo.output_width);
    d.height = static_cast<int>(cinfo.output_height);
    d.components = cinfo.output_components;
    d.samples.resize(static_cast<size_t>(d.width) * d.height * d.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {d.samples.data() + static_cast<size_t>(cinfo.output_scanline) * d.width * d.components};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

// The number of components in the frame header (0 when unreadable).
inline int JpegComponents(const Bytes& bytes) {
    for (size_t i = 2; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC1 || bytes[i + 1] == 0xC2)) return bytes[i + 9];
    return 0;
}

// The last scan (marker, header and entropy-coded data) repeated until the
// file holds `scans` scans.
inline Bytes RepeatLastScan(const Bytes& jpeg, int scans) {
    size_t lastSos = 0;
    int count = 0;
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            lastSos = i;
            ++count;
        }
    const size_t eoi = jpeg.size() - 2;
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<long>(eoi));
    const Bytes scan(jpeg.begin() + static_cast<long>(lastSos), jpeg.begin() + static_cast<long>(eoi));
    for (int i = count; i < scans; ++i) out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// The file cut before its scan number `scans` (from 0), ended there.
inline Bytes KeepScans(const Bytes& jpeg, int scans) {
    int count = 0;
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA && count++ == scans) {
            Bytes out(jpeg.begin(), jpeg.begin() + static_cast<long>(i));
            out.push_back(0xFF);
            out.push_back(0xD9);
            return out;
        }
    return jpeg;
}

// The frame header's height and width replaced.
inline Bytes WithFrameSize(Bytes jpeg, uint16_t width, uint16_t height) {
    for (size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    return jpeg;
}

// ---------------------------------------------------------------------------
// Exif blocks: "Exif\0\0", the byte-order mark and directories placed by
// offset from the mark.

class ExifBuilder {
public:
    explicit ExifBuilder(bool motorola) : motorola_(motorola) {
        tiff_ = {static_cast<uint8_t>(motorola ? 'M' : 'I'), static_cast<uint8_t>(motorola ? 'M' : 'I')};
        Put16(42);
        Put32(8);
    }
    void Put16(uint32_t v) {
        if (motorola_) tiff_.insert(tiff_.end(), {uint8_t(v >> 8), uint8_t(v)});
        else tiff_.insert(tiff_.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    void Put32(uint32_t v) {
        if (motorola_) {
            Put16(v >> 16);
            Put16(v & 0xFFFF);
        } else {
            Put16(v & 0xFFFF);
            Put16(v >> 16);
        }
    }
    size_t Here() const { return tiff_.size(); }
    struct Entry {
        uint16_t tag;
        uint16_t format;
        uint32_t count;
        uint32_t value;  // inline value (left-justified for shorts) or offset
    };
    // Writes a directory at the current end; answers its offset.
    uint32_t Directory(const std::vector<Entry>& entries, uint32_t next = 0) {
        const auto at = static_cast<uint32_t>(tiff_.size());
        Put16(static_cast<uint32_t>(entries.size()));
        for (const Entry& e : entries) {
            Put16(e.tag);
            Put16(e.format);
            Put32(e.count);
            if (e.format == 3 && e.count == 1) {
                Put16(e.value);
                Put16(0);
            } else {
                Put32(e.value);
            }
        }
        Put32(next);
        return at;
    }
    // Appends raw data; answers its offset.
    uint32_t Data(const Bytes& data) {
        const auto at = static_cast<uint32_t>(tiff_.size());
        tiff_.insert(tiff_.end(), data.begin(), data.end());
        return at;
    }
    uint32_t Rational(uint32_t numerator, uint32_t denominator) {
        const auto at = static_cast<uint32_t>(tiff_.size());
        Put32(numerator);
        Put32(denominator);
        return at;
    }
    void Patch32(size_t at, uint32_t v) {
        Bytes saved(tiff_.begin() + static_cast<long>(at) + 4, tiff_.end());
        tiff_.resize(at);
        Put32(v);
        tiff_.insert(tiff_.end(), saved.begin(), saved.end());
    }
    Bytes Block() const {
        Bytes b = {'E', 'x', 'i', 'f', 0, 0};
        b.insert(b.end(), tiff_.begin(), tiff_.end());
        return b;
    }

private:
    bool motorola_;
    Bytes tiff_;
};

// ---------------------------------------------------------------------------
// PNG

struct PngSpec {
    int width = 9;
    int height = 7;
    int colourType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<png_byte> trnsAlpha;  // palette tRNS
    bool trnsColour = false;          // grey or RGB tRNS with `trnsValue`
    png_color_16 trnsValue{};
    bool background = false;
    png_color_16 backgroundValue{};
    bool phys = false;
    png_uint_32 physX = 0;
    png_uint_32 physY = 0;
    int physUnit = PNG_RESOLUTION_METER;
    // Sample c of pixel (x, y) in the file's depth.
    std::function<uint32_t(int x, int y, int c)> sample;
};

inline int PngChannels(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        default: return 4;
    }
}

// The write callback of the PNG writers below: appends to the Bytes given
// as the io pointer.
inline void AppendPngBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

inline Bytes WritePng(const PngSpec& spec) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendPngBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width), static_cast<png_uint_32>(spec.height), spec.depth,
                 spec.colourType, spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.trnsAlpha.empty())
        png_set_tRNS(png, info, spec.trnsAlpha.data(), static_cast<int>(spec.trnsAlpha.size()), nullptr);
    if (spec.trnsColour) {
        png_color_16 value = spec.trnsValue;
        png_set_tRNS(png, info, nullptr, 1, &value);
    }
    if (spec.background) {
        png_color_16 value = spec.backgroundValue;
        png_set_bKGD(png, info, &value);
    }
    if (spec.phys) png_set_pHYs(png, info, spec.physX, spec.physY, spec.physUnit);
    png_write_info(png, info);
    const int channels = PngChannels(spec.colourType);
    const size_t rowBytes = (static_cast<size_t>(spec.width) * channels * spec.depth + 7) / 8;
    std::vector<Bytes> rows(static_cast<size_t>(spec.height), Bytes(rowBytes, 0));
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const uint32_t v = spec.sample(x, y, c);
                const size_t bitPos = (static_cast<size_t>(x) * channels + c) * spec.depth;
                uint8_t* row = rows[static_cast<size_t>(y)].data();
                if (spec.depth == 16) {
                    row[bitPos / 8] = static_cast<uint8_t>(v >> 8);
                    row[bitPos / 8 + 1] = static_cast<uint8_t>(v);
                } else if (spec.depth == 8) {
                    row[bitPos / 8] = static_cast<uint8_t>(v);
                } else {
                    row[bitPos / 8] = static_cast<uint8_t>(row[bitPos / 8] | (v << (8 - spec.depth - bitPos % 8)));
                }
            }
    std::vector<png_bytep> pointers;
    for (Bytes& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Writes the checksum of the PNG chunk at `at` (its length field) that
// holds `length` bytes of data: over its type and data, after them.
inline void SealPngChunk(Bytes& bytes, size_t at, uint32_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = at + 4; i < at + 8 + length; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) bytes[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

// A blank 1-bit grey PNG of `width` x `rows`, written one row at a time so
// that no picture-sized buffer exists; its header then claims
// `claimedHeight` rows (0: as written).
inline Bytes BlankPng(uint32_t width, uint32_t rows, uint32_t claimedHeight = 0) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendPngBytes, nullptr);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, width, rows, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    Bytes row((width + 7) / 8, 0);
    for (uint32_t y = 0; y < rows; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (claimedHeight != 0) {
        // The height inside IHDR (after the signature, length, type and
        // width), then the chunk's checksum over its type and data.
        const uint32_t at = 8 + 4 + 4 + 4;
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(claimedHeight >> (24 - 8 * i));
        SealPngChunk(out, 8, 13);
    }
    return out;
}

}  // namespace codectest
