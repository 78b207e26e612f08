// Hyperlinks: links written as placeholders, bound to anchors by file and
// fragment, patched as byte positions; unresolved targets reported once;
// the navigation index names of content parts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bookdb/IndexSet.h"
#include "convert/BookBuilder.h"
#include "convert/ConvertTesting.h"
#include "convert/Hyperlinks.h"
#include "core/MessageSink.h"
#include "core/RecordingSink.h"
#include "support/ScratchFolder.h"

namespace {

using converttest::StreamBytes;
using converttest::Utf16;
using coretest::CapturedMessages;
using testing_support::ScratchFolder;

// The values of every " filepos=" placeholder of the text, -1 for one left
// unfilled.
std::vector<int64_t> FilePositions(const std::string& text) {
    std::vector<int64_t> values;
    for (size_t at = text.find(" filepos="); at != std::string::npos; at = text.find(" filepos=", at + 1)) {
        const std::string digits = text.substr(at + 9, 10);
        values.push_back(digits == "XXXXXXXXXX" ? -1 : std::stoll(digits));
    }
    return values;
}

// Ends the main text as the build-book step does.
void EndMainText(convert::BookBuilder& builder) {
    builder.WriteBytes(builder.mainStream, "</body></html>", 14);
    builder.textDocuments.At(0).end = uint32_t(convert::BookBuilder::StreamPosition(builder.mainStream));
}

TEST(HyperlinksTest, LinksBetweenContentFilesBecomeBytePositionsOfTags) {
    ScratchFolder folder;
    const std::string one = folder.Write(
        "one.html", "<html><body><p>To <a href=\" two.html \">two</a>, <a href=\"\nTWO.HTML#Sec\t\">its section</a>, "
                    "<a href=\"#Top\">here</a> and <a href=\"missing.html#gone\">nowhere</a>.</p></body></html>");
    const std::string two = folder.Write(
        "two.html", "<body><h1>Two</h1><p>Back to <a href=\"one.html\">one</a> or "
                    "<a href=\"Missing.html#Gone\">nowhere</a>.</p><h2>Sec</h2><p>end</p></body>");
    CapturedMessages messages;
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    builder.BeginTextDocument();
    ASSERT_TRUE(builder.WriteHead(builder.mainStream));
    ASSERT_TRUE(builder.AddContentFile(Utf16(one), 65001, 1, 0, true));
    ASSERT_TRUE(builder.AddContentFile(Utf16(two), 65001, 0, 0, false));
    // The named anchors that the anchor handler records: a "Top" at the
    // start of one.html and the h2 of two.html.
    const std::string written = StreamBytes(builder.mainStream);
    const bookdb::AnchorRecord top = *builder.anchors.Get(0), section = *builder.anchors.Get(1);
    builder.AddNamedAnchor(builder.anchors.File(top), Utf16("top"), top.position);
    builder.AddNamedAnchor(builder.anchors.File(section), Utf16("sec"), uint32_t(written.find("<h2>")));
    EndMainText(builder);
    builder.ResolveHyperlinks();
    ASSERT_TRUE(builder.WriteHyperlinks(builder.mainStream));
    const std::string text = StreamBytes(builder.mainStream);

    const std::vector<int64_t> values = FilePositions(text);
    ASSERT_EQ(values.size(), 6u);
    // two.html, its section (file and fragment in another letter case;
    // both written between blanks), #Top, missing, one.html, missing.
    EXPECT_EQ(values[0], int64_t(builder.anchors.Get(1)->TextPosition()));
    EXPECT_EQ(values[1], int64_t(written.find("<h2>")));
    EXPECT_EQ(values[2], int64_t(builder.anchors.Get(0)->TextPosition()));
    EXPECT_EQ(values[4], int64_t(builder.anchors.Get(0)->TextPosition()));
    EXPECT_EQ(values[3], -1);
    EXPECT_EQ(values[5], -1);
    for (int64_t value : values) {
        if (value < 0) continue;
        ASSERT_LT(value, int64_t(text.size()));
        EXPECT_EQ(text[size_t(value)], '<') << value;
    }
    EXPECT_EQ(builder.anchors.Get(3)->referenced, 1);

    // Both links to the missing target keep their X's: one warning 61 for
    // the target, one warning 62 for the book.
    EXPECT_EQ(messages.Count("Hyperlink not resolved:"), 1);
    EXPECT_EQ(messages.Count("missing.html#gone"), 1);
    EXPECT_EQ(messages.Count("Some hyperlinks could not be resolved."), 1);
    EXPECT_EQ(builder.status.lastWarning, convert::kWarningSomeLinksNotResolved);
}

TEST(HyperlinksTest, ExternalEmptyAndGlobalHrefs) {
    ScratchFolder folder;
    const std::string page = folder.Write(
        "page.html", "<body><a href=\"mailto:a@b.c\">m</a><a href=\"HTTP://x.org/\">h</a><a href=\"irc://h/c\">i</a>"
                     "<a href=\"run.asp?x=1\">s</a><a href=\"\">e</a><a href=\"#g&amp;h\" global=\"yes\" external=\"no\">g</a>"
                     "<p href=\"other.html\">p</p></body>");
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    ASSERT_TRUE(builder.AddContentFile(Utf16(page), 65001, 1, 0, false));
    EXPECT_EQ(StreamBytes(builder.mainStream),
              "<body><a href=\"mailto:a@b.c\">m</a><a href=\"HTTP://x.org/\">h</a><a href=\"irc://h/c\">i</a>"
              "<a href=\"run.asp?x=1\">s</a>"
              "<a >e</a><a  filepos=XXXXXXXXXX   >g</a><p href=\"other.html\">p</p> ");
    // Only the global link is recorded: no file, the fragment decoded.
    ASSERT_EQ(builder.links.Size(), 1u);
    EXPECT_TRUE(builder.linkTargets.File(builder.links.Get(0)->file).IsEmpty());
    core::String fragment(builder.linkTargets.Fragment(*builder.links.Get(0)));
    EXPECT_TRUE(fragment.Equals(Utf16("g&h"), false, true));
}

TEST(HyperlinksTest, AnchorsOfTheSecondaryStreamAreShiftedByTheMainText) {
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    builder.BeginTextDocument();
    const core::String file = Utf16("/book/one.html");
    const core::String frameFile = Utf16("/book/frame.html");
    const auto makeLink = [&](const core::String& target, int32_t position, bool inMain) {
        builder.AddLink(uint32_t(position), inMain, target, Utf16(""));
    };
    builder.WriteBytes(builder.mainStream, "<html><body><p><a", 17);
    makeLink(frameFile, builder.WriteLinkPlaceholder(builder.mainStream), true);
    builder.WriteBytes(builder.mainStream, ">frame</a></p>", 14);
    EndMainText(builder);
    const uint32_t mainLength = builder.textDocuments.At(0).end;

    // The frame's text, appended behind the main text: an anchor at its
    // "<p>" and a link back to the main text's start.
    const std::string frame = "<body><p><a";
    builder.WriteBytes(builder.frameStream, frame.data(), uint32_t(frame.size()));
    makeLink(file, builder.WriteLinkPlaceholder(builder.frameStream), false);
    builder.WriteBytes(builder.frameStream, ">back</a></p></body>", 20);
    const std::string frameText = StreamBytes(builder.frameStream);
    builder.WriteBytes(builder.mainStream, frameText.data(), uint32_t(frameText.size()));

    builder.AddNamedAnchor(file, Utf16(""), 6);              // "<body>" of the main text
    builder.AddNamedAnchor(frameFile, Utf16(""), 6, false);  // "<p>" of the frame's text

    builder.ResolveHyperlinks();
    ASSERT_TRUE(builder.WriteHyperlinks(builder.mainStream));
    const std::string text = StreamBytes(builder.mainStream);
    EXPECT_EQ(builder.anchors.Get(1)->TextPosition(), mainLength + 6);
    const std::vector<int64_t> values = FilePositions(text);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], int64_t(mainLength + 6));
    EXPECT_EQ(text.substr(size_t(values[0]), 3), "<p>");
    EXPECT_EQ(values[1], 6);
    // The frame's placeholder was patched where it stands in the whole text.
    EXPECT_EQ(text.find(" filepos=", mainLength), mainLength + frame.size());

    // A second resolution shifts nothing twice.
    builder.ResolveHyperlinks();
    EXPECT_EQ(builder.anchors.Get(1)->TextPosition(), mainLength + 6);
}

