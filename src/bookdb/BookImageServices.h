#pragma once
// The image services of a build, over the image library: a cover's pixel
// size, images fitted into the book's byte budgets, thumbnails.
//
// Planned requests (PlanImageRequests) are fitted ahead by up to
// min(cores, 4) worker threads while the writer stores earlier records.
// Workers get only bytes that the calling thread read and do only the
// in-memory picture work; file access, names and messages stay on the
// calling thread, and the library's diagnostics of each image are printed
// by it when that image is asked for. The answers, and everything printed,
// are exactly those of unplanned calls. The pictures decoded in flight are
// kept under 1 GiB; a larger one is fitted alone.

#include <cstdint>
#include <memory>
#include <vector>

#include "bookdb/ImageServices.h"

namespace bookdb {

class BookImageServices : public ImageServices {
public:
    BookImageServices();
    ~BookImageServices() override;
    BookImageServices(const BookImageServices&) = delete;
    BookImageServices& operator=(const BookImageServices&) = delete;

    bool ReadImageSize(const core::String& path, int32_t& width, int32_t& height) override;
    bool LoadImageForBook(const MediaItem& item, ImageBytes& data, uint32_t& size, int32_t& format, uint32_t budget,
                          uint8_t jpegOption) override;
    bool ResizeImageFile(const MediaItem& item, ImageBytes& data, uint32_t& size, int32_t format, uint32_t budget,
                         int32_t width, int32_t height) override;
    void PlanImageRequests(std::vector<ImageRequest> requests) override;

private:
    class Pipeline;
    std::unique_ptr<Pipeline> pipeline_;
};

// Worker threads of the planned fitting: min(cores, 4) unless a test set
// another count (0 restores the default). One worker means no threads: every
// image is fitted when it is asked for.
int32_t ImageWorkerCount();
void SetImageWorkerCountForTesting(int32_t workers);

}  // namespace bookdb
