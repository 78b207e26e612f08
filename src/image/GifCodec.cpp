// GIF 87a/89a reading (interlaced, animated, transparent, tiled mosaics)
// and GIF 89a writing with a hashed LZW coder. 24-bit pictures are written
// as mosaics of 17 x 15 tiles, each with its own 256-entry table.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/CodecSupport.h"
#include "image/Codecs.h"

namespace image {

using detail::Fail;
using detail::Le16;

namespace {

// LZW codes here are at most 12 bits wide, so 2^12 = 4,096 is both the table size and the first
// value that can no longer be a code.
constexpr int32_t kMaxCodes = 4096;
constexpr int32_t kMaxCodeBits = 12;
constexpr uint32_t kMaxImageBlocks = 1000000;
// 2^28 is 268,435,456 pixels. Decode adds up the areas of the frames it decodes against this, so a
// mosaic of many overlapping tiles cannot cost unbounded work although each tile alone is small.
constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 28;
// A code of at most 12 bits stands for at most 4,096 pixels.
constexpr uint64_t kLzwBestRatio = 4096 * 8 / 12 + 1;
// 17 x 15 = 255 pixels, so each pixel of a tile can have its own table entry while entry 0 stays
// free for the transparent colour. A larger tile would overflow the one-byte index.
constexpr int32_t kTileWidth = 17;
constexpr int32_t kTileHeight = 15;

// A refusal without text: Decode answers false and leaves the text alone.
struct Refused {};

// ---------------------------------------------------------------------------
// Reading

struct ColourTable {
    uint32_t entries = 0;
    uint8_t rgb[256 * 3] = {};
};

// Position and size are counted from the top left of the logical screen. In the packed byte, 0x80
// announces a local colour table, 0x40 interlaced rows, and the low three bits n a table of
// 2^(n+1) entries.
struct ImageDescriptor {
    int32_t left = 0, top = 0, width = 0, height = 0;
    uint8_t packed = 0;
};

// Decode drives the whole reading: it takes the header, counts the frames in a first pass, then
// walks the blocks again. Extensions met on the way only update members such as transparent_ and
// delay_, which DecodeFrame applies to the next picture it decodes. The bit reader's state is
// shared by NextCode and DecodeLzw and is reset for each image.
class GifReader {
public:
    GifReader(ImageFile& file, RasterImage& image) : file_(file), image_(image) {}
    bool Decode();

private:
    int32_t Byte() { return file_.GetC(); }
    // Callers pass 1 << (three bits + 1), so between 2 and 256 entries, which fits rgb. A short
    // read gives false.
    bool ReadTable(ColourTable& table, uint32_t entries) {
        table.entries = entries;
        return file_.Read(table.rgb, 3, entries) == entries;
    }
    void SkipSubBlocks();
    bool ReadDescriptor(ImageDescriptor& d);
    // The four values come from 16-bit fields, so the sums cannot overflow 32 bits. CountFrames
    // and Decode must both use this test, or their frame numbers would drift apart.
    bool InsideScreen(const ImageDescriptor& d) const {
        return d.width > 0 && d.height > 0 && d.left + d.width <= screenWidth_ && d.top + d.height <= screenHeight_;
    }
    bool SkipImageData(const ImageDescriptor& d);
    uint32_t CountFrames();
    void ReadExtension();
    // Decodes one image block's table and data into `frame`.
    bool DecodeFrame(const ImageDescriptor& d, RasterImage& frame);
    void DecodeLzw(RasterImage& frame, bool interlaced);
    // A picture beyond the decode budget, or larger than the rest of the
    // file can fill at LZW's best, is refused before it is allocated.
    void RefuseUnlessFillable(int32_t width, int32_t height) {
        // The area is computed in 64 bits, as two 16-bit sides can give a product beyond int32_t.
        if (!WithinDecodeBudget(width, height) ||
            !detail::FileCanFill(file_, uint64_t(width) * uint64_t(height), kLzwBestRatio))
            throw Refused{};
    }

    // LZW input: codes least significant bit first from the sub-blocks.
    int32_t NextCode();

    ImageFile& file_;
    RasterImage& image_;
    int32_t screenWidth_ = 0;
    int32_t screenHeight_ = 0;
    ColourTable global_;
    bool hasGlobal_ = false;
    // Palette index from the graphic control extension, or -1 when no pixel is transparent.
    int32_t transparent_ = -1;
    uint32_t delay_ = 0;
    int32_t disposal_ = 0;
    char comment_[256] = {};
    int32_t loops_ = 0;

