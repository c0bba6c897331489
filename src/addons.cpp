/*
 * Gathers the installed add-ons for a page build and puts their data files into the page folder.
 * loadAddons walks the add-ons folder, leaves out what it can't use, and returns the rest with
 * script and style text read in. writeAddonFiles copies the files of that list and then deletes
 * the folders of add-ons not in it, so it needs the full list each time. safeInline prepares text
 * for placing inside an HTML element.
 */
#include "addons.h"

#include <algorithm>

#include "config.h"
#include "sys.h"

namespace {
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// An empty name means the manifest names no such file; a failed read gives the same empty text, so
// the add-on still loads.
std::string readOrEmpty(const fs::path& dir, const std::string& name) {
    if (name.empty()) return {};
    auto r = readFile(dir / name);
    return r.err ? std::string() : r.value;
}
}  // namespace

std::vector<loadedAddon> loadAddons(const fs::path& dir) {
    std::vector<loadedAddon> out;
    fs::path root = addonsDir(dir);
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return out;
    std::vector<std::pair<std::string, fs::path>> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Links are not followed: an add-on is a real folder inside the add-ons folder. The
        // platform says what a link is (on Windows symlink_status doesn't see junctions).
        std::error_code sec;
        if (!fs::is_directory(it->symlink_status(sec)) || sys::isLink(it->path())) continue;
        std::string name = sys::pathText(it->path().filename());
        // Passes over .download, where installs and removals keep unfinished copies.
        if (name.empty() || name[0] == '.') continue;
        entries.emplace_back(name, it->path());
    }
    // Directory order is unspecified; sorting keeps the lines of problems.txt in the same order
    // from build to build.
    std::sort(entries.begin(), entries.end());

    std::vector<std::string> problems;
    for (const auto& [name, folder] : entries) {
        auto text = readFile(folder / "addon.json");
        // A folder without a readable addon.json is not taken for an add-on and isn't reported.
        if (text.err) continue;
        auto m = decodeManifest(text.value);
        if (m.err) {
            problems.push_back(name + ": addon.json can't be read");
            continue;
        }
        if (Error e = checkManifest(m.value, folder)) {
            problems.push_back(e.message());
            continue;
        }
        // Checked before the data files, so a disabled add-on that lacks some adds no problem line
        // for them.
        if (isBuiltin(m.value.ID) || present(folder / "disabled")) continue;
        // A folder left half-deleted keeps its manifest without its files: the page is built
        // without it rather than not at all.
        auto missing = std::find_if(m.value.Files.begin(), m.value.Files.end(), [&](const std::string& f) {
            std::error_code fec;
            return !f.empty() && !fs::is_regular_file(folder / f, fec);
        });
        if (missing != m.value.Files.end()) {
            problems.push_back("add-on " + quote(m.value.ID) + " is missing " + *missing);
            continue;
        }
        loadedAddon a;
        static_cast<addonManifest&>(a) = m.value;
        a.Dir = folder;
        a.Script = readOrEmpty(folder, a.JS);
        a.Style = readOrEmpty(folder, a.CSS);
        out.push_back(std::move(a));
    }
    std::sort(out.begin(), out.end(), [](const loadedAddon& x, const loadedAddon& y) { return x.ID < y.ID; });

    fs::path list = root / "problems.txt";
    if (problems.empty()) {
        // A list left from an earlier build would report problems that are gone.
        fs::remove(list, ec);
    } else {
        std::string body;
        for (const auto& p : problems) body += p + "\r\n";
        (void)writeFile(list, body);  // a page build never fails for its problem list
    }
    return out;
}

Error writeAddonFiles(const fs::path& uiDir, const std::vector<loadedAddon>& addons) {
    fs::path root = uiDir / "lib" / "addons";
    for (const auto& a : addons) {
        fs::path target = root / a.ID;
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) return Error::make("mkdir " + sys::pathText(target) + ": " + ec.message());
        for (const auto& f : a.Files) {
            if (f.empty()) continue;
            if (Error e = copyFile(a.Dir / f, target / f)) return Error::wrap("add-on " + a.ID, e);
        }
    }
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // Without the folder there is nothing to clean up, which is no error.
    if (ec) return {};
    // Collected first and deleted after the walk, because whether an iterator notices entries
    // removed under it is unspecified.
    std::vector<fs::path> stale;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = sys::pathText(it->path().filename());
        bool keep = std::any_of(addons.begin(), addons.end(), [&](const loadedAddon& a) { return a.ID == name; });
        if (!keep) stale.push_back(it->path());
    }
    for (const auto& p : stale) (void)sys::removeTree(p);  // best effort, like the rest of the clean-up
    return {};
}

// An HTML parser ends a script or style element at its closing tag even inside a string. With tag
// "script", "a</SCRIPT" becomes "a<\/SCRIPT": the match at 1 copies "a", writes three characters
// and goes on at 3. Positions found in lower are used on text, so toLower must keep the length.
std::string safeInline(const std::string& text, const std::string& tag) {
    std::string needle = "</" + toLower(tag);
    std::string lower = toLower(text);
    std::string out;
    size_t from = 0;
    for (size_t at; (at = lower.find(needle, from)) != std::string::npos; from = at + 2) {
        out.append(text, from, at - from);
        out += "<\\/";
    }
    out.append(text, from, std::string::npos);
    return out;
}
