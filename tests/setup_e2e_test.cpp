// Setup from end to end: a launcher built with a test catalogue, run as a process with
// temporary HOME, XDG and install folders and scripted answers, fetching the development
// engine (packed as the engine archive) and small models from a loopback file server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "addonpkg.h"
#include "config.h"
#include "engine.h"
#include "fileserver.h"
#include "integrity.h"
#include "testutil.h"
#include "testzip.h"

namespace {
// Each test gets its own small computer: a temporary home, profile and PATH, a file server on a
// fixed port and a launcher in a Downloads folder. run() feeds the launcher scripted answers, and
// the test then checks the printed text, the files under dir, the saved configuration and the
// requests the server recorded. loadConfig() and healthy() run in the test process, which shares
// the environment with the launcher, so both look at the same installation. Members are built in
// order, so tmp must stay first and served before server. The ports are fixed, so two of these
// tests can't run at once on one computer.
struct Setup : ::testing::Test {
    TempDir tmp;
    ScopedEnv local{"LOCALAPPDATA", (tmp.path / "local").string()};
    ScopedEnv home{"HOME", (tmp.path / "home").string()};
    ScopedEnv data{"XDG_DATA_HOME", (tmp.path / "home" / "share").string()};
    ScopedEnv conf{"XDG_CONFIG_HOME", (tmp.path / "home" / "conf").string()};
    // No value here, so a desktop folder set in the developer's own session can't send the
    // shortcut elsewhere: the tests look for it under home/Desktop.
    ScopedEnv desk{"XDG_DESKTOP_DIR", std::nullopt};
    ScopedEnv path{"PATH", (tmp.path / "bin").string() + ":/usr/bin:/bin"};
    ScopedEnv load{"DEV_ENGINE_LOAD_MS", "150"};
    ScopedEnv fast{"ZIREDEDUROZA_TIME_SHARE", "0.02"};
    // The served files are a copy, so a test can damage one.
    fs::path served = [this] {
        // Without the recursive option this copies the files directly inside the folder and no
        // subfolders. Tests that need download/addons on the site therefore create it themselves.
        fs::copy(SETUP_FILES, tmp.path / "served");
        return tmp.path / "served";
    }();
    // The launcher carries a catalogue naming this port, so the server can't simply take a free
    // one. SetUp compares the port it really got before anything is run.
    testsrv::FileServer server{served, SETUP_FILES_PORT};
    fs::path dir = tmp.path / "local" / "RezudezAR" / "ZirededUroza";
    fs::path apps = tmp.path / "home" / "share" / "applications";
    fs::path downloaded = tmp.path / "Downloads" / "zirededuroza";

    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs, so it has to cope
        // with a folder where nothing was installed.
        ASSERT_EQ(server.port(), SETUP_FILES_PORT) << "the test catalogue's port is taken";
        fs::create_directories(downloaded.parent_path());
        // copy_file doesn't create folders, so the parent is made first. The launcher's own folder
        // matters later: the drive tests put Sunmere-Files right beside the program.
        fs::copy_file(SETUP_LAUNCHER, downloaded);
        fs::create_directories(tmp.path / "home" / "Desktop");
        // Takes the place of the desktop's opener: each call appends its first argument as one
        // line to the file "opened", so a test can read which address would have been shown. A
        // plainly written file isn't executable, hence the permissions set next.
        spit(tmp.path / "bin" / "xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + (tmp.path / "opened").string() + "\"\n");
        fs::permissions(tmp.path / "bin" / "xdg-open", fs::perms::owner_all);
    }
    // The next test reuses the chat port: give the ended engine time to let go of it.
    void TearDown() override {
        killEngines(dir);
        usleep(1500000);
    }

    // Runs the program through the shell with its answers in a file. When the answers run out the
    // program meets the end of its input instead of waiting for a person. The program's path is
    // quoted here but args goes in as it stands, so callers put quotes around values that need
    // them.
    Ran run(const fs::path& program, const std::string& args, const std::string& input) {
        spit(tmp.path / "stdin", input);
        return capture("'" + program.string() + "' " + args + " <'" + (tmp.path / "stdin").string() + "'");
    }
    // Waits up to 2 seconds (200 times 10 ms) for the opener's file, because the opener may still
    // be on its way when the launcher has already ended. Addresses pile up in that file, so a test
    // that wants just the latest one deletes it before the run.
    std::string opened() {
        for (int i = 0; i < 200 && !fs::exists(tmp.path / "opened"); ++i) usleep(10000);
        return slurp(tmp.path / "opened");
    }
};
}  // namespace

