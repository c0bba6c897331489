#pragma once
// Installed add-ons as the page sees them. Installing and checking packages comes later;
// for now no add-on is ever loaded, and the page is built with an empty list.
#include <filesystem>
#include <string>
#include <vector>

#include "error.h"

namespace fs = std::filesystem;

struct loadedAddon {
    std::string ID, Name, Version, Description, Notice, System;
    std::string Script;  // addon.js as read from its folder
    std::string Style;   // addon.css
};

std::vector<loadedAddon> loadAddons(const fs::path& dir);
Error writeAddonFiles(const fs::path& uiDir, const std::vector<loadedAddon>& addons);
// Writes every closing tag of that name (any letter case) with an escaped slash.
std::string safeInline(const std::string& text, const std::string& tag);
std::string addonJS(const loadedAddon& a);
