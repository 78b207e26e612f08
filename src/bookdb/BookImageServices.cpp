#include "bookdb/BookImageServices.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "core/WorkerPool.h"
#include "image/ImageDiagnostics.h"
#include "image/ImageFitting.h"

namespace bookdb {

namespace {

std::atomic<int32_t> gWorkersForTesting{0};

constexpr int32_t kMostWorkers = 8;
// The decoded pictures of the images being fitted at once stay under this.
constexpr uint64_t kPixelBytesInFlight = uint64_t(1) << 30;

bool SameRequest(const ImageRequest& a, const ImageRequest& b) {
    return a.item == b.item && a.resize == b.resize && a.budget == b.budget &&
           (a.resize ? a.format == b.format && a.width == b.width && a.height == b.height
                     : a.jpegOption == b.jpegOption);
}

// What fitting one image may hold at its peak: the decoded picture, a
// round's copy and its rescaled form, all in 24 bits. Unknown sizes count
// as the whole allowance, so that such an image is fitted alone.
uint64_t PixelCost(const uint8_t* bytes, uint64_t size) {
    int32_t width = 0, height = 0;
    if (!image::ProbeImageSize(bytes, size, width, height) || width <= 0 || height <= 0) return kPixelBytesInFlight;
    const uint64_t rowBytes = (uint64_t(width) * 24 + 31) / 32 * 4;
    return 3 * rowBytes * uint64_t(height);
}

// The image-library answer in the writer's terms.
bool Hand(image::ImageBuffer& bytes, uint64_t byteCount, ImageBytes& data, uint32_t& size) {
    if (!bytes || byteCount > UINT32_MAX) return false;
    data.reset(bytes.release());
    size = static_cast<uint32_t>(byteCount);
    return true;
}

}  // namespace

// One planned request: its bytes as the owning thread read them, and the
// answer a worker made of them.
struct PlannedImage {
    ImageRequest request;
    bool readable = false;
    image::ImageBuffer input;
    uint64_t inputSize = 0;
    uint64_t cost = 0;

    bool done = false;  // under the pipeline's mutex
    bool ok = false;
    image::ImageBuffer output;
    uint64_t outputSize = 0;
    uint32_t format = 0;
    std::vector<image::CapturedDiagnostic> diagnostics;

    // The picture work alone: safe on any thread.
    void Fit() {
        image::ScopedDiagnosticCapture capture(diagnostics);
        if (!readable) return;
        if (request.resize) {
            ok = image::ResizeImageBytes(input.get(), inputSize, output, outputSize, uint32_t(request.format),
                                         request.budget, request.width, request.height);
            format = uint32_t(request.format);
        } else {
            output = std::move(input);
            outputSize = inputSize;
            ok = image::FitImageToBudget(output, outputSize, format, request.budget, request.jpegOption != 0);
        }
        if (!ok) {
            output.reset();
            outputSize = 0;
        }
        input.reset();
    }
};

class BookImageServices::Pipeline {
public:
    explicit Pipeline(int32_t workers) : window_(size_t(workers) * 2) {
        try {
            for (int32_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
        } catch (...) {
            Stop();
            throw;
        }
    }

    ~Pipeline() { Stop(); }

    void Plan(std::vector<ImageRequest> requests) {
        Cancel();
        try {
            planned_.assign(requests.begin(), requests.end());
        } catch (const std::bad_alloc&) {
            Cancel();
        }
        TopUp();
    }

    // The prepared answer to the request, waited for; null when the request
    // is not the next one planned (the plan is then dropped).
    std::shared_ptr<PlannedImage> Take(const ImageRequest& request) {
        TopUp();
        if (read_.empty()) return nullptr;
        if (!SameRequest(read_.front()->request, request)) {
            Cancel();
            return nullptr;
        }
        std::shared_ptr<PlannedImage> image = std::move(read_.front());
        read_.pop_front();
        {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] { return image->done; });
        }
        TopUp();
        return image;
    }

private:
    // On the owning thread: reads the next planned files and queues them,
    // keeping at most `window_` read and not yet taken.
    void TopUp() {
        try {
            TopUpOrThrow();
        } catch (const std::bad_alloc&) {
            // Without memory for planning, every image is fitted when asked.
            Cancel();
        }
    }

    void TopUpOrThrow() {
        while (!planned_.empty() && read_.size() < window_) {
            auto image = std::make_shared<PlannedImage>();
            image->request = planned_.front();
            planned_.pop_front();
            image->readable = image::ReadImageFileBytes(image->request.item->path, image->input, image->inputSize);
            image->cost = image->readable ? PixelCost(image->input.get(), image->inputSize) : 0;
            read_.push_back(image);
            {
                std::lock_guard lock(mutex_);
                queue_.push_back(std::move(image));
            }
            work_.notify_one();
        }
    }

    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

