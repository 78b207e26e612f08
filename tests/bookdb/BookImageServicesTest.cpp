// The image services of a build: planned requests fitted ahead by workers
// answer exactly what unplanned calls answer, in any order the writer
// asks, and print the library's texts at their turn.

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bookdb/BookImageServices.h"
#include "image/ImageDiagnostics.h"
#include "image/RasterImage.h"
#include "support/ScratchFolder.h"

namespace {

// What one request gave back. Equality compares success, bytes and format together, so a right
// picture under a wrong format still counts as different.
struct Answer {
    bool ok = false;
    std::string bytes;
    int32_t format = 0;
    bool operator==(const Answer&) const = default;
};

// Six media items over a scratch folder: four readable pictures, one damaged file and one path
// that does not exist. The tests refer to them by index.
class ImageServicesFolder : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 4; ++i) {
            image::RasterImage im(90 + 10 * i, 60, 24);
            for (int32_t y = 0; y < im.Height(); ++y)
                for (int32_t x = 0; x < im.Width(); ++x)
                    im.WritePixelColour(x, y, image::RgbQuad{uint8_t(x * 3 + i), uint8_t(y * 4), uint8_t((x ^ y) * 2), 0});
            uint8_t* bytes = nullptr;
            uint64_t size = 0;
            ASSERT_TRUE(im.EncodeBuffer(bytes, size, i % 2 ? image::kFormatPng : image::kFormatJpeg));
            folder_.Write("p" + std::to_string(i), std::string(reinterpret_cast<char*>(bytes), size));
            // The encoder's buffer belongs to the caller and is released with free, after its
            // bytes were copied into the file.
            std::free(bytes);
        }
        // A JPEG start marker followed at once by the end marker, with no picture between them.
        folder_.Write("broken", std::string("\xFF\xD8\xFF\xD9", 4));
        // The order fixes the indices: 2 is the broken file, 3 is never written, and p2 and p3
        // become 4 and 5.
        for (const char* name : {"p0", "p1", "broken", "missing", "p2", "p3"}) {
            bookdb::MediaItem item;
            item.path = folder_.Utf8(name);
            items_.push_back(item);
        }
        items_[4].width = 40;  // a thumbnail request
        items_[4].jpegOption = 1;
        items_[5].jpegOption = 1;
    }
    // The worker count outlives a test, so it is reset here even when an assertion ended the test
    // early.
    void TearDown() override { bookdb::SetImageWorkerCountForTesting(0); }

    // Plan and later call both take their values from here, so that they agree. The request points
    // into items_, which must not grow while a plan is in use. A width other than 0 turns the
    // request into a resize, which passes 0 as jpegOption whatever the item says.
    bookdb::ImageRequest Request(size_t i) const {
        bookdb::ImageRequest r;
        r.item = &items_[i];
        r.budget = 0xFC00;
        r.resize = items_[i].width != 0;
        r.format = r.resize ? bookdb::kImageFormatJpeg : 0;
        r.width = items_[i].width;
        r.jpegOption = r.resize ? 0 : items_[i].jpegOption;
        return r;
    }

    Answer Ask(bookdb::ImageServices& services, size_t i) const {
        Answer a;
        bookdb::ImageBytes data;
        uint32_t size = 0;
        const bookdb::ImageRequest r = Request(i);
        if (r.resize) {
            a.ok = services.ResizeImageFile(items_[i], data, size, r.format, r.budget, r.width, r.height);
            a.format = r.format;
        } else {
            a.ok = services.LoadImageForBook(items_[i], data, size, a.format, r.budget, r.jpegOption);
        }
        if (data) a.bytes.assign(reinterpret_cast<char*>(data.get()), size);
        // Success and the presence of data must go together, so a failure that leaves a buffer is
        // caught too.
        EXPECT_EQ(a.ok, data != nullptr) << i;
        return a;
    }

    testing_support::ScratchFolder folder_;
    std::vector<bookdb::MediaItem> items_;
};

