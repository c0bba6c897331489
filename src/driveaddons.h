#pragma once
// Add-ons carried on an installation drive: its catalogue, the entries usable here, and
// the offer near the end of Setup. Everything on the drive is untrusted input.
#include <filesystem>
#include <optional>
#include <vector>

#include "addonpkg.h"

// The drive's addons/catalog.json, or none (no drive, no file, too large, unreadable).
std::optional<addonCatalog> driveCatalog();
// The drive's entries that can be installed here, in catalogue order.
std::vector<catalogEntry> driveAddons();
// Lists the usable add-ons, asks once, and installs them into the install folder dir.
void offerDriveAddons(const std::filesystem::path& dir);