TEST(HyperlinksTest, MediaIndexPlaceholdersGetTheIndexPlusOne) {
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    builder.BeginTextDocument();
    builder.WriteBytes(builder.mainStream, "<img ", 5);
    builder.WriteRecordIndexPlaceholder(builder.mainStream, convert::kRecordIndexPlaceholder, 4, true);
    builder.WriteRecordIndexPlaceholder(builder.mainStream, convert::kRecordIndexPlaceholder, -1, true);
    EndMainText(builder);
    const uint32_t mainLength = builder.textDocuments.At(0).end;
    builder.WriteBytes(builder.frameStream, "<a", 2);
    builder.WriteRecordIndexPlaceholder(builder.frameStream, convert::kImageLinkPlaceholder, 11, false);
    const std::string frameText = StreamBytes(builder.frameStream);
    builder.WriteBytes(builder.mainStream, frameText.data(), uint32_t(frameText.size()));
    builder.ResolveHyperlinks();
    ASSERT_TRUE(builder.WriteHyperlinks(builder.mainStream));
    const std::string text = StreamBytes(builder.mainStream);
    EXPECT_EQ(text.substr(0, 37), "<img recindex=\"00005\"recindex=\"XXXXX\"");
    EXPECT_EQ(text.substr(mainLength), "<a href=\"$00012\"");
}

