#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/ByteSink.h"
#include "core/FileHandle.h"
#include "core/RecordingSink.h"
#include "core/ReservedNames.h"
#include "support/ScratchFolder.h"

namespace {

using core::FileHandle;
using testing_support::Narrow;
using testing_support::ScratchFolder;

struct FlagCase {
    uint32_t flags;
    bool existsBefore;
    bool opens;
    bool reads;
    bool writes;
    bool emptied;  // an existing file is cut to 0 bytes
};

TEST(FileHandle, OpensWithEachFlagWordInUse) {
    const FlagCase cases[] = {
        {core::kFlagsReadInput, true, true, true, false, false},
        {core::kFlagsReadInput, false, false, false, false, false},
        {core::kFlagsReadWriteCreate, true, true, true, true, true},
        {core::kFlagsReadWriteCreate, false, true, true, true, false},
        {core::kFlagsReadWriteShared, true, true, true, true, true},
        {core::kFlagsReadWriteShared, false, true, true, true, false},
        {core::kFlagsWriteCreate, true, true, false, true, true},
        {core::kFlagsWriteCreate, false, true, false, true, false},
        {core::kFlagsWriteCreateShared, true, true, false, true, true},
        {core::kFlagsWriteCreateShared, false, true, false, true, false},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << " exists " << c.existsBefore);
        ScratchFolder dir;
        ASSERT_TRUE(dir.Ok());
        if (c.existsBefore) dir.Write("f.bin", "old!");
        FileHandle file(dir.Wide("f.bin"), c.flags);
        ASSERT_EQ(file.IsOpen(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(file.GetName(), nullptr);
            EXPECT_FALSE(dir.Exists("f.bin"));
            continue;
        }
        EXPECT_EQ(Narrow(file.GetName()), dir.Path("f.bin"));
        EXPECT_EQ(file.GetSize(), c.existsBefore && !c.emptied ? 4u : 0u);
        char buffer[8] = {};
        if (c.existsBefore && !c.emptied) {
            EXPECT_EQ(file.Read(buffer, 8), c.reads ? 4u : 0u);
        }
        EXPECT_EQ(file.Write("new", 3), c.writes ? 3u : 0u);
        file.Close();
        EXPECT_TRUE(dir.Exists("f.bin"));
    }
}

TEST(FileHandle, DeleteOnCloseRemovesTheFileAndCloseTwiceDoesNothing) {
    ScratchFolder dir;
    {
        FileHandle file(dir.Wide("store.tmp"), core::kFlagsReadWriteCreate | core::kFlagDeleteOnClose);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(file.Write("abc", 3), 3u);
        EXPECT_TRUE(dir.Exists("store.tmp"));
        file.Close();
        EXPECT_FALSE(dir.Exists("store.tmp"));
        file.Close();
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.GetName(), nullptr);
    }
    {
        FileHandle file(dir.Wide("gone.tmp"), core::kFlagsWriteCreate | core::kFlagDeleteOnClose);
        ASSERT_TRUE(file.IsOpen());
    }  // the destructor closes
    EXPECT_FALSE(dir.Exists("gone.tmp"));
    // Without the bit the file stays.
    { FileHandle file(dir.Wide("kept.tmp"), core::kFlagsWriteCreate); }
    EXPECT_TRUE(dir.Exists("kept.tmp"));
}

TEST(FileHandle, RefusesBadCreationCodesExistingNewFilesFoldersAndPipes) {
    ScratchFolder dir;
    dir.Write("exists", "x");
    dir.MakeFolder("folder");
    // A FIFO is refused at once, for reading (no writer to wait for) and
    // for writing (no reader), never held open; a device is opened.
    ASSERT_EQ(::mkfifo(dir.Path("pipe.html").c_str(), 0600), 0);
    for (const uint32_t flags : {core::kFlagsReadInput, core::kFlagsWriteCreate, core::kFlagsReadWriteShared}) {
        FileHandle pipe(dir.Wide("pipe.html"), flags);
        EXPECT_FALSE(pipe.IsOpen()) << flags;
        EXPECT_TRUE(pipe.LastError() == EINVAL || pipe.LastError() == ENXIO) << pipe.LastError();
    }
    FileHandle device(core::String(u"/dev/null"), core::kFlagsReadInput);
    EXPECT_TRUE(device.IsOpen());
    char byte = 0;
    EXPECT_EQ(device.Read(&byte, 1), 0u);
    for (uint32_t creation : {0u, 6u, 7u}) {
        FileHandle file(dir.Wide("new"), 0x3 | (creation << 2));
        EXPECT_FALSE(file.IsOpen()) << creation;
    }
    EXPECT_FALSE(dir.Exists("new"));
    EXPECT_FALSE(FileHandle(dir.Wide("exists"), 0x3 | (1u << 2)).IsOpen());  // create new
    EXPECT_TRUE(FileHandle(dir.Wide("fresh"), 0x3 | (1u << 2)).IsOpen());
    EXPECT_FALSE(FileHandle(dir.Wide("folder"), core::kFlagsReadInput).IsOpen());
    // Truncate existing needs the file and empties it.
    EXPECT_FALSE(FileHandle(dir.Wide("missing"), 0x2 | (4u << 2)).IsOpen());
    EXPECT_TRUE(FileHandle(dir.Wide("exists"), 0x2 | (4u << 2)).IsOpen());
    EXPECT_EQ(dir.Read("exists"), "");
}

