#pragma once
// Installing an add-on from the catalogue: the entry's checks and the confirmation, then
// download, unpack, check and swap in place of the installed copy.
#include "addonpkg.h"

Result<addonManifest> installAddon(const fs::path& dir, const std::string& id, const addonConfirm& confirm);
Result<addonManifest> installFromCatalog(const fs::path& dir, const addonCatalog& cat, const std::string& id,
                                         const addonConfirm& confirm);
// After the confirmation: download into the staging folder, unpack, check, swap in.
Result<addonManifest> fetchAndSwap(const fs::path& dir, const catalogEntry& e);
Result<addonManifest> unpackAddon(const fs::path& zipPath, const fs::path& dest, const std::string& id);
