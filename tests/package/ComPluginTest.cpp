// Component plug-ins: the three host objects method by method, the error
// text of a failed call, and a scripted test component run through the
// engine on small packages (declarations through the entry list or from
// the step's markup, failures, a build that writes into the cache folder
// and logs, and a component that calls back after its call returned).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/RecordingSink.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"
#include "package/ComError.h"
#include "package/OpfPackage.h"
#include "package/PackageTesting.h"
#include "package/PluginHostObjects.h"
#include "package/XmlMake.h"
#include "package/XmlMakeComPlugin.h"
#include "package/XmlMakeText.h"
#include "platform/Components.h"
#include "support/ScratchFolder.h"

namespace {

using namespace platform;
using coretest::CapturedMessages;
using package::IComPlugin;
using package::IPluginEntryList;
using package::IPluginItem;
using package::IPluginLog;
using packagetest::SimplePackage;
using packagetest::U;
using packagetest::Utf8;
using testing_support::ScratchFolder;

std::string N(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) out += c < 0x80 ? char(c) : '?';
    return out;
}

// What the scripted component does; each test sets its own.
struct Script {
    // The default answers E_NOTIMPL, on which the engine reads the entries from the step's markup.
    // A test that sets nothing here therefore declares its inputs and products through the content
    // it passes to Project.
    std::function<HRESULT(IPluginItem*, IPluginEntryList*)> declare = [](IPluginItem*, IPluginEntryList*) {
        return E_NOTIMPL;
    };
    std::function<HRESULT(IPluginItem*, IPluginLog*)> build = [](IPluginItem*, IPluginLog*) { return S_OK; };
    // Raised by SetLog, so a test can tell how often the engine handed over the log; one loaded
    // component is expected to get it once.
    int logsReceived = 0;
    // What the component keeps past its calls.
    ComRef<IPluginItem> keptItem;
    ComRef<IPluginLog> keptLog;
};
// Global because the class factory makes the component and a test has no way to pass it anything.
// The functions are looked up at call time, so a test may swap build between two runs of the same
// component.
Script gScript;
// Raised in the component's constructor and lowered in its destructor. A reference that someone
// forgets to release keeps it above zero, which the destructor of Components reports.
int gLiveComponents = 0;

// The plug-in under the engine's control: it has no behaviour of its own and forwards Declare and
// Build to gScript. Its lifetime is ruled by the reference count, which is why the destructor is
// private.
class ScriptedComponent final : public platform::DispatchObject<IComPlugin> {
public:
    ScriptedComponent() { ++gLiveComponents; }
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        // Tested before the write that follows. The out-pointer is then set to null ahead of the
        // interface check, so a refused query leaves null and not an old value.
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IDispatch) && !(iid == package::kComPluginId))
            return E_NOINTERFACE;
        *out = static_cast<IComPlugin*>(this);
        // The pointer handed out carries its own reference, which the caller has to release, as
        // COM requires.
        AddRef();
        return S_OK;
    }
    HRESULT Declare(IPluginItem* item, IPluginEntryList* entries) override { return gScript.declare(item, entries); }
    HRESULT SetLog(IPluginLog* log) override {
        ++gScript.logsReceived;
        // Build is given the item but no log, so the component has to hold the one it gets here
        // until then.
        log_ = ComRef<IPluginLog>::Share(log);
        return S_OK;
    }
    // The script gets a null log if SetLog has not run before, so scripts that log without a check
    // rely on the engine calling SetLog first.
    HRESULT Build(IPluginItem* item) override { return gScript.build(item, log_.Get()); }

private:
    ~ScriptedComponent() override { --gLiveComponents; }
    ComRef<IPluginLog> log_;
};

// Answers IDispatch but not the plug-in interface.
class NotAPlugin final : public platform::RefCounted<IUnknown> {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The plug-in id is missing from this list on purpose of the load test: creating the
        // object works, but asking it for IComPlugin ends in E_NOINTERFACE.
        if (!(iid == IID_IUnknown) && !(iid == IID_IDispatch)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }

private:
    ~NotAPlugin() override = default;
};