TEST(FileHandle, ReadOnlyAttributeMakesANewFileReadOnly) {
    ScratchFolder dir;
    { FileHandle file(dir.Wide("ro"), core::kFlagsWriteCreate, core::kAttributeWordReadOnly | 0x80); }
    struct stat st {};
    ASSERT_EQ(::stat(dir.Path("ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    { FileHandle file(dir.Wide("rw"), core::kFlagsWriteCreate, 0x80); }  // the normal attribute adds nothing
    ASSERT_EQ(::stat(dir.Path("rw").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST(ReservedNames, BaseNamesOfDevicesAreRefused) {
    const struct {
        const char16_t* path;
        bool reserved;
    } cases[] = {
        {u"C:\\out\\con.txt", true}, {u"aux", true},           {u"lpt9.html", true}, {u"dir/sub/Nul", true},
        {u"COM1.pdb", true},         {u"con.tar.gz", false},   {u"CONSOLE.txt", false}, {u"com10", false},
        {u"", false},                {u"con/file.txt", false}, {u"prn.", true},
    };
    for (bool withTable : {false, true}) {
        if (withTable) {
            ASSERT_TRUE(core::InitReservedDeviceNames());
        }
        for (const auto& c : cases) {
            EXPECT_EQ(core::IsReservedDeviceName(c.path), c.reserved) << Narrow(c.path);
            EXPECT_EQ(core::IsReservedDeviceName(core::String(c.path)), c.reserved);
        }
        core::FreeReservedDeviceNames();
    }
    // A narrow path is checked too.
    EXPECT_TRUE(core::IsReservedDeviceName(core::String("x/Lpt3.txt", 1252)));
}

TEST(ReservedNames, FileHandleTouchesNoReservedFileAndTheRefusalIsPrinted) {
    coretest::RecordingSink sink;
    ScratchFolder dir;
    FileHandle file(dir.Wide("con.txt"), core::kFlagsReadWriteCreate);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(dir.Exists("con.txt"));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_NE(sink.messages[0].find("Filename uses reserved keyword in windows."), std::string::npos);
}

// Adds a key to every byte written and takes it away on reading.
class AddFilter : public core::FileFilter {
public:
    FileFilter* Clone() const override { return new AddFilter; }
    void TransformForWrite(const uint8_t* source, uint8_t* destination, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) destination[i] = uint8_t(source[i] + 1);
    }
    void TransformForRead(const uint8_t* source, uint8_t* destination, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) destination[i] = uint8_t(source[i] - 1);
    }
};

TEST(FileHandle, FilterTransformsWritesAndReadsWithoutTouchingTheCallersBytes) {
    ScratchFolder dir;
    for (size_t size : {3u, 128u, 129u, 5000u}) {
        SCOPED_TRACE(size);
        std::string text(size, 'a');
        for (size_t i = 0; i < size; ++i) text[i] = char('a' + i % 26);
        const std::string original = text;
        FileHandle file(dir.Wide("f"), core::kFlagsReadWriteCreate);
        file.SetFilter(new AddFilter);
        ASSERT_EQ(file.Write(text.data(), uint32_t(size)), size);
        EXPECT_EQ(text, original);
        file.Close();
        EXPECT_EQ(file.Filter(), nullptr);
        const std::string raw = dir.Read("f");
        ASSERT_EQ(raw.size(), size);
        EXPECT_EQ(raw[0], 'b');
        FileHandle back(dir.Wide("f"), core::kFlagsReadInput);
        back.SetFilter(new AddFilter);
        std::string read(size, '\0');
        EXPECT_EQ(back.Read(read.data(), uint32_t(size)), size);
        EXPECT_EQ(read, original);
        back.SetFilter(nullptr);  // the old filter is deleted (the sanitizer sees a leak otherwise)
    }
}

TEST(FileHandle, SeekSizeAndSetLengthKeepThePosition) {
    ScratchFolder dir;
    FileHandle file(dir.Wide("f"), core::kFlagsReadWriteCreate);
    ASSERT_EQ(file.Write("0123456789", 10), 10u);
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 10u);
    EXPECT_EQ(file.Seek(-3, core::kFileEnd), 7u);
    EXPECT_EQ(file.Seek(-1, core::kFileBegin), core::kInvalidFilePosition);
    EXPECT_TRUE(file.SetLength(4));
    EXPECT_EQ(file.GetSize(), 4u);
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 7u);
    EXPECT_TRUE(file.SetLength(12));
    EXPECT_EQ(file.GetSize(), 12u);
    file.Flush();
    FileHandle closed;
    EXPECT_FALSE(closed.SetLength(3));
    EXPECT_EQ(closed.Seek(0, core::kFileBegin), core::kInvalidFilePosition);
    EXPECT_EQ(closed.Read(nullptr, 0), 0u);
}

TEST(FileHandle, InputIsFoundUnderAnotherLetterCase) {
    ScratchFolder dir;
    dir.Write("Text/Chapter1.HTML", "body");
    dir.Write("Text/b.txt", "upper? no");
    dir.Write("Text/B.TXT", "first in sorted order");
    FileHandle file(dir.Wide("text\\chapter1.html"), core::kFlagsReadInput);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(Narrow(file.GetName()), dir.Path("Text/Chapter1.HTML"));
    FileHandle other(dir.Wide("TEXT/b.Txt"), core::kFlagsReadInput);
    ASSERT_TRUE(other.IsOpen());
    EXPECT_EQ(Narrow(other.GetName()), dir.Path("Text/B.TXT"));
    // Writing makes the exact name; it never lands on another spelling.
    { FileHandle written(dir.Wide("Text/chapter1.html"), core::kFlagsWriteCreate); }
    EXPECT_EQ(dir.Read("Text/Chapter1.HTML"), "body");
    EXPECT_TRUE(dir.Exists("Text/chapter1.html"));
}

TEST(FileByteSink, WritesThroughTheFileAndRewinds) {
    ScratchFolder dir;
    FileHandle file;
    core::FileByteSink sink(file);
    EXPECT_FALSE(sink.IsOpen());
    ASSERT_TRUE(file.Open(dir.Wide("css"), core::kFlagsReadWriteShared));
    EXPECT_TRUE(sink.IsOpen());
    EXPECT_EQ(sink.Write("p{x:1}", 6), 6u);
    EXPECT_TRUE(sink.Reset());
    EXPECT_EQ(sink.Write("P", 1), 1u);
    file.Close();
    EXPECT_EQ(dir.Read("css"), "P{x:1}");
}

// A buffered stream behaves as an unbuffered one: positions count the kept
// bytes, patching by seeking lands where it should, and everything reaches
// the file by the time it is read, measured or closed.
TEST(FileHandle, WriteBufferKeepsPositionsAndContent) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    FileHandle file(folder.Wide("stream"), core::kFlagsReadWriteShared);
    ASSERT_TRUE(file.IsOpen());
    file.SetWriteBuffer(16);
    EXPECT_EQ(file.Write("<p>", 3), 3u);
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 3u);
    EXPECT_EQ(file.Write(" filepos=XXXXXXXXXX ", 20), 20u);  // larger than the buffer
    EXPECT_EQ(file.Write("</p>", 4), 4u);
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 27u);
    EXPECT_EQ(file.GetSize(), 27u);
    // Patch in place, then go on at the end.
    EXPECT_EQ(file.Seek(12, core::kFileBegin), 12u);
    EXPECT_EQ(file.Write("0000000003", 10), 10u);
    EXPECT_EQ(file.Seek(0, core::kFileEnd), 27u);
    EXPECT_EQ(file.Write("!", 1), 1u);
    EXPECT_TRUE(file.FlushWrites());
    char back[28] = {};
    EXPECT_EQ(file.Seek(0, core::kFileBegin), 0u);
    EXPECT_EQ(file.Read(back, 28), 28u);
    EXPECT_EQ(std::string(back, 28), "<p> filepos=0000000003 </p>!");
    EXPECT_EQ(file.Write("tail", 4), 4u);
    file.Close();
    EXPECT_EQ(folder.Read("stream"), "<p> filepos=0000000003 </p>!tail");
}

