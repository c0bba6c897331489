/*
 * Asks for confirmation, then stops the engine, removes the shortcuts and the registration, and
 * finally starts the deletion of the install folder. If that deletion can't be started, the user
 * is told which folder to delete by hand.
 */
#include "uninstall.h"

#include "config.h"
#include "console.h"
#include "edition.h"
#include "engine.h"
#include "registration.h"
#include "shortcuts.h"
#include "sys.h"

using namespace std::chrono_literals;

bool scheduleDelete(const std::filesystem::path& dir) { return sys::scheduleDelete(dir); }

void runUninstall() {
    const std::string name(edition::productName);
    header();
    if (!askYesNo(strf("  Remove %s and its downloaded model from this computer? (y/N): ", name.c_str()), false)) {
        say("  Cancelled.");
        clk::sleep(1500ms);
        return;
    }
    // The engine has to stop before the folder goes, as Windows won't delete a program file that
    // is running; the pause gives it time to exit.
    stopServer();
    clk::sleep(1000ms);
    removeShortcuts();
    unregisterUninstall();
    fs::path dir = installDir();
    say(strf("  Removing %s ...", sys::pathText(dir).c_str()));
    // True means only that the deletion is under way. It waits for this process to end, so return
    // soon after the message.
    if (scheduleDelete(dir)) {
        say(strf("  %s will be removed in a few seconds.", name.c_str()));
        clk::sleep(2500ms);
        return;
    }
    // The shortcuts and entries are gone already: the folder must not stay behind unseen.
    say();
    say("  The shortcuts and entries are removed, but the folder couldn't be deleted");
    say("  automatically: the command that deletes it didn't start, or was stopped at once.");
    say("  Once this window is closed, please delete this folder by hand:");
    say("    " + sys::pathText(dir));
    // Keeps the window open until the user has read the path.
    pause("Press Enter to close this window...");
}