// The two ids differ in their first field alone. They have to differ, as both classes are
// registered at the same time.
constexpr Guid kScriptedClass = {0x7E570001, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr Guid kNotAPluginClass = {0x7E570002, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// Registers the host classes (unless told not to) and the two test classes
// for one test, and leaves the script and the error slot clean.
class Components {
public:
    // Resets gScript, so a test must construct this object before it sets its script. Project has
    // to come after both, because opening the package already calls Declare.
    explicit Components(bool hostClasses = true) {
        gScript = Script();
        if (hostClasses) {
            for (const Guid& id : package::kHostClassIds) Register(id, u"", package::CreateHostClassFactory(id));
        }
        Register(kScriptedClass, u"Test.Plugin", ClassFactoryOf<ScriptedComponent>::Create());
        Register(kNotAPluginClass, u"Test.NotAPlugin", ClassFactoryOf<NotAPlugin>::Create());
    }
    ~Components() {
        // Dropped first, since the script may hold references to host objects and lambdas that
        // refer to locals of the test.
        gScript = Script();
        for (const uint32_t cookie : cookies_) RevokeClassObject(cookie);
        ClearErrorInformation();
        // Holds only if the engine is gone by now. Tests declare Project after Components or in an
        // inner scope, and locals die in reverse order, so the package lets go of its component
        // before this check.
        EXPECT_EQ(gLiveComponents, 0);
    }

private:
    // A void helper because ASSERT_EQ returns from the function it stands in, which a constructor
    // does not allow. A failed registration leaves no cookie behind, so the destructor revokes
    // just what was registered.
    void Register(const Guid& id, const std::u16string& progId, ComRef<IClassFactory> factory) {
        uint32_t cookie = 0;
        ASSERT_EQ(RegisterClassObject(id, progId, factory.Get(), &cookie), S_OK);
        cookies_.push_back(cookie);
    }
    std::vector<uint32_t> cookies_;
};

// Makes an object in-process through the registered factory. A failure is recorded with EXPECT_EQ,
// as a function with a return value cannot use ASSERT_EQ; the caller then goes on with whatever
// the slot holds, so Components must be alive before the call.
template <class T>
ComRef<T> Create(const Guid& classId, const Guid& iid) {
    ComRef<T> object;
    EXPECT_EQ(CreateInstance(classId, kContextInprocServer, iid, object.Slot()), S_OK);
    return object;
}

// A step document and a context around it.
struct Step {
    // Owned here while the context holds its address, so a Step has to stay where it was built: a
    // copy's context would still point at the document of the first one.
    markup::XmlParser document;
    package::PluginItemContext context;
    explicit Step(const char16_t* markup) {
        core::TextScanner text(markup);
        document.BeginParse(0);
        document.Parse(text);
        context.itemDocument = &document;
        // The step is the first element below node 0, so the markup passed in needs a root
        // element, and that root is taken as the step whatever its name.
        context.stepNode = packagetest::ChildElements(document, 0).at(0);
        context.packagePath = U("/books/p.opf");
        context.cacheFolder = U("/books/p_opfcache");
    }
};

// Runs a table of calls twice on the same object, first with no step and then with one, and
// compares both the result code and what became of a string that already held "junk". The control
// interface sets the step; the item interface is the side a component sees.
TEST(ComPluginTest, PluginItemAnswersEachMethodWithAndWithoutAStep) {
    Components components;
    auto control = Create<package::IPluginItemControl>(package::kPluginItemClassId, package::kPluginItemControlId);
    ComRef<IPluginItem> item;
    ASSERT_EQ(control.Query(package::kPluginItemId, item), S_OK);
    Step step(u"<step id='s' plugin-id='com:x'><input href='a.xml'/></step>");
    using Call = std::function<HRESULT(std::u16string*)>;
    // One row per method. The text "junk" marks a call that must leave the out-string as it was in
    // both rounds; other text is the answer with a step.
    struct Case {
        const char* name;
        Call call;
        HRESULT withoutStep;
        HRESULT withStep;
        std::string text;  // what the out-string holds with a step
    };
    const std::vector<Case> cases = {
        {"the string getter", [&](std::u16string* s) { return item->GetTitle(s); }, S_OK, S_OK, ""},
        {"the setter", [&](std::u16string*) { return item->SetTitle(u"x"); }, E_NOTIMPL, E_NOTIMPL, "junk"},
        {"GetItemXml", [&](std::u16string* s) { return item->GetItemXml(s); }, E_UNEXPECTED, S_OK,
         "<step id=\"s\" plugin-id=\"com:x\"><input href=\"a.xml\"/></step>"},
        {"the markup setter", [&](std::u16string*) { return item->SetItemXml(u"<a/>"); }, E_UNEXPECTED, E_UNEXPECTED,
         "junk"},
        {"GetPackagePath", [&](std::u16string* s) { return item->GetPackagePath(s); }, E_UNEXPECTED, S_OK,
         "/books/p.opf"},
        {"the attribute getter", [&](std::u16string* s) { return item->GetAttribute(u"a", u"", s); }, E_UNEXPECTED,
         E_UNEXPECTED, "junk"},
        {"GetCacheFolder", [&](std::u16string* s) { return item->GetCacheFolder(s); }, E_UNEXPECTED, S_OK,
         "/books/p_opfcache"},
        {"the parameter getter", [&](std::u16string* s) { return item->GetParameter(u"a", s); }, E_NOTIMPL, E_NOTIMPL,
         "junk"},
    };
    for (const bool withStep : {false, true}) {
        // Passing null puts the object into the state it has between calls, where the step's data
        // can't be reached.
        control->SetItem(withStep ? &step.context : nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withStep ? " with a step" : " without a step"));
            std::u16string out = u"junk";
            EXPECT_EQ(c.call(&out), withStep ? c.withStep : c.withoutStep);
            // Every getter frees what the out-string held before answering.
            const std::string expected = withStep ? c.text : (c.text == "junk" ? "junk" : "");
            // With a step the row's text is expected as is. Without one, "junk" stays "junk" and
            // other rows must come back empty: GetPackagePath gives "/books/p.opf" with a step,
            // and E_UNEXPECTED with "" without.
            EXPECT_EQ(N(out), expected);
        }
    }
    // Null out-pointers.
    EXPECT_EQ(item->GetTitle(nullptr), E_POINTER);
    EXPECT_EQ(item->GetItemXml(nullptr), E_POINTER);
    EXPECT_EQ(item->GetPackagePath(nullptr), E_POINTER);
    EXPECT_EQ(item->GetAttribute(u"a", u"", nullptr), E_POINTER);
    EXPECT_EQ(item->GetCacheFolder(nullptr), E_POINTER);
    EXPECT_EQ(item->GetParameter(u"a", nullptr), E_POINTER);
    EXPECT_EQ(item->GetIsAvailable(nullptr), E_POINTER);
    int16_t available = 0;
    EXPECT_EQ(item->GetIsAvailable(&available), S_OK);
    // Compared with the constant and not with 1, because true in a COM VARIANT_BOOL is -1.
    EXPECT_EQ(available, kVariantTrue);
    // A context without a document has no markup.
    package::PluginItemContext bare;
    // Having a context is not enough for GetItemXml, which needs the document too. The package
    // path does not depend on the document, so it is answered with S_OK even though nothing was
    // set in this context.
    control->SetItem(&bare);
    std::u16string out;
    EXPECT_EQ(item->GetItemXml(&out), E_UNEXPECTED);
    EXPECT_EQ(item->GetPackagePath(&out), S_OK);
    // Detached here because bare is destroyed ahead of control, which was declared earlier.
    control->SetItem(nullptr);
}