// Walks through the whole life of one installation, so the order matters: the menu needs the
// finished install, and the second uninstall needs the first to have emptied the folder. The
// answers accept the terms and pick the third model, which is small.gguf.
TEST_F(Setup, FreshInstallThenMenuThenUninstallTwice) {
    Ran r = run(downloaded, "", "y\n3\n");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n  Step 1 of 4: Checking this computer...\n\n    Processor:      "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Step 3 of 4: Downloading (one time only - it works offline afterwards)\n    Installing to: " +
                         dir.string() + "\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("  Unpacking the AI engine...\n"), std::string::npos);
    EXPECT_NE(r.out.find("  Done. Corvane AI Company Sunmere Bible is installed.\n"), std::string::npos);
    EXPECT_NE(r.out.find("  Starting it for you now...\n"), std::string::npos);
    auto c = loadConfig();
    ASSERT_FALSE(c.err);
    EXPECT_EQ(c.value.Model, "small.gguf");
    EXPECT_EQ(c.value.ModelName, "Qwen3 1.7B");
    EXPECT_EQ(c.value.Version, "1.4.0");
    // The chat port is expected right after the file server's. It is the same in every test, which
    // is why TearDown must wait for the engine to release it.
    EXPECT_EQ(c.value.Port, SETUP_FILES_PORT + 1);
    EXPECT_FALSE(c.value.LAN);
    // The launcher has already exited at this point, so an answer proves that the engine keeps
    // running without it.
    EXPECT_TRUE(healthy(c.value)) << "the engine answers";
    EXPECT_NE(opened().find("http://127.0.0.1:" + std::to_string(c.value.Port)), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "engine" / "llama-server"));
    EXPECT_TRUE(fs::exists(dir / "zirededuroza"));
    EXPECT_FALSE(fs::exists(dir / "downloads" / "llama-test-bin-ubuntu-x64.tar.gz")) << "the archive is deleted";
    EXPECT_EQ(slurp(dir / "models" / "small.gguf"), slurp(fs::path(SETUP_FILES) / "small.gguf"));
    EXPECT_TRUE(fs::exists(apps / "Corvane AI Company Sunmere Bible" / "Stop Corvane AI Company Sunmere Bible.desktop"));
    EXPECT_TRUE(fs::exists(tmp.path / "home" / "Desktop" / "Corvane AI Company Sunmere Bible.desktop"));
    EXPECT_TRUE(fs::exists(apps / "zirededuroza-vevavuroredu-vida.desktop"));

    // Run again: the menu, and "3" changes nothing.
    std::string before = slurp(dir / "config.json");
    r = run(downloaded, "", "3\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("  Corvane AI Company Sunmere Bible is already installed (Qwen3 1.7B).\n\n    Best for this computer: "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    1) Open Corvane AI Company Sunmere Bible\n    2) Reinstall / choose a different model\n"
                         "    3) Cancel\n\n  Your choice [1]: "),
              std::string::npos);
    // The recorded version equals the launcher's own, so the update step must stay silent.
    // AnOlderOrOtherVersionIsUpdatedInPlace covers the runs where they differ.
    EXPECT_EQ(r.out.find("Updated"), std::string::npos);
    // Compared byte for byte, so even a rewrite that keeps the meaning but changes the layout
    // would show up.
    EXPECT_EQ(slurp(dir / "config.json"), before);

    // Uninstall from the installed copy: the engine stops and everything goes.
    r = run(dir / "zirededuroza", "--uninstall", "y\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("  Corvane AI Company Sunmere Bible will be removed in a few seconds.\n"), std::string::npos) << r.out;
    // The engine must be down as soon as the command returns, while the folder itself may still be
    // there for a while.
    EXPECT_FALSE(healthy(c.value));
    // The program being run lies inside the folder it removes, so the deletion finishes after it
    // has exited. The loop allows 10 seconds (100 times 100 ms) and ends early once the folder is
    // gone.
    for (int i = 0; i < 100 && fs::exists(dir); ++i) usleep(100000);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(fs::exists(apps / "Corvane AI Company Sunmere Bible"));
    EXPECT_FALSE(fs::exists(tmp.path / "home" / "Desktop" / "Corvane AI Company Sunmere Bible.desktop"));
    EXPECT_FALSE(fs::exists(apps / "zirededuroza-vevavuroredu-vida.desktop"));
    EXPECT_FALSE(fs::exists(apps / "zirededuroza-zirededuroza-addon.desktop"));
    EXPECT_FALSE(fs::exists(apps / "zirededuroza-uninstall.desktop"));

    // With nothing left to remove, the command still succeeds and prints the same closing line.
    // This run also uses the spelling without dashes, so both forms are exercised.
    r = run(downloaded, "uninstall", "y\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("  Removing " + dir.string() + " ...\n  Corvane AI Company Sunmere Bible will be removed in a few seconds.\n"),
              std::string::npos);
}

// The first answer declines the terms and the empty second one satisfies the "Press Enter" prompt.
// Declining counts as a normal end, so the exit code is 0, and neither the program folder nor the
// menu folder may have been created.
TEST_F(Setup, RefusedTermsInstallNothing) {
    Ran r = run(downloaded, "", "n\n\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("\n  You chose not to accept the terms. Nothing was installed.\n\n  Press Enter to close this window..."),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(fs::exists(apps));
}

TEST_F(Setup, DroppedDownloadResumesAndABadDigestFails) {
    testsrv::Plan drop;
    // The transfer breaks off after 10000 bytes, that is after bytes 0 to 9999. A retry that keeps
    // what arrived has to ask from byte 10000 on.
    drop.dropAfter = 10000;
    server.plan("/small.gguf", drop);
    Ran r = run(downloaded, "", "y\n3\n");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(slurp(dir / "models" / "small.gguf"), slurp(fs::path(SETUP_FILES) / "small.gguf"));
    bool ranged = false;
    for (const auto& s : server.requests())
        if (s.path == "/small.gguf" && s.range.rfind("bytes=10000-", 0) == 0) ranged = true;
    EXPECT_TRUE(ranged) << "the second attempt asks for the rest only";

    // Reinstalling the same model finds it verified and fetches the engine archive again.
    killEngines(dir);
    // Forgets the first run's requests, so the counts below belong to the reinstall alone.
    server.clearRequests();
    // A further run meets the menu first: 2 chooses to reinstall, y accepts the terms and 3 picks
    // the same model again.
    r = run(downloaded, "", "2\ny\n3\n");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("already downloaded and checksum verified"), std::string::npos) << r.out;
    int engineGets = 0, modelGets = 0;
    for (const auto& s : server.requests()) {
        if (s.path == "/llama-test-bin-ubuntu-x64.tar.gz") ++engineGets;
        if (s.path == "/small.gguf") ++modelGets;
    }
    // At least one rather than exactly one, since a retry would add another request. The model's
    // count is exact, because a file that passed its check needs no request at all.
    EXPECT_GE(engineGets, 1);
    EXPECT_EQ(modelGets, 0);

    // A file whose bytes differ from the catalogue's digest ends in the failure screen.
    killEngines(dir);
    std::string medium = slurp(served / "medium.gguf");
    // Flipping one bit keeps the length the same, so a size comparison would still pass and only
    // the digest can tell the file apart.
    medium[100] ^= 1;
    spit(served / "medium.gguf", medium);
    // The last empty line is for the failure screen, which waits for Enter. The answers before it
    // are reinstall, accept the terms, and model 2, the damaged one.
    r = run(downloaded, "", "2\ny\n2\n\n");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("  Something went wrong:\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "models" / "medium.gguf")) << "a file that failed its check never gets its name";
    EXPECT_EQ(loadConfig().value.Model, "small.gguf") << "the installation stays as it was";
}

// Failing part way: each ends in the failure screen with exit code 1 and writes no configuration.
const std::string kBroken = "\n  Something went wrong:\n";

TEST_F(Setup, TooLittleFreeSpaceStopsBeforeAnyDownload) {
    // The launcher inherits this variable and takes it as the free space, so the test doesn't
    // depend on the real disk. Both amounts come out as 1 GB in the message because they are
    // rounded, so the text alone doesn't show which is larger.
    ScopedEnv free{"ZIREDEDUROZA_TEST_FREE_BYTES", "1000000000"};
    Ran r = run(downloaded, "", "y\n3\n\n");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(kBroken + "    not enough free disk space: Qwen3 1.7B needs about 1 GB, 1 GB free\n"),
              std::string::npos)
        << r.out;
    // The space check has to come before the first request and before the downloads folder is
    // made, so a refusal leaves nothing to clear up there.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(dir / "downloads"));
}

