/*
 * Tests how names, folders and files for temporary work are generated, on real files in a scratch
 * folder. The fixture fixes the clock, switches the time zone to UTC and points TMPDIR at the
 * scratch folder, so a generated name can be spelled out in full. NextCounter predicts the one
 * part that keeps changing, which lets a test occupy a name before the code under test reaches it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "core/FileHandle.h"
#include "core/Folders.h"
#include "core/TempNames.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "support/ScratchFolder.h"

namespace {

using core::String;
using testing_support::Narrow;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;

// 2026-12-11 02:50:44.123 UTC as a file time.
constexpr uint64_t kExampleTime = platform::kUnixEpochFileTime + 1796957444ull * 10000000u + 1230000u;

// %X prints upper case without leading zeros, as the generated names do; eight digits and the
// terminator fit the buffer.
std::string Hex(uint32_t value) {
    char digits[12];
    std::snprintf(digits, sizeof digits, "%X", unsigned(value));
    return digits;
}

// The counter that the next unique name will carry.
uint32_t NextCounter() {
    // Making a name uses up a counter, so the answer holds only until another name is made. A name
    // ending in _1F gives 0x20.
    const std::string name = Narrow(core::MakeUniqueName());
    return uint32_t(std::stoul(name.substr(name.rfind('_') + 1), nullptr, 16)) + 1;
}

class TempNames : public testing::Test {
protected:
    // tzset makes the C library reread TZ, which utc_ has already changed by the time SetUp runs.
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        ::tzset();
    }
    // The fixed prefix is kExampleTime in hex: year 2026 is 7EA, month 12 is C, day 11 is B, hour
    // 2, minute 50 is 32 and millisecond 123 is 7B.
    std::string ExpectedName(uint32_t counter) const {
        return "7EA_C_B_2_32_7B_" + Hex(platform::CurrentProcessId()) + "_" + Hex(platform::CurrentThreadId()) + "_" +
               Hex(counter);
    }

    // Declaration order matters from here down: tmp_ needs the path of dir_, and useClock_ refers
    // to clock_. Destruction runs in reverse, so TMPDIR is released before its folder.
    ScopedEnv utc_{"TZ", "UTC"};
    ScratchFolder dir_;
    ScopedEnv tmp_{"TMPDIR", dir_.Path()};
    platform::FixedClock clock_{0x1234A1B2, kExampleTime};
    platform::ScopedClock useClock_{clock_};
};

TEST_F(TempNames, UniqueNameIsTimeProcessThreadAndCounter) {
    const uint32_t next = NextCounter();
    EXPECT_EQ(Narrow(core::MakeUniqueName()), ExpectedName(next));
    // In the same millisecond only the counter differs.
    EXPECT_EQ(Narrow(core::MakeUniqueName()), ExpectedName(next + 1));
}

TEST_F(TempNames, TempFoldersAreNewOwnerOnlyAndNeverReused) {
    const uint32_t next = NextCounter();
    // Someone already made the folder (or a link) the next name would give.
    dir_.MakeFolder("zel_" + ExpectedName(next));
    // The link leads to a folder that exists, so code that merely followed it could mistake it for
    // a usable result.
    ASSERT_EQ(::symlink("/", dir_.Path("zel_" + ExpectedName(next + 1)).c_str()), 0);
    String first, second;
    ASSERT_TRUE(core::CreateTempFolder(first));
    ASSERT_TRUE(core::CreateTempFolder(second));
    // The two occupied names each cost a counter, which moves the results on to next + 2 and next
    // + 3.
    EXPECT_EQ(Narrow(first), dir_.Path("zel_" + ExpectedName(next + 2)));
    EXPECT_EQ(Narrow(second), dir_.Path("zel_" + ExpectedName(next + 3)));
    struct stat st {};
    ASSERT_EQ(::stat(dir_.Path("zel_" + ExpectedName(next + 2)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The work folders are removed with everything in them.
    dir_.Write("zel_" + ExpectedName(next + 2) + "/a/b.txt", "x");
    EXPECT_TRUE(core::DeletePath(first));
    EXPECT_TRUE(core::DeletePath(second));
    EXPECT_FALSE(dir_.Exists("zel_" + ExpectedName(next + 2)));
    EXPECT_TRUE(dir_.Exists("zel_" + ExpectedName(next + 1)));  // the link itself was not ours
}

TEST_F(TempNames, UniqueFileNamesSkipExistingFilesAndLeaveNothingBehind) {
    const uint32_t next = NextCounter();
    const std::string taken = "qov" + ExpectedName(next) + "A1B2.abc";
    dir_.Write("out/" + taken, "someone else's");
    String name;
    ASSERT_TRUE(core::MakeUniqueFileName(dir_.Wide("out"), u"abc", name));
    // The clock's low 16 bits were taken; the next digits follow with a new counter.
    EXPECT_EQ(Narrow(name), dir_.Path("out/qov" + ExpectedName(next + 1) + "A1B3.abc"));
    // Only a name is handed back; creating the file is left to the caller.
    EXPECT_FALSE(dir_.Exists("out/qov" + ExpectedName(next + 1) + "A1B3.abc"));
    EXPECT_EQ(dir_.Read("out/" + taken), "someone else's");
    EXPECT_FALSE(core::MakeUniqueFileName(dir_.Wide("missing"), nullptr, name));
}

TEST_F(TempNames, TempFilesLiveInTmpdirAndAreCreatedOwnerOnly) {
    String path;
    ASSERT_TRUE(core::MakeTempFilePath(path));
    const std::string native = Narrow(path);
    // rfind with position 0 matches at the very start only, which makes it a prefix test.
    EXPECT_EQ(native.rfind(dir_.Path("qov"), 0), 0u) << native;
    EXPECT_EQ(native.substr(native.size() - 4), ".tmp");
    EXPECT_FALSE(dir_.Exists(native.substr(dir_.Path().size() + 1)));
    {
        // The inner scope closes the handle, and that close is what must delete the file.
        core::FileHandle file(path, core::kFlagsReadWriteCreate | core::kFlagDeleteOnClose);
        ASSERT_TRUE(file.IsOpen());
        struct stat st {};
        ASSERT_EQ(::stat(native.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(dir_.Exists(native.substr(dir_.Path().size() + 1)));
    // A link planted under a temporary name is not written through.
    String planted;
    ASSERT_TRUE(core::MakeTempFileName(u"mhuf", planted));
    dir_.Write("victim", "intact");
    ASSERT_EQ(::symlink(dir_.Path("victim").c_str(), Narrow(planted).c_str()), 0);
    core::FileHandle file(planted, core::kFlagsReadWriteCreate);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(dir_.Read("victim"), "intact");
}

}  // namespace