// Records what the log hands the engine.
class RecordingHost : public package::XmlMakeHost {
public:
    // Turns a call into one comparable line: level 0 with the text "zero" and a step gives "log 0
    // zero +step". A missing plug-in would add " no plug-in", so a wrong pointer shows up as a
    // mismatch.
    void Log(package::XmlMakePlugin* plugin, const package::PluginItemContext* context, int32_t level,
             const core::String& text) override {
        calls.push_back("log " + std::to_string(level) + " " + Utf8(text) + (context ? " +step" : "") +
                        (plugin ? "" : " no plug-in"));
    }
    bool Step(package::XmlMakePlugin*, const package::PluginItemContext*, int32_t count) override {
        calls.push_back("step " + std::to_string(count));
        // False tells the log that the user wants to stop; the log turns it into E_ABORT for the
        // component.
        return !cancelled;
    }
    // The host takes unsigned numbers, while a component may pass negative ones. The log has to
    // refuse those before the call, or -1 would arrive here as 4294967295.
    void SetProgress(package::XmlMakePlugin*, const package::PluginItemContext*, uint32_t position,
                     uint32_t weight) override {
        calls.push_back("progress " + std::to_string(position) + " " + std::to_string(weight));
    }
    std::vector<std::string> calls;
    bool cancelled = false;
};

// Serves as a plug-in pointer that is not null. The log object needs one before it passes anything
// on, and none of these methods has to do any work for that.
class SomePlugin : public package::XmlMakePlugin {
public:
    bool DeclareEntries(const package::PluginItemContext&, package::XmlMakeEntryList&) override { return false; }
    bool Build(const package::PluginItemContext&) override { return false; }
    void AttachHost(package::XmlMakeHost*) override {}
};

// Covers the three states of the log object: not fully attached, attached with a step, and
// attached without a step. The same table of calls is used for the first two, so the argument
// checks can be told apart from the attachment checks.
TEST(ComPluginTest, PluginLogPassesLinesAndProgressToTheHostOnly) {
    Components components;
    auto control = Create<package::IPluginLogControl>(package::kPluginLogClassId, package::kPluginLogControlId);
    ComRef<IPluginLog> log;
    ASSERT_EQ(control.Query(package::kPluginLogId, log), S_OK);
    RecordingHost host;
    SomePlugin plugin;
    Step step(u"<step id='s'/>");
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT answer;
        const char* recorded;  // null: nothing reaches the host
    };
    const std::vector<Case> cases = {
        {"an info line", [&] { return log->Log(0, u"zero"); }, S_OK, "log 0 zero +step"},
        {"a warning line", [&] { return log->Log(1, u"one"); }, S_OK, "log 1 one +step"},
        {"an error line", [&] { return log->Log(2, u"two"); }, S_OK, "log 2 two +step"},
        {"level 3", [&] { return log->Log(3, u"three"); }, E_INVALIDARG, nullptr},
        {"a negative level", [&] { return log->Log(-1, u"minus"); }, E_INVALIDARG, nullptr},
        {"a step", [&] { return log->Step(4); }, S_OK, "step 4"},
        {"a negative step", [&] { return log->Step(-1); }, E_INVALIDARG, nullptr},
        {"progress", [&] { return log->SetProgress(5, 7); }, S_OK, "progress 5 7"},
        {"a negative position", [&] { return log->SetProgress(-1, 7); }, E_INVALIDARG, nullptr},
        {"a negative weight", [&] { return log->SetProgress(5, -1); }, E_INVALIDARG, nullptr},
    };
    control->SetItem(&step.context);
    // Without a host, or without a plug-in, nothing is passed on.
    for (const int attached : {0, 1}) {
        // Round 0 has a plug-in but no host, round 1 a host but no plug-in. Either gap alone must
        // be enough to block a call.
        control->SetHost(attached ? &host : nullptr);
        control->SetPlugin(attached ? nullptr : &plugin);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The attachment is checked ahead of the arguments: Log(3, ...) answers E_UNEXPECTED
            // here and E_INVALIDARG once host and plug-in are both set.
            EXPECT_EQ(c.call(), E_UNEXPECTED);
        }
    }
    EXPECT_TRUE(host.calls.empty());
    control->SetHost(&host);
    control->SetPlugin(&plugin);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each row, so the comparison below sees the calls of that row alone and a
        // refused call must leave the list empty.
        host.calls.clear();
        EXPECT_EQ(c.call(), c.answer);
        EXPECT_EQ(host.calls, c.recorded ? std::vector<std::string>{c.recorded} : std::vector<std::string>{});
    }
    host.cancelled = true;
    // The call does reach the host, whose answer of false becomes E_ABORT.
    EXPECT_EQ(log->Step(1), E_ABORT);
    // Without a step the line goes out without one.
    host.calls.clear();
    control->SetItem(nullptr);
    EXPECT_EQ(log->Log(0, u"late"), S_OK);
    EXPECT_EQ(host.calls, std::vector<std::string>{"log 0 late"});
    // Host and plug-in are locals declared after the log object and die before it, so the log is
    // detached while both still exist.
    control->SetHost(nullptr);
    control->SetPlugin(nullptr);
}