TEST_F(Setup, AnEngineArchiveWithoutTheEngineInstallsNothing) {
    // A second launcher, built to fetch a different engine archive, gets its own folder so that it
    // can keep the usual program name.
    fs::path flat = tmp.path / "Downloads" / "flat" / "zirededuroza";
    fs::create_directories(flat.parent_path());
    fs::copy_file(SETUP_LAUNCHER_FLAT, flat);
    Ran r = run(flat, "", "y\n3\n\n");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(kBroken + "    the AI engine archive llama-flat-bin-ubuntu-x64.tar.gz holds no llama-server "
                                   "where it belongs; nothing was installed from it\n"),
              std::string::npos)
        << r.out;
    // is_empty throws when the path doesn't exist, so this line also requires the engine folder to
    // be there. Together with the next check it shows that nothing unpacked from the archive is
    // left behind in either place.
    EXPECT_TRUE(fs::is_empty(dir / "engine")) << "no half-installed engine (Step 3 made the folder)";
    EXPECT_FALSE(fs::exists(dir / "engine.new"));
    EXPECT_FALSE(fs::exists(dir / "config.json"));
}

TEST_F(Setup, AConfigurationThatCannotBeWrittenEndsSetup) {
    // A folder can't be opened for writing as a file, whoever runs the test. Taking away write
    // permission would not stop root. Setup still goes through its first-time questions, as the
    // answers show.
    fs::create_directories(dir / "config.json");  // a folder stands at its path
    Ran r = run(downloaded, "", "y\n3\n\n");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(kBroken), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  Done."), std::string::npos);
    // The obstacle must still stand afterwards: Setup may fail on it but may not delete or replace
    // it.
    EXPECT_TRUE(fs::is_directory(dir / "config.json"));
    EXPECT_FALSE(fs::exists(apps / "Corvane AI Company Sunmere Bible")) << "stopped before the shortcuts";
}

// A profile folder reached through a link: the installed copy running Setup is the target
// itself, and Step 4 leaves it alone instead of copying it onto itself.
TEST_F(Setup, ReinstallThroughALinkedProfileFolderKeepsTheProgram) {
    Ran r = run(downloaded, "", "y\n3\n");
    ASSERT_EQ(r.code, 0) << r.out;
    killEngines(dir);
    // The target comes first and the new link second. From here on the same profile has two paths,
    // and dir keeps naming the real one.
    fs::create_directory_symlink(tmp.path / "local", tmp.path / "linked");
    // Replaces the fixture's value until the end of the test. The program is now started by its
    // real path while the install folder is worked out through the link, so comparing the two
    // paths as text would call them different files.
    ScopedEnv linked{"LOCALAPPDATA", (tmp.path / "linked").string()};
    // Copying a file onto itself can empty it, so both the size and the content are compared after
    // the reinstall.
    const auto size = fs::file_size(dir / "zirededuroza");
    r = run(dir / "zirededuroza", "setup", "2\ny\n3\n");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("  Done. Corvane AI Company Sunmere Bible is installed.\n"), std::string::npos) << r.out;
    EXPECT_EQ(fs::file_size(dir / "zirededuroza"), size);
    EXPECT_EQ(slurp(dir / "zirededuroza"), slurp(SETUP_LAUNCHER));
}

