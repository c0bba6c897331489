#include "addons.h"

#include "error.h"

std::vector<loadedAddon> loadAddons(const fs::path&) { return {}; }

Error writeAddonFiles(const fs::path&, const std::vector<loadedAddon>&) { return {}; }

std::string safeInline(const std::string& text, const std::string& tag) {
    std::string needle = "</" + toLower(tag);
    std::string lower = toLower(text);
    std::string out;
    size_t from = 0;
    for (size_t at; (at = lower.find(needle, from)) != std::string::npos; from = at + 2) {
        out.append(text, from, at - from);
        out += "<\\/";
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string addonJS(const loadedAddon& a) { return safeInline(a.Script, "script"); }
