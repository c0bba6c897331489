#include "addons.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "config.h"
#include "page.h"
#include "sys.h"

namespace {
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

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
        // Links are not followed: an add-on is a real folder inside the add-ons folder.
        std::error_code sec;
        if (!fs::is_directory(it->symlink_status(sec))) continue;
        std::string name = sys::pathText(it->path().filename());
        if (name.empty() || name[0] == '.') continue;
        entries.emplace_back(name, it->path());
    }
    std::sort(entries.begin(), entries.end());

    std::vector<std::string> problems;
    for (const auto& [name, folder] : entries) {
        auto text = readFile(folder / "addon.json");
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
        if (isBuiltin(m.value.ID) || present(folder / "disabled")) continue;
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
    if (ec) return {};
    std::vector<fs::path> stale;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = sys::pathText(it->path().filename());
        bool keep = std::any_of(addons.begin(), addons.end(), [&](const loadedAddon& a) { return a.ID == name; });
        if (!keep) stale.push_back(it->path());
    }
    for (const auto& p : stale) fs::remove_all(p, ec);
    return {};
}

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

std::string addonJS(const loadedAddon& a) {
    nlohmann::json obj = {{"base", "lib/addons/" + a.ID + "/"}, {"id", a.ID}, {"name", a.Name}, {"version", a.Version}};
    std::string addon = scriptSafeJSON(obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return "\n// ---- add-on: " + a.ID + " " + a.Version + "\n" +
           "(function (ADDON) {\n"
           "try {\n" +
           safeInline(a.Script, "script") + "\n" +
           "} catch (e) { console.error(\"Add-on \" + ADDON.id + \" failed:\", e); }\n"
           "})(" + addon + ");\n";
}
