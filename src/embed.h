#pragma once
// The page files carried inside the program: the shared ones (commonFS) and the edition's (uiFS).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

struct EmbeddedFile {
    std::string_view name;
    std::string_view data;
};

struct EmbeddedFS {
    std::vector<EmbeddedFile> files;

    // An absent file reads as empty text.
    std::string read(std::string_view name) const {
        for (const auto& f : files)
            if (f.name == name) return std::string(f.data);
        return {};
    }
    // Names (without the folder) of the files directly inside dir, in name order;
    // false when no file lies there, which counts as a folder that cannot be listed.
    bool list(std::string_view dir, std::vector<std::string>& names) const {
        names.clear();
        std::string prefix = std::string(dir) + "/";
        for (const auto& f : files) {
            if (f.name.substr(0, prefix.size()) != prefix) continue;
            std::string_view rest = f.name.substr(prefix.size());
            if (rest.find('/') == std::string_view::npos) names.emplace_back(rest);
        }
        std::sort(names.begin(), names.end());
        return !names.empty();
    }
};

const EmbeddedFS& commonFS();
const EmbeddedFS& uiFS();
// The program's fixed texts, with the build's addresses filled in.
const EmbeddedFS& textFS();