// One installation is altered again and again to show when a launcher replaces the installed
// program. The menu answer is always 3, which changes nothing itself, so whatever differs
// afterwards comes from the update step before the menu.
TEST_F(Setup, AnOlderOrOtherVersionIsUpdatedInPlace) {
    Ran r = run(downloaded, "", "y\n3\n");
    ASSERT_EQ(r.code, 0) << r.out;
    config c = loadConfig().value;
    // Makes sure the engine is running first; otherwise finding it stopped later would prove
    // nothing.
    ASSERT_TRUE(healthy(c));
    // What a 1.3.0 installation looks like: its own program, an old version, phone access on.
    c.Version = "1.3.0";
    c.LAN = true;
    c.Key = "ABCD-1234";
    ASSERT_FALSE(saveConfig(c));
    fs::path installed = dir / "zirededuroza";
    // The installed program becomes a short script, so a real replacement is easy to tell from an
    // untouched file.
    spit(installed, "#!/bin/sh\necho old\n");
    // With the menu entries gone, finding them again after the run proves that the update writes
    // them anew.
    fs::remove_all(apps);
    const std::string updated = "  Updated Corvane AI Company Sunmere Bible to version 1.4.0.\n"
                                "  Corvane AI Company Sunmere Bible is already installed (Qwen3 1.7B).\n";

    r = run(downloaded, "", "3\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find(updated), std::string::npos) << r.out;
    EXPECT_FALSE(healthy(c)) << "the engine is stopped before the program is replaced, and 3 starts nothing";
    EXPECT_EQ(slurp(installed), slurp(SETUP_LAUNCHER));
    // A replacement written as a new file could have the right bytes and still not be runnable, so
    // the execute permission is checked separately.
    EXPECT_NE(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::none);
    config now = loadConfig().value;
    EXPECT_EQ(now.Version, "1.4.0");
    EXPECT_EQ(now.Model, c.Model);
    EXPECT_EQ(now.Installed, c.Installed);
    EXPECT_TRUE(now.LAN) << "an update keeps the rest of the configuration";
    EXPECT_EQ(now.Key, "ABCD-1234");
    EXPECT_TRUE(fs::exists(apps / "Corvane AI Company Sunmere Bible" / "Corvane AI Company Sunmere Bible.desktop"));
    EXPECT_TRUE(fs::exists(apps / "zirededuroza-vevavuroredu-vida.desktop")) << "registered again";

    // A higher recorded version is brought to this one just the same.
    now.Version = "2.0.0";
    // The recorded version is now above the launcher's. The update depends on the versions being
    // different, not on which is higher, so 2.0.0 goes down to 1.4.0.
    ASSERT_FALSE(saveConfig(now));
    r = run(downloaded, "", "3\n");
    EXPECT_NE(r.out.find(updated), std::string::npos) << r.out;
    EXPECT_EQ(loadConfig().value.Version, "1.4.0");

    // The installed program itself never updates itself.
    now.Version = "1.3.0";
    ASSERT_FALSE(saveConfig(now));
    // Here the running program is the very file an update would write, so the recorded 1.3.0 must
    // stay even though it differs from the program's own version.
    r = run(installed, "setup", "3\n");
    EXPECT_EQ(r.out.find("Updated"), std::string::npos) << r.out;
    EXPECT_EQ(loadConfig().value.Version, "1.3.0");

    // A copy that fails prints nothing and changes nothing; the menu follows as usual.
    fs::remove(installed);
    // A folder with something inside stands where the program belongs, so a file can be neither
    // copied nor renamed onto it. The version must stay at 1.3.0, because recording 1.4.0 would
    // claim an update that never happened and keep the next run from trying again.
    fs::create_directories(installed / "in the way");
    r = run(downloaded, "", "3\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.find("Updated"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Corvane AI Company Sunmere Bible is already installed (Qwen3 1.7B).\n"), std::string::npos);
    EXPECT_EQ(loadConfig().value.Version, "1.3.0");
}

