#pragma once
// The chat page: sections of parts.html, assembly of index.html, and the page folder.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "addons.h"
#include "error.h"

namespace fs = std::filesystem;

std::map<std::string, std::string> parseParts(const std::string& text);
Result<std::string> buildIndexFor(const std::vector<loadedAddon>& addons);
Error writeAssets(const fs::path& dir);
// The add-on's script in its own function with the ADDON object, exceptions caught.
std::string addonJS(const loadedAddon& a);

std::string base64(std::string_view bytes);
// Compact JSON with sorted keys and "<", ">", "&", U+2028 and U+2029 escaped, safe inside <script>.
std::string scriptSafeJSON(const std::string& compactJson);
