/*
 * Checks what the console sink writes, by pointing standard output at a scratch file and comparing
 * the whole text. A constructed sink receives the reports without further registration, and
 * StartUp and ShutDown manage one for the program. The sink holds back the end of a line while the
 * same message might repeat, so a test must call EndLine, or destroy the sink, before it reads the
 * captured text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/ConsoleMessageSink.h"
#include "core/ProgramStart.h"
#include "core/ReportStatus.h"
#include "support/ScratchFolder.h"

namespace {

// Sends standard output to a file for the life of the guard.
class CapturedStdout {
public:
    CapturedStdout() {
        // Text buffered before the capture belongs to the real output; unflushed, it would land in
        // the file.
        std::fflush(stdout);
        file_ = ::open(folder_.Path("stdout").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        saved_ = dup(STDOUT_FILENO);
        dup2(file_, STDOUT_FILENO);
    }
    ~CapturedStdout() {
        Restore();
        close(file_);
    }
    // Reading ends the capture: standard output is restored first, so anything printed afterwards
    // is not in the file.
    std::string Text() {
        Restore();
        return folder_.Read("stdout");
    }

private:
    void Restore() {
        // Both Text and the destructor come here; the -1 set at the end makes the second call do
        // nothing instead of closing the descriptor twice.
        if (saved_ < 0) return;
        // Must come before dup2, while the descriptor still leads to the file; otherwise the
        // buffered text would appear on the real output and be lacking from the result.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    testing_support::ScratchFolder folder_;
    int file_ = -1;
    int saved_ = -1;
};

TEST(ConsoleMessageSink, PrintsUtf8LinesEndedByLineFeeds) {
    auto sink = std::make_unique<core::ConsoleMessageSink>();
    CapturedStdout captured;
    core::ReportStatus status;
    const int32_t name = sink->Arguments().PutText(u"caf\u00e9 \u20ac\U0001F600.xml", core::kSlotOneOff);
    core::ReportError(24, status, 12, name);
    core::ReportWarning(83, status);
    core::ReportInfo(4, status, name);  // hidden without -verbose
    sink->EndLine();                    // the last line ends once no repeat can follow
    EXPECT_EQ(captured.Text(),
              "Error(parsing): Could not access file.\n"
              "     line: 0000012 in file: caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80.xml\n"
              "Warning(rovaze): A space has been found between an identifier and the separator character\n\n");
}

TEST(ProgramStart, TheConsoleSinkIsBuiltFirstAndEndsLast) {
    ASSERT_EQ(core::CurrentMessageSink(), nullptr);
    ASSERT_TRUE(core::StartUp());
    core::ConsoleMessageSink* sink = core::ProgramConsoleSink();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(core::CurrentMessageSink(), sink);
    EXPECT_TRUE(sink->IsEnabled());
    EXPECT_FALSE(sink->IsVerbose());
    // A second StartUp succeeds and keeps the existing sink. Calls are not counted: the single
    // ShutDown below removes it.
    EXPECT_TRUE(core::StartUp());
    EXPECT_EQ(core::ProgramConsoleSink(), sink);
    core::ShutDown();
    EXPECT_EQ(core::ProgramConsoleSink(), nullptr);
    EXPECT_EQ(core::CurrentMessageSink(), nullptr);
}

// The 255 x's fill units 0 to 254, so the pair's halves are units 255 and 256. A cut after 256
// units would part them, and each half encoded alone would not give the four expected bytes.
TEST(ConsoleMessageSink, KeepsACharacterWholeAcrossLongPieces) {
    auto sink = std::make_unique<core::ConsoleMessageSink>();
    // The pair sits where a long piece is split for encoding.
    const std::u16string text = std::u16string(255, u'x') + u"\U0001F600" + std::u16string(40, u'y');
    const int32_t slot = sink->Arguments().PutText(text.c_str(), core::kSlotOneOff);
    CapturedStdout captured;
    core::ReportStatus status;
    core::ReportInfo(38, status, slot);
    sink->EndLine();
    EXPECT_EQ(captured.Text(),
              "Info(rovaze): Found UNICODE range: " + std::string(255, 'x') + "\xF0\x9F\x98\x80" + std::string(40, 'y') + "\n");
}

TEST(ConsoleMessageSink, SaysALongRunOfOneMessageOnceWithItsCount) {
    auto sink = std::make_unique<core::ConsoleMessageSink>();
    CapturedStdout captured;
    core::ReportStatus status;
    for (int i = 0; i < 47210; ++i) core::ReportError(233, status);
    core::ReportWarning(81, status);
    // The same text with another argument is another message.
    for (const char16_t* name : {u"a.css", u"a.css", u"b.css"}) {
        core::ReportWarning(109, status, sink->Arguments().PutText(name, core::kSlotOneOff));
    }
    // Up to ten in a row are shown a line each; eleven are one line.
    for (int i = 0; i < 10; ++i) core::ReportWarning(81, status);
    // A different message has to stand between the two runs, or the 10 and the 11 would count as
    // one run of 21.
    core::ReportWarning(76, status);
    for (int i = 0; i < 11; ++i) core::ReportWarning(81, status);
    // Destroying the sink writes the end of the last run, " (11 times)" included, so it must
    // happen before Text restores the output.
    sink.reset();
    const std::string guide = "Warning(rovaze): Guide title is empty. Item is ignored";
    const std::string sheet = "Warning(cssparser): Importing css files nested more than 32 deep, skipping:  ";
    std::string tenGuides;
    for (int i = 0; i < 10; ++i) tenGuides += guide + "\n";
    EXPECT_EQ(captured.Text(),
              "Error(rovaze): Too much metadata. Metadata information (excluding cover) is limited to 30KB per book."
              " (47,210 times)\n" +
                  guide + "\n" + sheet + "a.css\n" + sheet + "a.css\n" + sheet + "b.css\n" + tenGuides +
                  "Warning(rovaze): Cover not specified\n" + guide + " (11 times)\n");
}

TEST(ConsoleMessageSink, EndsTheLastLineBeforeOtherOutput) {
    ASSERT_TRUE(core::StartUp());
    CapturedStdout captured;
    core::ReportStatus status;
    core::ReportWarning(81, status);
    // The count goes before the line feed that the message itself carries, so the expected text
    // has "(12 times)" followed by two line feeds.
    for (int i = 0; i < 12; ++i) core::ReportWarning(83, status);  // its text carries a line feed of its own
    // Without this the pending end of the line, with its count, would come out after "usage".
    core::ProgramConsoleSink()->EndLine();
    std::fputs("usage\n", stdout);
    core::ReportWarning(81, status);
    core::ShutDown();
    EXPECT_EQ(captured.Text(),
              "Warning(rovaze): Guide title is empty. Item is ignored\n"
              "Warning(rovaze): A space has been found between an identifier and the separator character (12 times)\n\n"
              "usage\n"
              "Warning(rovaze): Guide title is empty. Item is ignored\n");
}

}  // namespace
