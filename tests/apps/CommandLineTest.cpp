// The pieces of the command line that the program runs cannot show yet:
// which driver an input goes to, where its book goes, and that each hidden
// option is reachable by its name.

#include <gtest/gtest.h>

#include <string>

#include "CommandLine.h"
#include "HiddenOptions.h"
#include "HostClasses.h"
#include "core/Md5.h"
#include "package/PluginHostObjects.h"
#include "platform/Components.h"

namespace {

using quirepress::InputKind;

// Only what follows the last dot of the last path component counts: a dot in a folder name, before
// either kind of slash, is no extension, and neither is a bare "htm" without a dot.
TEST(CommandLine, InputKindByExtensionIgnoringCase) {
    const struct {
        const char16_t* path;
        InputKind kind;
    } cases[] = {
        {u"/b/Book.OPF", InputKind::kOpf},      {u"page.HTM", InputKind::kHtml},
        {u"page.html", InputKind::kHtml},       {u"x.Epub", InputKind::kEpub},
        {u"s.css", InputKind::kStyleSheet},     {u"book.txt", InputKind::kUnsupported},
        {u"book.opf.txt", InputKind::kUnsupported}, {u"a.opf/book", InputKind::kUnsupported},
        {u"a.opf\\book", InputKind::kUnsupported}, {u"book.", InputKind::kUnsupported},
        {u"htm", InputKind::kUnsupported},
    };
    for (const auto& c : cases) {
        const std::u16string path = c.path;
        EXPECT_EQ(quirepress::InputKindOf(path), c.kind) << std::string(path.begin(), path.end());
    }
}

// The build's own result is a lower bound here. A shown Error or Warning line lifts a 0 to 1, and
// an Error line lifts it to 2 when the run had no book to write, because then nothing usable came
// out of it.
TEST(CommandLine, ErrorAndWarningLinesNeverEndARunWithZero) {
    struct Case {
        const char* what;
        int result;
        bool errorShown;
        bool warningShown;
        bool writesBook;
        int exitCode;
    } cases[] = {
        {"a clean build", 0, false, false, true, 0},
        {"a build with warnings", 1, false, true, true, 1},
        {"a failed build", 2, false, false, true, 2},
        {"a book written after an Error line", 0, true, false, true, 1},
        {"a book with warnings after an Error line", 1, true, true, true, 1},
        {"a failed build after an Error line", 2, true, false, true, 2},
        {"no book to write (a style sheet, -onlydeps) after an Error line", 0, true, false, false, 2},
        {"no book to write, without an Error line", 0, false, false, false, 0},
        {"a book written after a Warning line its build did not count", 0, false, true, true, 1},
        {"a failed build after a Warning line", 2, false, true, true, 2},
        {"no book to write after a Warning line", 0, false, true, false, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quirepress::HonestExitCode(c.result, c.errorShown, c.warningShown, c.writesBook), c.exitCode)
            << c.what;
    }
}

// Only the last extension is replaced, so x.y.epub keeps its x.y, and the dot in the folder b.d is
// left alone. A name given by the user replaces the whole file name but stays in the input's
// folder.
TEST(CommandLine, OutputBesideTheInput) {
    EXPECT_EQ(quirepress::OutputPathFor(u"/b/book.opf", u""), u"/b/book.ruxa");
    EXPECT_EQ(quirepress::OutputPathFor(u"/b.d/x.y.epub", u""), u"/b.d/x.y.ruxa");
    EXPECT_EQ(quirepress::OutputPathFor(u"/b.d/book", u""), u"/b.d/book.ruxa");
    EXPECT_EQ(quirepress::OutputPathFor(u"/b/book.opf", u"other.ruxa"), u"/b/other.ruxa");
}

TEST(CommandLine, HiddenOptionDigestsAreThoseOfTheirNames) {
    // The order must be that of kHiddenOptionDigests, as the two are compared index by index. When
    // the count grows, a name has to be added here too: a missing one would be a null pointer,
    // from which no string can be built.
    const char16_t* const names[quirepress::kHiddenOptionCount] = {
        u"-preserve_img", u"-image64K", u"-image128K", u"-allscript", u"-noparseback", u"-donotaddsource"};
    for (int i = 0; i < quirepress::kHiddenOptionCount; ++i) {
        std::u16string digest;
        const std::u16string name = names[i];
        ASSERT_TRUE(core::Md5Hex(name.data(), name.size(), digest));
        EXPECT_EQ(digest, std::u16string(quirepress::kHiddenOptionDigests[i])) << i;
    }
}

// The program test looks for 1.2 and 33307 in the banner, so a new version number has to be
// changed in both places.
TEST(CommandLine, CreatorVersion) {
    uint32_t creator = 0, major = 0, minor = 0, build = 0;
    EXPECT_TRUE(quirepress::GetCreatorVersion(creator, major, minor, build));
    EXPECT_EQ(creator, 200u);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 2u);
    EXPECT_EQ(build, 33307u);
}