    // Forgets the plan; images being fitted finish on their own.
    void Cancel() {
        planned_.clear();
        read_.clear();
        std::lock_guard lock(mutex_);
        queue_.clear();
    }

    bool MayStart() const {
        if (queue_.empty()) return false;
        return inFlight_ == 0 || inFlight_ + queue_.front()->cost <= kPixelBytesInFlight;
    }

    void Work() {
        for (;;) {
            std::shared_ptr<PlannedImage> image;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return stop_ || MayStart(); });
                if (stop_) return;
                image = std::move(queue_.front());
                queue_.pop_front();
                inFlight_ += image->cost;
            }
            try {
                image->Fit();
            } catch (...) {
                image->ok = false;
                image->output.reset();
            }
            {
                std::lock_guard lock(mutex_);
                inFlight_ -= image->cost;
                image->done = true;
            }
            done_.notify_all();
            work_.notify_all();
        }
    }

    const size_t window_;
    std::deque<ImageRequest> planned_;                 // owning thread only
    std::deque<std::shared_ptr<PlannedImage>> read_;   // owning thread only
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<PlannedImage>> queue_;  // under the mutex
    uint64_t inFlight_ = 0;                            // under the mutex
    bool stop_ = false;                                // under the mutex
    std::vector<std::thread> threads_;
};

int32_t ImageWorkerCount() {
    const int32_t chosen = gWorkersForTesting.load();
    if (chosen > 0) return chosen;
    // The processors this process may run on: more workers than those only
    // hold more pictures at once.
    const auto cores = int32_t(std::min<unsigned>(core::WorkerPool::UsableProcessors(), kMostWorkers));
    return std::clamp(cores, 1, kMostWorkers);
}

void SetImageWorkerCountForTesting(int32_t workers) { gWorkersForTesting.store(std::max(workers, 0)); }

BookImageServices::BookImageServices() = default;
BookImageServices::~BookImageServices() = default;

bool BookImageServices::ReadImageSize(const core::String& path, int32_t& width, int32_t& height) {
    return image::ReadImageSize(path, width, height);
}

bool BookImageServices::LoadImageForBook(const MediaItem& item, ImageBytes& data, uint32_t& size, int32_t& format,
                                         uint32_t budget, uint8_t jpegOption) {
    data.reset();
    size = 0;
    format = 0;
    ImageRequest request;
    request.item = &item;
    request.budget = budget;
    request.jpegOption = jpegOption;
    image::ImageBuffer bytes;
    uint64_t byteCount = 0;
    uint32_t stored = 0;
    bool ok;
    if (std::shared_ptr<PlannedImage> planned = pipeline_ ? pipeline_->Take(request) : nullptr) {
        for (const image::CapturedDiagnostic& text : planned->diagnostics) image::Diagnose(text.stream, text.text);
        ok = planned->ok;
        bytes = std::move(planned->output);
        byteCount = planned->outputSize;
        stored = planned->format;
    } else {
        ok = image::LoadImageForBook(item.path, bytes, byteCount, stored, budget, jpegOption != 0);
    }
    if (!ok || !Hand(bytes, byteCount, data, size)) return false;
    format = int32_t(stored);
    return true;
}

bool BookImageServices::ResizeImageFile(const MediaItem& item, ImageBytes& data, uint32_t& size, int32_t format,
                                        uint32_t budget, int32_t width, int32_t height) {
    data.reset();
    size = 0;
    ImageRequest request;
    request.item = &item;
    request.resize = true;
    request.format = format;
    request.budget = budget;
    request.width = width;
    request.height = height;
    image::ImageBuffer bytes;
    uint64_t byteCount = 0;
    bool ok;
    if (std::shared_ptr<PlannedImage> planned = pipeline_ ? pipeline_->Take(request) : nullptr) {
        for (const image::CapturedDiagnostic& text : planned->diagnostics) image::Diagnose(text.stream, text.text);
        ok = planned->ok;
        bytes = std::move(planned->output);
        byteCount = planned->outputSize;
    } else {
        // The library renames its copy of the path; the writer has no use
        // for the thumbnail's name.
        core::String name(item.path);
        ok = format >= 0 && image::ResizeImageFile(name, bytes, byteCount, uint32_t(format), budget, width, height);
    }
    return ok && Hand(bytes, byteCount, data, size);
}

void BookImageServices::PlanImageRequests(std::vector<ImageRequest> requests) {
    const int32_t workers = ImageWorkerCount();
    if (workers <= 1 || requests.size() < 2) {
        pipeline_.reset();
        return;
    }
    if (!pipeline_) {
        try {
            pipeline_ = std::make_unique<Pipeline>(workers);
        } catch (const std::system_error&) {
            pipeline_.reset();
            return;
        }
    }
    pipeline_->Plan(std::move(requests));
}

}  // namespace bookdb