// Shows the two checks a drive file goes through. The model list marks a file by its size, and the
// digest is checked when it is copied. The small model passes the first and fails the second,
// while the medium one already fails the first.
TEST_F(Setup, DriveInstallCopiesAndADamagedModelFallsBackToTheDownload) {
    fs::path drive = downloaded.parent_path() / "Sunmere-Files";
    fs::create_directories(drive / "addons");
    // The engine archive lies in the add-ons folder here and directly in Sunmere-Files in
    // FromADriveWithAddonsWithoutNetwork, so both places have to be searched.
    fs::copy_file(served / "llama-test-bin-ubuntu-x64.tar.gz", drive / "addons" / "llama-test-bin-ubuntu-x64.tar.gz");
    std::string small = slurp(served / "small.gguf");
    small[500] ^= 1;
    spit(drive / "small.gguf", small);  // the right size, damaged content
    std::string medium = slurp(served / "medium.gguf");
    spit(drive / "medium.gguf", medium.substr(1));  // one byte short: not on the drive

    Ran r = run(downloaded, "", "y\n3\n");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("lightweight; for laptops without a graphics card  [on this drive]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("with 4-6 GB  [on this drive]"), std::string::npos) << "a file one byte short is not marked";
    EXPECT_NE(r.out.find("    Installing from this drive: no internet needed for models marked [on this drive].\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("  Step 3 of 4: Copying from the drive (it works offline afterwards)\n"), std::string::npos);
    // The text stops at the opening bracket because the reason follows inside it. Setup carries on
    // after this message and fetches the model from the server instead.
    EXPECT_NE(r.out.find("  The copy on the drive didn't pass the check ("), std::string::npos) << r.out;
    EXPECT_EQ(slurp(dir / "models" / "small.gguf"), slurp(served / "small.gguf")) << "the download took over";
    // Neither the rejected copy nor the finished download may leave its partial file behind.
    EXPECT_FALSE(fs::exists(dir / "models" / "small.gguf.part"));
    int engineGets = 0, modelGets = 0;
    for (const auto& s : server.requests()) {
        if (s.path == "/llama-test-bin-ubuntu-x64.tar.gz") ++engineGets;
        if (s.path == "/small.gguf") ++modelGets;
    }
    EXPECT_EQ(engineGets, 0) << "the engine came from the drive's add-ons folder";
    EXPECT_GE(modelGets, 1);
    EXPECT_TRUE(fs::exists(dir / "engine" / "llama-server"));
    config c = loadConfig().value;
    EXPECT_EQ(c.Model, "small.gguf");
    EXPECT_TRUE(healthy(c)) << "the engine answers";
    EXPECT_NE(opened().find("http://127.0.0.1:" + std::to_string(c.Port)), std::string::npos);
}

TEST_F(Setup, FromADriveWithAddonsWithoutNetwork) {
    // The program on a drive carrying the engine, the small model and an add-ons folder.
    fs::path media = tmp.path / "media", drive = media / "Sunmere-Files";
    fs::create_directories(drive / "addons");
    fs::copy_file(SETUP_LAUNCHER, media / "zirededuroza");
    // With the engine and the model both on the drive, nothing is left that would need the server,
    // which the empty request list confirms further down.
    for (const char* f : {"llama-test-bin-ubuntu-x64.tar.gz", "small.gguf"}) fs::copy_file(served / f, drive / f);
    spit(drive / "addons" / "psalms.zip",
         makeZip({{"addon.json", R"({"id":"psalms","name":"Psalms","version":"1.0","js":"psalms.js"})"},
                  {"psalms.js", "window.fromTheDrive = 150;"}}));
    std::string size = std::to_string(fs::file_size(drive / "addons" / "psalms.zip"));
    std::string sha = fileSHA256(drive / "addons" / "psalms.zip").value;
    // Both entries name the same package with its true size and digest, so the first can't be left
    // out for a failed check. Its id is the only reason.
    spit(drive / "addons" / "catalog.json",
         R"({"addons":[{"id":"bible","name":"Bible","version":"1.0","file":"psalms.zip","size":)" + size +
             R"(,"sha256":")" + sha + R"("},{"id":"psalms","name":"Psalms","version":"1.0","file":"psalms.zip","size":)" +
             size + R"(,"sha256":")" + sha + R"("}]})");

    // The third answer is empty and takes the default of the add-on question, which is yes.
    Ran r = run(media / "zirededuroza", "", "y\n3\n\n");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("  Step 3 of 4: Copying from the drive (it works offline afterwards)\n"), std::string::npos) << r.out;
    // The positions are kept so that the order can be checked too: the question comes first, then
    // the add-on goes in, then Setup reports that it is done.
    size_t offer = r.out.find("\n  This drive also has add-ons:\n    - Psalms (version 1.0)\n  Add them too? (Y/n): ");
    size_t added = r.out.find("    Added Psalms 1.0.\n");
    size_t done = r.out.find("  Done. Corvane AI Company Sunmere Bible is installed.\n");
    ASSERT_NE(offer, std::string::npos) << r.out;
    ASSERT_NE(added, std::string::npos) << r.out;
    EXPECT_LT(offer, added);
    EXPECT_LT(added, done);
    EXPECT_EQ(r.out.find("Bible (version"), std::string::npos) << "the built-in id is never offered";
    EXPECT_EQ(slurp(dir / "addons" / "psalms" / "psalms.js"), "window.fromTheDrive = 150;");
    EXPECT_TRUE(server.requests().empty()) << "everything came from the drive";
    EXPECT_NE(slurp(dir / "ui" / "index.html").find("window.fromTheDrive = 150;"), std::string::npos)
        << "the first page carries the add-on";
}

// The steps share one installation and build on each other: version 1.0 is installed, 2.0 replaces
// it, a declined 3.0 and a row of refusals must leave 2.0 in place, and the last step removes it.
// Moving a step changes what the later ones expect.
TEST_F(Setup, AddonLinksAgainstTheMakersSite) {
    Ran r = run(downloaded, "", "y\n3\n");
    ASSERT_EQ(r.code, 0) << r.out;
    config c = loadConfig().value;
    ASSERT_TRUE(healthy(c));
    const std::string host = "127.0.0.1:" + std::to_string(SETUP_FILES_PORT);
    fs::path site = served / "download" / "addons", installed = dir / "addons" / "psalms";
    fs::create_directories(site);
    // Publishes psalms at a version; the entry's fields can be overridden.
    auto publish = [&](const std::string& version, std::string file = "psalms.zip", std::string sha = "",
                       const std::string& more = "") {
        // The package is written before the list, because the list's size and digest are taken
        // from it. It always has the same name on disk; the file argument changes only what the
        // list claims.
        spit(site / "psalms.zip",
             makeZip({{"addon.json", R"({"id":"psalms","name":"Psalms","version":")" + version + R"(","js":"psalms.js"})"},
                      {"psalms.js", "window.psalmsVersion = '" + version + "';"}}));
        // A digest given by the caller is kept as it is, which lets a case publish one that can't
        // match the package.
        if (sha.empty()) sha = fileSHA256(site / "psalms.zip").value;
        // The text in more goes in right after the digest's closing quote, so it has to begin with
        // a comma, as the cases with extra fields do.
        spit(site / "catalog.json", R"({"addons":[{"id":"psalms","name":"Psalms","version":")" + version +
                                        R"(","description":"The songs.","file":")" + file + R"(","size":)" +
                                        std::to_string(fs::file_size(site / "psalms.zip")) + R"(,"sha256":")" + sha +
                                        "\"" + more + "}]}");
    };
    auto link = [&](const std::string& l, const std::string& answers) {
        // Clears what earlier links opened. Otherwise opened() would return at once with an old
        // address, and the checks that nothing was opened would fail.
        fs::remove(tmp.path / "opened");
        // The single quotes keep the shell from reading characters in a link, such as the brackets
        // in one of the invalid ones below.
        return run(dir / "zirededuroza", "--url '" + l + "'", answers);
    };
    // Gives "none" when the add-on isn't installed, so a failed comparison prints something
    // readable instead of reading a manifest that isn't there.
    auto version = [&] { return installedManifest(dir, "psalms") ? installedManifest(dir, "psalms")->Version : "none"; };
    const std::string chat = "http://127.0.0.1:" + std::to_string(c.Port) + "/?addons=";

    // Install: the confirmation, the page rebuilt, the running engine kept, the chat opened.
    publish("1.0");
    r = link("zirededuroza-addon:install-psalms", "\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("  Getting the add-on list from " + host + "...\n\n  Add-on:  Psalms  (version 1.0, 0.0 MB)\n"
                         "  The songs.\n\n  Add it to Corvane AI Company Sunmere Bible? (Y/n): "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n  Psalms 1.0 is installed.\n  Opening the chat. If it's already open in another tab, refresh it (F5).\n"),
              std::string::npos)
        << r.out;
    // The opened text has to begin with the chat address and the add-ons query. What follows the
    // equals sign is left open.
    EXPECT_EQ(opened().rfind(chat, 0), 0u);
    EXPECT_NE(slurp(dir / "ui" / "index.html").find("window.psalmsVersion = '1.0';"), std::string::npos);
    EXPECT_TRUE(healthy(c));

    // An update over the installed copy, said yes to in capitals.
    publish("2.0");
    // Neither the scheme, the action nor the id depends on case: the capitals must reach the same
    // add-on, as the version read afterwards shows.
    r = link("ZIREDEDUROZA-ADDON:INSTALL-PSALMS", "YES\n");
    EXPECT_NE(r.out.find("  The songs.\n  Installed now: version 1.0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  Psalms 2.0 is installed.\n"), std::string::npos) << r.out;
    EXPECT_EQ(version(), "2.0");
    EXPECT_NE(slurp(dir / "ui" / "index.html").find("window.psalmsVersion = '2.0';"), std::string::npos);

    // A declined confirmation fetches no package and changes nothing.
    publish("3.0");
    server.clearRequests();
    // The same link with two slashes and a closing slash has to be understood as well. The answers
    // come from a file, so no typed line break is shown and the reply stands right behind the
    // question.
    r = link("zirededuroza-addon://install-psalms/", "no\n");
    EXPECT_NE(r.out.find("(Y/n):   Cancelled. Nothing was changed.\n"), std::string::npos) << r.out;
    EXPECT_EQ(version(), "2.0");
    // The list itself may be requested, since the question shows its text. The package may not,
    // because it is fetched only after a yes.
    for (const auto& s : server.requests()) EXPECT_NE(s.path, "/download/addons/psalms.zip");
    EXPECT_FALSE(fs::exists(dir / "addons" / ".download" / "psalms.zip"));

    // Every refusal is shown and waits for Enter; the installed copy stays.
    const std::string big = R"({"addons":[)" + std::string(1048576, ' ') + "]}";
    // One refused link: the part after the scheme, what to change on the site first, and the
    // expected message. The changes stay on the site, so later cases start from what earlier ones
    // left. The oversized list is valid JSON with 1048576 spaces in an empty array, so its refusal
    // can't come from the syntax.
    struct Case {
        std::string link;
        std::function<void()> prepare;
        std::string want;  // ending in a space: the start of the message
    } cases[] = {
        {"install-bible", [] {}, "Corvane AI Company Sunmere Bible already has this built in"},
        {"install-proverbs", [&] { publish("3.0"); }, "there's no add-on called \"proverbs\""},
        {"install-psalms", [&] { publish("3.0", "../psalms.zip"); }, "the add-on list entry for \"psalms\" is invalid"},
        {"install-psalms", [&] { publish("3.0", "psalms.tar"); }, "the add-on list entry for \"psalms\" is invalid"},
        {"install-psalms", [&] { publish("3.0", "psalms.zip", "", R"(,"editions":["other-edition"])"); },
         "Psalms isn't made for Corvane AI Company Sunmere Bible"},
        {"install-psalms", [&] { publish("3.0", "psalms.zip", "", R"(,"min_app":"1.5")"); },
         "Psalms needs Corvane AI Company Sunmere Bible 1.5 or newer. Download the latest version from " + host +
             "/sunmere first"},
        {"install-psalms", [&] { publish("3.0", "psalms.zip", std::string(64, '0')); }, "psalms.zip did not match its expected checksum; "},
        {"install-psalms", [&] { fs::remove(site / "catalog.json"); }, "the add-on list answered 404 Not Found"},
        {"install-psalms", [&] { spit(site / "catalog.json", big); }, "the add-on list couldn't be read: "},
        {"install-psalms",
         [&] {
             // The case before left the oversized list on the site, so a good one is published
             // again. The connection then closes before the first byte, which makes the missing
             // answer the only thing wrong.
             publish("3.0");
             testsrv::Plan drop;
             drop.dropAfter = 0;
             server.plan("/download/addons/catalog.json", drop);
         },
         "couldn't reach " + host + " (is this computer online?): "},
    };
    for (auto& k : cases) {
        k.prepare();
        // Done after the preparation and before the link, so the check on the built-in add-on sees
        // this link's requests alone.
        server.clearRequests();
        r = link("zirededuroza-addon:" + k.link, "\n");
        std::string lead = "\n  The add-on wasn't installed: ";
        size_t at = r.out.find(lead + k.want);
        EXPECT_NE(at, std::string::npos) << k.want << "\n" << r.out;
        // A wanted text that doesn't end in a space is the whole message, so a line break must
        // follow it. The test on at comes first because compare throws when its start lies beyond
        // the end of the text.
        if (at != std::string::npos && k.want.back() != ' ')
            EXPECT_EQ(r.out.compare(at + lead.size() + k.want.size(), 1, "\n"), 0) << r.out;
        EXPECT_NE(r.out.find("    Press Enter to close..."), std::string::npos) << r.out;
        EXPECT_EQ(version(), "2.0") << k.want;
        // Looks for the file directly, as opened() would wait its full 2 seconds for something
        // that should never appear.
        EXPECT_FALSE(fs::exists(tmp.path / "opened")) << k.want;
        if (k.link == "install-bible") EXPECT_TRUE(server.requests().empty()) << "the catalogue isn't asked";
    }
    server.clearPlans();

    // Links that don't parse change nothing and ask nothing.
    for (const std::string& bad : {std::string("zirededuroza-addon:install-../../etc"), std::string("zirededuroza-addon:install-ps%61lms"),
                                   std::string("zirededuroza-addon:remove-psalms/../.."), std::string("zirededuroza-addon:update-psalms"),
                                   std::string("zirededuroza-addon:javascript:alert(1)"),
                                   "zirededuroza-addon:install-" + std::string(100000, 'a')}) {
        // Each of these must be turned down as a whole, not repaired. In the second, %61 stands
        // for the letter a, so decoding it would give the valid link for psalms. The longest stays
        // below the 131072 bytes Linux allows for one argument, so it really reaches the program.
        r = link(bad, "y\n");
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(r.out.find("  That add-on link wasn't valid, so nothing was changed.\n"), std::string::npos)
            << bad.substr(0, 60) << "\n" << r.out.substr(0, 2000);
        // The input offers a yes, but the question that would take it must not be asked.
        EXPECT_EQ(r.out.find("(y/N)"), std::string::npos);
    }
    EXPECT_EQ(version(), "2.0");

    // Remove with the engine stopped: asked first, then gone from the folder and the page, and
    // the engine started again for the chat.
    killEngines(dir);
    // Confirms that the engine is down, so the last check of this test can only pass if the link
    // started it again.
    ASSERT_FALSE(healthy(c));
    // Removing defaults to no, unlike adding, so an empty answer wouldn't do here.
    r = link("zirededuroza-addon:remove-psalms", "y\n");
    EXPECT_NE(r.out.find("  Remove the add-on \"Psalms\"? (y/N):   Psalms was removed.\n\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_EQ(slurp(dir / "ui" / "index.html").find("window.psalmsVersion"), std::string::npos);
    EXPECT_NE(opened().find("http://127.0.0.1:" + std::to_string(c.Port)), std::string::npos);
    EXPECT_TRUE(healthy(c)) << r.out;
}

namespace {
// The maker's add-on list on the loopback site: psalms for this edition, and two the drive
// must leave out (built in, another edition's).
void publishAddons(const fs::path& served) {
    fs::path site = served / "download" / "addons";
    fs::create_directories(site);
    spit(site / "psalms.zip", makeZip({{"addon.json", R"({"id":"psalms","name":"Psalms","version":"1.0","js":"psalms.js"})"},
                                       {"psalms.js", "window.fromTheDrive = 150;"}}));
    // The fields that the three entries share, without the enclosing braces. All of them point at
    // the same valid package, so an entry can be left out for its id or edition but not for a bad
    // file.
    std::string entry = R"("version":"1.0","file":"psalms.zip","size":)" + std::to_string(fs::file_size(site / "psalms.zip")) +
                        R"(,"sha256":")" + fileSHA256(site / "psalms.zip").value + "\"";
    spit(site / "catalog.json", R"({"addons":[{"id":"bible","name":"Bible",)" + entry +
                                    R"(},{"id":"other","name":"Other","editions":["other-edition"],)" + entry +
                                    R"(},{"id":"psalms","name":"Psalms",)" + entry + "}]}");
}

// Lists the requested paths in the order they were recorded, so comparing with a whole list checks
// the number and order of requests as well as their names.
std::vector<std::string> paths(testsrv::FileServer& server) {
    std::vector<std::string> out;
    for (const auto& s : server.requests()) out.push_back(s.path);
    return out;
}
}  // namespace

