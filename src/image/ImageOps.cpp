// RasterImage operations that build a new image and move it into the old
// one: the octree palette, raising to 24 bits, reducing to a palette with
// error diffusion, and rescaling.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/OctreeQuantizer.h"
#include "image/RasterImage.h"

namespace image {

namespace {

uint8_t ClampByte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Row y of a 24-bit or paletted image as blue, green, red bytes.
void LoadRow24(const RasterImage& image, int32_t y, uint8_t* out) {
    if (image.BitsPerPixel() == 24) {
        std::memcpy(out, image.PixelRow(y), static_cast<size_t>(image.Width()) * 3);
        return;
    }
    for (int32_t x = 0; x < image.Width(); ++x) {
        const RgbQuad c = image.ReadPixelColour(x, y, false);
        out[3 * x] = c.blue;
        out[3 * x + 1] = c.green;
        out[3 * x + 2] = c.red;
    }
}

// Pixel (x, y) of a 24-bit or paletted image.
RgbQuad PixelColour(const RasterImage& image, bool trueColour, int32_t x, int32_t y) {
    if (!trueColour) return image.ReadPixelColour(x, y, false);
    const uint8_t* p = image.PixelRow(y) + static_cast<size_t>(x) * 3;
    return RgbQuad{p[0], p[1], p[2], 0};
}

// The pixels that share an octree leaf: their colour's bits 7 to 1 (bit 0
// never separates colours), their number and their channel sums.
struct LeafPixels {
    uint32_t key = 0;
    RgbQuad colour;
    uint64_t count = 0, red = 0, green = 0, blue = 0;
};

// Gathers the picture's pixels by leaf, in one pass over its rows, while it
// has at most `most` (at most 256) leaves; false as soon as it has more.
bool GatherLeaves(const RasterImage& image, uint32_t most, std::vector<LeafPixels>& leaves) {
    constexpr uint32_t kSlotBits = 10;  // at most a quarter full
    constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
    std::vector<int16_t> slots(size_t{1} << kSlotBits, -1);
    auto add = [&](RgbQuad c, uint64_t count) {
        const uint32_t key = uint32_t(c.red >> 1) << 14 | uint32_t(c.green >> 1) << 7 | uint32_t(c.blue >> 1);
        uint32_t slot = (key * 2654435761u) >> (32 - kSlotBits);
        while (slots[slot] >= 0 && leaves[static_cast<size_t>(slots[slot])].key != key) slot = (slot + 1) & kSlotMask;
        if (slots[slot] < 0) {
            if (leaves.size() >= most) return false;
            slots[slot] = static_cast<int16_t>(leaves.size());
            leaves.push_back(LeafPixels{key, c});
        }
        LeafPixels& leaf = leaves[static_cast<size_t>(slots[slot])];
        leaf.count += count;
        leaf.red += c.red * count;
        leaf.green += c.green * count;
        leaf.blue += c.blue * count;
        return true;
    };
    const bool trueColour = image.BitsPerPixel() == 24;
    for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Width();) {
            const RgbQuad c = PixelColour(image, trueColour, x, y);
            int32_t run = 1;
            while (x + run < image.Width() && SameRgb(PixelColour(image, trueColour, x + run, y), c)) ++run;
            if (!add(c, static_cast<uint64_t>(run))) return false;
            x += run;
        }
    }
    return true;
}

}  // namespace

bool RasterImage::BuildPalette(const RasterImage& source, uint32_t n) {
    if (!source.block_ || !PaletteData()) return false;
    if (n == 0 || n > 256) n = 256;
    ReleaseQuantizer();
    quantizer_ = new OctreeQuantizer;
    std::vector<LeafPixels> leaves;
    if (GatherLeaves(source, n, leaves)) {
        // No more leaves than colours: the tree is never reduced, so the order
        // of the additions does not matter and each leaf is added once.
        for (const LeafPixels& leaf : leaves)
            quantizer_->AddPixels(leaf.colour.red, leaf.colour.green, leaf.colour.blue, leaf.count, leaf.red,
                                  leaf.green, leaf.blue);
    } else {
        // Column by column; a run of one colour is added once, since the
        // pixels after its first only add to the leaf the first one reached.
        const bool trueColour = source.header_.bitCount == 24;
        for (int32_t x = 0; x < source.header_.width; ++x)
            for (int32_t y = 0; y < source.header_.height;) {
                const RgbQuad c = PixelColour(source, trueColour, x, y);
                int32_t run = 1;
                while (y + run < source.header_.height && SameRgb(PixelColour(source, trueColour, x, y + run), c))
                    ++run;
                quantizer_->AddColour(c.red, c.green, c.blue, static_cast<uint64_t>(run));
                quantizer_->ReduceTo(n);
                y += run;
            }
    }
    quantizer_->MakePalette(PaletteData(), header_.clrUsed);
    info_.cacheValid = false;
    return true;
}