// Checks that good entries are stored in the order of the calls with their text unchanged, and
// that an entry with malformed UTF-16 is refused as a whole.
TEST(ComPluginTest, PluginEntryListAppendsWhatItIsGivenAndRefusesBrokenText) {
    Components components;
    auto control =
        Create<package::IPluginEntryListControl>(package::kPluginEntryListClassId, package::kPluginEntryListControlId);
    ComRef<IPluginEntryList> list;
    ASSERT_EQ(control.Query(package::kPluginEntryListId, list), S_OK);
    // Holds a high surrogate with no low one after it. The '.' is not a hex digit and so ends the
    // escape; a letter from a to f in its place would be read as part of the number.
    const std::u16string lone = u"a\xD800.xml";
    EXPECT_EQ(list->AddDependencyByPath(u"in/a b.xml"), S_OK);
    EXPECT_EQ(list->AddDependencyById(u"src"), S_OK);
    EXPECT_EQ(list->AddProduct(u"out.xml", u"out", u""), S_OK);
    EXPECT_EQ(list->AddProduct(u"out2.xml", u"out2", u"text/xml"), S_OK);
    EXPECT_EQ(list->AddDependencyByPath(lone), E_UNEXPECTED);
    EXPECT_EQ(list->AddDependencyById(u"\xDC00"), E_UNEXPECTED);
    // The path and the media type are fine here, but a broken id is enough to refuse the product,
    // and no half-filled entry may remain in the list.
    EXPECT_EQ(list->AddProduct(u"p.xml", lone, u"text/xml"), E_UNEXPECTED);
    EXPECT_EQ(list->AddDependencyByPath(u"\U0001F600.xml"), S_OK);  // a pair is fine
    std::vector<std::string> entries;
    for (const package::XmlMakeEntry& entry : control->Entries()) {
        entries.push_back(std::to_string(entry.kind) + "|" + Utf8(entry.path) + "|" + Utf8(entry.id) + "|" +
                          Utf8(entry.mediaType));
    }
    // Dependencies have kind 2 and products kind 0. Paths stay relative at this stage, as the list
    // does not know the package folder, and the three refused calls leave no gap. The last entry
    // shows the surrogate pair joined into one four-byte UTF-8 character.
    EXPECT_EQ(entries, (std::vector<std::string>{"2|in/a b.xml||", "2||src|", "0|out.xml|out|",
                                                 "0|out2.xml|out2|text/xml", "2|\xF0\x9F\x98\x80.xml||"}));
    EXPECT_EQ(control->Clear(), S_OK);
    EXPECT_TRUE(control->Entries().empty());
}

// Asks each host class for its own interfaces and for those of its siblings. A component gets the
// side interface, the engine uses the control one, and both must lead to the same kind of object.
TEST(ComPluginTest, HostObjectsAnswerForTheirOwnInterfacesOnly) {
    Components components;
    struct Object {
        Guid classId, control, side;
    };
    const Object objects[] = {
        {package::kPluginItemClassId, package::kPluginItemControlId, package::kPluginItemId},
        {package::kPluginLogClassId, package::kPluginLogControlId, package::kPluginLogId},
        {package::kPluginEntryListClassId, package::kPluginEntryListControlId, package::kPluginEntryListId},
    };
    for (const Object& object : objects) {
        SCOPED_TRACE(N(GuidText(object.classId)));
        auto unknown = Create<IUnknown>(object.classId, IID_IUnknown);
        ASSERT_TRUE(unknown);
        // Control, side, IDispatch and IUnknown all have to be reachable from the object's
        // IUnknown.
        for (const Guid& iid : {object.control, object.side, IID_IDispatch, IID_IUnknown}) {
            ComRef<IUnknown> answer;
            EXPECT_EQ(unknown.Query(iid, answer), S_OK);
            EXPECT_TRUE(answer);
        }
        for (const Object& other : objects) {
            if (other.classId == object.classId) continue;
            ComRef<IUnknown> answer;
            // A refused query must also leave the reference empty, so that nobody releases or
            // calls a pointer that was not handed out.
            EXPECT_EQ(unknown.Query(other.side, answer), E_NOINTERFACE);
            EXPECT_FALSE(answer);
        }
        EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        ComRef<IDispatch> dispatch;
        ASSERT_EQ(unknown.Query(IID_IDispatch, dispatch), S_OK);
        void* info = nullptr;
        uint32_t count = 0;
        // IDispatch is present for the query alone: type information, name lookup and Invoke are
        // all declined, so a component has to call through the interface's own methods.
        EXPECT_EQ(dispatch->GetTypeInfoCount(&count), E_NOTIMPL);
        EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), E_NOTIMPL);
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_IUnknown, nullptr, 0, 0, nullptr), E_NOTIMPL);
        EXPECT_EQ(dispatch->Invoke(1, IID_IUnknown, 0, 1, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    }
    // Each class makes new objects.
    ComRef<IUnknown> a = Create<IUnknown>(package::kPluginLogClassId, IID_IUnknown);
    ComRef<IUnknown> b = Create<IUnknown>(package::kPluginLogClassId, IID_IUnknown);
    // Both references are held during the comparison. If the first object were released before the
    // second is made, its address could be used again and equal pointers would prove nothing.
    EXPECT_NE(a.Get(), b.Get());
    // The class is registered with the component runtime at this point, yet it is not a host
    // class, so the factory function has to return an empty reference.
    EXPECT_FALSE(package::CreateHostClassFactory(kScriptedClass));
}

