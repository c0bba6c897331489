#pragma once
// The add-on catalogue and packages: the records, the installed add-on, removing.
// Fetching is addonfetch.h; installing (download, unpack, check, swap) addoninstall.h.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "manifest.h"

namespace fs = std::filesystem;

inline constexpr int64_t addonMaxZip = 83886080;
inline constexpr int64_t addonMaxTotal = 209715200;
inline constexpr size_t addonMaxEntries = 203;
inline constexpr size_t catalogMaxBytes = 1048576;

struct catalogEntry {
    std::string ID, Name, Version, Description, MinApp;
    std::vector<std::string> Editions;
    std::string File;
    int64_t Size = 0;
    std::string SHA256;
};

struct addonCatalog {
    std::vector<catalogEntry> Addons;
};

// Called with the chosen entry and the installed manifest (if any); false declines.
using addonConfirm = std::function<bool(const catalogEntry&, const std::optional<addonManifest>&)>;

// One JSON value from the start of text; whatever follows it is ignored.
Result<addonCatalog> decodeCatalog(const std::string& text);
// Where the catalogue and packages lie: the build's addonBase; tests point it at loopback.
extern std::string addonBaseURL;
std::optional<addonManifest> installedManifest(const fs::path& dir, const std::string& id);
Error removeAddon(const fs::path& dir, const std::string& id);
// Renames an add-on's folder, trying again for a few seconds; a failure names a file held open.
Error moveAddonFolder(const fs::path& from, const fs::path& to);
