// skinpack [--custom CLASS]... ARCHIVE SKIN...
// Checks every skin (".xml"; other files, such as icons, are taken as they
// are) and writes them, sorted and with a fixed date, into the
// archive under their file names; the same skins always give the same bytes.
// Any skin error is printed with its file and line, and no archive is left.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paneui/DialogBuilder.h"
#include "platform/paneui/SkinArchive.h"

int main(int argc, char** argv) {
    std::vector<std::string> custom, skins;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--custom") == 0 && i + 1 < argc) custom.emplace_back(argv[++i]);
        else if (output.empty()) output = argv[i];
        else skins.emplace_back(argv[i]);
    }
    if (output.empty() || skins.empty()) {
        std::fprintf(stderr, "usage: skinpack [--custom CLASS]... ARCHIVE SKIN...\n");
        return 2;
    }
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& path : skins) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "skinpack: cannot read %s\n", path.c_str());
            return 1;
        }
        const std::string name = std::filesystem::path(path).filename().string();
        if (text.str().size() > PaneUI::kMaxSkinEntry) {
            std::fprintf(stderr, "skinpack: %s is larger than 1 MiB\n", path.c_str());
            return 1;
        }
        // Images (a window's icon) go in as they are; every skin is checked.
        const bool skin = name.size() >= 4 && name.compare(name.size() - 4, 4, ".xml") == 0;
        const std::string error = skin ? PaneUI::CheckSkin(text.str(), path, custom) : std::string();
        if (!error.empty()) {
            std::fprintf(stderr, "skinpack: %s\n", error.c_str());
            return 1;
        }
        for (const auto& e : entries) {
            if (e.first == name) {
                std::fprintf(stderr, "skinpack: two skins named %s\n", name.c_str());
                return 1;
            }
        }
        entries.emplace_back(name, text.str());
    }
    const std::string bytes = PaneUI::BuildSkinArchive(std::move(entries));
    const std::string partial = output + ".part";
    const auto folder = std::filesystem::path(output).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush()) {
            std::fprintf(stderr, "skinpack: cannot write %s\n", partial.c_str());
            std::filesystem::remove(partial, ignored);
            return 1;
        }
    }
    std::filesystem::rename(partial, output, ignored);
    if (ignored) {
        std::fprintf(stderr, "skinpack: cannot write %s\n", output.c_str());
        std::filesystem::remove(partial, ignored);
        return 1;
    }
    return 0;
}