// Whether text is made depends on the thread having error information, not on the result being a
// failure: S_OK and S_FALSE are formatted too. The code is printed as upper-case hex without
// padding, so 0x0000ABCD gives "ABCD".
TEST(ComPluginTest, ComErrorTextTakesTheThreadsErrorInformationInOnePass) {
    struct Case {
        HRESULT result;
        std::u16string description;
        std::u16string source;
        std::string text;
    };
    const std::vector<Case> cases = {
        {CO_E_CLASSSTRING, u"bad name", u"No.Such",
         "Error code: 800401F3, Description: bad name, Source: No.Such"},
        {S_FALSE, u"", u"", "Error code: 1, Description: , Source: "},
        {S_OK, u"d", u"s", "Error code: 0, Description: d, Source: s"},
        {ResultCode(0x0000ABCD), u"x", u"y", "Error code: ABCD, Description: x, Source: y"},
        // Texts put in are never read for markers again.
        {E_FAIL, u"%3 and %1", u"%2", "Error code: 80004005, Description: %3 and %1, Source: %2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetErrorInformation(c.description, c.source);
        core::String out;
        ASSERT_TRUE(package::FormatComError(out, c.result));
        EXPECT_EQ(Utf8(out), c.text);
        // Taken: a second call has nothing.
        core::String again = U("kept");
        EXPECT_FALSE(package::FormatComError(again, c.result));
        EXPECT_EQ(Utf8(again), "kept");
    }
}

// Covers the reading of entries from markup: elements are found at any depth and in document
// order, names match in any letter case (Input, OUTPUT), and an element with another name is
// passed over.
TEST(ComPluginTest, DeclareEntriesFromXmlReadsEveryListedElementBelowTheStep) {
    CapturedMessages messages;
    Step step(u"<step id='s'><group><Input href='in%20one.xml'/><deep><OUTPUT href='../out.xml' id='o' "
              u"media-type='text/xml'/></deep></group><dependency idref='other'/><product href='/abs/p.xml'/>"
              u"<input href='a&amp;b.xml'/><other href='x'/></step>");
    package::XmlMakeEntryList entries(1);  // entries already there stay
    core::ReportStatus status;
    // An href is percent-decoded and resolved against the folder of the package file. From
    // /books/sub/p.opf, "in%20one.xml" becomes "/books/sub/in one.xml", "../out.xml" becomes
    // "/books/out.xml", and an absolute path stays as it is.
    ASSERT_TRUE(package::DeclareEntriesFromXml(step.document, step.context.stepNode, entries, U("/books/sub/p.opf"),
                                               status));
    std::vector<std::string> found;
    // Starts at 1 to skip the entry that was in the list before the call; new entries must be
    // appended behind it.
    for (size_t i = 1; i < entries.size(); ++i) {
        const package::XmlMakeEntry& entry = entries[i];
        found.push_back(std::to_string(entry.kind) + "|" + Utf8(entry.path) + "|" + Utf8(entry.id) + "|" +
                        Utf8(entry.mediaType));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"2|/books/sub/in one.xml||", "0|/books/out.xml|o|text/xml",
                                               "2||other|", "0|/abs/p.xml||", "2|/books/sub/a&b.xml||"}));
    EXPECT_TRUE(messages.All().empty());
}

// A package with the item "gen" built by the given plug-in id, opened and
// (when asked) built.
struct Project {
    // The order of the members matters: they are destroyed from last to first, so the package and
    // its engine go while the message capture and the folder still exist.
    ScratchFolder folder;
    CapturedMessages messages;
    std::unique_ptr<package::OpfPackage> package = std::make_unique<package::OpfPackage>();
    bool opened = false;

    // Writes the files before opening, as opening loads the plug-in and asks for the entries. The
    // outcome is kept in opened and not asserted, because several tests expect the load to go
    // wrong.
    explicit Project(const std::string& content, const std::string& plugin = "com:Test.Plugin") {
        folder.Write("ch.html", "<html><body>ch</body></html>");
        folder.Write("src.txt", "source");
        folder.Write("p.opf", SimplePackage("<item id='ch' href='ch.html' media-type='text/html'/>"
                                            "<item id='gen' href='gen.xml' media-type='text/xml' plugin-id='" +
                                                plugin + "'>" + content + "</item>",
                                            "<itemref idref='ch'/>"));
        opened = package->Open(U(folder.Path("p.opf")));
    }
    int32_t Error() { return package->Engine().Status().lastError; }
    int Count(const std::string& text) const { return messages.Count(text); }
    std::string All() const {
        std::string all;
        for (const std::string& m : messages.All()) all += m;
        return all;
    }
    // "kind|path|id|media type" of the entries of the item "gen", paths
    // relative to the folder.
    std::vector<std::string> Entries() {
        std::vector<std::string> out;
        const std::string root = folder.Path("");
        for (const package::XmlMakeEntry& entry : package->Engine().Entries()) {
            // Entries that belong to no step are left out, so the expected lists hold just what
            // the steps declared.
            if (entry.stepNode == markup::kNoNode) continue;
            std::string path = Utf8(entry.path);
            // Replaces the scratch folder at the start of a path by "~/", whether or not the root
            // ends in a slash. With the root "/t/x", six characters less one, "/t/x/src.txt"
            // becomes "~/src.txt". An entry known by its id has no path and passes unchanged.
            if (path.rfind(root, 0) == 0) path = "~/" + path.substr(root.size() + (root.back() == '/' ? 0 : 1));
            out.push_back(std::to_string(entry.kind) + "|" + path + "|" + Utf8(entry.id) + "|" + Utf8(entry.mediaType));
        }
        return out;
    }
};