TEST_F(ImageServicesFolder, PlannedAnswersAreTheUnplannedOnesInWhateverOrderTheyAreAsked) {
    std::vector<Answer> expected;
    std::string expectedTexts;
    {
        // The reference answers come from a planned run as well, but with the worker count set to
        // 1 and the items asked in planned order.
        bookdb::SetImageWorkerCountForTesting(1);
        bookdb::BookImageServices services;
        std::vector<bookdb::ImageRequest> plan;
        for (size_t i = 0; i < items_.size(); ++i) plan.push_back(Request(i));
        services.PlanImageRequests(plan);
        image::SetDiagnosticSink([&](image::DiagnosticStream, std::string_view text) { expectedTexts += text; });
        for (size_t i = 0; i < items_.size(); ++i) {
            expected.push_back(Ask(services, i));
            expectedTexts += "|";
        }
        image::SetDiagnosticSink({});
    }
    // A bar closes each item's turn. Items 0 and 1 print nothing, the broken item 2 prints its
    // text before its own bar, and the missing item 3 stays silent.
    EXPECT_EQ(expectedTexts, "||No image in jpeg!\n||||");
    const std::vector<bool> readable = {true, true, false, false, true, true};
    for (size_t i = 0; i < items_.size(); ++i) EXPECT_EQ(expected[i].ok, readable[i]) << i;

    struct Order {
        const char* what;
        std::vector<size_t> asked;
    };
    // "One skipped" leaves a planned answer that nobody collects, and "twice" asks again for
    // answers already handed out.
    for (const Order& order : {Order{"as planned", {0, 1, 2, 3, 4, 5}}, Order{"one skipped", {0, 2, 3, 4, 5}},
                               Order{"backwards", {5, 4, 3, 2, 1, 0}}, Order{"twice", {0, 0, 1, 1, 2, 3, 4, 5}}}) {
        SCOPED_TRACE(order.what);
        bookdb::SetImageWorkerCountForTesting(4);
        bookdb::BookImageServices services;
        std::vector<bookdb::ImageRequest> plan;
        for (size_t i = 0; i < items_.size(); ++i) plan.push_back(Request(i));
        services.PlanImageRequests(plan);
        std::string texts;
        image::SetDiagnosticSink([&](image::DiagnosticStream, std::string_view text) { texts += text; });
        for (const size_t i : order.asked) {
            EXPECT_TRUE(Ask(services, i) == expected[i]) << i;
            texts += std::to_string(i) + "|";
        }
        // The sink refers to texts, which ends with this pass of the loop, so it must be removed
        // first.
        image::SetDiagnosticSink({});
        if (order.asked[0] == 0) {
            // The message with its newline is 18 characters long, so "2|" has to follow it
            // directly: the text comes at item 2's turn, however early a worker met the damage.
            EXPECT_EQ(texts.find("2|"), texts.find("No image in jpeg!\n2|") + 18) << texts;
        }
        EXPECT_EQ(texts.find("No image in jpeg!"), texts.rfind("No image in jpeg!")) << "printed once";
    }
}

// The images are fitted on no more workers than the processors the process
// may run on (a build under taskset gains nothing from more, and holds more
// pictures at once), and on no more than 8.
TEST(ImageWorkers, NoMoreThanTheUsableProcessorsNorEight) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
    EXPECT_EQ(bookdb::ImageWorkerCount(), std::min<int32_t>(int32_t(allowed.size()), 8));
    for (const size_t count : {size_t(1), size_t(2)}) {
        if (allowed.size() < count) continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        // Picks from the processors allowed at the start, since the process may be barred from
        // others.
        for (size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(bookdb::ImageWorkerCount(), int32_t(count));
        // Restored before the next count is tried, so the narrowed mask does not reach later
        // tests.
        ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    }
    bookdb::SetImageWorkerCountForTesting(3);
    EXPECT_EQ(bookdb::ImageWorkerCount(), 3) << "the tests' own choice stands";
    bookdb::SetImageWorkerCountForTesting(0);
}

}  // namespace
