#pragma once
// Installed add-ons as the page sees them: gathered from the add-ons folder at every page
// build, wrapped for the page, and their data files copied into the page folder.
#include <filesystem>
#include <string>
#include <vector>

#include "error.h"
#include "manifest.h"

namespace fs = std::filesystem;

struct loadedAddon : addonManifest {
    fs::path Dir;
    std::string Script;  // content of the "js" file; empty when none or unreadable
    std::string Style;   // content of the "css" file
};

// Sorted by id; writes or removes problems.txt. Never fails.
std::vector<loadedAddon> loadAddons(const fs::path& dir);
// Copies each add-on's "files" into ui/lib/addons/<id> and removes folders of others.
Error writeAddonFiles(const fs::path& uiDir, const std::vector<loadedAddon>& addons);
// Writes every closing tag of that name (any letter case) with an escaped slash.
std::string safeInline(const std::string& text, const std::string& tag);
