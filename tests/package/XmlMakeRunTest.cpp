// Running a package's build steps with a writing plug-in of our own: the
// up-to-date rules under a fixed clock, what a run records and reruns, a
// failing step, the cache clearing and the write guard.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/NativePath.h"
#include "core/ProgressTracker.h"
#include "core/RecordingSink.h"
#include "markup/XmlParser.h"
#include "package/NodeNames.h"
#include "package/OpfPackage.h"
#include "package/PackageTesting.h"
#include "package/XmlMake.h"
#include "platform/Clock.h"
#include "support/ScratchFolder.h"

namespace {

using coretest::CapturedMessages;
using packagetest::Attribute;
using packagetest::ChildElements;
using packagetest::SimplePackage;
using packagetest::U;
using packagetest::Utf8;
using testing_support::ScratchFolder;

// Step ids in the order their builds ran, and their PreBuild calls.
std::vector<std::string> gBuilt;
// Project::Run clears gBuilt but leaves this list alone, so a test that reads it must clear it
// beforehand.
std::vector<std::string> gPreBuilt;

// Declares "output" children as products and "input" children as
// dependencies; building writes each output's "text" through the engine's
// guarded writer. A step with fail='1' fails; one with log='2' logs an
// error and still answers true.
class WritingPlugin : public package::XmlMakePlugin {
public:
    // The kind of an entry comes from the child's element name, and children with other names are
    // skipped without an error. The answer is true even for a step that lists nothing, so a
    // refused declaration in these tests comes from the engine's own checks.
    bool DeclareEntries(const package::PluginItemContext& context, package::XmlMakeEntryList& entries) override {
        markup::XmlParser& document = *context.itemDocument;
        for (const uint32_t child : ChildElements(document, context.stepNode)) {
            const core::String& name = document.NodeAt(child).text;
            package::XmlMakeEntry entry;
            if (package::names::IsAscii(name, u"output")) entry.kind = package::kProductEntry;
            else if (package::names::IsAscii(name, u"input")) entry.kind = package::kDependencyEntry;
            else continue;
            // The answer is ignored: a child without an href still becomes an entry, with its path
            // left as the fresh entry had it.
            document.GetAttributeValue(child, U("href"), entry.path, true);
            // An id wins over an idref; the idref is read only when the child has no id attribute
            // at all.
            if (!document.GetAttributeValue(child, U("id"), entry.id, true))
                document.GetAttributeValue(child, U("idref"), entry.id, true);
            entries.push_back(std::move(entry));
        }
        return true;
    }
    // The step id is noted before the outcome is decided, so gBuilt also names steps that were
    // tried and failed.
    bool Build(const package::PluginItemContext& context) override {
        markup::XmlParser& document = *context.itemDocument;
        gBuilt.push_back(Attribute(document, context.stepNode, "id"));
        // This branch answers true without writing an output, so only the logged level-2 line can
        // tell the engine that the step failed.
        if (Attribute(document, context.stepNode, "log") == "2") {
            host_->Log(this, &context, 2, U("bad input"));
            return true;
        }
        if (Attribute(document, context.stepNode, "fail") == "1") return false;
        // Output hrefs are joined to the folder of the package file, not to the working folder of
        // the test process.
        const std::string folder = std::filesystem::path(core::NativePath(context.packagePath)).parent_path();
        for (const uint32_t child : ChildElements(document, context.stepNode)) {
            if (!package::names::IsAscii(document.NodeAt(child).text, u"output")) continue;
            const std::string text = Attribute(document, child, "text");
            const std::string path = folder + "/" + Attribute(document, child, "href");
            // Each byte becomes one UTF-16 unit, which is right only while the scratch paths and
            // hrefs are plain ASCII.
            const std::u16string wide(path.begin(), path.end());
            // The callback gets the path of a temporary file and writes there. ReplaceFile puts
            // that file in the product's place when the callback answers true, so a failed write
            // leaves the old product as it was.
            const bool written = context.engine->ReplaceFile(wide, [&](const core::String& temp) {
                std::ofstream(core::NativePath(temp), std::ios::binary) << text;
                return true;
            });
            // A refused output ends the step at once; outputs written earlier in the loop stay in
            // place.
            if (!written) return false;
        }
        return true;
    }
    void PreBuild(const package::PluginItemContext& context) override {
        gPreBuilt.push_back(Attribute(*context.itemDocument, context.stepNode, "id"));
    }
    // The host is borrowed, not owned. Build uses it without a null check, so it must be attached
    // before a step with log='2' is built.
    void AttachHost(package::XmlMakeHost* host) override { host_ = host; }

private:
    package::XmlMakeHost* host_ = nullptr;
};

// Null means that the id is not one this factory makes. Letter case is ignored, so "Write" would
// get the plug-in too.
std::unique_ptr<package::XmlMakePlugin> Factory(const core::String& id) {
    if (!id.EqualsNoCase(u"write")) return nullptr;
    return std::make_unique<WritingPlugin>();
}

// One package folder, opened afresh for each run as the driver does.
struct Project {
    // Members are destroyed in reverse order, so the package goes first, then the message capture,
    // and the folder they worked with last.
    ScratchFolder folder;
    // One capture serves all the opens and runs of a project, so counts add up over them. A test
    // that wants the lines of one run must compare with a count taken before it.
    CapturedMessages messages;
    std::unique_ptr<package::OpfPackage> package;