bool RasterImage::RaiseBitDepth() {
    if (!block_ || header_.bitCount > 24) return false;
    if (header_.bitCount == 24) return true;
    RasterImage result(info_.format);
    result.info_ = info_;
    if (!result.Create(24, header_.width, header_.height, info_.format)) {
        SetLastError(result.LastError());
        return false;
    }
    result.header_.xPelsPerMeter = header_.xPelsPerMeter;
    result.header_.yPelsPerMeter = header_.yPelsPerMeter;
    result.info_.alphaPalette = false;
    result.info_.cacheValid = false;
    if (info_.transparentIndex >= 0)
        result.info_.transparentColour = GetPaletteEntry(static_cast<uint32_t>(info_.transparentIndex));
    if (alpha_) {
        if (!result.CopyAlphaPlane(*this)) return false;
    } else if (info_.alphaPalette && !result.CreateAlphaPlane()) {
        return false;
    }
    // 8-bit rows through a table of the palette (entries past it read as
    // zero); other depths pixel by pixel.
    RgbQuad table[256] = {};
    if (header_.bitCount == 8)
        for (uint32_t i = 0; i < 256; ++i) table[i] = GetPaletteEntry(i);
    const size_t width = static_cast<size_t>(header_.width);
    for (int32_t y = 0; y < header_.height; ++y) {
        if (info_.escape) return false;
        info_.progress = static_cast<int32_t>(int64_t{y} * 100 / header_.height);
        if (header_.bitCount != 8) {
            for (int32_t x = 0; x < header_.width; ++x)
                result.WritePixelColour(x, y, ReadPixelColour(x, y, true), true);
            continue;
        }
        const uint8_t* in = PixelRow(y);
        uint8_t* out = result.PixelRow(y);
        uint8_t* alphaOut = result.alpha_ ? result.alpha_ + static_cast<size_t>(y) * width : nullptr;
        const uint8_t* alphaIn = alpha_ ? alpha_ + static_cast<size_t>(y) * width : nullptr;
        for (size_t x = 0; x < width; ++x) {
            const RgbQuad& c = table[in[x]];
            out[3 * x] = c.blue;
            out[3 * x + 1] = c.green;
            out[3 * x + 2] = c.red;
            if (alphaOut) alphaOut[x] = alphaIn ? alphaIn[x] : c.reserved;
        }
    }
    result.info_.progress = info_.progress;
    return result.MoveBuffersTo(*this);
}

bool RasterImage::ReduceToPalette(uint32_t n) {
    if (!block_ || header_.bitCount < 8) return false;
    if (header_.bitCount == 8 && (n == 0 || (header_.clrImportant != 0 && header_.clrImportant < n))) return true;
    const int32_t width = header_.width;
    const int32_t height = header_.height;
    RasterImage result(info_.format);
    result.info_ = info_;
    if (!result.Create(8, width, height, info_.format)) {
        SetLastError(result.LastError());
        return false;
    }
    result.header_.xPelsPerMeter = header_.xPelsPerMeter;
    result.header_.yPelsPerMeter = header_.yPelsPerMeter;
    result.info_.cacheValid = false;
    if (n) result.SetImportantColours(n);
    if (alpha_ && !result.CopyAlphaPlane(*this)) return false;
    result.BuildPalette(*this, n);
    const RgbQuad* palette = result.PaletteData();

    // The error goes into working copies of this row and the next (24-bit,
    // so an 8-bit source diffuses as if it had been raised first).
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> current(rowBytes), next(rowBytes);
    LoadRow24(*this, 0, current.data());
    for (int32_t y = 0; y < height; ++y) {
        if (info_.escape) return false;
        info_.progress = static_cast<int32_t>(int64_t{y} * 100 / height);
        const bool above = y + 1 < height;
        if (above) LoadRow24(*this, y + 1, next.data());
        uint8_t* out = result.PixelRow(y);
        RgbQuad last{};
        uint8_t lastIndex = 0;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &current[static_cast<size_t>(x) * 3];
            const RgbQuad colour{p[0], p[1], p[2], 0};
            // Runs of one colour are common in drawings: one lookup a run.
            if (x == 0 || !SameRgb(colour, last)) {
                last = colour;
                lastIndex = result.NearestPaletteIndex(colour);
            }
            const uint8_t index = lastIndex;
            out[x] = index;
            const RgbQuad chosen = palette[index];
            const int32_t difference[3] = {p[0] - chosen.blue, p[1] - chosen.green, p[2] - chosen.red};
            // A difference of at most 2 gives shares that all truncate to 0.
            if (std::max({std::abs(difference[0]), std::abs(difference[1]), std::abs(difference[2])}) <= 2) continue;
            for (int32_t ch = 0; ch < 3; ++ch) {
                const int32_t d = difference[ch];
                if (x + 1 < width) p[3 + ch] = ClampByte(p[3 + ch] + d * 7 / 16);
                if (!above) continue;
                uint8_t* q = &next[static_cast<size_t>(x) * 3 + ch];
                if (x > 0) q[-3] = ClampByte(q[-3] + d * 2 / 16);
                q[0] = ClampByte(q[0] + d * 4 / 16);
                if (x + 1 < width) q[3] = ClampByte(q[3] + d * 1 / 16);
            }
        }
        std::swap(current, next);
    }
    result.info_.progress = info_.progress;
    return result.MoveBuffersTo(*this);
}

