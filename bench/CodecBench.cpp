// Speed of our own codecs against glibc iconv on the conversions the system
// does most: UTF-8 <-> UTF-16 and Windows-1252 -> UTF-8, over 64 MB of text.
// Both sides run in the same process on the same input; MB/s is the input
// consumed per second.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace {

// 64 << 20 is 67,108,864, which fits the int32_t lengths that the codec calls take.
constexpr size_t kInputBytes = 64u << 20;

// Mixed text as books carry it: markup and English, accented Latin,
// Cyrillic, Japanese, the odd emoji.
const std::string& MixedUtf8() {
    // Built on the first call and then kept, so the benchmarks share one text and fetch it before
    // their timed loops.
    static const std::string text = [] {
        // A hex escape takes in every hex digit that follows it, so letters such as "e" after
        // "\xA9" are written as escapes too, and the "5" after the euro sign sits in a literal of
        // its own.
        const char* pieces[] = {
            "<p class=\"body\">The quick brown fox jumps over the lazy dog. ",
            "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65, na\xC3\xAF\x76\x65 fa\xC3\xA7\x61\x64\x65. ",
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! ",
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82",
            "</p>\n",
            "\xE2\x80\x9C\x51uoted\xE2\x80\x9D \xE2\x80\x94 dash \xE2\x82\xAC" "5 ",
            "\xF0\x9F\x98\x80 ",
        };
        std::string out;
        // The last piece may run past kInputBytes; the spare 256 bytes hold the longest piece
        // without another allocation.
        out.reserve(kInputBytes + 256);
        // A fixed seed gives the same text on every run, which keeps the results comparable.
        uint32_t state = 12345;
        while (out.size() < kInputBytes) {
            state = state * 214013u + 2531011u;
            const uint32_t r = (state >> 16) & 0x7FFF;
            // Mostly markup and English, as real books are.
            const size_t pick = r % 16 < 8 ? 0 : 1 + r % 6;
            // With r = 3 the remainder 3 is below 8 and piece 0 is added. With r = 13 it is not,
            // so the pick is 1 + 13 % 6 = 2, the Cyrillic piece.
            out += pieces[pick];
        }
        // Cut at a character boundary.
        out.resize(kInputBytes);
        while (!out.empty() && (static_cast<uint8_t>(out.back()) & 0xC0) == 0x80) out.pop_back();
        // The loop above removed the trailing continuation bytes, and this removes their lead
        // byte. A cut after E6 97 drops both. A complete multi-byte character at the end goes as
        // well, so the text can be up to four bytes short of kInputBytes.
        if (!out.empty() && static_cast<uint8_t>(out.back()) >= 0xC0) out.pop_back();
        return out;
    }();
    return text;
}

const std::u16string& MixedUtf16() {
    static const std::u16string units = [] {
        const std::string& in = MixedUtf8();
        // One unit per input byte is enough: sequences of one to three bytes give one unit, and
        // four bytes give a surrogate pair.
        std::u16string out(in.size(), u'\0');
        const platform::CodecAnswer a = platform::BytesToUtf16(65001, 0, in.data(), static_cast<int32_t>(in.size()),
                                                               out.data(), static_cast<int32_t>(out.size()));
        out.resize(static_cast<size_t>(a.count));
        return out;
    }();
    return units;
}

const std::string& Latin1252() {
    static const std::string text = [] {
        const std::string& utf8 = MixedUtf8();
        std::string out;
        out.reserve(kInputBytes);
        uint32_t state = 777;
        // Each multi-byte character shrinks to one byte, so one pass over the UTF-8 text does not
        // fill the output; the index wraps to its start until it is full.
        for (size_t i = 0; out.size() < kInputBytes; i = (i + 1) % utf8.size()) {
            const auto b = static_cast<uint8_t>(utf8[i]);
            if (b < 0x80) {
                out.push_back(static_cast<char>(b));
            } else if ((b & 0xC0) != 0x80) {
                // A lead byte stands for its whole character and becomes one byte from 0x80 to
                // 0xFF; continuation bytes are skipped. So C3 A9 yields a single high byte.
                state = state * 214013u + 2531011u;
                out.push_back(static_cast<char>(0x80 + ((state >> 16) & 0x7F)));  // any high byte
            }
        }
        return out;
    }();
    return text;
}