TEST(ComPluginTest, AComponentDeclaresThroughTheEntryListWithPathsOfThePackageFolder) {
    Components components;
    std::u16string markup, packagePath, cacheFolder;
    // Results are not checked inside the script; a getter that failed would show in the
    // comparisons after the load. The strings are captured by reference and are declared outside
    // for that reason.
    gScript.declare = [&](IPluginItem* item, IPluginEntryList* list) {
        item->GetItemXml(&markup);
        item->GetPackagePath(&packagePath);
        item->GetCacheFolder(&cacheFolder);
        list->AddDependencyByPath(u"src.txt");
        list->AddDependencyById(u"ch");
        list->AddProduct(u"made/out.xml", u"out", u"");
        // An absolute path is accepted next to the relative ones. This one lies in the cache
        // folder, which is below the package folder.
        list->AddProduct(cacheFolder + u"/cached.xml", u"cached", u"text/xml");
        return S_OK;
    };
    Project project("<input href='ignored.xml'/>");
    ASSERT_TRUE(project.opened) << project.All();
    // The input named in the markup is missing here: once the component has declared entries
    // through the list, the step's own elements are not read as well.
    EXPECT_EQ(project.Entries(), (std::vector<std::string>{"2|~/src.txt||", "2||ch|", "0|~/made/out.xml|out|",
                                                           "0|~/p_opfcache/cached.xml|cached|text/xml"}));
    EXPECT_NE(N(markup).find("<input href=\"ignored.xml\"/>"), std::string::npos) << N(markup);
    EXPECT_EQ(N(packagePath), project.folder.Path("p.opf"));
    EXPECT_EQ(N(cacheFolder), project.folder.Path("p_opfcache"));
    EXPECT_EQ(gScript.logsReceived, 1);
    // The product shows as a manifest item without a media type.
    core::String href, mediaType;
    ASSERT_TRUE(project.package->LookupManifestItem(U("out"), href, mediaType));
    EXPECT_EQ(Utf8(mediaType), "");
    EXPECT_TRUE(project.messages.All().empty()) << project.All();
}

// Goes through the refusals in turn. The component itself reports success, so the refusal has to
// come from the engine's look at the entries.
TEST(ComPluginTest, ProductsDeclaredByAComponentPassTheEnginesChecks) {
    struct Case {
        const char* name;
        std::u16string product;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"outside the package folder", u"../outside.xml", "product outside the package folder: "},
        {"the package file", u"p.opf", "product is the package file: "},
        {"an input of the step", u"src.txt", "product is also an input of the step: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Components components;
        const std::u16string product = c.product;
        gScript.declare = [product](IPluginItem*, IPluginEntryList* list) {
            // Declared in every row, as the third one names the same file as product and needs
            // this input to clash with.
            list->AddDependencyByPath(u"src.txt");
            return list->AddProduct(product, u"made", u"text/xml");
        };
        Project project("");
        // The item stays a plain manifest file: no step, no product.
        EXPECT_FALSE(project.package->HasBuildSteps());
        EXPECT_TRUE(project.Entries().empty());
        // A refusal leaves two lines, the reason and then the general one for the item, and each
        // is expected once.
        EXPECT_EQ(project.Count(c.line), 1) << project.All();
        EXPECT_EQ(project.Count("could not find dependencies for item gen\n"), 1) << project.All();
        EXPECT_FALSE(project.folder.Exists("../outside.xml"));
    }
}

