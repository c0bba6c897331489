#include "uninstall.h"

#include "config.h"
#include "console.h"
#include "edition.h"
#include "engine.h"
#include "registration.h"
#include "shortcuts.h"
#include "sys.h"

using namespace std::chrono_literals;

void scheduleDelete(const std::filesystem::path& dir) { sys::scheduleDelete(dir); }

void runUninstall() {
    const std::string name(edition::productName);
    header();
    std::string a = toLower(ask(strf("  Remove %s and its downloaded model from this computer? (y/N): ", name.c_str())));
    if (a != "y") {
        say("  Cancelled.");
        clk::sleep(1500ms);
        return;
    }
    stopServer();
    clk::sleep(1000ms);
    removeShortcuts();
    unregisterUninstall();
    fs::path dir = installDir();
    say(strf("  Removing %s ...", sys::pathText(dir).c_str()));
    scheduleDelete(dir);
    say(strf("  %s will be removed in a few seconds.", name.c_str()));
    clk::sleep(2500ms);
}