bool RasterImage::Rescale(int32_t newWidth, int32_t newHeight) {
    if (!block_ || newWidth <= 0 || newHeight <= 0) return false;
    if (newWidth == header_.width && newHeight == header_.height) return true;
    RasterImage result(info_.format);
    if (!RescaleInto(result, newWidth, newHeight)) {
        SetLastError(result.LastError());
        return false;
    }
    return result.MoveBuffersTo(*this);
}

bool RasterImage::RescaleFrom(const RasterImage& source, int32_t newWidth, int32_t newHeight) {
    if (&source == this) return Rescale(newWidth, newHeight);
    if (!source.block_ || newWidth <= 0 || newHeight <= 0) return false;
    if (newWidth == source.header_.width && newHeight == source.header_.height) return CopyFrom(source, true, true);
    RasterImage result(source.info_.format);
    if (!source.RescaleInto(result, newWidth, newHeight)) {
        SetLastError(result.LastError());
        return false;
    }
    return result.MoveBuffersTo(*this);
}

bool RasterImage::RescaleInto(RasterImage& result, int32_t newWidth, int32_t newHeight) const {
    const int32_t width = header_.width;
    const int32_t height = header_.height;
    result.info_ = info_;
    if (!result.Create(header_.bitCount, newWidth, newHeight, info_.format)) return false;
    result.header_.xPelsPerMeter = header_.xPelsPerMeter;
    result.header_.yPelsPerMeter = header_.yPelsPerMeter;
    result.info_.cacheValid = false;
    if (header_.clrUsed)
        std::memcpy(result.PaletteData(), PaletteData(),
                    std::min<size_t>(std::min(header_.clrUsed, result.header_.clrUsed), 256) * sizeof(RgbQuad));
    const float xScale = static_cast<float>(width) / static_cast<float>(newWidth);
    const float yScale = static_cast<float>(height) / static_cast<float>(newHeight);

    if (newWidth > width || newHeight > height || header_.bitCount != 24) {
        // Bilinear sampling; samples are clamped into the source.
        for (int32_t j = 0; j < newHeight; ++j) {
            if (info_.escape) return false;
            result.info_.progress = static_cast<int32_t>(int64_t{j} * 100 / newHeight);
            const float fy = static_cast<float>(j) * yScale;
            const int32_t y0 = std::min(static_cast<int32_t>(fy), height - 1);
            const int32_t y1 = std::min(y0 + 1, height - 1);
            const float dy = fy - static_cast<float>(y0);
            for (int32_t i = 0; i < newWidth; ++i) {
                const float fx = static_cast<float>(i) * xScale;
                const int32_t x0 = std::min(static_cast<int32_t>(fx), width - 1);
                const int32_t x1 = std::min(x0 + 1, width - 1);
                const float dx = fx - static_cast<float>(x0);
                const RgbQuad c00 = ReadPixelColour(x0, y0, false);
                const RgbQuad c01 = ReadPixelColour(x0, y1, false);
                const RgbQuad c10 = ReadPixelColour(x1, y0, false);
                const RgbQuad c11 = ReadPixelColour(x1, y1, false);
                auto mix = [&](uint8_t a00, uint8_t a01, uint8_t a10, uint8_t a11) {
                    const float left = dy * static_cast<float>(a01) + (1 - dy) * static_cast<float>(a00);
                    const float right = dy * static_cast<float>(a11) + (1 - dy) * static_cast<float>(a10);
                    return ClampByte(static_cast<int32_t>(dx * right + (1 - dx) * left));
                };
                const RgbQuad colour{mix(c00.blue, c01.blue, c10.blue, c11.blue),
                                     mix(c00.green, c01.green, c10.green, c11.green),
                                     mix(c00.red, c01.red, c10.red, c11.red), 0};
                result.WritePixelColour(i, j, colour, false);
            }
        }
    } else {
        // Area averaging in thousandths. Sums and the divisor are 64-bit;
        // destination columns and rows never pass the new size.
        const int64_t divisor = static_cast<int64_t>(1000 * xScale * yScale);
        const size_t slots = 3 * (static_cast<size_t>(newWidth) + 1);
        std::vector<int64_t> a(slots, 0), c(slots, 0);
        const size_t lastSlot = 3 * static_cast<size_t>(newWidth);
        int32_t row = 0;
        // The sums are never negative and stay below 2^52: a multiplication
        // by the rounded-up reciprocal, 2^shift / divisor, and a shift give
        // the quotient exactly, without a division a pixel.
        constexpr int kSumBits = 52;
        int shift = kSumBits;
        while (shift < 127 && (int64_t{1} << (shift - kSumBits)) < divisor) ++shift;
        const unsigned __int128 reciprocal =
            divisor > 0 ? ((static_cast<unsigned __int128>(1) << shift) - 1) / static_cast<uint64_t>(divisor) + 1 : 0;
        auto divide = [&](int64_t sum) {
            if (sum < 0 || sum >= (int64_t{1} << kSumBits) || divisor <= 0) return sum / divisor;
            return static_cast<int64_t>((static_cast<uint64_t>(sum) * reciprocal) >> shift);
        };
        // The first `count` samples of a destination row from A.
        auto putRow = [&](int32_t destinationRow, size_t count) {
            if (destinationRow >= newHeight) return;
            uint8_t* out = result.PixelRow(destinationRow);
            for (size_t i = 0; i < count; ++i)
                out[i] = ClampByte(static_cast<int32_t>(std::min<int64_t>(divide(a[i]), 255)));
        };
        // Where each source column goes is the same in every row. A slot
        // (destination column) takes the share past the crossing of the
        // column that ended the slot before it, its inner columns whole, and
        // the share before the crossing of its own last column, in
        // thousandths. Columns past the last slot count nowhere.
        struct Slot {
            int32_t previous = -1;  // the column crossing in from the left
            int64_t previousShare = 0;
            int32_t innerBegin = 0, innerEnd = 0;
            int32_t crossing = -1;  // its own last column, shared with the next slot
            int64_t share = 0;
        };
        std::vector<Slot> slotTable(static_cast<size_t>(newWidth));
        size_t slotsReached = 0;  // slots that any column reaches
        {
            float ex = xScale - 1;
            size_t slot = 0;
            for (int32_t x = 0; x < width && slot < static_cast<size_t>(newWidth); ++x) {
                Slot& at = slotTable[slot];
                if (static_cast<float>(x) < ex) {
                    at.innerEnd = x + 1;
                    continue;
                }
                const auto crossed = static_cast<int64_t>((static_cast<float>(x) - ex) * 1000);
                at.crossing = x;
                at.share = 1000 - crossed;
                if (++slot < static_cast<size_t>(newWidth)) {
                    slotTable[slot].previous = x;
                    slotTable[slot].previousShare = crossed;
                    slotTable[slot].innerBegin = slotTable[slot].innerEnd = x + 1;
                }
                ex += xScale;
            }
            slotsReached = std::min(slot + 1, static_cast<size_t>(newWidth));
        }
        // A missing neighbour column is column 0 at weight 0: no branches.
        for (Slot& slot : slotTable) {
            if (slot.previous < 0) slot = {0, 0, slot.innerBegin, slot.innerEnd, slot.crossing, slot.share};
            if (slot.crossing < 0) slot.crossing = 0, slot.share = 0;
        }
        // Each row's running channel sums, so that a slot's inner columns
        // are one difference.
        std::vector<int64_t> prefix(3 * (static_cast<size_t>(width) + 1), 0);
        auto runningSums = [&](const auto* samples) {
            int64_t s0 = 0, s1 = 0, s2 = 0;
            int64_t* out = prefix.data() + 3;
            for (const auto* p = samples; p < samples + 3 * static_cast<size_t>(width); p += 3, out += 3) {
                out[0] = s0 += p[0];
                out[1] = s1 += p[1];
                out[2] = s2 += p[2];
            }
        };
        // Rows wholly inside a destination row add every column at its
        // horizontal weight, which is the weight of their column sums: those
        // are gathered first and added once, before the next crossing row.
        // (At most 255 x 65,535 a sum.)
        std::vector<uint32_t> columnSums(3 * static_cast<size_t>(width), 0);
        bool gathered = false;
        auto addGathered = [&] {
            if (!gathered) return;
            runningSums(columnSums.data());
            for (size_t j = 0; j < slotsReached; ++j) {
                const Slot& slot = slotTable[j];
                const int64_t* end = &prefix[3 * static_cast<size_t>(slot.innerEnd)];
                const int64_t* begin = &prefix[3 * static_cast<size_t>(slot.innerBegin)];
                const uint32_t* previous = &columnSums[3 * static_cast<size_t>(slot.previous)];
                const uint32_t* crossing = &columnSums[3 * static_cast<size_t>(slot.crossing)];
                int64_t* at = &a[3 * j];
                for (int32_t k = 0; k < 3; ++k)
                    at[k] += (end[k] - begin[k]) * 1000 + slot.previousShare * previous[k] + slot.share * crossing[k];
            }
            std::fill(columnSums.begin(), columnSums.end(), 0u);
            gathered = false;
        };
        // A row crossing into the next destination row splits each weight
        // by its vertical share, the parts of the two crossing columns
        // rounded down to thousandths (products below 2^32), completes the
        // slots of this destination row and starts those of the next (c).
        // The terms are never negative.
        float ey = yScale - 1;
        for (int32_t y = 0; y < height; ++y) {
            if (info_.escape) return false;
            result.info_.progress = static_cast<int32_t>(int64_t{y} * 100 / height);
            const uint8_t* source = PixelRow(y);
            if (static_cast<float>(y) < ey) {
                uint32_t* sums = columnSums.data();
                for (size_t i = 0; i < 3 * static_cast<size_t>(width); ++i) sums[i] += source[i];
                gathered = true;
                continue;
            }
            addGathered();
            runningSums(source);
            const auto wy = static_cast<uint32_t>((static_cast<float>(y) - ey) * 1000);
            for (size_t j = 0; j < slotsReached; ++j) {
                const Slot& slot = slotTable[j];
                const int64_t* end = &prefix[3 * static_cast<size_t>(slot.innerEnd)];
                const int64_t* begin = &prefix[3 * static_cast<size_t>(slot.innerBegin)];
                const uint8_t* previous = source + 3 * static_cast<size_t>(slot.previous);
                const uint8_t* crossing = source + 3 * static_cast<size_t>(slot.crossing);
                int64_t* at = &a[3 * j];
                int64_t* next = &c[3 * j];
                const auto previousShare = static_cast<uint32_t>(slot.previousShare);
                const auto share = static_cast<uint32_t>(slot.share);
                for (int32_t k = 0; k < 3; ++k) {
                    const int64_t inner = end[k] - begin[k];
                    at[k] += (1000 - int64_t{wy}) * inner + (1000 - wy) * previousShare * previous[k] / 1000 +
                             (1000 - wy) * share * crossing[k] / 1000;
                    next[k] = int64_t{wy} * inner + wy * previousShare * previous[k] / 1000 + wy * share * crossing[k] / 1000;
                }
            }
            putRow(row, 3 * slotsReached);
            std::swap(a, c);
            ++row;
            ey += yScale;
        }
        addGathered();
        if (row < newHeight) {
            // The last row from A, every pixel of it.
            putRow(row, lastSlot);
        }
    }

    if (alpha_) {
        if (!result.CreateAlphaPlane()) return false;
        for (int32_t j = 0; j < newHeight; ++j)
            for (int32_t i = 0; i < newWidth; ++i) {
                const int32_t sx = std::min(static_cast<int32_t>(static_cast<float>(i) * xScale), width - 1);
                const int32_t sy = std::min(static_cast<int32_t>(static_cast<float>(j) * yScale), height - 1);
                result.SetAlpha(i, j, GetAlpha(sx, sy));
            }
    }
    return true;
}

}  // namespace image
