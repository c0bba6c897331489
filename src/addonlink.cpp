#include "addonlink.h"

#include <ctime>

#include "addoninstall.h"
#include "addonpkg.h"
#include "console.h"
#include "edition.h"
#include "engine.h"
#include "manifest.h"
#include "page.h"
#include "sys.h"

using namespace std::chrono_literals;

bool isAddonLink(const std::string& link) {
    return toLower(link).rfind(std::string(edition::addonScheme) + ":", 0) == 0;
}

addonAction parseAddonLink(const std::string& link) {
    std::string rest = link;
    if (auto colon = rest.find(':'); colon != std::string::npos) rest = rest.substr(colon + 1);
    const char* trim = "/ \"'";
    size_t a = rest.find_first_not_of(trim);
    rest = a == std::string::npos ? "" : toLower(rest.substr(a, rest.find_last_not_of(trim) - a + 1));
    for (const char* word : {"install", "remove"}) {
        std::string prefix = std::string(word) + "-";
        if (rest.rfind(prefix, 0) == 0 && validAddonID(rest.substr(prefix.size())))
            return {word, rest.substr(prefix.size())};
    }
    return {"invalid", ""};
}

namespace {
std::string base36(int64_t v) {
    if (v <= 0) return "0";
    std::string s;
    for (; v > 0; v /= 36) s.insert(s.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
    return s;
}

// The change ends with the rebuild: the lock goes before anything that waits for the user or
// for the engine, so a window left open never holds up another add-on link.
void refreshPage(const fs::path& dir, sys::FileLock& lock) {
    Error e = writeAssets(dir);
    lock.unlock();
    if (e) fail(Error::wrap("could not update the chat page", e));
}

void cancelled() {
    say("  Cancelled. Nothing was changed.");
    clk::sleep(2000ms);
}

// One add-on change at a time: two windows changing the add-ons folder and rebuilding the
// page together could leave a page built without the other's add-on. A lock that can't be
// made at all (a read-only folder) doesn't stop the change.
bool lockChanges(const fs::path& dir, sys::FileLock& lock) {
    std::error_code ec;
    fs::create_directories(addonsDir(dir), ec);
    const fs::path p = addonsDir(dir) / ".lock";
    if (lock.tryLock(p) != sys::FileLock::busy) return true;
    say("  Another add-on change is still open in another window. Waiting for it to finish...");
    for (auto waited = 0ms; waited < 10min; waited += 500ms) {
        clk::sleep(500ms);
        if (lock.tryLock(p) != sys::FileLock::busy) return true;
    }
    say("  It didn't finish, so nothing was changed here. Try again when it's done.");
    clk::sleep(3000ms);
    return false;
}

}  // namespace

bool confirmInstall(const catalogEntry& e, const std::optional<addonManifest>& installed) {
    say();
    // The list and the manifest come from outside: no control characters reach the console.
    say(strf("  Add-on:  %s  (version %s, %.1f MB)", plainText(e.Name).c_str(), plainText(e.Version).c_str(),
             static_cast<double>(e.Size) / 1e6));
    if (!e.Description.empty()) say("  " + plainText(e.Description));
    if (installed) say("  Installed now: version " + plainText(installed->Version));
    say();
    return askYesNo(strf("  Add it to %s? (Y/n): ", std::string(edition::productName).c_str()), true);
}
std::string addonChangeURL(const config& c, int64_t now) {
    std::string url = "http://127.0.0.1:" + std::to_string(c.Port) + "/?addons=" + base36(now);
    if (c.LAN && !c.Key.empty()) url += "#k=" + c.Key;
    return url;
}

void finishAddonChange(const config& c) {
    if (healthy(c)) {
        say("  Opening the chat. If it's already open in another tab, refresh it (F5).");
        sys::openBrowser(addonChangeURL(c, static_cast<int64_t>(std::time(nullptr))));
        clk::sleep(3000ms);
        return;
    }
    say();
    launch(c, modeSetup);
}

void runAddonURL(const std::string& link) {
    header();
    addonAction act = parseAddonLink(link);
    auto cfg = loadConfig();
    if (cfg.err) {
        std::string product(edition::productName), setup(edition::setupName);
        fail(Error::make(strf("%s isn't installed yet. Please run %s.exe first", product.c_str(), setup.c_str())));
    }
    const config& c = cfg.value;
    fs::path dir = installDir();
    // Asked first, then locked: a window waiting at its question holds up no other. What is
    // installed is read again under the lock (removeAddon and the swap do).
    sys::FileLock lock;
    if (act.Kind == "remove") {
        auto m = installedManifest(dir, act.ID);
        std::string name = plainText(m ? m->Name : act.ID);
        if (!askYesNo("  Remove the add-on \"" + name + "\"? (y/N): ", false)) return cancelled();
        if (!lockChanges(dir, lock)) return;
        if (Error e = removeAddon(dir, act.ID)) {
            lock.unlock();
            say("  " + e.message());
            clk::sleep(3000ms);
            return;
        }
        refreshPage(dir, lock);
        say(strf("  %s was removed.", name.c_str()));
        return finishAddonChange(c);
    }
    if (act.Kind == "install") {
        say("  Getting the add-on list from " + edition::makerHost() + "...");
        bool gaveUp = false;
        auto r = installAddon(dir, act.ID, [&](const catalogEntry& e, const std::optional<addonManifest>& installed) {
            if (!confirmInstall(e, installed)) return false;
            gaveUp = !lockChanges(dir, lock);
            return !gaveUp;
        });
        if (gaveUp) return;
        if (r.err.is(errCancelled)) return cancelled();
        if (r.err) {
            lock.unlock();
            say();
            say(plainText("  The add-on wasn't installed: " + r.err.message()));
            pause("  Press Enter to close...");
            return;
        }
        refreshPage(dir, lock);
        say();
        say(strf("  %s %s is installed.", plainText(r.value.Name).c_str(), plainText(r.value.Version).c_str()));
        return finishAddonChange(c);
    }
    say("  That add-on link wasn't valid, so nothing was changed.");
    clk::sleep(3000ms);
}