// Converts a whole buffer with iconv; the output must be large enough.
size_t RunIconv(iconv_t cd, const char* in, size_t n, char* out, size_t room) {
    // Null buffers reset the descriptor to its initial state, so every iteration starts alike.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    char* dst = out;
    size_t left = n;
    // iconv returns -1 for an invalid or incomplete sequence and for a full output buffer.
    // Aborting keeps a partly converted input from being timed as a whole one.
    if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1)) {
        std::fprintf(stderr, "iconv failed\n");
        std::abort();
    }
    return static_cast<size_t>(dst - out);
}

void Utf8ToUtf16Own(benchmark::State& state) {
    const std::string& in = MixedUtf8();
    // Allocated outside the loop, so the time covers the conversion and not the allocation.
    std::vector<char16_t> out(in.size());
    for (auto _ : state) {
        const platform::CodecAnswer a = platform::BytesToUtf16(65001, 0, in.data(), static_cast<int32_t>(in.size()),
                                                               out.data(), static_cast<int32_t>(out.size()));
        benchmark::DoNotOptimize(a);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void Utf8ToUtf16Iconv(benchmark::State& state) {
    const std::string& in = MixedUtf8();
    std::vector<char> out(in.size() * 2);
    // Naming the byte order keeps iconv from writing a byte order mark.
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) benchmark::DoNotOptimize(RunIconv(cd, in.data(), in.size(), out.data(), out.size()));
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void Utf16ToUtf8Own(benchmark::State& state) {
    const std::u16string& in = MixedUtf16();
    // Three bytes per unit is the worst case; a surrogate pair needs four bytes for its two units.
    std::vector<char> out(in.size() * 3);
    for (auto _ : state) {
        const platform::CodecAnswer a = platform::Utf16ToBytes(65001, 0, in.data(), static_cast<int32_t>(in.size()),
                                                               out.data(), static_cast<int32_t>(out.size()), nullptr);
        benchmark::DoNotOptimize(a);
    }
    // Doubled because the size counts two-byte units, while the rate is in input bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size() * 2));
}

void Utf16ToUtf8Iconv(benchmark::State& state) {
    const std::u16string& in = MixedUtf16();
    std::vector<char> out(in.size() * 3);
    // The units are passed in the machine's own byte order, so this name fits a little-endian
    // host.
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            RunIconv(cd, reinterpret_cast<const char*>(in.data()), in.size() * 2, out.data(), out.size()));
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size() * 2));
}

// Our way goes through UTF-16, as String::Convert does.
void Cp1252ToUtf8Own(benchmark::State& state) {
    const std::string& in = Latin1252();
    std::vector<char16_t> wide(in.size());
    std::vector<char> out(in.size() * 3);
    for (auto _ : state) {
        const platform::CodecAnswer a = platform::BytesToUtf16(1252, 0, in.data(), static_cast<int32_t>(in.size()),
                                                               wide.data(), static_cast<int32_t>(wide.size()));
        // Only the a.count units that the first step produced are converted; the rest of the
        // buffer is left out.
        const platform::CodecAnswer b = platform::Utf16ToBytes(65001, 0, wide.data(), a.count, out.data(),
                                                               static_cast<int32_t>(out.size()), nullptr);
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void Cp1252ToUtf8Iconv(benchmark::State& state) {
    const std::string& in = Latin1252();
    std::vector<char> out(in.size() * 3);
    // The five bytes 1252 leaves unassigned are not in glibc's table; map
    // them away so iconv can run the whole input.
    std::string input = in;
    // Each replacement is one byte for one byte, so the length stays that of the input our own
    // codec reads.
    for (char& c : input) {
        const auto b = static_cast<uint8_t>(c);
        if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) c = '?';
    }
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    for (auto _ : state) benchmark::DoNotOptimize(RunIconv(cd, input.data(), input.size(), out.data(), out.size()));
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

// Each codec of ours is registered just before its iconv counterpart, so the two rates appear next
// to each other.
BENCHMARK(Utf8ToUtf16Own)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToUtf16Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf16ToUtf8Own)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf16ToUtf8Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(Cp1252ToUtf8Own)->Unit(benchmark::kMillisecond);
BENCHMARK(Cp1252ToUtf8Iconv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
