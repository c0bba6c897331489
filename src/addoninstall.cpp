/*
 * Installs an add-on from the catalogue and keeps the old copy until the new one is in place.
 * installAddon fetches the list and hands over to installFromCatalog, which checks the chosen
 * entry and asks for confirmation before fetchAndSwap changes anything on disk. The package is
 * downloaded and unpacked in a staging folder, so a failed check leaves the installed folder
 * alone. Only a checked copy is swapped in, by renames, and the previous one is moved back if the
 * last rename fails.
 */
#include "addoninstall.h"

#include <cstdio>

#include "addonfetch.h"
#include "config.h"
#include "edition.h"
#include "download.h"
#include "sys.h"
#include "zipreader.h"

namespace {
Error invalidID(const std::string& id) { return Error::make("invalid add-on id " + quote(id)); }

const char* programTypes[] = {".bat", ".cmd", ".com", ".dll", ".exe", ".hta", ".jar",
                              ".lnk", ".msi", ".ps1", ".scr", ".sys", ".vbs", ".wsf"};

// Judges by the last extension in any letter case: "Setup.EXE" gives ".exe" and counts as a
// program, while a name without a dot does not.
bool isProgram(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = toLower(name.substr(dot));
    for (const char* t : programTypes)
        if (ext == t) return true;
    return false;
}

Error extract(zipArchive& z, const zipEntry& e, const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);  // replaces a file of that name, never writes through a link
    auto f = sys::openFile(path, sys::FileMode::truncate);
    if (f.err) return f.err;
    int64_t written = 0;
    Error err = zipRead(z, e, [&](const char* data, size_t n) -> Error {
        written += static_cast<int64_t>(n);
        // Counts the bytes really unpacked, since the sizes declared in the zip, which unpackAddon
        // adds up, need not match them.
        if (written > addonMaxTotal) return Error::make("the add-on is too large");
        if (std::fwrite(data, 1, n, f.value) != n) return Error::make("write " + sys::pathText(path) + ": disk full?");
        return {};
    });
    // Closing flushes the last buffered bytes, so a write can still fail here; an earlier error is
    // kept because it names the first cause.
    if (std::fclose(f.value) != 0 && !err) err = Error::make("close " + sys::pathText(path));
    return err;
}
}  // namespace

Result<addonManifest> unpackAddon(const fs::path& zipPath, const fs::path& dest, const std::string& id) {
    zipArchive z;
    if (Error e = zipOpen(zipPath, z)) return {{}, Error::wrap("the add-on file is damaged", e)};
    if (z.entries.size() > addonMaxEntries) return {{}, Error::make("the add-on has too many files")};
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return {{}, Error::make("mkdir " + sys::pathText(dest) + ": " + ec.message())};
    int64_t total = 0;
    for (const auto& e : z.entries) {
        if (!e.Name.empty() && e.Name.back() == '/') continue;
        // The upper mode bits hold the Unix file type: 0120777 masks to 0120000, a symbolic link,
        // while 0100644 masks to 0100000, a plain file.
        bool link = (e.Mode & 0170000) == 0120000;
        if (!validAddonFile(e.Name) || link)
            return {{}, Error::make("the add-on contains a file that isn't allowed (" + quote(e.Name) + ")")};
        if (isProgram(e.Name))
            return {{}, Error::make("the add-on contains a program file, which isn't allowed (" + quote(e.Name) + ")")};
        // Capped before the cast so a huge declared size can't turn negative or overflow the sum:
        // 2^63 counts as 209715201, one over the limit, and the next line refuses it.
        total += static_cast<int64_t>(std::min<uint64_t>(e.Size, static_cast<uint64_t>(addonMaxTotal) + 1));
        if (total > addonMaxTotal) return {{}, Error::make("the add-on is too large")};
        if (Error err = extract(z, e, dest / e.Name)) return {{}, err};
    }
    auto text = readFile(dest / "addon.json");
    if (text.err) return {{}, Error::make("the add-on has no addon.json")};
    auto m = decodeManifest(text.value);
    if (m.err) return {{}, Error::wrap("the add-on's addon.json can't be read", m.err)};
    // The folder is named after the requested id, so a package made for another id must not land
    // in it.
    if (m.value.ID != id)
        return {{}, Error::make("the add-on file is for " + quote(m.value.ID) + ", not " + quote(id))};
    if (Error e = checkManifest(m.value, dest)) return {{}, e};
    std::vector<std::string> names = {m.value.JS, m.value.CSS};
    names.insert(names.end(), m.value.Files.begin(), m.value.Files.end());
    for (const auto& n : names) {
        if (n.empty()) continue;
        // symlink_status looks at the entry itself, so a link does not count as the file.
        if (!fs::is_regular_file(fs::symlink_status(dest / n, ec))) return {{}, Error::make("the add-on is missing " + n)};
    }
    return m;
}