TEST_F(Setup, MakeDriveThenInstallFromItWithoutNetwork) {
    publishAddons(served);
    fs::path media = tmp.path / "media", drive = media / "Sunmere-Files";
    // The answers are model 3, yes to the add-ons and Enter at the end. The target folder doesn't
    // exist yet, so the command has to create it.
    Ran r = run(downloaded, "--make-drive '" + media.string() + "'", "3\ny\n\n");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("  Preparing an installation drive in " + media.string() + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    2) Qwen3 4B     0.0 GB  fast and capable; best for graphics cards with 4-6 GB   <-- "
                         "recommended for an average computer\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    4) All models   0.0 GB\n"), std::string::npos);
    for (const char* f : {"Sunmere-Files/llama-test-bin-ubuntu-x64.tar.gz", "Sunmere-Files/small.gguf",
                          "Sunmere-Files/addons/psalms.zip"})
        EXPECT_NE(r.out.find("\n    " + std::string(f) + " "), std::string::npos) << f << "\n" << r.out;
    EXPECT_NE(r.out.find("    Sunmere-Files/addons/catalog.json  (the add-on list: 1 add-on)\n\n"
                         "  Next step, at the other computer: Run zirededuroza from the drive.\n"),
              std::string::npos)
        << r.out;
    // The program goes into the top folder beside Sunmere-Files, the same layout the install run
    // below starts from.
    EXPECT_EQ(slurp(media / "zirededuroza"), slurp(SETUP_LAUNCHER));
    EXPECT_FALSE(fs::exists(drive / "medium.gguf"));
    EXPECT_FALSE(fs::exists(drive / "large.gguf"));
    // The site lists three add-ons, but one is built in and one belongs to another edition, so the
    // drive's list keeps one, as the printed count says.
    std::string carried = slurp(drive / "addons" / "catalog.json");
    EXPECT_NE(carried.find("\"psalms\""), std::string::npos);
    EXPECT_EQ(carried.find("\"bible\""), std::string::npos) << "only what this edition can install";
    EXPECT_EQ(carried.find("\"other\""), std::string::npos);

    // The other computer: Setup from the drive with the network off installs everything and
    // reaches a running engine.
    server.clearRequests();
    // The server keeps running but would answer these files with an error, so a request that
    // slipped through couldn't quietly supply what the drive lacks.
    server.plan("/small.gguf", testsrv::Plan{503}, -1);
    server.plan("/llama-test-bin-ubuntu-x64.tar.gz", testsrv::Plan{503}, -1);
    server.plan("/download/addons/psalms.zip", testsrv::Plan{503}, -1);
    // After the terms, two empty lines take the defaults: the preselected model and yes to the
    // add-ons. The preselection moves from the medium model to the small one because that is the
    // one the drive carries.
    r = run(media / "zirededuroza", "", "y\n\n\n");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("lightweight; for laptops without a graphics card  [on this drive]   <-- recommended"),
              std::string::npos)
        << "the drive's model is preselected\n" << r.out;
    EXPECT_NE(r.out.find("    Added Psalms 1.0.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(paths(server).empty()) << "nothing asked of the network";
    config c = loadConfig().value;
    EXPECT_EQ(c.Model, "small.gguf");
    EXPECT_TRUE(healthy(c)) << "the engine answers";
    EXPECT_EQ(slurp(dir / "addons" / "psalms" / "psalms.js"), "window.fromTheDrive = 150;");
    server.clearPlans();

    // Preparing the same drive again finds everything verified and fetches no file.
    r = run(downloaded, "--make-drive '" + media.string() + "'", "3\ny\n\n");
    ASSERT_EQ(r.code, 0) << r.out;
    for (const char* f : {"llama-test-bin-ubuntu-x64.tar.gz", "small.gguf", "psalms.zip"})
        EXPECT_NE(r.out.find(std::string("  ") + f + ": already on the drive and checksum verified.\n"), std::string::npos)
            << f << "\n" << r.out;
    // The requests were last cleared before the install from the drive. That run made none, so
    // this list holds just those of the second preparation.
    EXPECT_EQ(paths(server), std::vector<std::string>{"/download/addons/catalog.json"}) << "only the list is asked for";
}

TEST_F(Setup, MakeDriveReplacesADamagedModelAndKeepsTheRest) {
    fs::path media = tmp.path / "media", drive = media / "Sunmere-Files";
    fs::create_directories(drive / "addons");
    fs::copy_file(served / "small.gguf", drive / "small.gguf");
    std::string medium = slurp(served / "medium.gguf");
    // One changed bit leaves the size right, so the model list still says the file is on the
    // drive. The damage shows only when the digest is checked.
    medium[7] ^= 1;
    spit(drive / "medium.gguf", medium);
    // This text isn't a valid list on purpose: anything that rewrote or rebuilt the file would
    // change it.
    spit(drive / "addons" / "catalog.json", "the drive's own list");
    spit(drive / "readme.txt", "someone's note");
    // The program is run from the drive itself this time, and asks for the folder.
    fs::copy_file(SETUP_LAUNCHER, media / "zirededuroza");

    // The folder is typed at the prompt with quotes around it. They arrive as input and not
    // through the shell, so the launcher has to strip them itself. Then come two models in one
    // answer, no to the add-ons, and Enter.
    Ran r = run(media / "zirededuroza", "--make-drive", "'" + media.string() + "'\n2,3\nn\n\n");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("  Which folder should become the installation drive (for example /media/usb)? \n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("with 4-6 GB  [already on the drive]   <-- recommended"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  small.gguf: already on the drive and checksum verified.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  medium.gguf on the drive is damaged (medium.gguf did not match its expected checksum); it will "
                         "be replaced.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(slurp(drive / "medium.gguf"), slurp(served / "medium.gguf"));
    // The exact list also proves that the undamaged small model wasn't fetched, and that the
    // engine archive came before the model.
    EXPECT_EQ((std::vector<std::string>{"/llama-test-bin-ubuntu-x64.tar.gz", "/medium.gguf"}), paths(server));
    EXPECT_EQ(slurp(drive / "readme.txt"), "someone's note");
    EXPECT_EQ(slurp(drive / "addons" / "catalog.json"), "the drive's own list") << "no add-ons asked for: left alone";
    // Source and target are the same file in this run, so the program must come through the
    // preparation unchanged.
    EXPECT_EQ(slurp(media / "zirededuroza"), slurp(SETUP_LAUNCHER));
}

TEST_F(Setup, MakeDriveRefusesTooLittleSpaceBeforeAnyDownload) {
    // 50000 bytes are 0.05 MB counted in millions and show as 0.1 MB in the message. Counted in
    // units of 1048576 bytes they would show as 0.0.
    ScopedEnv little{"ZIREDEDUROZA_TEST_FREE", "50000"};
    fs::path media = tmp.path / "media";
    Ran r = run(downloaded, "--make-drive '" + media.string() + "'", "\nn\n\n");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("    not enough free space on the drive: the missing files need "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" MB, but only 0.1 MB is free\n"), std::string::npos) << r.out;
    EXPECT_TRUE(server.requests().empty());
    // Even the target folder must not exist, so the space is checked before the folder is made.
    EXPECT_FALSE(fs::exists(media)) << "nothing written";
}