TEST(HyperlinksTest, ContentPartsAreNamedInTheNavigationIndex) {
    CapturedMessages messages;
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.CreateIndexSet(65001, 0, core::String(), core::String()));
    bookdb::LinkRecord part;
    part.words[0] = 0;  // an HTML part from 100 to 250
    part.words[2] = 100;
    part.words[3] = 250;
    EXPECT_TRUE(builder.RegisterAnchor(Utf16("/book/a/ch1.html"), part));
    bookdb::LinkRecord asp;
    asp.words[0] = 2;  // an ASP part: text document 3
    asp.words[1] = 3;
    asp.words[3] = 0xFFFFFFFF;
    EXPECT_TRUE(builder.RegisterAnchor(Utf16("/book/page.asp"), asp));
    // The same file name in another folder is a duplicate without a base.
    EXPECT_FALSE(builder.RegisterAnchor(Utf16("/book/b/ch1.html"), part));
    EXPECT_EQ(messages.Count("Duplicate id used"), 1);
    EXPECT_EQ(messages.Count("in file: /book/b/ch1.html"), 1);
    EXPECT_EQ(messages.Count("line:"), 0);

    bookdb::IndexBuilder& navigation = builder.indexSet->NavigationIndex();
    ASSERT_EQ(navigation.EntryCount(), 2u);
    EXPECT_EQ(navigation.TagValues(0, 69), std::vector<uint32_t>{0});
    EXPECT_EQ(navigation.TagValues(0, 101), (std::vector<uint32_t>{100, 150}));
    EXPECT_EQ(navigation.TagValues(1, 5), std::vector<uint32_t>{3});
    EXPECT_TRUE(navigation.TagValues(1, 101).empty());
    ASSERT_EQ(builder.indexSet->Spans().Size(), 1u);
    EXPECT_EQ(builder.indexSet->Spans().Get(0)->start, 100);
    EXPECT_EQ(builder.indexSet->Spans().Get(0)->length, 150);
    EXPECT_EQ(builder.indexSet->Spans().Get(0)->index, convert::kNavigationIndexMarker);

    // Relative to a base folder the two files have different names.
    builder.anchorBase = Utf16("/book");
    EXPECT_TRUE(builder.RegisterAnchor(Utf16("/book/b/ch1.html"), part));
    EXPECT_TRUE(builder.RegisterAnchor(Utf16("/book/a/ch1.html"), part));
}

}  // namespace

