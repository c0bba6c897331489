/*
 * Turns the command line into one command and runs it. runMain takes the first argument as the
 * command word, finds out whether this program is the installed copy, and lets selectCommand
 * decide from both. The further arguments are read only by the commands that use them. The
 * decision itself has no side effects, so it can be tested without starting anything.
 */
#include "dispatch.h"

#include "config.h"
#include "drive.h"
#include "console.h"
#include "edition.h"
#include "engine.h"
#include "lan.h"
#include "makedrive.h"
#include "page.h"
#include "patterns.h"
#include "setup.h"
#include "sys.h"
#include "uninstall.h"

std::string commandWord(const std::vector<std::string>& args) {
    if (args.empty()) return {};
    const std::string& a = args[0];
    // Only leading marks go: "--Stop" and "/STOP" both give "stop", while "make-drive" keeps its
    // inner hyphen. An argument made of marks alone counts as no word.
    size_t i = a.find_first_not_of("-/");
    return i == std::string::npos ? std::string() : toLower(a.substr(i));
}

bool isInstalledCopy(const std::optional<fs::path>& self) {
    if (!self) return false;
    std::string name = sys::pathText(self->filename());
    // Both name and folder must match, so a renamed program in the install folder, or a copy
    // elsewhere, is not the installed one.
    return toLower(name) == toLower(std::string(edition::exeName)) && samePath(self->parent_path(), installDir());
}

Command selectCommand(const std::string& word, bool hasSecond, bool installed) {
    if (word == "stop") return Command::stop;
    if (word == "url") return Command::url;
    // Without a target folder the word falls through to the last line like an unknown one. This
    // test is also what lets runMain read args[1] for writeui.
    if (word == "writeui" && hasSecond) return Command::writeui;
    if (word == "uninstall") return Command::uninstall;
    if (word == "setup") return Command::setup;
    if (word == "version") return Command::version;
    if (word == "make-drive") return Command::makedrive;
    // An empty or unknown word starts the installed copy, and runs Setup from anywhere else.
    return installed ? Command::launch : Command::setup;
}


std::string setupFolderArg(const std::vector<std::string>& args) {
    // A folder typed without quotes arrives in pieces ("USB DISK" is a common label).
    std::string folder;
    for (size_t i = 1; i < args.size(); ++i) folder += (i > 1 ? " " : "") + args[i];
    return folder;
}

int runMain(const std::vector<std::string>& args) {
    (void)patterns();
    std::string word = commandWord(args);
    bool installed = isInstalledCopy(sys::selfPath());
    switch (selectCommand(word, args.size() > 1, installed)) {
    case Command::stop: runStop(); break;
    case Command::url: runURL(args.size() > 1 ? args[1] : ""); break;
    case Command::writeui:
        if (Error e = writeAssets(sys::pathFromText(args[1]))) {
            say(e.message());
            return 1;
        }
        break;
    case Command::uninstall: runUninstall(); break;
    case Command::setup:
        // Setup is also chosen for unknown words, so the word is compared again: only after a
        // typed "setup" are the other arguments a folder. driveFolderArg must be filled before
        // runSetup.
        if (std::string text = word == "setup" ? driveFolderText(setupFolderArg(args)) : ""; !text.empty()) {
            std::error_code ec;
            driveFolderArg = driveFolderPath(text, ec);
            if (driveRoot().empty())
                say("  " + sys::pathText(driveFolderArg) + " holds no Sunmere-Files folder; Setup goes on without it.");
        }
        runSetup();
        break;
    case Command::version:
        say(std::string(edition::productName) + " " + std::string(edition::productVersion));
        break;
    case Command::makedrive: runMakeDrive(args.size() > 1 ? args[1] : ""); break;
    case Command::launch: runLaunch(); break;
    }
    return 0;
}