    // Code reader state.
    uint8_t block_[256] = {};
    int32_t blockLength_ = 0;
    int32_t blockPosition_ = 0;
    // Set when the terminating empty sub-block or the end of the file was met. DecodeLzw relies on
    // it to know whether sub-blocks still have to be skipped.
    bool dataEnded_ = false;
    // Holds bits not yet used, the oldest lowest. NextCode adds a byte only while fewer than
    // codeSize_ bits wait, so at most 11 + 8 = 19 bits are held.
    uint32_t bitBuffer_ = 0;
    int32_t bitCount_ = 0;
    int32_t codeSize_ = 0;
};

// Each sub-block is a length byte and that many data bytes; length 0 ends the chain, and a
// negative value from Byte() at the end of the file ends it too. For the bytes 3, a, b, c, 0 it
// seeks over three bytes, reads the 0 and stops right behind it.
void GifReader::SkipSubBlocks() {
    for (;;) {
        const int32_t length = Byte();
        if (length <= 0) return;
        if (!file_.Seek(length, 1)) return;
    }
}

// Expects the file just behind the ',' that introduces the block.
bool GifReader::ReadDescriptor(ImageDescriptor& d) {
    uint8_t raw[9];
    if (file_.Read(raw, 1, 9) != 9) return false;
    d.left = Le16(raw);
    d.top = Le16(raw + 2);
    d.width = Le16(raw + 4);
    d.height = Le16(raw + 6);
    d.packed = raw[8];
    return true;
}

bool GifReader::SkipImageData(const ImageDescriptor& d) {
    if (d.packed & 0x80) {
        // Three bytes for each of 2^(n+1) entries: a packed byte of 0x87 gives n = 7, so 256
        // entries and 768 bytes to pass over.
        const int64_t table = 3 * (int64_t{1} << ((d.packed & 7) + 1));
        if (!file_.Seek(table, 1)) return false;
    }
    if (Byte() < 0) return false;  // code size
    SkipSubBlocks();
    return true;
}

// Image blocks inside the screen, counted by skipping their data.
uint32_t GifReader::CountFrames() {
    // The position is remembered and restored at the end, because Decode walks the same blocks
    // again from here.
    const int64_t start = file_.Tell();
    uint32_t count = 0;
    for (;;) {
        const int32_t block = Byte();
        if (block < 0 || block == ';') break;
        if (block == '!') {
            if (Byte() < 0) break;
            SkipSubBlocks();
        } else if (block == ',') {
            ImageDescriptor d;
            if (!ReadDescriptor(d)) break;
            // Pictures outside the screen are not counted, just as Decode passes over them without
            // advancing its index. The limit stops a file made of endless tiny blocks.
            if (InsideScreen(d) && ++count > kMaxImageBlocks) throw Refused{};
            if (!SkipImageData(d)) break;
        }
    }
    file_.Seek(start, 0);
    return count;
}

// Expects the file just behind the '!'. Apart from a file that ends early, each branch must leave
// it behind the extension's empty sub-block, where the next block starts.
void GifReader::ReadExtension() {
    const int32_t label = Byte();
    if (label < 0) return;
    if (label == 0xF9) {
        const int32_t size = Byte();
        uint8_t raw[4];
        if (size >= 4 && file_.Read(raw, 1, 4) == 4) {
            // Bit 0 of the first byte says whether the fourth byte is a valid transparent index;
            // without it that byte is ignored. Bits 2 to 4 hold the disposal method.
            transparent_ = (raw[0] & 1) ? raw[3] : -1;
            delay_ = Le16(raw + 1);
            disposal_ = (raw[0] >> 2) & 7;
            if (size > 4) file_.Seek(size - 4, 1);
        } else if (size > 0) {
            file_.Seek(size, 1);
        }
        SkipSubBlocks();
        return;
    }
    if (label == 0xFE) {
        // Kept cut to 255 bytes and a NUL, however long the file's comment.
        size_t kept = 0;
        for (;;) {
            const int32_t length = Byte();
            if (length <= 0) break;
            uint8_t chunk[255];
            const uint64_t got = file_.Read(chunk, 1, uint64_t(length));
            // kept never exceeds 255, so the subtraction cannot wrap. With sub-blocks of 200 and
            // 100 bytes, 200 and then 55 are kept; after that take is 0, but the loop goes on
            // reading so that the file ends up behind the comment.
            const size_t take = std::min<size_t>(got, sizeof(comment_) - 1 - kept);
            std::memcpy(comment_ + kept, chunk, take);
            kept += take;
            if (got < uint64_t(length)) break;
        }
        comment_[kept] = '\0';
        return;
    }
    if (label == 0xFF) {
        const int32_t size = Byte();
        uint8_t identity[11];
        if (size == 11 && file_.Read(identity, 1, 11) == 11) {
            const int32_t length = Byte();
            if (length > 0) {
                uint8_t data[255];
                const uint64_t got = file_.Read(data, 1, uint64_t(length));
                // The count is the 16-bit value after the sub-block's first byte, hence at least
                // three bytes are needed.
                if (got > 2) loops_ = Le16(data + 1);
            }
            // A length of 0 was already the end of the chain. Skipping again would take the next
            // block's first byte for a sub-block length.
            if (length != 0) SkipSubBlocks();
            return;
        }
        if (size > 0 && size != 11) file_.Seek(size, 1);
        SkipSubBlocks();
        return;
    }
    SkipSubBlocks();
}

// Returns the next codeSize_ bits, or -1 when the data ends before a full code is there. With
// 9-bit codes and an empty buffer it loads two bytes, hands out the low 9 bits and keeps 7 for the
// next call. Codes may therefore straddle sub-blocks, as the buffer outlives block_.
int32_t GifReader::NextCode() {
    while (bitCount_ < codeSize_) {
        if (blockPosition_ >= blockLength_) {
            if (dataEnded_) return -1;
            const int32_t length = Byte();
            if (length <= 0) {
                dataEnded_ = true;
                return -1;
            }
            blockLength_ = static_cast<int32_t>(file_.Read(block_, 1, uint64_t(length)));
            blockPosition_ = 0;
            // The bytes that did arrive are still used; the end is reported when a later call
            // needs more than they hold.
            if (blockLength_ < length) dataEnded_ = true;
            if (blockLength_ == 0) return -1;
        }
        // New bytes go above the waiting bits, since GIF packs codes from the least significant
        // bit up.
        bitBuffer_ |= uint32_t{block_[blockPosition_++]} << bitCount_;
        bitCount_ += 8;
    }
    const int32_t code = static_cast<int32_t>(bitBuffer_ & ((1u << codeSize_) - 1));
    bitBuffer_ >>= codeSize_;
    bitCount_ -= codeSize_;
    return code;
}

// Rows of the picture (from the top) in the order the lines arrive.
class RowOrder {
public:
    RowOrder(int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {}
    // Gives each row once and then -1. Interlaced rows come in four passes: for a height of 10
    // these are 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    int32_t Next() {
        if (!interlaced_) return row_ < height_ ? row_++ : -1;
        static const int32_t kStart[4] = {0, 4, 2, 1};
        static const int32_t kStep[4] = {8, 8, 4, 2};
        while (pass_ < 4) {
            if (first_) {
                row_ = kStart[pass_];
                first_ = false;
            } else {
                row_ += kStep[pass_];
            }
            // A pass can be empty: with a height of 3 the second pass would start at row 4, so the
            // loop moves straight on to the third.
            if (row_ < height_) return row_;
            ++pass_;
            first_ = true;
        }
        return -1;
    }

private:
    int32_t height_;
    bool interlaced_;
    int32_t row_ = 0;
    int32_t pass_ = 0;
    bool first_ = true;
};

// Reads the code size byte and the sub-blocks behind it and writes palette indices into the
// already created frame. Entries are stored as a prefix code and a last pixel, so a string is
// unwound backwards onto a stack and then emitted in the right order. Missing data leaves the
// remaining rows as created; surplus data is dropped.
void GifReader::DecodeLzw(RasterImage& frame, bool interlaced) {
    const int32_t minimum = Byte();
    blockLength_ = blockPosition_ = 0;
    dataEnded_ = false;
    bitBuffer_ = 0;
    bitCount_ = 0;
    // A failed Byte() is negative and ends up here as well.
    if (minimum < 2 || minimum > 9) {
        // Nothing is decoded; the rows stay as created.
        SkipSubBlocks();
        return;
    }
    const int32_t width = frame.Width();
    // Codes below clear are pixels themselves. With a minimum of 8, clear is 256, the end code
    // 257, the first table entry 258, and codes start 9 bits wide.
    const int32_t clear = 1 << minimum;
    const int32_t ending = clear + 1;
    const int32_t firstFree = clear + 2;
    codeSize_ = minimum + 1;
    int32_t topSlot = 1 << codeSize_;
    int32_t slot = firstFree;

    std::vector<uint8_t> suffix(kMaxCodes), stack(kMaxCodes), line(static_cast<size_t>(width) + 1);
    std::vector<uint16_t> prefix(kMaxCodes);
    RowOrder rows(frame.Height(), interlaced);
    int32_t column = 0;
    bool rowsLeft = true;
    auto storeLine = [&](int32_t count) {
        // The row is asked for only when a line is complete, so surplus data is noticed when the
        // first line too many is stored.
        const int32_t pictureRow = rows.Next();
        if (pictureRow < 0) {
            rowsLeft = false;
            return;
        }
        // RowOrder counts from the top, the image's y from the bottom: picture row 0 lands at y =
        // Height() - 1.
        const int32_t y = frame.Height() - 1 - pictureRow;
        for (int32_t x = 0; x < count; ++x) frame.WritePixelIndex(line[size_t(x)], x, y);
    };
    auto emit = [&](uint8_t pixel) {
        if (!rowsLeft) return;
        line[size_t(column++)] = pixel;
        if (column == width) {
            storeLine(width);
            column = 0;
        }
    };

    int32_t oldCode = 0;
    int32_t firstPixel = 0;
    int32_t bad = 0;
    for (;;) {
        int32_t c = NextCode();
        if (c < 0 || c == ending) break;
        if (c == clear) {
            codeSize_ = minimum + 1;
            slot = firstFree;
            topSlot = 1 << codeSize_;
            // Several clear codes may follow each other. The first code after them has no
            // predecessor, so it is emitted directly and adds no table entry.
            do {
                c = NextCode();
            } while (c == clear);
            if (c < 0 || c == ending) break;
            // The table is empty at this point, so a code at or above slot has no meaning; 0 takes
            // its place and keeps oldCode a plain pixel.
            if (c >= slot) c = 0;
            oldCode = firstPixel = c;
            emit(static_cast<uint8_t>(c));
            continue;
        }
        int32_t code = c;
        int32_t depth = 0;
        // An encoder may use an entry in the very step that creates it. Such a string is the
        // previous one followed by its own first pixel: after pixel 1, code 258 in a fresh 8-bit
        // table gives 1, 1. The extra pixel is pushed first because the stack is emitted in
        // reverse.
        if (code >= slot) {
            if (code > slot) ++bad;
            code = oldCode;
            stack[size_t(depth++)] = static_cast<uint8_t>(firstPixel);
        }
        bool overflow = false;
        while (code >= firstFree) {
            // Damaged data can make an entry its own prefix: if slot is 258 and code 259 arrives,
            // oldCode becomes 259, and the next code creates entry 259 with prefix 259. Without
            // this limit the walk would never end. Stopping at 4,095 leaves one place for the root
            // pixel pushed below.
            if (depth >= kMaxCodes - 1) {
                overflow = true;
                break;
            }
            stack[size_t(depth++)] = suffix[size_t(code)];
            code = prefix[size_t(code)];
        }
        if (overflow) break;  // a string longer than the table ends the image
        stack[size_t(depth++)] = static_cast<uint8_t>(code);
        // False only once all 4,096 entries exist. The table then stays frozen until a clear code;
        // oldCode may go stale, as no 12-bit code can reach slot any more.
        if (slot < topSlot) {
            // The walk ends at the string's first pixel. The new entry is the previous string plus
            // this pixel, which is the reason it can be built only now, one code later than in the
            // writer.
            firstPixel = code;
            suffix[size_t(slot)] = static_cast<uint8_t>(code);
            prefix[size_t(slot++)] = static_cast<uint16_t>(oldCode);
            oldCode = c;
        }
        // The width grows as soon as the next entry would not fit: with slot at 512, 9-bit codes
        // become 10-bit. At 12 bits it stays, and the frozen table is used.
        if (slot >= topSlot && codeSize_ < kMaxCodeBits) {
            topSlot <<= 1;
            ++codeSize_;
        }
        while (depth > 0) emit(stack[size_t(--depth)]);
        if (!rowsLeft) break;
    }
    // Data that ends in the middle of a row still delivers the pixels received.
    if (column > 0 && rowsLeft) storeLine(column);
    // Stand after the image's terminating empty sub-block.
    if (!dataEnded_) SkipSubBlocks();
}

// Returns false when the local table is cut short, which ends Decode's loop, and throws Refused
// for a picture that must not or cannot be created. A local table takes precedence over the global
// one.
bool GifReader::DecodeFrame(const ImageDescriptor& d, RasterImage& frame) {
    ColourTable local;
    const ColourTable* table = hasGlobal_ ? &global_ : nullptr;
    if (d.packed & 0x80) {
        if (!ReadTable(local, 1u << ((d.packed & 7) + 1))) return false;
        table = &local;
    }
    const uint32_t entries = table ? table->entries : 0;
    // Depths are 1, 4 or 8 bits, so table sizes in between are rounded up: 8 entries give a 4-bit
    // frame, 32 entries an 8-bit one. No table at all gives 1 bit.
    const uint32_t bits = entries <= 2 ? 1 : entries <= 16 ? 4 : 8;
    // Must stay ahead of Create, which would otherwise allocate whatever size the descriptor
    // claims.
    RefuseUnlessFillable(d.width, d.height);
    if (!frame.Create(bits, d.width, d.height, kFormatGif)) throw Refused{};
    const uint32_t colours = frame.ColoursUsed();
    for (uint32_t i = 0; i < std::min(entries, colours); ++i)
        frame.WritePaletteEntry(i, table->rgb[3 * i], table->rgb[3 * i + 1], table->rgb[3 * i + 2]);
    // The transparent index may lie beyond the table, so the entries the file does not define are
    // given a fixed colour, white.
    if (transparent_ >= 0)
        for (uint32_t i = entries; i < colours; ++i) frame.WritePaletteEntry(i, 255, 255, 255);
    frame.SetTransparentIndex(transparent_);
    frame.Info().frameDelay = delay_;
    if (image_.Escape() != 0) throw Refused{};
    DecodeLzw(frame, (d.packed & 0x40) != 0);
    return true;
}

bool GifReader::Decode() {
    uint8_t head[13];
    // Comparing four characters accepts both 87a and 89a.
    if (file_.Read(head, 1, 13) != 13 || std::memcmp(head, "GIF8", 4) != 0) return false;
    screenWidth_ = Le16(head + 6);
    screenHeight_ = Le16(head + 8);
    if (image_.Escape() == -1) {
        // The logical screen's size alone.
        image_.Header().width = screenWidth_;
        image_.Header().height = screenHeight_;
        image_.SetLastError("output dimensions returned");
        return true;
    }
    hasGlobal_ = (head[10] & 0x80) != 0;
    if (hasGlobal_ && !ReadTable(global_, 1u << ((head[10] & 7) + 1))) return false;
    // Two signs make a mosaic: no global table, counted here, and a first picture smaller than the
    // screen both ways, counted in the loop. Only both together bring tiles above 1. EncodeGif
    // writes its tiled files to match this.
    int32_t tiles = hasGlobal_ ? 0 : 1;

    // Needs the file behind the global table, and leaves it there again.
    const uint32_t count = CountFrames();
    image_.Info().frameCount = static_cast<int32_t>(count);
    int32_t wanted = image_.Info().frame;
    if (wanted < 0 || uint32_t(wanted) >= count) return false;

    std::unique_ptr<RasterImage> mosaic;
    int32_t index = 0;
    bool first = true;
    bool done = false;
    uint64_t decodedPixels = 0;
    RgbQuad mosaicTransparent;
    while (!done) {
        const int32_t block = Byte();
        if (block < 0 || block == ';') break;
        if (block == '!') {
            ReadExtension();
            continue;
        }
        if (block != ',') continue;
        ImageDescriptor d;
        if (!ReadDescriptor(d)) break;
        if (!InsideScreen(d)) {
            if (!SkipImageData(d)) break;
            continue;
        }
        if (first && d.width < screenWidth_ && d.height < screenHeight_) ++tiles;
        if (first && tiles > 1) {
            // A mosaic: every frame is decoded and copied into one picture.
            wanted = static_cast<int32_t>(count) - 1;
            RefuseUnlessFillable(screenWidth_, screenHeight_);
            mosaic = std::make_unique<RasterImage>(kFormatGif);
            mosaic->CopyInformation(image_);
            if (!mosaic->Create(24, screenWidth_, screenHeight_, kFormatGif)) throw Refused{};
        }
        first = false;
        if (!mosaic && index < wanted) {
            // Frames before the wanted one are skipped, not decoded.
            if (!SkipImageData(d)) break;
            ++index;
            continue;
        }
        // Added before decoding, so the frame that would pass the limit is not decoded.
        decodedPixels += uint64_t(d.width) * uint64_t(d.height);
        if (decodedPixels > kMaxDecodedPixels) throw Refused{};
        RasterImage frame(kFormatGif);
        frame.CopyInformation(image_);
        if (!DecodeFrame(d, frame)) break;
        if (mosaic) {
            if (transparent_ >= 0) mosaicTransparent = frame.GetTransparentColour();
            // Both images count y from the bottom, the descriptor from the top. For a screen 30
            // high and a tile with top 15 and height 15, tile row y = 0 is row 29 from the top and
            // goes to mosaic y = 0.
            for (int32_t y = 0; y < d.height; ++y)
                for (int32_t x = 0; x < d.width; ++x)
                    mosaic->WritePixelColour(d.left + x, screenHeight_ - 1 - (d.top + d.height - 1 - y),
                                             frame.ReadPixelColour(x, y, false));
        } else {
            frame.Info().frameCount = static_cast<int32_t>(count);
            frame.Info().frame = image_.Info().frame;
            if (!frame.MoveBuffersTo(image_)) return false;
        }
        if (index == wanted) done = true;
        ++index;
    }
    // A mosaic is delivered even when the blocks ended before the last tile; done is decisive only
    // for a single frame.
    if (mosaic) {
        if (transparent_ >= 0) {
            // The palette colour of the last frame's transparent index.
            mosaic->SetTransparentIndex(0);
            mosaic->SetTransparentColour(mosaicTransparent);
        }
        mosaic->Info().frameCount = static_cast<int32_t>(count);
        return mosaic->MoveBuffersTo(image_);
    }
    return done;
}


// ---------------------------------------------------------------------------
// Writing

class GifWriter {
public:
    // Calls must follow the order of the file: Header, then GraphicControl and ImageBlock for each
    // picture, then Trailer. Write errors are only remembered in failed_ and do not stop the
    // output, so the caller has to ask Failed() at the end.
    GifWriter(ImageFile& file) : file_(file) {}
    void Header(int32_t width, int32_t height, uint8_t packed, const RasterImage* palette);
    void GraphicControl(int32_t transparent, uint32_t delay);
    void Comment(const char* text);
    // One image block of a paletted image, with its own table when asked.
    void ImageBlock(const RasterImage& image, int32_t left, int32_t top, bool localTable);
    void Trailer() { PutByte(';'); }
    bool Failed() const { return failed_; }

private:
    void PutByte(uint8_t byte) {
        if (!file_.PutC(byte)) failed_ = true;
    }
    void Put16(uint32_t value) {
        PutByte(static_cast<uint8_t>(value));
        PutByte(static_cast<uint8_t>(value >> 8));
    }
    void PutBytes(const void* data, uint64_t n) {
        if (n && file_.Write(data, 1, n) != n) failed_ = true;
    }
    void PutPalette(const RasterImage& image, uint32_t entries);
    void StartCodes(int32_t codeSize);
    void PackCode(int32_t code, int32_t bits);
    void EndCodes();
    void Compress(const RasterImage& image, int32_t codeSize);
    void Output(int32_t code);
    // The coders the codec options word chooses instead of Compress.
    void CompressPerPixel(const RasterImage& image, int32_t codeSize);
    void CompressRuns(const RasterImage& image, int32_t codeSize);
    void PutRun(int32_t pixel, uint64_t count);
    void PutTracked(int32_t code);
    // The packet goes out at 254 bytes, which keeps its length within the single byte a sub-block
    // has for it.
    void CharOut(uint8_t byte) {
        packet_[packetCount_++] = byte;
        if (packetCount_ >= 254) FlushPacket();
    }
    void FlushPacket() {
        // An empty packet must not be written: its length byte 0 would be read as the end of the
        // image data.
        if (packetCount_ == 0) return;
        PutByte(static_cast<uint8_t>(packetCount_));
        PutBytes(packet_, uint64_t(packetCount_));
        packetCount_ = 0;
    }