TEST(FileHandle, PositionFollowsEveryMoveWithoutAskingTheSystem) {
    // The handle keeps the descriptor's offset itself; after each step the
    // position it reports is where the next byte goes or comes from.
    ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    FileHandle file(folder.Wide("old"), core::kFlagsReadWriteShared);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 0u);
    EXPECT_EQ(file.Write("0123456789", 10), 10u);
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 10u);
    EXPECT_EQ(file.Seek(0, core::kFileBegin), 0u);
    char bytes[16] = {};
    EXPECT_EQ(file.Read(bytes, 4), 4u);
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 4u);
    EXPECT_EQ(file.Read(bytes, 16), 6u);  // short read at the end
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 10u);
    EXPECT_EQ(file.Read(bytes, 4), 0u);
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 10u);
    EXPECT_EQ(file.Seek(2, core::kFileBegin), 2u);
    EXPECT_EQ(file.Write("ab", 2), 2u);
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 4u);
    file.SetWriteBuffer(8);
    EXPECT_EQ(file.Write("cd", 2), 2u);  // kept
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 6u);
    EXPECT_EQ(file.Write("efghijklmn", 10), 10u);  // longer than the buffer
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 16u);
    EXPECT_TRUE(file.SetLength(3));
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 16u);
    EXPECT_EQ(file.Seek(5, core::kFileEnd), 8u);  // past the end
    EXPECT_EQ(file.Write("z", 1), 1u);
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 9u);
    EXPECT_EQ(file.Seek(-100, core::kFileCurrent), core::kInvalidFilePosition);
    EXPECT_EQ(file.Seek(0, core::kFileCurrent), 9u);
    file.Close();
    EXPECT_EQ(folder.Read("old"), std::string("01a") + std::string(5, '\0') + "z");
}