Result<addonManifest> fetchAndSwap(const fs::path& dir, const catalogEntry& e) {
    const std::string& id = e.ID;
    // The id names folders that are deleted below: "" or ".." would be the add-ons folder.
    if (!validAddonID(id)) return {{}, invalidID(id)};
    fs::path root = addonsDir(dir);
    // Lies inside the add-ons folder so the swap is a rename between neighbours, and its leading
    // dot makes loadAddons pass it over.
    fs::path staging = root / ".download";
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return {{}, Error::make("mkdir " + sys::pathText(staging) + ": " + ec.message())};
    fs::path pkg = staging / e.File;
    fs::remove(pkg, ec);
    asset a{e.File, addonBaseURL + e.File, e.Size, e.SHA256};
    if (Error err = download(a, pkg, "Add-on")) return {{}, err};

    // From here on the package goes whatever the outcome.
    struct Drop {
        fs::path p;
        ~Drop() {
            std::error_code ec;
            fs::remove(p, ec);
        }
    } drop{pkg};
    // For id "clock" these are .download/clock, .download/clock.old and clock itself; leftovers in
    // the first two are cleared before use.
    fs::path fresh = staging / id, old = staging / (id + ".old"), live = root / id;
    (void)sys::removeTree(fresh);
    auto m = unpackAddon(pkg, fresh, id);
    if (m.err) {
        (void)sys::removeTree(fresh);
        return m;
    }
    (void)sys::removeTree(old);
    // The first test is true even for a link whose target is gone; isLink adds links that the
    // standard call may not see.
    bool had = fs::exists(fs::symlink_status(live, ec)) || sys::isLink(live);
    if (had && sys::isLink(live)) {
        // A linked folder isn't an add-on of ours: the link goes as itself (moving it aside
        // could move what it points to), and its target is never touched.
        if (Error err = sys::removeTree(live)) {
            (void)sys::removeTree(fresh);
            return {{}, Error::wrap("couldn't replace the old copy", err)};
        }
        had = false;
    } else if (had) {
        if (Error err = moveAddonFolder(live, old)) {
            (void)sys::removeTree(fresh);
            return {{}, Error::wrap("couldn't replace the old copy", err)};
        }
    }
    if (Error err = moveAddonFolder(fresh, live)) {
        // Back through the same tries: what held the new copy out may hold the old one too.
        if (had)
            if (Error back = moveAddonFolder(old, live))
                return {{}, Error::wrapAs(err.message() + "; the installed version couldn't be put back either (" +
                                              back.message() + "), so the add-on is missing until it is added again",
                                          err)};
        // Reached when there was no old copy or it is back in place, so the first error is enough.
        return {{}, err};
    }
    (void)sys::removeTree(old);
    return m;
}

namespace {
Error builtinError() {
    return Error::make(strf("%s already has this built in", std::string(edition::productName).c_str()));
}

bool endsWithZip(const std::string& f) { return f.size() >= 4 && toLower(f.substr(f.size() - 4)) == ".zip"; }
}  // namespace

Result<addonManifest> installAddon(const fs::path& dir, const std::string& id, const addonConfirm& confirm) {
    // Asked before fetching, which spares the download of the list for an id that can't be
    // installed.
    if (isBuiltin(id)) return {{}, builtinError()};
    auto cat = fetchCatalog();
    if (cat.err) return {{}, cat.err};
    return installFromCatalog(dir, cat.value, id, confirm);
}

Result<addonManifest> installFromCatalog(const fs::path& dir, const addonCatalog& cat, const std::string& id,
                                         const addonConfirm& confirm) {
    const std::string product(edition::productName);
    if (!validAddonID(id)) return {{}, invalidID(id)};
    if (isBuiltin(id)) return {{}, builtinError()};
    const catalogEntry* entry = nullptr;
    for (const auto& e : cat.Addons)
        if (e.ID == id) entry = &e;  // the last one wins
    if (!entry) return {{}, Error::make("there's no add-on called " + quote(id))};
    const catalogEntry& e = *entry;
    if (!validAddonFile(e.File) || !endsWithZip(e.File) || e.Size < 1 || e.Size > addonMaxZip)
        return {{}, Error::make("the add-on list entry for " + quote(id) + " is invalid")};
    if (!editionAllowed(e.Editions))
        return {{}, Error::make(strf("%s isn't made for %s", e.Name.c_str(), product.c_str()))};
    // Only -1, this product being older than MinApp, refuses; an empty MinApp sets no minimum.
    if (!e.MinApp.empty() && cmpVersion(std::string(edition::productVersion), e.MinApp) == -1)
        return {{}, Error::make(strf("%s needs %s %s or newer. Download the latest version from %s/sunmere first",
                                     e.Name.c_str(), product.c_str(), e.MinApp.c_str(), edition::makerHost().c_str()))};
    auto installed = installedManifest(dir, id);
    // confirm may also take the lock on add-on changes, as runAddonURL's does, so nothing in the
    // add-ons folder may be written before it returns true. An empty confirm goes straight on.
    if (confirm && !confirm(e, installed)) return {{}, errCancelled};
    return fetchAndSwap(dir, e);
}