namespace {

TEST(HyperlinksTest, LinkTargetsKeepAPlusInTheirFileNames) {
    // "%XX" escapes are decoded, but a "+" in a path is a plus: a file named
    // "C++.html" is found under its name.
    ScratchFolder folder;
    const std::string page =
        folder.Write("page.html", "<body><a href=\"C++.html\">a</a><a href=\"C%2B%2B%20two.html#s\">b</a></body>");
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    ASSERT_TRUE(builder.AddContentFile(Utf16(page), 65001, 1, 0, false));
    ASSERT_EQ(builder.links.Size(), 2u);
    const core::String first(builder.linkTargets.File(builder.links.Get(0)->file)),
        second(builder.linkTargets.File(builder.links.Get(1)->file));
    EXPECT_TRUE(first.Equals(Utf16(folder.Path("C++.html")), false, true));
    EXPECT_TRUE(second.Equals(Utf16(folder.Path("C++ two.html")), false, true));
}

}  // namespace

namespace {

// A link or anchor target; `narrow` gives the fragment in UTF-8, which the
// binding must treat exactly as its UTF-16 twin.
struct Target {
    const char* file;
    const char* fragment;
    bool narrow = false;
};

void SetTarget(bookdb::LinkRecord& record, const Target& target) {
    record.fileName = Utf16(target.file);
    record.fragment = target.narrow ? core::String(target.fragment, 65001) : Utf16(target.fragment);
}

// Binds the links to the anchors; answers, per link, the index of its
// anchor (-1 none) and whether it reports its target.
std::vector<std::pair<int, bool>> Bind(const std::vector<Target>& anchors, const std::vector<Target>& links) {
    convert::BookBuilder builder;
    for (const Target& target : anchors) {
        bookdb::LinkRecord anchor;
        SetTarget(anchor, target);
        builder.AddNamedAnchor(anchor.fileName, anchor.fragment, 0);
    }
    for (const Target& target : links) {
        bookdb::LinkRecord link;
        SetTarget(link, target);
        builder.AddLink(0, true, link.fileName, link.fragment);
    }
    builder.ResolveHyperlinks();
    std::vector<std::pair<int, bool>> bound;
    for (uint32_t i = 0; i < builder.links.Size(); ++i) {
        const convert::HyperlinkRecord& link = *builder.links.Get(i);
        int index = -1;
        if (link.target != convert::kUnboundLink) index = int(link.target);
        if (index >= 0) {
            EXPECT_EQ(builder.anchors.Get(uint32_t(index))->referenced, 1);
        }
        bound.emplace_back(index, link.reportUnresolved != 0);
    }
    return bound;
}

TEST(HyperlinksTest, LinksBindTheFirstAnchorOfTheirTargetAndEachMissingTargetIsReportedOnce) {
    const std::vector<Target> anchors = {
        {"/b/a.html", "Sec"}, {"/b/A.HTML", "sec"}, {"/b/b.html", "x"}, {"/b/b.html", ""}, {"", "glob"},
        {"/b/c.html", "caf\xC3\xA9"}};
    const std::vector<Target> links = {
        {"/b/a.html", "SEC"},          // the first of two anchors equal but for case
        {"/b/b.html", "X"},            //
        {"/b/c.html", "y"},            // missing: reported
        {"/b/C.html", "Y"},            // the same missing target: not again
        {"/b/a.html", "Se"},           // a prefix is another target
        {"/b/b.html", ""},             // the file itself
        {"", "GLOB"},                  // a global anchor
        {"/b/c.html", "CAF\xC3\xA9"},  // ASCII folds, the rest as written
        {"/b/c.html", "caf\xC3\x89"},  // "É" is not "é": missing
        {"/b/c.html", "y"},            // missing, reported before
        {"/b/a.html", "Se"},           //
    };
    const std::vector<std::pair<int, bool>> expected = {{0, true},  {2, true},  {-1, true}, {-1, false},
                                                        {-1, true}, {3, true},  {4, true},  {5, true},
                                                        {-1, true}, {-1, false}, {-1, false}};
    EXPECT_EQ(Bind(anchors, links), expected);

    // One target in another encoding: the same bindings and reports.
    std::vector<Target> narrowAnchors = anchors;
    narrowAnchors[2].narrow = true;
    EXPECT_EQ(Bind(narrowAnchors, links), expected);
    std::vector<Target> narrowLinks = links;
    narrowLinks[9].narrow = true;
    EXPECT_EQ(Bind(anchors, narrowLinks), expected);
}

TEST(HyperlinksTest, PagesLinkingTheSameFilesKeepEachFileOnceAndBindInTheRightFile) {
    // 30 pages, each with the ids a0..a4 and links to the ids of the next
    // pages, written in several ways: each file is kept once for all links
    // that name it, each link keeps its own fragment (an escaped one binds
    // the id it decodes to), and each binds the anchor of its own file.
    ScratchFolder folder;
    const int kPages = 30;
    std::vector<std::string> paths;
    for (int p = 0; p < kPages; ++p) {
        std::string body = "<body>";
        for (int a = 0; a < 5; ++a) {
            const int to = (p + a + 1) % kPages;
            const std::string file = "p" + std::to_string(to) + ".html";
            const std::string ways[] = {file + "#a" + std::to_string(a), "./" + file + "#A" + std::to_string(a),
                                        file + "#%61" + std::to_string(a), file + "#a" + std::to_string(a) + "x",
                                        file};
            body += "<p id=\"a" + std::to_string(a) + "\">";
            for (const std::string& way : ways) body += "<a href=\"" + way + "\">l</a>";
            body += "</p>";
        }
        paths.push_back(folder.Write("p" + std::to_string(p) + ".html", body + "</body>"));
    }
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    for (const std::string& path : paths) ASSERT_TRUE(builder.AddContentFile(Utf16(path), 65001, 1, 0, false));
    ASSERT_EQ(builder.links.Size(), uint32_t(kPages * 5 * 5));
    // "./p1.html" resolves to the file "p1.html" names.
    EXPECT_EQ(builder.linkTargets.FileCount(), uint32_t(kPages));
    CapturedMessages messages;
    builder.ResolveHyperlinks();
    for (uint32_t i = 0; i < builder.links.Size(); ++i) {
        const convert::HyperlinkRecord& link = *builder.links.Get(i);
        const int page = int(i / 25), a = int(i / 5 % 5), way = int(i % 5);
        const std::string file = folder.Path("p" + std::to_string((page + a + 1) % kPages) + ".html");
        EXPECT_TRUE(builder.linkTargets.File(link.file).Equals(Utf16(file), false, true)) << i;
        if (way == 3) {
            EXPECT_EQ(link.target, convert::kUnboundLink) << i;
            EXPECT_TRUE(builder.linkTargets.Fragment(link).Equals(Utf16("a" + std::to_string(a) + "x"), false, true));
            continue;
        }
        ASSERT_NE(link.target, convert::kUnboundLink) << i;
        const bookdb::AnchorRecord& anchor = *builder.anchors.Get(link.target);
        EXPECT_TRUE(builder.anchors.File(anchor).Equals(Utf16(file), false, true)) << i;
        const std::string fragment = way == 4 ? "" : "a" + std::to_string(a);
        EXPECT_TRUE(builder.anchors.Fragment(anchor).Equals(Utf16(fragment), false, true)) << i;
    }
}

TEST(HyperlinksTest, ManyTargetsEqualButForCaseBindTheFirstAnchor) {
    // 4,096 ids of one name in every mix of case, and a link to each.
    std::vector<Target> anchors, links;
    std::vector<std::string> names;
    for (int i = 0; i < 4096; ++i) {
        std::string name = "abcdefghijkl";
        for (int bit = 0; bit < 12; ++bit)
            if ((i >> bit) & 1) name[size_t(bit)] = char(name[size_t(bit)] - 0x20);
        names.push_back(name);
    }
    for (const std::string& name : names) anchors.push_back({"/p.html", name.c_str()});
    for (const std::string& name : names) links.push_back({"/p.html", name.c_str()});
    links.push_back({"/p.html", "abcdefghijk"});
    links.push_back({"/q.html", "abcdefghijkl"});
    const std::vector<std::pair<int, bool>> bound = Bind(anchors, links);
    ASSERT_EQ(bound.size(), 4098u);
    for (size_t i = 0; i < 4096; ++i) EXPECT_EQ(bound[i].first, 0) << i;
    EXPECT_EQ(bound[4096], std::make_pair(-1, true));
    EXPECT_EQ(bound[4097], std::make_pair(-1, true));
}

}  // namespace

