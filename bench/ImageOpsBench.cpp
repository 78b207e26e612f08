// The image operations behind fitting a photograph into a GIF: rescaling a
// 4000 x 3000 24-bit picture to 1000 x 750 (area averaging), reducing the
// result to a 256-colour palette (octree and error diffusion), and encoding
// that as GIF. MP/s counts the pixels of each step's input; a plain memcpy
// of the same 36 MB picture runs beside them as the anchor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/RasterImage.h"

namespace {

// A smooth photograph-like picture with some noise: gradients and texture.
void FillPhoto(image::RasterImage& im) {
    uint32_t state = 2463534242u;
    for (int32_t y = 0; y < im.Height(); ++y) {
        uint8_t* row = im.PixelRow(y);
        for (int32_t x = 0; x < im.Width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int32_t noise = int32_t(state & 15) - 8;
            row[3 * x] = uint8_t(std::clamp((x * 255) / im.Width() + noise, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp((y * 255) / im.Height() + noise, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp(((x ^ y) & 255) / 2 + 64 + noise, 0, 255));
        }
    }
}

const image::RasterImage& Photo() {
    static image::RasterImage* photo = [] {
        auto* im = new image::RasterImage;
        im->Create(24, 4000, 3000);
        FillPhoto(*im);
        return im;
    }();
    return *photo;
}

const image::RasterImage& Scaled() {
    static image::RasterImage* scaled = [] {
        auto* im = new image::RasterImage;
        im->CopyFrom(Photo());
        im->Rescale(1000, 750);
        return im;
    }();
    return *scaled;
}

void SetMegapixels(benchmark::State& state, int64_t pixels) {
    state.counters["MP/s"] =
        benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CopyPhotoAnchor(benchmark::State& state) {
    const image::RasterImage& photo = Photo();
    std::vector<uint8_t> target(photo.ImageSize());
    for (auto _ : state) {
        std::memcpy(target.data(), photo.Pixels(), target.size());
        benchmark::DoNotOptimize(target.data());
    }
    SetMegapixels(state, 4000 * 3000);
}

void BM_Rescale4000x3000To1000x750(benchmark::State& state) {
    image::RasterImage work;
    for (auto _ : state) {
        state.PauseTiming();
        work.CopyFrom(Photo());
        state.ResumeTiming();
        if (!work.Rescale(1000, 750)) state.SkipWithError("Rescale failed");
    }
    SetMegapixels(state, 4000 * 3000);
}

// The first reduced round of a photo fitted into 131,072 bytes.
void BM_Rescale4000x3000To1844x1383(benchmark::State& state) {
    image::RasterImage work;
    for (auto _ : state) {
        if (!work.RescaleFrom(Photo(), 1844, 1383)) state.SkipWithError("Rescale failed");
    }
    SetMegapixels(state, 4000 * 3000);
}

void BM_ReduceToPalette1000x750(benchmark::State& state) {
    image::RasterImage work;
    for (auto _ : state) {
        state.PauseTiming();
        work.CopyFrom(Scaled());
        state.ResumeTiming();
        if (!work.ReduceToPalette(256)) state.SkipWithError("ReduceToPalette failed");
    }
    SetMegapixels(state, 1000 * 750);
}

void BM_EncodeGif1000x750(benchmark::State& state) {
    image::RasterImage reduced;
    reduced.CopyFrom(Scaled());
    reduced.ReduceToPalette(256);
    uint64_t bytes = 0;
    for (auto _ : state) {
        uint8_t* buffer = nullptr;
        uint64_t size = 0;
        if (!reduced.EncodeBuffer(buffer, size, image::kFormatGif)) state.SkipWithError("Encode failed");
        bytes = size;
        std::free(buffer);
    }
    state.counters["bytes"] = double(bytes);
    SetMegapixels(state, 1000 * 750);
}

BENCHMARK(BM_CopyPhotoAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rescale4000x3000To1000x750)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rescale4000x3000To1844x1383)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceToPalette1000x750)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeGif1000x750)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
