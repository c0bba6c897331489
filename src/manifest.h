#pragma once
// The add-on manifest (addon.json), the rules every manifest must pass before an add-on
// is used or installed, and version comparison.
#include <filesystem>
#include <string>
#include <vector>

#include "error.h"

namespace fs = std::filesystem;

inline constexpr size_t addonMaxFiles = 200;

struct addonManifest {
    std::string ID, Name, Version, Description, MinApp;
    std::vector<std::string> Editions;
    std::string JS, CSS;
    std::vector<std::string> Files;
    std::string System, Notice;
};

// Key names match in any letter case, other keys are ignored, and a value of the wrong
// type makes the whole manifest unreadable.
Result<addonManifest> decodeManifest(const std::string& json);

// folder may be empty to skip the folder-name rule.
Error checkManifest(const addonManifest& m, const fs::path& folder);
// -1 when a is older than b, 0 when equal, 1 when newer; missing or non-numeric parts count 0.
int cmpVersion(const std::string& a, const std::string& b);
bool editionAllowed(const std::vector<std::string>& editions);
bool isBuiltin(const std::string& id);
fs::path addonsDir(const fs::path& dir);

bool validAddonID(const std::string& id);
// addonFileRe, and not a name Windows keeps for a device or would store changed.
bool validAddonFile(const std::string& name);
bool validVersion(const std::string& v);