namespace {

TEST(HyperlinksTest, ExternalLinksAreKnownByTheirSchemeInEveryEncoding) {
    const std::pair<const char*, bool> cases[] = {
        {"HTTP://example.org/", true}, {"https:x", true}, {"Mailto:a@b", true}, {"ftp:f", true},
        {"gopher:g", true},            {"oeb:o", true},   {"NEWS:n", true},     {"#top", false},
        {"http", false},               {" http:x", false}, {"page.html", false}, {"\xC3\xA9http:", false},
        {"", false},
        // Any scheme leaves the book: resolved as files, these became links
        // to "irc:/irc.example.org" beside the page, never found.
        {"irc://irc.example.org/", true}, {"tel:+1", true}, {"javascript:void(0)", true}, {"urn:isbn:1", true},
        {"file:///usr/share/doc/x.html", true}, {"svn+ssh://h/r", true}, {"x-a.b:c", true},
        // Not schemes: a drive letter, a digit or sign first, other
        // characters before the colon, a run too long for a scheme.
        {"c:/x.html", false}, {"1a:b", false}, {"+a:b", false}, {"a_b:c", false}, {"p.html#x:y", false},
        {"a/b:c", false}, {":x", false}, {"abcdefghijklmnopqrstuvwxyzabcdefg:x", false},
    };
    for (const auto& [text, external] : cases) {
        EXPECT_EQ(convert::IsExternalLink(core::String(text, 65001)), external) << text;
        EXPECT_EQ(convert::IsExternalLink(Utf16(text)), external) << text;
        EXPECT_EQ(convert::IsExternalLink(core::String(text, 1252)), external) << text;
    }
}

}  // namespace