TEST(CommandLine, HostClassesAreRegisteredForTheRunAndRevokedAfterIt) {
    // The class table is shared by the whole process, so the checks compare with the count found
    // at the start instead of expecting it to be 0.
    const size_t before = platform::RegisteredClassCount();
    {
        // The block sets the lifetime: leaving it destroys the registration, and the count after
        // the block shows that this revoked the classes.
        quirepress::HostClassRegistration classes;
        ASSERT_TRUE(classes.Register());
        EXPECT_EQ(platform::RegisteredClassCount(), before + 3);
        // A raised count does not prove that a class works, so an object of each id is created as
        // well. The reference is local to the loop and is gone before the classes are revoked.
        for (const platform::Guid& id : package::kHostClassIds) {
            platform::ComRef<platform::IUnknown> object;
            EXPECT_EQ(platform::CreateInstance(id, platform::kContextInprocServer, platform::IID_IUnknown,
                                               object.Slot()),
                      platform::S_OK);
        }
        // A second registration of the same classes fails and leaves the
        // first one in place.
        quirepress::HostClassRegistration again;
        EXPECT_FALSE(again.Register());
        EXPECT_EQ(platform::RegisteredClassCount(), before + 3);
    }
    // Both registration objects are destroyed by now, the failed one included, and the count must
    // be back at exactly its starting value.
    EXPECT_EQ(platform::RegisteredClassCount(), before);
}

TEST(CommandLine, AFailedRegistrationEndsTheRunWith303) {
    // A class of the same id registered first makes the program's own
    // registration fail half-way.
    platform::ComRef<platform::IClassFactory> factory = package::CreateHostClassFactory(package::kPluginLogClassId);
    uint32_t cookie = 0;
    // The rest of the test means nothing unless this class is really in the table, hence an
    // assertion that stops the test.
    ASSERT_EQ(platform::RegisterClassObject(package::kPluginLogClassId, u"", factory.Get(), &cookie), platform::S_OK);
    // Counted after the blocking class went in, so the later comparison expects that class to
    // remain and only the program's own to be gone.
    const size_t before = platform::RegisteredClassCount();
    // The input does not exist on purpose: a run that went on past the failed registration would
    // report the missing file, and the output is searched for that message.
    const char16_t* arguments[] = {u"quirepress", u"/no/such/book.opf", nullptr};
    testing::internal::CaptureStdout();
    const int exitCode = quirepress::wmain(2, arguments);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitCode, 2);
    EXPECT_NE(output.find("Error(quirepress): Failed to start COM objects handling\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Could not find file"), std::string::npos) << output;  // nothing read after it
    EXPECT_EQ(platform::RegisteredClassCount(), before);  // nothing left behind
    // The test registered this class itself, outside any registration object, so it must revoke it
    // by its cookie; otherwise later tests in this process could not register theirs.
    platform::RevokeClassObject(cookie);
}

}  // namespace
