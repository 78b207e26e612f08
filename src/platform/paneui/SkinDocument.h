#pragma once
// Inside the library: a skin parsed into a tree of elements with the line
// each starts on, and the table of the elements and attributes we know.

#include <string>
#include <utility>
#include <vector>

namespace PaneUI {

struct SkinNode {
    std::string element;
    std::vector<std::pair<std::string, std::string>> attributes;
    int line = 0;
    std::vector<SkinNode> children;
    const std::string* Find(const std::string& name) const;
};

// Parses with GLib's strict parser; false with "file:line: message".
bool ParseSkin(const std::string& text, const std::string& fileName, SkinNode& root,
               std::string& error);

// Whether the element names a control of the library (not a custom one).
bool IsKnownElement(const std::string& element);
// Checks the attributes of a known element (and, for the root, its place).
// Empty when sound.
std::string CheckAttributes(const SkinNode& node, bool isRoot);

bool ParseBool(const std::string& text, bool& value);
bool ParseInt(const std::string& text, int& value);
bool ParseInts(const std::string& text, int* values, int count);

}  // namespace PaneUI