    // Rewrites p.opf and replaces the package object, so what one run passes on to the next is
    // only what lies in the folder: the products and the build record.
    bool Open(const std::string& manifest) {
        folder.Write("p.opf", SimplePackage("<item id='ch' href='ch.html' media-type='text/html'/>" + manifest,
                                            "<itemref idref='ch'/>"));
        // The chapter is written once; writing it at each open would give it a new modification
        // time between runs.
        if (!folder.Exists("ch.html")) folder.Write("ch.html", "<html><body>ch</body></html>");
        package = std::make_unique<package::OpfPackage>();
        package->Engine().SetExtraPluginFactory(Factory);
        // The factory is installed before this call because plug-ins are already needed while the
        // package opens and its steps are declared.
        return package->Open(U(folder.Path("p.opf")));
    }
    // Clearing first makes gBuilt describe this run alone. Passing true is the rebuild that throws
    // away products and record first.
    bool Run(bool rebuild = false) {
        gBuilt.clear();
        return package->RunXmlMake(rebuild);
    }
    int Count(const std::string& text) const { return messages.Count(text); }
    std::string All() const {
        std::string all;
        for (const std::string& m : messages.All()) all += m;
        return all;
    }
    std::string Parameters() const { return folder.Read("p_opfcache/build_parameters.xml"); }
    // Looks for names that begin with "qov" in the package folder (the empty name) and in the
    // cache folder. Other subfolders are not searched.
    bool LeftTemporaries() const {
        for (const std::string& dir : {std::string(), std::string("p_opfcache")}) {
            for (const std::string& name : folder.Entries(dir))
                if (name.rfind("qov", 0) == 0) return true;
        }
        return false;
    }
};

// Sets a file's (or folder's) modification time, in Unix seconds.
void SetTime(const std::string& path, int64_t seconds) {
    // Access and modification time get the same whole second with no nanoseconds, so two files
    // given equal seconds in a test compare as exactly equal.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // A failed assertion here returns from SetTime only; the calling test is marked as failed but
    // goes on. With AT_SYMLINK_NOFOLLOW a link would get the time itself, not its target.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The table's future and present inputs are measured against this value, so the test does not
// depend on the machine's clock.
constexpr int64_t kNow = 2000000000;  // the fixed clock, 2033
// Negative, so that 0 stays free for a file really dated 1970.
constexpr int64_t kMissing = -1;

// File times count units of 100 nanoseconds, ten million to a second, from an earlier epoch. For
// kNow that adds 2,000,000,000 x 10,000,000 = 20,000,000,000,000,000 units to the offset of the
// Unix epoch.
uint64_t FileTimeOf(int64_t seconds) { return platform::kUnixEpochFileTime + uint64_t(seconds) * 10000000u; }

// One row of file times and the answer expected for them. The flags turn in.txt or out.html into a
// folder, which still gets the time given for it.
struct UpToDateCase {
    const char* name;
    int64_t input;    // kMissing: no file
    int64_t output;   // kMissing: no file
    bool inputFolder;
    bool outputFolder;
    // The expected answer of IsUpToDate, which is true when the step has to run, the opposite of
    // what its name suggests.
    bool mustRun;
};

TEST(XmlMakeRunTest, UpToDateRules) {
    // A product must be strictly newer than its input to count as current: 1600000000 against
    // 1500000000 need not run, while two files at 1500000000 must. A product dated 0 runs although
    // it has no input to be compared with, and a folder in the product's place does not count as a
    // product, however new it is.
    const UpToDateCase cases[] = {
        {"product newer than its input", 1500000000, 1600000000, false, false, false},
        {"equal times", 1500000000, 1500000000, false, false, true},
        {"input newer", 1600000000, 1500000000, false, false, true},
        {"input dated in the future", kNow + 10, 1500000000, false, false, true},
        {"input dated now", kNow, 1500000000, false, false, true},
        {"product dated 1970", kMissing, 0, false, false, true},
        {"product missing", 1500000000, kMissing, false, false, true},
        {"input missing is passed over", kMissing, 1500000000, false, false, false},
        {"input a folder is passed over", 1500000000, 1600000000, true, false, false},
        {"product a folder", 1500000000, 1600000000, false, true, true},
    };
    platform::FixedClock clock(0, FileTimeOf(kNow));
    // The guard is declared after the clock and so is destroyed before it; the clock it installs
    // must outlive it.
    platform::ScopedClock scoped(clock);
    for (const UpToDateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        if (c.inputFolder) project.folder.MakeFolder("in.txt");
        else if (c.input != kMissing) project.folder.Write("in.txt", "in");
        if (c.outputFolder) project.folder.MakeFolder("out.html");
        else if (c.output != kMissing) project.folder.Write("out.html", "out");
        // Times are set after both files exist and before the package is opened, since writing a
        // file would give it the real current time again.
        if (c.input != kMissing) SetTime(project.folder.Path("in.txt"), c.input);
        if (c.output != kMissing) SetTime(project.folder.Path("out.html"), c.output);
        // A row without in.txt leaves out the input element as well, so the product's own state
        // decides.
        const std::string inputs = c.input == kMissing && !c.inputFolder ? "" : "<input href='in.txt'/>";
        ASSERT_TRUE(project.Open("<item id='s' href='s.xml' media-type='text/xml' plugin-id='write'>" + inputs +
                                 "<output href='out.html'/></item>"))
            << project.All();
        // Guards the index 0 in the next check; a refused declaration would leave the order empty.
        ASSERT_EQ(project.package->Engine().BuildOrder().size(), 1u);
        // The engine is only asked, not run, so the files keep the times set above.
        EXPECT_EQ(project.package->Engine().IsUpToDate(project.package->Engine().BuildOrder()[0]), c.mustRun);
    }
    // A step the declarations do not know must run.
    Project project;
    ASSERT_TRUE(project.Open("<item id='s' href='s.xml' media-type='text/xml' plugin-id='write'>"
                             "<output href='out.html'/></item>"));
    EXPECT_TRUE(project.package->Engine().IsUpToDate({0, 12345}));
}

TEST(XmlMakeRunTest, RunsRecordAndRerunOnlyWhatChanged) {
    Project project;
    // Step b takes the product of a as its input, which fixes the order a, b and lets the test
    // tell a rerun of b from a rerun of both.
    const std::string steps =
        "<item id='a' href='a.xml' media-type='text/xml' plugin-id='write'><output href='a.html' text='A1'/></item>"
        "<item id='b' href='b.xml' media-type='text/xml' plugin-id='write'><input href='a.html'/>"
        "<output href='b.html' text='B'/></item>";
    ASSERT_TRUE(project.Open(steps)) << project.All();
    EXPECT_TRUE(project.Run()) << project.All();
    EXPECT_EQ(gBuilt, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(project.folder.Read("a.html"), "A1");
    EXPECT_EQ(project.Count("Built item a"), 1) << project.All();
    const std::string recorded = project.Parameters();
    // Searching backwards from position 0 can match only at the very start, so this says that the
    // record begins with the UTF-8 byte order mark.
    EXPECT_EQ(recorded.rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_NE(recorded.find("<item id=\"a\">"), std::string::npos) << recorded;
    // "A1" is the text attribute of a's output. The record keeps the content of a step, and that
    // is how a changed attribute is noticed later.
    EXPECT_NE(recorded.find("A1"), std::string::npos) << recorded;

    // Nothing changed: nothing runs, nothing is printed, nothing rewritten.
    ASSERT_TRUE(project.Open(steps));
    // Taken before the run because the capture still holds the two lines of the first one.
    const int builtLines = project.Count("Built item");
    EXPECT_TRUE(project.Run()) << project.All();
    // The streamed values are evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(gBuilt.empty()) << gBuilt.front() << project.Parameters();
    EXPECT_EQ(project.Count("Built item"), builtLines);

    // A changed attribute of b's step reruns b only, although its files
    // are up to date.
    std::string changed = steps;
    // The 8 is the length of text='B'. The new value has the same length and touches b's output
    // only.
    changed.replace(changed.find("text='B'"), 8, "text='C'");
    ASSERT_TRUE(project.Open(changed));
    EXPECT_TRUE(project.Run()) << project.All();
    EXPECT_EQ(gBuilt, (std::vector<std::string>{"b"}));
    EXPECT_EQ(project.folder.Read("b.html"), "C");

    // "-rebuild" deletes the products and the record: everything runs.
    ASSERT_TRUE(project.Open(changed));
    EXPECT_TRUE(project.Run(true)) << project.All();
    EXPECT_EQ(gBuilt, (std::vector<std::string>{"a", "b"}));

    // A corrupt record is replaced silently.
    project.folder.Write("p_opfcache/build_parameters.xml", "\x01<<not xml");
    ASSERT_TRUE(project.Open(changed));
    // Counted after the open, so that the difference below holds the lines of the run alone.
    const size_t lines = project.messages.All().size();
    EXPECT_TRUE(project.Run()) << project.All();
    EXPECT_EQ(gBuilt, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(project.messages.All().size(), lines + 2) << project.All();  // the two "Built item" lines
    EXPECT_NE(project.Parameters().find("build-parameters"), std::string::npos);
    EXPECT_FALSE(project.LeftTemporaries());
}

TEST(XmlMakeRunTest, ARecordOfTagSoupIsSavedBalancedAndStepsAreFoundAgain) {
    // The root and an item left open, a stray end tag: steps recorded
    // after them must read back as the root's children. A lead byte
    // without its continuation bytes, just before where the step is
    // recorded, must not take the step's tag with it when read back; nor
    // must two texts joined where a stray end tag went ("<" and "item>").
    for (const char* soup : {"<build-parameters><item id='old'><x>", "<build-parameters></zz><item id='old'>",
                             "<BUILD-parameters><item id='old'></build-parameters></build-parameters>",
                             "<build-parameters><item id='a'>a\xEF",
                             "<build-parameters>a<</zz>item id='q'>"}) {
        SCOPED_TRACE(soup);
        Project project;
        const std::string steps =
            "<item id='a' href='a.xml' media-type='text/xml' plugin-id='write'><output href='a.html' text='A'/></item>";
        // Written before the first open, so that the run meets it as a record left behind by an
        // earlier build.
        project.folder.Write("p_opfcache/build_parameters.xml", soup);
        ASSERT_TRUE(project.Open(steps)) << project.All();
        EXPECT_TRUE(project.Run()) << project.All();
        EXPECT_EQ(gBuilt, (std::vector<std::string>{"a"}));
        // The first pass reads what the build above saved; the second shows that the first left
        // the record just as readable.
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(project.Open(steps));
            EXPECT_TRUE(project.Run()) << project.All();
            EXPECT_TRUE(gBuilt.empty()) << project.Parameters();
        }
        const std::string recorded = project.Parameters();
        // The first and the last match are at the same place, so step a is not recorded twice.
        EXPECT_EQ(recorded.find("<item id=\"a\">"), recorded.rfind("<item id=\"a\">")) << recorded;
    }
}

// Damaged records found by fuzzing, started afresh so that what is saved
// reads back and nothing runs twice: tag soup holding elements with names
// that are not written back as read ("<>", "<bu1:<em"), and tag soup whose
// texts, once the stray end tag between them is gone, are written as one
// tag ("<" and "te>text") that reads back as an element left open, with
// the record's root inside it.
TEST(XmlMakeRunTest, ARecordThatWouldNotReadBackStartsAfresh) {
    for (const char* fixture : {"damaged-build-record.xml", "joined-build-record.xml"}) {
        SCOPED_TRACE(fixture);
        Project project;
        std::string steps;
        // Three steps without inputs: none waits for another, so a second build of one could come
        // only from the record.
        for (const char* id : {"a", "b", "d"})
            steps += std::string("<item id='") + id + "' href='" + id + ".xml' media-type='text/xml' plugin-id='write'>"
                     "<output href='" + id + ".html' text='x'/></item>";
        project.folder.Write("p_opfcache/build_parameters.xml",
                             testing_support::ReadFile(std::string(QP_FIXTURES) + "/package/" + fixture));
        ASSERT_TRUE(project.Open(steps)) << project.All();
        EXPECT_TRUE(project.Run()) << project.All();
        // Nothing in the damaged record may pass for one of these steps, so each of them is built.
        EXPECT_EQ(gBuilt, (std::vector<std::string>{"a", "b", "d"}));
        ASSERT_TRUE(project.Open(steps));
        EXPECT_TRUE(project.Run()) << project.All();
        EXPECT_TRUE(gBuilt.empty()) << project.Parameters();
    }
}

TEST(XmlMakeRunTest, AFailedStepStopsTheRunAndRunsAgainNextTime) {
    // The two ways to fail: an error line from a step that still answers true, and a plain false
    // without a line.
    for (const char* failure : {"log='2'", "fail='1'"}) {
        SCOPED_TRACE(failure);
        Project project;
        const std::string ok =
            "<item id='a' href='a.xml' media-type='text/xml' plugin-id='write'><output href='a.html' text='A'/></item>"
            "<item id='b' href='b.xml' media-type='text/xml' plugin-id='write'><input href='a.html'/>"
            "<output href='b.html' text='old'/></item>"
            "<item id='c' href='c.xml' media-type='text/xml' plugin-id='write'><input href='b.html'/>"
            "<output href='c.html' text='C'/></item>";
        ASSERT_TRUE(project.Open(ok)) << project.All();
        // A complete good run first, so that the products and the record hold a last success that
        // the failure could damage.
        ASSERT_TRUE(project.Run()) << project.All();
        std::string bad = ok;
        // The search text includes b's input, which a and c do not have, so the match is in b.
        // Only its first 17 characters, plugin-id='write', are replaced; the input element stays.
        bad.replace(bad.find("plugin-id='write'><input href='a.html'/>"), 17, std::string("plugin-id='write' ") + failure);
        // Were the failing step to write after all, "new" would turn up in b.html.
        bad.replace(bad.find("text='old'"), 10, "text='new'");
        ASSERT_TRUE(project.Open(bad)) << project.All();
        EXPECT_FALSE(project.Run());
        // Step a is current and skipped, b is tried and fails, and c is not reached.
        EXPECT_EQ(gBuilt, (std::vector<std::string>{"b"}));
        EXPECT_EQ(project.Count("Error(xmlmake): could not build item b"), 1) << project.All();
        EXPECT_EQ(project.folder.Read("b.html"), "old");  // the last success stays
        EXPECT_FALSE(project.LeftTemporaries());
        // a stays recorded; b runs again once it is mended (and c after it,
        // its input being new).
        ASSERT_TRUE(project.Open(ok));
        EXPECT_TRUE(project.Run()) << project.All();
        // The markup of b is again the one recorded by the first run, and still b is built: after
        // a failure the older success must not count as current.
        EXPECT_EQ(gBuilt, (std::vector<std::string>{"b", "c"}));
    }
}

TEST(XmlMakeRunTest, WithAProgressRootPreBuildIsCalledOnlyForStepsThatWouldRun) {
    Project project;
    const std::string steps =
        "<item id='a' href='a.xml' media-type='text/xml' plugin-id='write'><output href='a.html' text='A'/></item>"
        "<item id='b' href='b.xml' media-type='text/xml' plugin-id='write'><output href='b.html' text='B'/></item>";
    // The weights of the root's children after a run with a root attached.
    const auto run = [&](const std::string& packageSteps) {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
        // returns the weights.
        EXPECT_TRUE(project.Open(packageSteps)) << project.All();
        core::ProgressTracker root;
        gBuilt.clear();
        gPreBuilt.clear();
        // The root has to be set on the engine between open and build, so the lambda calls
        // BuildAll itself and clears gBuilt by hand instead of using Project::Run.
        project.package->Engine().SetProgressRoot(&root);
        EXPECT_TRUE(project.package->Engine().BuildAll()) << project.All();
        // Called while the local root is still alive. Its children stay, as their weights are read
        // right after.
        project.package->Engine().ResetProgress();
        std::vector<double> weights;
        for (int32_t i = 0; i < root.CountChildren(); ++i) weights.push_back(root.GetChild(i)->Weight());
        return weights;
    };
    // A step that will run weighs 1 and a current one 0, so the later mixed run gives 0 for a and
    // 1 for b.
    EXPECT_EQ(run(steps), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(gPreBuilt, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(gBuilt, gPreBuilt);
    EXPECT_EQ(run(steps), (std::vector<double>{0.0, 0.0}));
    EXPECT_TRUE(gPreBuilt.empty());
    std::string changed = steps;
    changed.replace(changed.find("text='B'"), 8, "text='C'");
    EXPECT_EQ(run(changed), (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(gPreBuilt, (std::vector<std::string>{"b"}));
    EXPECT_EQ(gBuilt, gPreBuilt);
    // Without a root (as the driver runs it) there is no progress pass.
    ASSERT_TRUE(project.Open(steps));
    gPreBuilt.clear();
    EXPECT_TRUE(project.Run()) << project.All();
    // Going back to text='B' is again a change against the record, so b is built, this time
    // without a PreBuild call.
    EXPECT_EQ(gBuilt, (std::vector<std::string>{"b"}));
    EXPECT_TRUE(gPreBuilt.empty());
}

TEST(XmlMakeRunTest, ClearCacheRemovesOnlyRegularFilesInsideThePackage) {
    ScratchFolder outside;
    outside.Write("sentinel.txt", "keep");
    Project project;
    project.folder.Write("sub/inner.txt", "keep");
    project.folder.Write("target.txt", "keep");
    // The target lies inside the package, so this product is spared for being a link and not for
    // where it leads.
    ASSERT_EQ(::symlink(project.folder.Path("target.txt").c_str(), project.folder.Path("lnk").c_str()), 0);
    ASSERT_EQ(::symlink(outside.Path("sentinel.txt").c_str(), project.folder.Path("away").c_str()), 0);
    project.folder.Write("made.html", "made");
    // The outputs are, in turn, a folder, a link within the package, a regular file, the parent
    // folder, the root folder and a link leading outside. Only made.html may be deleted. Refused
    // declarations among them do not fail the open.
    ASSERT_TRUE(project.Open(
        "<item id='a' href='a.xml' media-type='text/xml' plugin-id='write'><output href='sub'/>"
        "<output href='lnk'/><output href='made.html'/></item>"
        "<item id='b' href='b.xml' media-type='text/xml' plugin-id='write'><output href='..'/></item>"
        "<item id='c' href='c.xml' media-type='text/xml' plugin-id='write'><output href='/'/></item>"
        "<item id='d' href='d.xml' media-type='text/xml' plugin-id='write'><output href='away'/></item>"));
    // Opening alone does not write a record, so one is put there by hand to see it removed.
    project.folder.Write("p_opfcache/build_parameters.xml", "<build-parameters/>");
    EXPECT_TRUE(project.package->Engine().ClearCache());
    EXPECT_FALSE(project.folder.Exists("made.html"));
    EXPECT_FALSE(project.folder.Exists("p_opfcache/build_parameters.xml"));
    EXPECT_EQ(project.folder.Read("sub/inner.txt"), "keep");
    // Both the link and, in the next check, the file behind it must survive; deleting through the
    // link would spare the link alone.
    EXPECT_TRUE(project.folder.Exists("lnk"));
    EXPECT_EQ(project.folder.Read("target.txt"), "keep");
    EXPECT_TRUE(project.folder.Exists("away"));
    EXPECT_EQ(outside.Read("sentinel.txt"), "keep");
    EXPECT_TRUE(project.folder.Exists("p.opf"));
}

TEST(XmlMakeRunTest, ACacheFolderLinkedOutsideIsRefusedAndNothingIsWrittenThere) {
    ScratchFolder outside;
    Project project;
    ASSERT_EQ(::symlink(outside.Path().c_str(), project.folder.Path("p_opfcache").c_str()), 0);
    // The answer of the open is not looked at; the two messages and the untouched outside folder
    // are what counts here.
    project.Open("<item id='a' href='a.xml' media-type='text/xml' plugin-id='write'><output href='a.html'/></item>");
    EXPECT_EQ(project.Count("cache folder is a link or a file"), 1) << project.All();
    EXPECT_EQ(project.Count("could not find dependencies for item a"), 1) << project.All();
    project.Run();
    // Run and ClearCache are tried in spite of the refusal, since each of them works with the
    // cache folder and could reach through the link.
    project.package->Engine().ClearCache();
    EXPECT_TRUE(outside.Entries().empty());
}

TEST(XmlMakeRunTest, AStepIdThatIsAPathIsRefused) {
    Project project;
    project.Open("<item id='../../x' href='a.xml' media-type='text/xml' plugin-id='write'>"
                 "<output href='a.html' text='A'/></item>");
    EXPECT_EQ(project.Count("could not find dependencies for item ../../x"), 1) << project.All();
    EXPECT_TRUE(project.package->Engine().BuildOrder().empty());
    // A run without steps succeeds: the refused step is not there to fail it.
    EXPECT_TRUE(project.Run());
    EXPECT_TRUE(gBuilt.empty());
    EXPECT_FALSE(project.folder.Exists("a.html"));
}

TEST(XmlMakeRunTest, TheWriteGuardRefusesLinksFoldersAndPathsOutside) {
    ScratchFolder outside;
    outside.Write("sentinel.txt", "keep");
    Project project;
    // A package without steps is enough, since ReplaceFile is called directly and needs only the
    // package folder known to the engine.
    ASSERT_TRUE(project.Open(""));
    ASSERT_EQ(::symlink(outside.Path("sentinel.txt").c_str(), project.folder.Path("away").c_str()), 0);
    ASSERT_EQ(::symlink(outside.Path().c_str(), project.folder.Path("door").c_str()), 0);
    project.folder.MakeFolder("sub");
    package::XmlMake& engine = project.package->Engine();
    const auto wide = [&](const std::string& relative) {
        const std::string path = project.folder.Path(relative);
        return std::u16string(path.begin(), path.end());
    };
    int calls = 0;
    // Counts its calls, which tells a refusal made before writing from one made after a temporary
    // file was written.
    const auto write = [&](const core::String& temp) {
        ++calls;
        std::ofstream(core::NativePath(temp), std::ios::binary) << "new";
        return true;
    };
    // In turn: a link to an outside file, a path through a linked folder, a folder, a path above
    // the package and the package file itself.
    for (const char* refused : {"away", "door/x.txt", "sub", "../x.txt", "p.opf"}) {
        EXPECT_FALSE(engine.ReplaceFile(wide(refused), write)) << refused;
    }
    EXPECT_EQ(calls, 0);
    // Only sentinel.txt is there, so door/x.txt was not made through the linked folder.
    EXPECT_EQ(outside.Entries().size(), 1u);
    EXPECT_EQ(outside.Read("sentinel.txt"), "keep");

    // A replaced file keeps its permissions; a failed write leaves nothing.
    project.folder.Write("sub/kept.txt", "old");
    ::chmod(project.folder.Path("sub/kept.txt").c_str(), 0640);
    EXPECT_TRUE(engine.ReplaceFile(wide("sub/kept.txt"), write));
    EXPECT_EQ(project.folder.Read("sub/kept.txt"), "new");
    struct stat info {};
    ASSERT_EQ(::stat(project.folder.Path("sub/kept.txt").c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions. 0640, set on the old file, must
    // come over to the new one although that was written as a separate temporary file.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_FALSE(engine.ReplaceFile(wide("sub/kept.txt"), [](const core::String&) { return false; }));
    EXPECT_EQ(project.folder.Read("sub/kept.txt"), "new");
    // Only the kept file is listed, so the temporary of the failed write is gone too.
    EXPECT_EQ(project.folder.Entries("sub"), (std::vector<std::string>{"kept.txt"}));
}

}  // namespace
