/*
 * Turns a downloaded program into a working install, or offers to open, update or redo one that is
 * already there. A config that loads counts as an install and leads to the menu first; otherwise,
 * or after choosing to reinstall, come the terms and the four steps. Engine, model and program are
 * in place before the config is saved, so a first install that breaks off earlier starts from the
 * beginning next time.
 */
#include "setup.h"

#include "catalog.h"
#include "config.h"
#include "console.h"
#include "download.h"
#include "drive.h"
#include "driveaddons.h"
#include "edition.h"
#include "engine.h"
#include "hardware.h"
#include "registration.h"
#include "shortcuts.h"
#include "sys.h"
#include "terms.h"
#include "unzip.h"

using namespace std::chrono_literals;

namespace {
const std::string kName(edition::productName);
const std::string kVersion(edition::productVersion);

// The program itself must stay runnable where it lands (Linux keeps no mode on a copy).
Error placeProgram(const fs::path& self, const fs::path& target) {
    if (Error e = copyFile(self, target)) return e;
    std::error_code ec;
    fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    return {};
}

// The running program is the target when the names agree or the file system says they are
// one file (a profile folder reached through a junction or link).
bool isTarget(const fs::path& self, const fs::path& target) {
    return samePath(self, target) || sys::sameFile(self, target);
}

bool endsWith(const std::string& s, const std::string& tail) {
    // The length test must come first: sizes are unsigned, so for ".gz" against ".tar.gz" 3 - 7
    // would wrap to a huge position and compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Already installed: update in place, then open, reinstall or cancel. True goes on to the
// terms and the four steps.
bool installedMenu(config c, const fs::path& dir) {
    auto self = sys::selfPath();
    if (self) {
        fs::path target = dir / std::string(edition::exeName);
        // Any difference in version counts, so an older program also replaces a newer one.
        if (!isTarget(*self, target) && c.Version != kVersion) {
            // On Windows a program file can't be overwritten while it runs, so the stop and the
            // pause come before the copy.
            stopServer();
            clk::sleep(1000ms);
            // Error tests true on failure, so this branch means the copy worked. If it didn't, the
            // saved version stays as it was and the next start of this program tries again.
            if (!placeProgram(*self, target)) {
                c.Version = kVersion;
                (void)saveConfig(c);
                registerUninstall(target);
                removeLegacyShortcuts();
                (void)createShortcuts(target);
                say(strf("  Updated %s to version %s.", kName.c_str(), kVersion.c_str()));
            }
        }
    }
    say(strf("  %s is already installed (%s).", kName.c_str(), c.ModelName.c_str()));
    say();
    hardware h = detectHardware(dir);
    say(installedFitLine(c.ModelName, models()[recommend(h)].Label));
    say();
    say(strf("    1) Open %s", kName.c_str()));
    say("    2) Reinstall / choose a different model");
    say("    3) Cancel");
    std::string a = ask("\n  Your choice [1]: ");
    if (a == "2") return true;
    if (a != "3") runLaunch();
    return false;
}
}  // namespace

Error installEngine(const fs::path& archive, const fs::path& dir) {
    // Both folders are siblings in dir, so the swap is done by renames rather than by a copy that
    // could stop halfway.
    const fs::path staging = dir / "engine.new", final = dir / "engine";
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (ec) return Error::wrap("create " + sys::pathText(staging), Error::make(ec.message()));
    // The archive's kind follows its name: the Linux releases are tar.gz.
    Error e = endsWith(toLower(sys::pathText(archive.filename())), ".tar.gz") ? untarGz(archive, staging)
                                                                               : unzip(archive, staging);
    const std::string exe(edition::engineExe);
    // An archive can unpack without error and still have the wrong layout, for instance with
    // everything one folder too deep; without this test it would replace a working engine.
    if (!e && !fs::is_regular_file(staging / exe, ec))
        e = Error::make("the AI engine archive " + sys::pathText(archive.filename()) + " holds no " + exe +
                        " where it belongs; nothing was installed from it");
    if (e) {
        fs::remove_all(staging, ec);
        return e;
    }
    // The old engine steps aside until the new one stands in its place.
    const fs::path old = dir / "engine.old";
    fs::remove_all(old, ec);
    bool hadOld = fs::exists(final, ec);
    if (hadOld) fs::rename(final, old, ec);
    if (!ec) fs::rename(staging, final, ec);
    if (ec) {
        Error err = Error::wrap("rename " + sys::pathText(staging), Error::make(ec.message()));
        std::error_code back;
        // If the first rename failed, final is still there and nothing needs undoing. If the
        // second failed, final is missing and the old engine goes back.
        if (hadOld && !fs::exists(final, back)) fs::rename(old, final, back);
        fs::remove_all(staging, ec);
        return err;
    }
    fs::remove_all(old, ec);
    return {};
}

double neededGB(int64_t modelSize, int64_t engineSize) {
    // The 1 is a spare gigabyte on top of both sizes: 4,000,000,000 and 500,000,000 bytes give 4.5
    // + 1 = 5.5.
    return static_cast<double>(modelSize + engineSize) / 1e9 + 1;
}

// With a need of 5.5, 5 free is short and 5.5 is just enough.
bool enoughSpace(double freeGB, double need) { return freeGB <= 0 || need <= freeGB; }

void runSetup() {
    header();
    fs::path dir = installDir();
    // The order of the tests matters: the menu runs only on a config that loaded without an error.
    if (auto old = loadConfig(); !old.err && !installedMenu(old.value, dir)) return;

    if (!acceptTerms()) {
        say();
        say("  You chose not to accept the terms. Nothing was installed.");
        pause("Press Enter to close this window...");
        return;
    }

    say();
    say("  Step 1 of 4: Checking this computer...");
    hardware h = detectHardware(dir);
    say();
    say("    Processor:      " + orUnknown(h.CPU));
    say(strf("    Memory:         %.0f GB", h.RAMGB));
    if (!h.GPU.empty()) say(strf("    Graphics card:  %s (%.0f GB video memory)", h.GPU.c_str(), h.VRAMGB));
    else say("    Graphics card:  none suitable found - AI will run on the processor (slower)");
    say(strf("    Free disk:      %.0f GB", h.FreeGB));
    say();

    driveView drive;
    drive.present = !driveRoot().empty();
    drive.holds = [](const asset& a) { return onDrive(a); };
    drive.pick = [](size_t best) { return pickFromDrive(best); };
    say("  Step 2 of 4: Choosing a model");
    say();
    const model m = models()[modelMenu(h, drive)];
    const asset eng = engineFor(h);
    double need = neededGB(m.Size, eng.Size);
    // Checked before the server is stopped and the folders are made, so a refusal leaves an
    // existing install running.
    if (!enoughSpace(h.FreeGB, need))
        fail(Error::make(strf("not enough free disk space: %s needs about %.0f GB, %.0f GB free", m.Label.c_str(), need,
                              h.FreeGB)));

    say();
    say(drive.present ? "  Step 3 of 4: Copying from the drive (it works offline afterwards)"
                      : "  Step 3 of 4: Downloading (one time only - it works offline afterwards)");
    say("    Installing to: " + sys::pathText(dir));
    say();
    // This makes dir/engine even on a first install, so installEngine then finds an empty old
    // folder and moves it aside like a real one.
    for (const fs::path& d : {dir, dir / "engine", dir / "models", dir / "downloads", dir / "logs"}) {
        std::error_code ec;
        fs::create_directories(d, ec);
        if (ec) fail(Error::wrap("create " + sys::pathText(d), Error::make(ec.message())));
    }
    // A running engine keeps its files open, and on Windows that stops installEngine from renaming
    // the folder.
    stopServer();
    fs::path zipPath = dir / "downloads" / eng.Name;
    if (Error e = download(eng, zipPath, "AI engine ")) fail(e);
    say("  Unpacking the AI engine...");
    if (Error e = installEngine(zipPath, dir)) fail(e);
    if (Error e = download(m, dir / "models" / m.Name, "AI model  ")) fail(e);

    say();
    say("  Step 4 of 4: Creating shortcuts...");
    fs::path target = dir / std::string(edition::exeName);
    auto self = sys::selfPath();
    if (self && !isTarget(*self, target))
        if (Error e = placeProgram(*self, target)) fail(e);
    config c;
    c.Version = kVersion;
    c.Model = m.Name;
    c.ModelName = m.Label;
    c.Port = catalogPort() > 0 ? catalogPort() : edition::port;
    c.Ctx = edition::ctxSize;
    c.Installed = nowStamp();
    c.TermsAccepted = nowStamp();
    c.LAN = false;
    c.Key = "";
    if (Error e = saveConfig(c)) fail(e);
    removeLegacyShortcuts();
    // Missing shortcuts don't undo an install: engine, model and config are already in place, so
    // the error is shown and setup goes on.
    if (Error e = createShortcuts(target)) say(strf("    (Could not create every shortcut: %s)", e.message().c_str()));
    registerUninstall(target);
    std::error_code ec;
    fs::remove(zipPath, ec);
    if (drive.present) offerDriveAddons(dir);

    say();
    say(strf("  Done. %s is installed.", kName.c_str()));
    say(strf("    - Open it any time with the \"%s\" icon on your desktop.", kName.c_str()));
    say("    - It runs entirely on this computer and works without internet.");
    say(strf("    - To remove it: Start menu > %s > Uninstall %s.", kName.c_str(), kName.c_str()));
    say();
    say("  Starting it for you now...");
    launch(c, modeSetup);
}