namespace {

TEST(HyperlinksTest, RelativeLinkFilesResolveAgainstTheirOwnPage) {
    // The same relative hrefs on pages of two folders name different files;
    // a link to the page itself names that page.
    ScratchFolder folder;
    const char* const body = "<body><a href=\"c.html#x\">1</a><a href=\"#y\">2</a><a href=\"c%20d.html\">3</a>"
                             "<a href=\"c.html#z\">4</a></body>";
    const std::string one = folder.Write("a/one.html", body);
    const std::string two = folder.Write("b/two.html", body);
    convert::BookBuilder builder;
    ASSERT_TRUE(builder.Start(false));
    ASSERT_TRUE(builder.AddContentFile(Utf16(one), 65001, 1, 0, false));
    ASSERT_TRUE(builder.AddContentFile(Utf16(two), 65001, 0, 0, false));
    const std::vector<std::string> expected = {"a/c.html", "a/one.html", "a/c d.html", "a/c.html",
                                               "b/c.html", "b/two.html", "b/c d.html", "b/c.html"};
    ASSERT_EQ(builder.links.Size(), expected.size());
    for (uint32_t i = 0; i < builder.links.Size(); ++i) {
        const core::String file(builder.linkTargets.File(builder.links.Get(i)->file));
        EXPECT_TRUE(file.Equals(Utf16(folder.Path(expected[i])), false, true)) << i;
        EXPECT_EQ(file.Kind(), core::kKindUtf16) << i;
    }
}

}  // namespace
