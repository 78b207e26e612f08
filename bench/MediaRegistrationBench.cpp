// Media registration: 100,000 references (and ten times as many) to 20,000
// distinct image files on disk, registered through
// BookBuilder::RegisterMediaFile on a fresh builder per run. The anchor, in
// the same run, is a bare hash map of the same paths plus one stat of each
// new file. Targets: at most 2 x the anchor, and 10 x the references in at
// most 11 x the time.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "convert/BookBuilder.h"
#include "core/NativePath.h"
#include "core/String.h"

namespace {

constexpr uint32_t kFiles = 20000;

// The folder of 20,000 one-byte pictures in 100 subfolders, made once and
// removed at exit.
class PictureFolder {
public:
    PictureFolder() {
        std::string pattern = "/tmp/qp_media_bench_XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        for (uint32_t i = 0; i < kFiles; ++i) {
            const std::string folder = root_ + "/chapter" + std::to_string(i % 100);
            if (i < 100) std::filesystem::create_directories(folder);
            const std::string path = folder + "/picture" + std::to_string(i) + ".png";
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fputc('p', f);
                std::fclose(f);
            }
            std::u16string units(path.begin(), path.end());
            paths_.emplace_back(units.c_str());
        }
    }
    ~PictureFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::vector<core::String>& Paths() const { return paths_; }

private:
    std::string root_;
    std::vector<core::String> paths_;
};

const PictureFolder& Pictures() {
    static const PictureFolder folder;
    return folder;
}

// The file of each reference: every file once in order, then random picks.
const std::vector<uint32_t>& References(uint32_t count) {
    static std::unordered_map<uint32_t, std::vector<uint32_t>> made;
    std::vector<uint32_t>& refs = made[count];
    if (refs.empty()) {
        uint32_t state = 20261212;
        for (uint32_t i = 0; i < count; ++i) {
            state = state * 214013u + 2531011u;
            refs.push_back(i < kFiles ? i : (state >> 8) % kFiles);
        }
    }
    return refs;
}

void RegisterMediaFiles(benchmark::State& state) {
    const std::vector<core::String>& paths = Pictures().Paths();
    const std::vector<uint32_t>& refs = References(uint32_t(state.range(0)));
    const core::String noType;
    for (auto _ : state) {
        convert::BookBuilder builder;
        int32_t index = -1;
        for (const uint32_t r : refs) {
            builder.RegisterMediaFile(paths[r], noType, index, true, true, 0, 0, 34, 33);
        }
        if (builder.mediaFiles.Size() != kFiles) state.SkipWithError("wrong number of entries");
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(refs.size()));
}

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
};
struct TextEqual {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const { return a == b; }
};

// The anchor: the same paths in a bare hash map, one stat per new file.
void HashMapAndStat(benchmark::State& state) {
    const std::vector<core::String>& paths = Pictures().Paths();
    const std::vector<uint32_t>& refs = References(uint32_t(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::u16string, int32_t, TextHash, TextEqual> map;
        int32_t index = -1;
        for (const uint32_t r : refs) {
            const core::String& path = paths[r];
            const std::u16string_view units(path.Units(), size_t(path.Length()) / 2);
            const auto found = map.find(units);
            if (found != map.end()) {
                index = found->second;
                continue;
            }
            struct stat st {};
            const bool usable = ::stat(core::NativePath(path).c_str(), &st) == 0 && st.st_size > 0;
            index = usable ? int32_t(map.size()) : -1;
            map.emplace(std::u16string(units), index);
        }
        if (map.size() != kFiles) state.SkipWithError("wrong number of entries");
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(refs.size()));
}

BENCHMARK(RegisterMediaFiles)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(HashMapAndStat)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
