/*
 * Opens files of a scratch folder as memory mappings and compares the view with the bytes on disk.
 * The tests follow a mapping through its life: opening with read or write flags, growing by Remap,
 * giving pages back, and closing, which may also delete the file. Views are fetched again after
 * Remap, and a failed Remap closes the object. How much of a view is in memory is read from the
 * process's own memory map, so that part relies on Linux.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/FileHandle.h"
#include "core/MappedFile.h"
#include "support/ScratchFolder.h"

namespace {

using core::MappedFile;
using testing_support::Narrow;
using testing_support::ScratchFolder;

TEST(MappedFile, EmptyFileOpensWithoutAView) {
    ScratchFolder dir;
    dir.Write("empty.pdb", "");
    MappedFile file(dir.Wide("empty.pdb"), core::kFlagsReadInput);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.View(), nullptr);
    EXPECT_EQ(file.ViewSize(), 0u);
    EXPECT_EQ(file.Attributes(), 128u);
    // A null view is no sign of failure for an empty file: it stays open and can be remapped, so
    // IsOpen is the test to use.
    EXPECT_TRUE(file.Remap());
    EXPECT_EQ(file.ViewSize(), 0u);
}

TEST(MappedFile, ViewHoldsTheWholeFileAndRemapSeesItGrow) {
    ScratchFolder dir;
    std::string bytes(10000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    dir.Write("book.pdb", bytes);
    MappedFile file(dir.Wide("book.pdb"), core::kFlagsReadInput);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_EQ(file.ViewSize(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.View()), file.ViewSize()), bytes);
    EXPECT_EQ(Narrow(file.GetName()), dir.Path("book.pdb"));
    // The file grows while it is mapped; Remap takes the length from 10,000 to 10,004 bytes, and
    // the tail is read through a freshly fetched view.
    dir.Write("book.pdb", bytes + "tail");
    ASSERT_TRUE(file.Remap());
    EXPECT_EQ(file.ViewSize(), bytes.size() + 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.View()) + bytes.size(), 4), "tail");
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.View(), nullptr);
    EXPECT_FALSE(file.Remap());
}

TEST(MappedFile, WriteAccessMapsTheFileForWritingAndReadAccessDoesNot) {
    ScratchFolder dir;
    dir.Write("book.pdb", "abcdef");
    {
        // Read and write, open existing: what is written into the view
        // reaches the file.
        MappedFile file(dir.Wide("book.pdb"), 0x0B);
        ASSERT_TRUE(file.IsOpen());
        ASSERT_NE(file.WritableView(), nullptr);
        // Offset 2 is the "c", so "cd" becomes "XY" and the text reads "abXYef".
        std::memcpy(file.WritableView() + 2, "XY", 2);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.View()), file.ViewSize()), "abXYef");
    }
    // Read after the block has ended, when the mapping has been closed by its destructor.
    EXPECT_EQ(dir.Read("book.pdb"), "abXYef");
    MappedFile file(dir.Wide("book.pdb"), core::kFlagsReadInput);
    ASSERT_TRUE(file.IsOpen());
    // Without write access the caller gets null and not a pointer that would fault on the first
    // store.
    EXPECT_EQ(file.WritableView(), nullptr);
}

// The resident bytes of the mapping that holds `address`, from the
// process's own memory map; -1 when it is not found.
long ResidentBytesOfMapping(const void* address) {
    FILE* maps = std::fopen("/proc/self/smaps", "r");
    if (maps == nullptr) return -1;
    const auto at = reinterpret_cast<uintptr_t>(address);
    char line[512];
    bool inside = false;
    long resident = -1;
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long low = 0, high = 0;
        // A header line opens with an address range in hex, low-high, with the high end exclusive;
        // field lines such as "Rss:" do not parse as a range and belong to the last header read.
        if (std::sscanf(line, "%lx-%lx ", &low, &high) == 2 && std::strchr(line, '-') < std::strchr(line, ' ')) {
            inside = at >= low && at < high;
        } else if (inside && std::strncmp(line, "Rss:", 4) == 0) {
            // The field is given in kB.
            resident = std::atol(line + 4) * 1024;
            break;
        }
    }
    std::fclose(maps);
    return resident;
}

TEST(MappedFile, ReleasedPagesLeaveMemoryAndReadTheSameBytes) {
    ScratchFolder dir;
    constexpr size_t kSize = 8u << 20;
    std::string bytes(kSize, '\0');
    // The term i / 4096 makes neighbouring pages differ: 4096 * 131 is a multiple of 256, so
    // without it every page would hold the same bytes and a page read back from the wrong place
    // would pass. Here page 0 starts with 0 and page 1 with 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + i / 4096);
    dir.Write("text.bin", bytes);
    MappedFile file(dir.Wide("text.bin"), core::kFlagsReadInput);
    ASSERT_TRUE(file.IsOpen());
    const auto* view = reinterpret_cast<const char*>(file.View());
    // Comparing the text touches every page, which brings the whole view into memory for the check
    // that follows.
    ASSERT_EQ(std::string(view, kSize), bytes);
    ASSERT_GE(ResidentBytesOfMapping(view), long(kSize));

    // A range inside one page drops nothing; the page a range ends in stays.
    file.ReleasePages(1, 4095);
    EXPECT_GE(ResidentBytesOfMapping(view), long(kSize));
    // The range starts 100 bytes into page 0 and ends inside the page at 6 MiB, so the last 2 MiB
    // must stay. The upper limit allows two pages more, such as page 0, which is only partly
    // covered.
    file.ReleasePages(100, (6u << 20) + 100);
    const long resident = ResidentBytesOfMapping(view);
    EXPECT_GE(resident, long(2u << 20));
    EXPECT_LE(resident, long(2u << 20) + 2 * 4096);
    // Past the end is clamped; then nothing of the view is resident.
    file.ReleasePages(0, UINT32_MAX);
    EXPECT_LE(ResidentBytesOfMapping(view), 4096);
    // Released pages are still mapped: reading them loads the same bytes from the file again.
    EXPECT_EQ(std::string(view, kSize), bytes);
}

TEST(MappedFile, RefusesReservedNamesAndMissingFiles) {
    ScratchFolder dir;
    dir.Write("com1.pdb", "x");
    // com1.pdb exists on disk, so only its name can be the reason for the refusal.
    for (const char* name : {"NUL", "com1.pdb", "missing.pdb"}) {
        MappedFile file(dir.Wide(name), core::kFlagsReadInput);
        EXPECT_FALSE(file.IsOpen()) << name;
        EXPECT_EQ(file.GetName(), nullptr);
    }
}

TEST(MappedFile, DeleteOnCloseAndAFailedRemapRemoveTheFile) {
    ScratchFolder dir;
    dir.Write("a.pdb", "abc");
    dir.Write("b.pdb", "abc");
    {
        MappedFile file(dir.Wide("a.pdb"), core::kFlagsReadInput | core::kFlagDeleteOnClose);
        ASSERT_TRUE(file.IsOpen());
    }
    EXPECT_FALSE(dir.Exists("a.pdb"));
    MappedFile file(dir.Wide("b.pdb"), core::kFlagsReadInput | core::kFlagDeleteOnClose);
    ASSERT_TRUE(file.IsOpen());
    // The name now leads to a folder, which cannot be mapped.
    dir.MakeFolder("folder");
    ASSERT_EQ(::unlink(dir.Path("b.pdb").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Path("folder").c_str(), dir.Path("b.pdb").c_str()), 0);
    // Remap goes by name and now meets the folder. On failure it closes the object and still
    // carries out the delete, so a caller must drop its old view pointers when it returns false.
    EXPECT_FALSE(file.Remap());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(dir.Exists("b.pdb"));
}

}  // namespace
