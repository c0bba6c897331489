/*
 * Reads the add-on catalogue on an installation drive, narrows it to entries that fit this
 * program, and installs those the user accepts. driveCatalog feeds driveAddons, which feeds
 * offerDriveAddons. Any failure to read or decode the catalogue ends as "no add-ons", so Setup
 * goes on without a message.
 */
#include "driveaddons.h"

#include <cstdio>
#include <memory>

#include "addoninstall.h"
#include "console.h"
#include "drive.h"
#include "edition.h"
#include "manifest.h"
#include "sys.h"

namespace {
// At most catalogMaxBytes + 1 bytes, so an oversized file is known without reading it all.
std::optional<std::string> readCapped(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(p, ec))) return std::nullopt;
    auto f = sys::openFile(p, sys::FileMode::read);
    if (f.err) return std::nullopt;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(f.value, std::fclose);
    std::string text(catalogMaxBytes + 1, '\0');
    size_t n = std::fread(text.data(), 1, text.size(), in.get());
    // The buffer has room for one byte more than the limit, so filling it proves the file is too
    // large.
    if (std::ferror(in.get()) || n > catalogMaxBytes) return std::nullopt;
    text.resize(n);
    return text;
}
}  // namespace

std::optional<addonCatalog> driveCatalog() {
    fs::path root = driveRoot();
    if (root.empty()) return std::nullopt;
    auto text = readCapped(root / "addons" / "catalog.json");
    if (!text) return std::nullopt;
    auto cat = decodeCatalog(*text);
    if (cat.err) return std::nullopt;
    return cat.value;
}

std::vector<catalogEntry> driveAddons() {
    std::vector<catalogEntry> usable;
    auto cat = driveCatalog();
    if (!cat) return usable;
    const std::string version(edition::productVersion);
    for (const auto& e : cat->Addons) {
        if (!validAddonID(e.ID) || isBuiltin(e.ID)) continue;
        if (!editionAllowed(e.Editions)) continue;
        // An empty MinApp sets no lower limit; otherwise the entry is dropped when this program's
        // version is the lower one.
        if (!e.MinApp.empty() && cmpVersion(version, e.MinApp) == -1) continue;
        // The file must also be present with the catalogue's size, so an add-on that is listed but
        // not carried is not offered.
        if (!validAddonFile(e.File) || driveFile(asset{e.File, "", e.Size, e.SHA256}).empty()) continue;
        usable.push_back(e);
    }
    return usable;
}

void offerDriveAddons(const fs::path& dir) {
    // The catalogue handed to installFromCatalog holds just the filtered entries, not the drive's
    // full list.
    addonCatalog cat{driveAddons()};
    if (cat.Addons.empty()) return;
    say();
    say("  This drive also has add-ons:");
    for (const auto& e : cat.Addons) say(plainText(strf("    - %s (version %s)", e.Name.c_str(), e.Version.c_str())));
    if (!askYesNo("  Add them too? (Y/n): ", true)) {
        say("  Skipped. You can add them later from the Add-ons button in the chat.");
        return;
    }
    for (const auto& e : cat.Addons) {
        auto m = installFromCatalog(dir, cat, e.ID, nullptr);
        // A failed add-on is reported and the loop goes on, so one bad package doesn't hold back
        // the others.
        if (m.err) say(plainText(strf("    %s wasn't added: %s", e.Name.c_str(), m.err.message().c_str())));
        else say(plainText(strf("    Added %s %s.", m.value.Name.c_str(), m.value.Version.c_str())));
    }
}
