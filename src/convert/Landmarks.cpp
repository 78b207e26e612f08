// The landmarks of an EPUB 3 navigation document, read in one pass.

#include "convert/Landmarks.h"

#include <utility>

#include "bookdb/PageMap.h"
#include "convert/TableOfContents.h"
#include "core/TextScanner.h"
#include "markup/StreamedDocument.h"

namespace convert {
namespace {

// Follows the landmarks "nav", its first "ol" and that list's "li"
// children; an item keeps its subtree until it ends, is read then into a
// compact record and dropped with everything else that is finished.
class LandmarksReader : public markup::StreamedDocument {
public:
    explicit LandmarksReader(int32_t codePage) : codePage_(codePage) {}

    std::vector<Landmark>& Landmarks() { return landmarks_; }

protected:
    void NodeStarted(uint32_t handle) override {
        if (NodeAt(handle).kind != markup::kElementNode) return;
        Frame frame{handle, kOther};
        // Each started element pushes a frame and its end pops it, so the top frame here belongs
        // to the parent. The role must be read before the push. It makes the checks below match
        // direct children only: an "li" in a list nested within an item finds kItem or kOther
        // above it and stays kOther.
        const Role outer = frames_.empty() ? kOther : frames_.back().role;
        if (!sawNav_ && bookdb::IsNavigation(*this, handle, u"landmarks", nullptr)) {
            sawNav_ = true;
            frame.role = kNav;
        } else if (outer == kNav && !sawList_ && markup::IsElementNamed(*this, handle, u"ol")) {
            sawList_ = true;
            frame.role = kList;
        } else if (outer == kList && markup::IsElementNamed(*this, handle, u"li")) {
            frame.role = kItem;
        }
        frames_.push_back(frame);
    }

    void ElementEnded(uint32_t handle) override {
        // Nodes other than elements push no frame, so only the handle on top of the stack may pop
        // it.
        if (frames_.empty() || frames_.back().element != handle) return;
        // The item is read at its end, when its link and label are complete, and before its frame
        // goes.
        if (frames_.back().role == kItem) ReadItem(handle);
        frames_.pop_back();
    }

    bool KeepsSubtree(uint32_t handle) override {
        return !frames_.empty() && frames_.back().element == handle && frames_.back().role == kItem;
    }

private:
    enum Role : uint8_t { kOther, kNav, kList, kItem };
    struct Frame {
        uint32_t element;
        Role role;
    };

    void ReadItem(uint32_t item) {
        const uint32_t link = FindChildElement(item, core::String(u"a"));
        if (link == markup::kNoNode) return;
        const uint32_t typeAttribute = FindPrefixedAttribute(link, core::String(u"type"), core::String(), false);
        Landmark landmark;
        if (typeAttribute == markup::kNoNode || !GetAttributeValue(link, core::String(u"href"), landmark.href, true)) {
            return;
        }
        landmark.type = GuideTypeOfLandmark(NodeAt(typeAttribute).text);
        // An item whose words name no known guide type is left out, before the work of building
        // its label.
        if (!landmark.type) return;
        landmark.title = NavLabel(*this, link, codePage_);
        landmarks_.push_back(std::move(landmark));
    }

    int32_t codePage_;
    bool sawNav_ = false;   // the first landmarks "nav" started: later ones are not read
    bool sawList_ = false;  // its first "ol" started
    std::vector<Frame> frames_;
    std::vector<Landmark> landmarks_;
};

}  // namespace

const char16_t* GuideTypeOfLandmark(const core::String& types) {
    static constexpr std::pair<const char16_t*, const char16_t*> kTypes[] = {
        {u"bodymatter", u"text"},
        {u"cover", u"cover"},
        {u"titlepage", u"title-page"},
        {u"toc", u"toc"},
        {u"acknowledgments", u"acknowledgements"},
        {u"bibliography", u"bibliography"},
        {u"colophon", u"colophon"},
        {u"copyright-page", u"copyright-page"},
        {u"dedication", u"dedication"},
        {u"epigraph", u"epigraph"},
        {u"foreword", u"foreword"},
        {u"glossary", u"glossary"},
        {u"index", u"index"},
        {u"loi", u"loi"},
        {u"lot", u"lot"},
        {u"endnotes", u"notes"},
        {u"preface", u"preface"},
    };
    // The table's order decides, not the order of the words: "toc bodymatter" gives "text",
    // because "bodymatter" stands first in the table.
    for (const auto& [landmark, guide] : kTypes) {
        if (core::HoldsWordNoCase(types, landmark)) return guide;
    }
    return nullptr;
}

std::vector<Landmark> ReadNavigationLandmarks(const core::String& path, int32_t codePage) {
    LandmarksReader reader(codePage);
    reader.Status().silent = true;
    core::TextScanner text;
    if (reader.ReadMarkupFile(path, text, false) == -1) return {};
    reader.ParseStreamed(text);
    // Items gathered before a parse error are dropped too, so a caller gets the landmarks of a
    // document that parsed without one or an empty list.
    if (reader.Status().lastError != 0) return {};
    // The list is moved out of the reader, which ends with this call.
    return std::move(reader.Landmarks());
}

}  // namespace convert