// A stream that keeps failing (here: written through a handle opened for
// reading, as a full disk fails every write) is named once, with the
// system's reason; later reports only record their code. A position error
// (24) names the file in its place after the line, a file error (183) on
// its own line; a new opening may be reported again.
TEST(FileHandle, FailuresNameTheFileAndTheReasonOnce) {
    ScratchFolder dir;
    dir.Write("in.txt", "text");
    coretest::CapturedMessages messages;
    FileHandle file(dir.Wide("in.txt"), core::kFlagsReadInput);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.LastError(), 0);
    EXPECT_EQ(file.Write("x", 1), 0u);
    EXPECT_EQ(file.LastError(), EBADF);
    core::ReportStatus first, second;
    core::ReportFileError(24, first, file);
    core::ReportFileError(24, second, file);
    EXPECT_EQ(first.lastError, 24);
    EXPECT_EQ(second.lastError, 24);
    ASSERT_EQ(messages.All().size(), 1u);
    EXPECT_EQ(messages.All()[0], "Error(parsing): Could not access file.\n in file: " + dir.Path("in.txt") +
                                     " (Bad file descriptor)\n");

    // A failed opening keeps the name it was asked for and why it failed.
    EXPECT_FALSE(file.Open(dir.Wide("missing.txt"), core::kFlagsReadInput));
    EXPECT_EQ(file.LastError(), ENOENT);
    core::ReportStatus third;
    core::ReportFileError(183, third, file);
    ASSERT_EQ(messages.All().size(), 2u);
    EXPECT_NE(messages.All()[1].find("\n      in file: " + dir.Path("missing.txt") + " (No such file or directory)\n"),
              std::string::npos)
        << messages.All()[1];

    // A silent status records nothing and uses up nothing.
    ASSERT_TRUE(file.Open(dir.Wide("in.txt"), core::kFlagsReadInput));
    EXPECT_EQ(file.LastError(), 0);
    file.Write("x", 1);
    core::ReportStatus silent;
    silent.silent = true;
    core::ReportFileError(24, silent, file);
    EXPECT_EQ(silent.lastError, 0);
    core::ReportFileError(24, third, file);
    EXPECT_EQ(messages.All().size(), 3u);

    // Without a path or a reason the message stands alone.
    core::ReportPathError(24, third, core::String(), 0);
    ASSERT_EQ(messages.All().size(), 4u);
    EXPECT_EQ(messages.All()[3], "Error(parsing): Could not access file.\n");

    // A path too long for a message argument (299 units) loses its
    // beginning, not the reason.
    const std::string deep = "/" + std::string(400, 'd') + "/end.txt";
    core::ReportPathError(7, third, core::String(deep.c_str(), core::kCodePageUtf8), ENAMETOOLONG);
    ASSERT_EQ(messages.All().size(), 5u);
    const std::string tail = " (File name too long)";
    const std::string shown = "..." + deep.substr(deep.size() - (299 - 3 - tail.size())) + tail;
    ASSERT_EQ(shown.size(), 299u);
    EXPECT_EQ(messages.All()[4], "Error(core): Could not access file.\n      in file: " + shown + "\n");
}

}  // namespace
