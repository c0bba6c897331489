/*
 * Turns the catalogue's JSON into records, reads the manifest of an installed add-on, and moves or
 * removes add-on folders. decodeCatalog passes each list element to decodeEntry, and one bad
 * element fails the whole list. Removal renames the folder into the same staging place, with the
 * same ".old" name, that fetchAndSwap uses for a replaced copy, and deletes it there.
 */
#include "addonpkg.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "config.h"
#include "edition.h"
#include "sys.h"

using nlohmann::json;

namespace {
Error unreadable(const std::string& why) { return Error::make(why); }

// Null counts as absent: out keeps its value and the field passes. Other types than a string are
// refused.
bool takeText(const json& v, std::string& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

Result<catalogEntry> decodeEntry(const json& j) {
    if (!j.is_object()) return {{}, unreadable("an add-on entry isn't an object")};
    catalogEntry e;
    for (const auto& [key, v] : j.items()) {
        // Keys match in any letter case, and unknown ones are ignored because ok stays true, so
        // the list can gain fields without breaking this reader.
        std::string k = toLower(key);
        bool ok = true;
        if (k == "id") ok = takeText(v, e.ID);
        else if (k == "name") ok = takeText(v, e.Name);
        else if (k == "version") ok = takeText(v, e.Version);
        else if (k == "description") ok = takeText(v, e.Description);
        else if (k == "min_app") ok = takeText(v, e.MinApp);
        else if (k == "file") ok = takeText(v, e.File);
        else if (k == "sha256") ok = takeText(v, e.SHA256);
        else if (k == "size") {
            // Whole numbers only: 5 is taken, 5.0 and "5" are refused.
            if (v.is_number_integer()) e.Size = v.get<int64_t>();
            else ok = v.is_null();
        } else if (k == "editions") {
            if (v.is_array()) {
                for (const auto& x : v) {
                    if (!x.is_string()) return {{}, unreadable("wrong type in \"editions\"")};
                    e.Editions.push_back(x.get<std::string>());
                }
            } else ok = v.is_null();
        }
        if (!ok) return {{}, unreadable("wrong type for \"" + key + "\"")};
    }
    return {e, {}};
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}
}  // namespace

std::string addonBaseURL = edition::addonBase();

Result<addonCatalog> decodeCatalog(const std::string& text) {
    json j;
    try {
        // Stream reading stops after the first JSON value, where json::parse on the string would
        // refuse trailing text; fetchCatalog relies on this when it cuts a long answer.
        std::istringstream in(text);
        in >> j;
    } catch (const json::exception& e) {
        return {{}, Error::make(e.what())};
    }
    if (!j.is_object()) return {{}, unreadable("the list isn't a JSON object")};
    addonCatalog cat;
    for (const auto& [key, v] : j.items()) {
        if (toLower(key) != "addons" || v.is_null()) continue;
        if (!v.is_array()) return {{}, unreadable("wrong type for \"" + key + "\"")};
        // Two spellings such as "Addons" and "addons" can both get here; the later list replaces
        // the earlier instead of adding to it.
        cat.Addons.clear();
        for (const auto& x : v) {
            auto e = decodeEntry(x);
            if (e.err) return {{}, e.err};
            cat.Addons.push_back(e.value);
        }
    }
    return {cat, {}};
}

// id goes straight into the path, so it must have passed validAddonID. An absent or unreadable
// manifest gives the same empty result.
std::optional<addonManifest> installedManifest(const fs::path& dir, const std::string& id) {
    auto text = readFile(addonsDir(dir) / id / "addon.json");
    if (text.err) return std::nullopt;
    auto m = decodeManifest(text.value);
    if (m.err) return std::nullopt;
    return m.value;
}

Error moveAddonFolder(const fs::path& from, const fs::path& to) {
    // Windows won't move a folder while a file in it is open, and a scan opens files for a
    // moment: a few tries, then the file is named.
    std::error_code ec = renameRetried(from, to);
    if (!ec) return {};
    if (auto open = sys::openFileIn(from))
        return Error::make(sys::pathText(*open) + " is open in another program (a virus scan, an editor); close it and "
                                                  "try again");
    return Error::make("rename " + sys::pathText(from) + ": " + ec.message());
}

Error removeAddon(const fs::path& dir, const std::string& id) {
    fs::path root = addonsDir(dir), folder = root / id;
    if (!validAddonID(id) || !present(folder)) return Error::make("that add-on isn't installed");
    // A link goes as itself: moving it aside could move what it points to (Wine does).
    if (sys::isLink(folder)) return sys::removeTree(folder);
    // Out of the add-ons folder first, so a deletion that stops part way (a file held open)
    // leaves nothing that a page build would meet; the next change of this id clears it.
    fs::path staging = root / ".download", aside = staging / (id + ".old");
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return Error::make("mkdir " + sys::pathText(staging) + ": " + ec.message());
    // A leftover must be gone before the rename below can take its name; a failure here stops the
    // removal with the add-on still in place.
    if (Error e = sys::removeTree(aside)) return e;
    if (Error e = moveAddonFolder(folder, aside)) return Error::wrap("couldn't remove the add-on", e);
    (void)sys::removeTree(aside);
    // Success even if the deletion above was incomplete, as the add-on has already left its place.
    return {};
}