// E_NOTIMPL and a success code with an empty list both make the engine read the step's markup. The
// rows then cover valid and faulty markup; for a faulty step the error is 266 and no entry
// remains.
TEST(ComPluginTest, WhatTheComponentLeavesToTheCompilerIsReadFromTheStep) {
    struct Case {
        const char* name;
        HRESULT answer;  // of the declare method, which declares nothing
        std::string content;
        int32_t error;
        std::vector<std::string> messages;
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {"all four names", E_NOTIMPL,
         "<input href='src.txt'/><dependency idref='ch'/><product href='a.xml' id='a'/>"
         "<output href='b.xml' id='b' media-type='text/xml'/>",
         0, {}, {"2|~/src.txt||", "2||ch|", "0|~/a.xml|a|", "0|~/b.xml|b|text/xml"}},
        {"success with nothing declared", S_FALSE, "<output href='b.xml' id='b'/>", 0, {}, {"0|~/b.xml|b|"}},
        {"a dependency with both", E_NOTIMPL, "<input href='src.txt' idref='ch'/><output href='b.xml'/>", 266,
         {"Error(xmlmake): Dependency should have one exactly of file or id for gen\n",
          "Error(xmlmake): could not find dependencies for item gen\n"},
         {}},
        {"a dependency with neither", E_NOTIMPL, "<dependency/><output href='b.xml'/>", 266,
         {"Dependency should have one exactly of file or id for gen\n"}, {}},
        {"a product without a file", E_NOTIMPL, "<product id='p'/>", 266,
         {"Error(xmlmake): Product(=output) has no file associated for p\n"}, {}},
        {"a product without a file or id", E_NOTIMPL, "<output media-type='text/xml'/>", 266,
         {"Product(=output) has no file associated for gen\n"}, {}},
        {"nothing at all", E_NOTIMPL, "<note/>", 266, {"could not find dependencies for item gen\n"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Components components;
        const HRESULT answer = c.answer;
        gScript.declare = [answer](IPluginItem*, IPluginEntryList*) { return answer; };
        Project project(c.content);
        EXPECT_EQ(project.Error(), c.error) << project.All();
        // Messages name the element's own id if it has one and the item's id otherwise: the
        // product with id "p" is reported "for p", the one without an id "for gen".
        for (const std::string& message : c.messages) EXPECT_EQ(project.Count(message), 1) << project.All();
        if (c.messages.empty()) {
            EXPECT_TRUE(project.messages.All().empty()) << project.All();
        }
        EXPECT_EQ(project.Entries(), c.entries);
    }
}

// Tries the four combinations of entries given or not and error text given or not. A failure code
// outweighs entries already added, and unlike E_NOTIMPL it does not lead to the product in the
// markup being used.
TEST(ComPluginTest, AFailedDeclarationIsReportedWithOrWithoutEntries) {
    for (const bool declares : {false, true}) {
        for (const bool explains : {false, true}) {
            SCOPED_TRACE(std::string(declares ? "with entries" : "without entries") +
                         (explains ? ", explained" : ", unexplained"));
            Components components;
            // A stale text from before the call is never shown as its own.
            SetErrorInformation(u"stale", u"earlier");
            gScript.declare = [&](IPluginItem*, IPluginEntryList* list) {
                if (declares) list->AddProduct(u"a.xml", u"a", u"text/xml");
                if (explains) SetErrorInformation(u"cannot read the step", u"Test.Plugin");
                return E_FAIL;
            };
            Project project("<output href='b.xml' id='b'/>");
            EXPECT_EQ(project.Error(), 266) << project.All();
            EXPECT_EQ(project.Count("could not find dependencies for item gen\n"), 1) << project.All();
            EXPECT_EQ(project.Count("stale"), 0);
            EXPECT_EQ(project.Count("Error(xmlmake plugin): plugin(com:Test.Plugin), item(gen): "),
                      explains ? 1 : 0)
                << project.All();
            EXPECT_EQ(project.Count("Error code: 80004005, Description: cannot read the step, Source: Test.Plugin"),
                      explains ? 1 : 0)
                << project.All();
            EXPECT_TRUE(project.Entries().empty());
        }
    }
}

TEST(ComPluginTest, ABuildWritesIntoTheCacheFolderAndLogsThroughTheHost) {
    Components components;
    // Captured by reference, so changing it later turns the second line from a warning into an
    // error without a new script.
    int level = 1;
    gScript.build = [&](IPluginItem* item, IPluginLog* log) {
        std::u16string folder, markup;
        if (item->GetCacheFolder(&folder) != S_OK || item->GetItemXml(&markup) != S_OK) return E_UNEXPECTED;
        // Opening a file stream does not create folders, so the cache folder must exist before
        // Build is called. The file is the one the step declares as p_opfcache/made.xml.
        std::ofstream(N(folder) + "/made.xml") << "<made/>";
        log->Log(0, u"info line");
        log->Log(level, u"second line");
        EXPECT_EQ(log->Step(1), S_OK);
        EXPECT_EQ(log->SetProgress(1, 2), S_OK);
        return S_OK;
    };
    Project project("<output href='p_opfcache/made.xml' id='made'/>");
    ASSERT_TRUE(project.opened) << project.All();
    ASSERT_TRUE(project.package->RunXmlMake(false)) << project.All();
    EXPECT_EQ(project.folder.Read("p_opfcache/made.xml"), "<made/>");
    EXPECT_EQ(project.Count("Info(xmlmake plugin): plugin(com:Test.Plugin), item(gen): "), 1) << project.All();
    EXPECT_EQ(project.Count("info line"), 1);
    EXPECT_EQ(project.Count("Warning(xmlmake plugin): plugin(com:Test.Plugin), item(gen): "), 1) << project.All();
    EXPECT_EQ(project.Count("second line"), 1) << project.All();
    // An error line fails the build even though the component succeeds.
    level = 2;
    // The product exists from the first run, yet the component must run again; the count of
    // "second line" going from 1 to 2 shows that it did.
    ASSERT_FALSE(project.package->RunXmlMake(true)) << project.All();
    EXPECT_EQ(project.Count("Error(xmlmake plugin): plugin(com:Test.Plugin), item(gen): "), 1) << project.All();
    EXPECT_EQ(project.Count("second line"), 2) << project.All();
    // A failed build sets 265, while a failed declaration sets 266 and a plug-in that can't be
    // loaded 273.
    EXPECT_EQ(project.Error(), 265);
    EXPECT_EQ(project.Count("Error(xmlmake): could not build item gen\n"), 1) << project.All();
    // A failed result code fails it too, with its text.
    gScript.build = [](IPluginItem*, IPluginLog*) {
        SetErrorInformation(u"disk full", u"Test.Plugin");
        return E_OUTOFMEMORY;
    };
    ASSERT_FALSE(project.package->RunXmlMake(true));
    EXPECT_EQ(project.Count("Error code: 8007000E, Description: disk full, Source: Test.Plugin"), 1)
        << project.All();
    // Messages add up over the runs of one Project: one from the error line and one from the
    // failed result code make 2.
    EXPECT_EQ(project.Count("could not build item gen\n"), 2);
}

// Keeps the item and the log past Build and calls them at two later times: with the engine alive
// but the call over, and after the engine is gone. The references held by the component keep both
// objects valid; what they lose is what stood behind them.
TEST(ComPluginTest, AComponentThatCallsBackLaterFindsNoStepAndNoHost) {
    Components components;
    gScript.build = [](IPluginItem* item, IPluginLog* log) {
        gScript.keptItem = ComRef<IPluginItem>::Share(item);
        gScript.keptLog = ComRef<IPluginLog>::Share(log);
        return S_OK;
    };
    {
        Project project("<output href='made.xml' id='made'/>");
        ASSERT_TRUE(project.opened) << project.All();
        ASSERT_TRUE(project.package->RunXmlMake(false)) << project.All();
        ASSERT_TRUE(gScript.keptItem);
        // After its call the step is gone.
        std::u16string out;
        // The engine has taken the step away after Build, so the item is back to answering as it
        // does with no step set.
        EXPECT_EQ(gScript.keptItem->GetItemXml(&out), E_UNEXPECTED);
        EXPECT_EQ(gScript.keptItem->GetPackagePath(&out), E_UNEXPECTED);
        EXPECT_EQ(gScript.keptItem->GetCacheFolder(&out), E_UNEXPECTED);
        EXPECT_EQ(gScript.keptLog->Log(0, u"later"), S_OK);  // the engine is still there
        // With no step to name, the line is reported under "item(none)".
        EXPECT_EQ(project.Count("plugin(com:Test.Plugin), item(none): "), 1) << project.All();
    }
    // The engine and its plug-in are gone; what the component kept is not.
    std::u16string out;
    EXPECT_EQ(gScript.keptItem->GetItemXml(&out), E_UNEXPECTED);
    // The host was detached when the engine went, so the log refuses the call instead of using a
    // pointer to an engine that no longer exists.
    EXPECT_EQ(gScript.keptLog->Log(0, u"after the engine"), E_UNEXPECTED);
    EXPECT_EQ(gScript.keptLog->Step(1), E_UNEXPECTED);
    EXPECT_EQ(gScript.keptLog->SetProgress(1, 1), E_UNEXPECTED);
    gScript.keptItem.Reset();
    gScript.keptLog.Reset();
}

// Covers failures before any step is asked for its entries: a name that can't be resolved, an
// object that is no plug-in, and host objects that can't be made. All end with error 273 and the
// load line.
TEST(ComPluginTest, AComponentThatCannotBeMadeFailsTheLoad) {
    struct Case {
        const char* name;
        std::string plugin;
        bool hostClasses;
        const char* line;  // the component's error text, when there is one
    };
    const std::vector<Case> cases = {
        {"an unknown ProgID", "com:No.Such.Plugin", true,
         "Error code: 800401F3, Description: Invalid class string: no class is registered under this name, "
         "Source: No.Such.Plugin"},
        {"a class without the plug-in interface", "com:Test.NotAPlugin", true, nullptr},
        {"host classes not registered", "com:Test.Plugin", false, nullptr},
        {"no ProgID", "com:", true, "Error code: 800401F3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Components components(c.hostClasses);
        Project project("<output href='b.xml' id='b'/>", c.plugin);
        EXPECT_FALSE(project.opened);
        EXPECT_EQ(project.Error(), 273);
        EXPECT_EQ(project.Count("Error(xmlmake): Could not load plugin " + c.plugin + "\n"), 1) << project.All();
        if (c.line) {
            EXPECT_EQ(project.Count("Error(xmlmake plugin): plugin(" + c.plugin + "), item(none): "), 1)
                << project.All();
            EXPECT_EQ(project.Count(c.line), 1) << project.All();
            // The totals rule out further messages: the component's error text and the load line
            // make 2, and the load line stands alone where there is no such text.
            EXPECT_EQ(project.messages.All().size(), 2u) << project.All();
        } else {
            EXPECT_EQ(project.messages.All().size(), 1u) << project.All();
        }
    }
}

TEST(ComPluginTest, OneComponentServesEveryStepNamingItAndIsReleasedWithTheEngine) {
    Components components;
    int declared = 0;
    gScript.declare = [&](IPluginItem* item, IPluginEntryList* list) {
        std::u16string markup;
        item->GetItemXml(&markup);
        ++declared;
        // The counter picks another file and id for the second step, as both steps are served by
        // the same script.
        return list->AddProduct(declared == 1 ? u"one.xml" : u"two.xml", declared == 1 ? u"one" : u"two", u"");
    };
    {
        // The two spellings differ in letter case in both the prefix and the name. They must be
        // matched as one plug-in, so a single component serves two steps.
        Project project("<process plugin-id='COM:test.plugin'/><process plugin-id='com:Test.Plugin'/>", "");
        ASSERT_TRUE(project.opened) << project.All();
        EXPECT_EQ(declared, 2);
        EXPECT_EQ(project.package->Engine().LoadedPlugins().size(), 1u);
        EXPECT_EQ(gLiveComponents, 1);
        EXPECT_EQ(project.Entries(), (std::vector<std::string>{"0|~/one.xml|one|", "0|~/two.xml|two|"}));
    }
    // The class is still registered here, so the count shows that the engine held the last
    // reference and released it.
    EXPECT_EQ(gLiveComponents, 0);
}

}  // namespace