    ImageFile& file_;
    bool failed_ = false;
    // LZW coder state.
    uint32_t accumulator_ = 0;
    int32_t bits_ = 0;
    int32_t codeBits_ = 0;
    // Largest code of the current width. At 12 bits it is 4,096 instead, which freeCode_ never
    // exceeds, so the width cannot reach 13.
    int32_t maxCode_ = 0;
    int32_t initialBits_ = 0;
    int32_t freeCode_ = 0;
    // Set by Compress just before it writes a clear code, so that Output packs that code at the
    // old width and only then returns to the initial one.
    bool clearFlag_ = false;
    int32_t clearCode_ = 0;
    int32_t endCode_ = 0;
    bool afterClear_ = false;  // PutTracked: the reader adds no entry for the next code
    uint8_t packet_[256] = {};
    int32_t packetCount_ = 0;
};

void GifWriter::PutPalette(const RasterImage& image, uint32_t entries) {
    for (uint32_t i = 0; i < entries; ++i) {
        const RgbQuad c = image.GetPaletteEntry(i);
        PutByte(c.red);
        PutByte(c.green);
        PutByte(c.blue);
    }
}

// The caller must keep packed and palette in agreement: bit 0x80 promises a table of the size in
// the low three bits, and a reader takes the following bytes accordingly.
void GifWriter::Header(int32_t width, int32_t height, uint8_t packed, const RasterImage* palette) {
    PutBytes("GIF89a", 6);
    Put16(uint32_t(width));
    Put16(uint32_t(height));
    PutByte(packed);
    PutByte(0);
    PutByte(0);
    if (palette) PutPalette(*palette, palette->ColoursUsed());
}

void GifWriter::GraphicControl(int32_t transparent, uint32_t delay) {
    // A negative index means no transparency: the flag bit stays 0 and the index byte is written
    // as 0. Only the low 16 bits of the delay are stored.
    const uint8_t raw[8] = {0x21, 0xF9, 4, static_cast<uint8_t>(transparent >= 0 ? 1 : 0), static_cast<uint8_t>(delay),
                            static_cast<uint8_t>(delay >> 8), static_cast<uint8_t>(transparent >= 0 ? transparent : 0), 0};
    PutBytes(raw, sizeof(raw));
}

void GifWriter::Comment(const char* text) {
    // 255 bytes is the most that one sub-block can carry; longer text is cut.
    const size_t length = std::min<size_t>(std::strlen(text), 255);
    if (length == 0) return;
    PutByte(0x21);
    PutByte(0xFE);
    PutByte(static_cast<uint8_t>(length));
    PutBytes(text, length);
    PutByte(0);
}

void GifWriter::ImageBlock(const RasterImage& image, int32_t left, int32_t top, bool localTable) {
    PutByte(',');
    Put16(uint32_t(left));
    Put16(uint32_t(top));
    Put16(uint32_t(image.Width()));
    Put16(uint32_t(image.Height()));
    if (localTable) {
        // 0x87 is the local table bit plus size 7, so exactly 256 entries must follow.
        PutByte(0x87);
        PutPalette(image, 256);
    } else {
        PutByte(0);
    }
    // GIF's smallest code size is 2, so a 1-bit picture is coded as if it had 2 bits per pixel.
    // DecodeLzw rejects anything smaller.
    const int32_t codeSize = std::max<int32_t>(static_cast<int32_t>(image.BitsPerPixel()), 2);
    PutByte(static_cast<uint8_t>(codeSize));
    switch (image.Info().codecOptions) {
        case kGifPerPixelCoder: CompressPerPixel(image, codeSize); break;
        case kGifRunLengthCoder: CompressRuns(image, codeSize); break;
        default: Compress(image, codeSize); break;
    }
    PutByte(0);
}

// For a code size of 8: codes start at 9 bits, maxCode_ is 511, the clear code 256, the end code
// 257 and the first free entry 258. Has to run before each image's first code, as it also empties
// the bit accumulator and the packet.
void GifWriter::StartCodes(int32_t codeSize) {
    initialBits_ = codeSize + 1;
    codeBits_ = initialBits_;
    maxCode_ = (1 << codeBits_) - 1;
    clearCode_ = 1 << codeSize;
    endCode_ = clearCode_ + 1;
    freeCode_ = clearCode_ + 2;
    clearFlag_ = false;
    afterClear_ = false;
    accumulator_ = 0;
    bits_ = 0;
    packetCount_ = 0;
}

// Appends the code above the bits still waiting and passes on full bytes, lowest first. A 9-bit
// code 256 on an empty accumulator sends the byte 0 and leaves one bit set. At most 7 bits wait
// between calls, so 7 + 12 fits easily.
void GifWriter::PackCode(int32_t code, int32_t bits) {
    accumulator_ &= (1u << bits_) - 1;
    accumulator_ |= uint32_t(code) << bits_;
    bits_ += bits;
    while (bits_ >= 8) {
        CharOut(static_cast<uint8_t>(accumulator_));
        accumulator_ >>= 8;
        bits_ -= 8;
    }
}

// After the end code: the last bits, the last packet, and a flush.
void GifWriter::EndCodes() {
    // The last byte is filled up with zero bits. bits_ may drop below 0 in the last round and is
    // therefore reset afterwards.
    while (bits_ > 0) {
        CharOut(static_cast<uint8_t>(accumulator_));
        accumulator_ >>= 8;
        bits_ -= 8;
    }
    bits_ = 0;
    FlushPacket();
    if (!file_.Flush()) failed_ = true;
}

void GifWriter::Output(int32_t code) {
    PackCode(code, codeBits_);
    // Checked after packing, so a new width applies from the following code on. Compress adds its
    // entry after calling Output, so 512 entries are noticed one code later, exactly when
    // DecodeLzw, which lags one entry behind, reaches 512 too.
    if (freeCode_ > maxCode_ || clearFlag_) {
        if (clearFlag_) {
            codeBits_ = initialBits_;
            maxCode_ = (1 << codeBits_) - 1;
            clearFlag_ = false;
        } else {
            ++codeBits_;
            maxCode_ = codeBits_ == kMaxCodeBits ? kMaxCodes : (1 << codeBits_) - 1;
        }
    }
    if (code == endCode_) EndCodes();
}

// The classic hashed LZW: strings are found in a 5,003-entry table keyed by
// (pixel, prefix code); the table is cleared when 4,096 codes are in use.
void GifWriter::Compress(const RasterImage& image, int32_t codeSize) {
    constexpr int32_t kHashSize = 5003;
    std::vector<int32_t> hashes(kHashSize, -1);
    std::vector<uint16_t> codes(kHashSize, 0);
    StartCodes(codeSize);
    Output(clearCode_);

    const int32_t width = image.Width();
    const int32_t height = image.Height();
    // ent is the code of the longest known string ending at the current pixel; -1 means no pixel
    // has been read yet. Strings run on across row ends.
    int32_t ent = -1;
    for (int32_t row = 0; row < height; ++row) {
        const int32_t y = height - 1 - row;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t c = image.ReadPixelIndex(x, y);
            if (ent < 0) {
                ent = c;
                continue;
            }
            // ent is below 4,096, so pixel and prefix do not overlap and each pair has its own
            // key. The start index stays within 12 bits for 8-bit pixels, and so inside the 5,003
            // places.
            const int32_t key = (c << kMaxCodeBits) + ent;
            int32_t i = (c << 4) ^ ent;
            bool found = false;
            if (hashes[size_t(i)] == key) {
                found = true;
            } else if (hashes[size_t(i)] >= 0) {
                // Collisions are resolved by stepping back a fixed distance with wrap-around. As
                // 5,003 is prime, such a step can visit every place, and the table never holds
                // more than 4,096 codes, so an empty one is always found.
                const int32_t step = i == 0 ? 1 : kHashSize - i;
                do {
                    i -= step;
                    if (i < 0) i += kHashSize;
                    if (hashes[size_t(i)] == key) {
                        found = true;
                        break;
                    }
                } while (hashes[size_t(i)] > 0);
            }
            if (found) {
                ent = codes[size_t(i)];
                continue;
            }
            // The string cannot be extended by c, so its code is written and c begins the next
            // one. i now marks the place where the probe ended, which takes the extended string.
            Output(ent);
            ent = c;
            if (freeCode_ < kMaxCodes) {
                codes[size_t(i)] = static_cast<uint16_t>(freeCode_++);
                hashes[size_t(i)] = key;
            } else {
                // All codes are in use. Hash table, freeCode_ and width must be reset together
                // with the clear code, as the reader forgets its entries at that point; ent keeps
                // c, so no pixel is lost.
                std::fill(hashes.begin(), hashes.end(), -1);
                freeCode_ = clearCode_ + 2;
                clearFlag_ = true;
                Output(clearCode_);
            }
        }
    }
    // The last string is still pending when the pixels run out.
    if (ent >= 0) Output(ent);
    Output(endCode_);
}

// Writes a code at the reader's width and keeps the reader's table in step:
// every code after the first since a clear adds one entry, and the width
// grows when the next free entry reaches it (up to 12 bits).
void GifWriter::PutTracked(int32_t code) {
    PackCode(code, codeBits_);
    if (code == clearCode_) {
        codeBits_ = initialBits_;
        freeCode_ = clearCode_ + 2;
        afterClear_ = true;
        return;
    }
    if (afterClear_) {
        afterClear_ = false;
        return;
    }
    // With a code size of 8, the first code after a clear adds nothing and the next 254 raise
    // freeCode_ from 258 to 512, so the 256th code is written with 10 bits. At 4,096 the counter
    // stops.
    if (freeCode_ < (1 << codeBits_)) ++freeCode_;
    if (freeCode_ >= (1 << codeBits_) && codeBits_ < kMaxCodeBits) ++codeBits_;
}

// Every pixel as its own code, with a clear code whenever the table fills.
void GifWriter::CompressPerPixel(const RasterImage& image, int32_t codeSize) {
    StartCodes(codeSize);
    PutTracked(clearCode_);
    for (int32_t y = image.Height() - 1; y >= 0; --y)
        for (int32_t x = 0; x < image.Width(); ++x) {
            // Pixel values never need more than the initial width, but the reader widens its codes
            // as its table fills. The clear brings both back to the short width.
            if (freeCode_ >= kMaxCodes) PutTracked(clearCode_);
            PutTracked(image.ReadPixelIndex(x, y));
        }
    PackCode(endCode_, codeBits_);
    EndCodes();
}

// Runs of one pixel value, across rows, each coded by PutRun.
void GifWriter::CompressRuns(const RasterImage& image, int32_t codeSize) {
    StartCodes(codeSize);
    PutTracked(clearCode_);
    int32_t pixel = -1;
    uint64_t count = 0;
    for (int32_t y = image.Height() - 1; y >= 0; --y)
        for (int32_t x = 0; x < image.Width(); ++x) {
            const int32_t here = image.ReadPixelIndex(x, y);
            // count is 0 only before the first pixel, so the starting value -1 is never written as
            // a run.
            if (here != pixel && count > 0) {
                PutRun(pixel, count);
                count = 0;
            }
            pixel = here;
            ++count;
        }
    if (count > 0) PutRun(pixel, count);
    PackCode(endCode_, codeBits_);
    EndCodes();
}

// A run: the pixel's own code, then the reader's next free entry again and
// again (the previous string and its first pixel: one pixel longer each
// time), and the rest with the entry of this run that holds exactly as
// many pixels. A run longer than the table allows starts over after a clear.
void GifWriter::PutRun(int32_t pixel, uint64_t count) {
    while (count > 0) {
        if (freeCode_ >= kMaxCodes) PutTracked(clearCode_);
        PutTracked(pixel);
        --count;
        int32_t pairEntry = -1;  // the entry of two pixels; longer ones follow it
        uint64_t length = 1;
        // Each step uses the entry the reader is just about to create. A run of 10 after a clear,
        // with pixel 5 and 258 free, becomes 5, 258, 259, 260, covering 1 + 2 + 3 + 4 pixels.
        while (count > length && freeCode_ < kMaxCodes) {
            if (pairEntry < 0) pairEntry = freeCode_;
            PutTracked(freeCode_);
            ++length;
            count -= length;
        }
        // For a run of 8, the codes 5, 258, 259 cover 6 pixels and the remaining 2 are written as
        // 258 + 2 - 2 = 258. A remainder of 1 has no entry and returns to the outer loop, which
        // writes the pixel itself.
        if (count >= 2 && count <= length && pairEntry >= 0) {
            PutTracked(pairEntry + static_cast<int32_t>(count) - 2);
            count = 0;
        }
    }
}

bool EncodeGif(RasterImage& image, ImageFile& file) {
    if (!image.CheckNotEmpty()) return false;
    GifWriter writer(file);
    const int32_t width = image.Width();
    const int32_t height = image.Height();
    if (image.BitsPerPixel() > 8 && (width == 1 || height == 1) && int64_t{width} * height > 255) {
        // A line of more than 255 pixels cannot be tiled so that a reader
        // takes it for a mosaic: it is written reduced to 256 colours.
        RasterImage reduced(kFormatGif);
        // The reduced copy no longer has more than 8 bits per pixel, so the call below takes the
        // palette branch and does not recurse again.
        if (!reduced.CopyFrom(image) || !reduced.ReduceToPalette(256)) Fail("null image!!!");
        return EncodeGif(reduced, file);
    }
    if (image.BitsPerPixel() > 8) {
        // A mosaic of tiles, each pixel with its own table entry; entry 0
        // holds the transparent colour, and pixels of that colour use it.
        // A reader takes the file for a mosaic only when the first tile is
        // smaller than the picture both ways, so a picture up to 17 wide or
        // 15 high (and larger than one tile) is cut in halves that way.
        const bool oneTile = int64_t{width} * height <= kTileWidth * kTileHeight;
        // A picture 10 wide and 100 high gets tiles of 5 x 15, so the first is smaller both ways.
        // A picture of at most 255 pixels is one tile of its full size, which the reader takes for
        // an ordinary frame.
        const int32_t tileWidthMax = oneTile ? width : width > kTileWidth ? kTileWidth : (width + 1) / 2;
        const int32_t tileHeightMax = oneTile ? height : height > kTileHeight ? kTileHeight : (height + 1) / 2;
        // Entry of tile row i, column j: i x 17 + j + 1 (i x width + j + 1
        // for a single tile wider than 17 or higher than 15).
        const int32_t rowStride = tileWidthMax <= kTileWidth && tileHeightMax <= kTileHeight ? kTileWidth : tileWidthMax;
        // 0x11 lacks the 0x80 bit: no global table is the first of the two signs by which Decode
        // knows a mosaic.
        writer.Header(width, height, 0x11, nullptr);
        const bool transparent = image.TransparentIndex() >= 0;
        const RgbQuad transparentColour = image.GetTransparentColour();
        RasterImage tile(kFormatGif);
        for (int32_t top = 0; top < height; top += tileHeightMax)
            for (int32_t left = 0; left < width; left += tileWidthMax) {
                // Tiles at the right and bottom edges are cut to what is left: a width of 40 gives
                // 17, 17 and 6.
                const int32_t tileWidth = std::min(tileWidthMax, width - left);
                const int32_t tileHeight = std::min(tileHeightMax, height - top);
                if (!tile.Create(8, tileWidth, tileHeight, kFormatGif)) Fail("null image!!!");
                if (transparent) tile.WritePaletteEntry(0, transparentColour);
                for (int32_t i = 0; i < tileHeight; ++i)
                    for (int32_t j = 0; j < tileWidth; ++j) {
                        // i counts tile rows from the bottom, top counts from the picture's top,
                        // so the row is turned round twice, the same mapping Decode uses when it
                        // copies tiles back.
                        const RgbQuad c = image.ReadPixelColour(left + j, height - 1 - (top + tileHeight - 1 - i), false);
                        const auto index = static_cast<uint8_t>(i * rowStride + j + 1);
                        tile.WritePaletteEntry(index, c);
                        tile.WritePixelIndex(transparent && SameRgb(c, transparentColour) ? 0 : index, j, i);
                    }
                writer.GraphicControl(transparent ? 0 : -1, 0);
                writer.ImageBlock(tile, left, top, true);
            }
        writer.Trailer();
    } else {
        const uint32_t bits = image.BitsPerPixel();
        // Low bits 0, 3 and 7 announce 2, 16 and 256 entries for 1, 4 and 8 bits per pixel.
        // Without palette data no table is announced and none is written.
        const uint8_t packed = !image.PaletteData() ? 0x11 : bits == 1 ? 0x80 : bits == 4 ? 0xE3 : 0xE7;
        writer.Header(image.Width(), image.Height(), packed, image.PaletteData() ? &image : nullptr);
        writer.GraphicControl(image.TransparentIndex(), image.Info().frameDelay);
        writer.Comment("");
        writer.ImageBlock(image, image.Info().xOffset, image.Info().yOffset, false);
        writer.Trailer();
    }
    // One check at the end is enough, as the writer remembers a failure from any earlier call.
    if (writer.Failed() || file.Error()) Fail("Write Error in GIF file");
    return true;
}

}  // namespace

bool GifCodec::Decode(ImageFile& file, RasterImage& image) {
    try {
        // A new reader for each call, so no table, transparency or bit state carries over from an
        // earlier file.
        return detail::RunCodec(image, [&] { return GifReader(file, image).Decode(); });
    } catch (const Refused&) {
        return false;
    }
}

bool GifCodec::Encode(RasterImage& image, ImageFile& file) {
    return detail::RunCodec(image, [&] { return EncodeGif(image, file); });
}

}  // namespace image
