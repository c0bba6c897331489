#pragma once
// The add-on catalogue and packages: fetching the list, installing (download, unpack,
// check, swap) and removing.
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
// The whole exchange of a catalogue fetch; tests shorten it.
extern int catalogLimitMs;
Result<addonCatalog> fetchCatalog();
std::optional<addonManifest> installedManifest(const fs::path& dir, const std::string& id);
Result<addonManifest> installAddon(const fs::path& dir, const std::string& id, const addonConfirm& confirm);
Result<addonManifest> installFromCatalog(const fs::path& dir, const addonCatalog& cat, const std::string& id,
                                         const addonConfirm& confirm);
// After the confirmation: download into the staging folder, unpack, check, swap in.
Result<addonManifest> fetchAndSwap(const fs::path& dir, const catalogEntry& e);
Result<addonManifest> unpackAddon(const fs::path& zipPath, const fs::path& dest, const std::string& id);
Error removeAddon(const fs::path& dir, const std::string& id);
