/*
 * Tests which add-ons on a drive are offered to the user and what an answer leads to. Tests build
 * zip packages and a catalog.json through put and entry, then read the usable list or run the
 * offer with a scripted answer and look at the console text and the install folder. Each call of
 * entry adds to the same list and rewrites the whole catalogue, so entries build up within a test.
 * The program override and the catalogue base are globals, set before each test and put back after
 * it.
 */
#include "driveaddons.h"

#include <gtest/gtest.h>

#include "drive.h"
#include "fileserver.h"
#include "integrity.h"
#include "testutil.h"
#include "testzip.h"

namespace {
std::string addonJSON(const std::string& id, const std::string& name, const std::string& version) {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","version":")" + version + R"(","js":"main.js"})";
}

// Without extra items this is a small package that installs: addon.json names main.js as its
// script, and both are present. Extra items are added behind them, which lets a test spoil an
// otherwise good package.
std::string package(const std::string& id, const std::string& name, const std::string& version,
                    std::vector<ZipItem> extra = {}) {
    std::vector<ZipItem> items = {{"addon.json", addonJSON(id, name, version)}, {"main.js", "window.x = 1;"}};
    items.insert(items.end(), extra.begin(), extra.end());
    return makeZip(items);
}

// A program at t/media/setup.exe with its drive folder beside it; the catalogue base points
// at a closed loopback port, so nothing can come from the network unless a test serves it.
struct DriveAddons : ::testing::Test {
    TempDir t;
    fs::path drive = t.path / "media" / "Sunmere-Files";
    fs::path dir = t.path / "inst";
    // Read while the fixture is constructed, before SetUp replaces the global, so TearDown can
    // restore the real value.
    std::string oldBase = addonBaseURL;
    std::string entries;
    void SetUp() override {
        spit(t.path / "media" / "setup.exe", "program");
        driveProgramOverride = t.path / "media" / "setup.exe";
        addonBaseURL = "http://127.0.0.1:1/download/addons/";
        fs::create_directories(dir);
    }
    void TearDown() override {
        driveProgramOverride.clear();
        addonBaseURL = oldBase;
    }
    // Writes the package into the drive's addons folder (or at) and lists it.
    void put(const std::string& id, const std::string& name, const std::string& zip, const std::string& more = "",
             fs::path at = {}) {
        if (at.empty()) at = drive / "addons" / (id + ".zip");
        spit(at, zip);
        // Size and digest are taken from the file as written now. A test that overwrites the zip
        // afterwards therefore gets a copy that disagrees with its entry. The name goes in
        // unescaped, so a caller can pass JSON escapes, and more must begin with its own comma.
        entry(R"("id":")" + id + R"(","name":")" + name + R"(","version":"1.0","file":")" +
              at.filename().string() + R"(","size":)" + std::to_string(zip.size()) + R"(,"sha256":")" +
              fileSHA256(at).value + "\"" + more);
    }
    void entry(const std::string& fields) {
        entries += (entries.empty() ? "" : ",") + ("{" + fields + "}");
        spit(drive / "addons" / "catalog.json", R"({"addons":[)" + entries + "]}");
    }
    std::vector<std::string> usableIDs() {
        std::vector<std::string> ids;
        for (const auto& e : driveAddons()) ids.push_back(e.ID);
        return ids;
    }
    std::string offer(const std::string& answer) {
        ScriptedConsole con(answer);
        offerDriveAddons(dir);
        return con.out;
    }
};
}  // namespace

TEST_F(DriveAddons, CatalogueOnlyFromAReadableFileWithinTheCap) {
    EXPECT_FALSE(driveCatalog()) << "no drive";
    fs::create_directories(drive / "addons");
    EXPECT_FALSE(driveCatalog()) << "no catalogue";
    fs::create_directories(drive / "addons" / "catalog.json");
    EXPECT_FALSE(driveCatalog()) << "a folder, not a file";
    // The folder has to go before a file can be written under the same name.
    fs::remove(drive / "addons" / "catalog.json");
    spit(drive / "addons" / "catalog.json", R"({"addons":[{"id":"psalms","size":"12"}]})");
    EXPECT_FALSE(driveCatalog()) << "wrong type";
    const std::string value = R"({"addons":[{"id":"psalms"}]})";
    // Trailing spaces are legal in JSON, so padding changes the size and not the meaning: 28 bytes
    // of value and 1048548 spaces make exactly 1048576.
    spit(drive / "addons" / "catalog.json", value + std::string(1048576 - value.size(), ' '));
    ASSERT_EQ(fs::file_size(drive / "addons" / "catalog.json"), 1048576u);
    ASSERT_TRUE(driveCatalog()) << "exactly 1 MiB is read";
    EXPECT_EQ(driveCatalog()->Addons.at(0).ID, "psalms");
    spit(drive / "addons" / "catalog.json", value + std::string(1048576 - value.size() + 1, ' '));
    EXPECT_FALSE(driveCatalog()) << "one byte over";
    std::string out = offer("\n");
    EXPECT_EQ(out, "") << "no offer, no message";
}

TEST_F(DriveAddons, OnlyEntriesUsableHereAreOffered) {
    std::string zip = package("psalms", "Psalms", "1.0");
    // The same zip is used throughout, so files and sizes match and only the entry's own fields
    // decide. The package inside has the id psalms, yet mine is accepted below: the list is judged
    // from the catalogue, without comparing that id.
    put("bible", "Bible", zip);
    put("other-ed", "Other", zip, R"(,"editions":["other-edition"])");
    put("newer", "Newer", zip, R"(,"min_app":"1.5")");
    put("Bad_ID", "Bad", zip);
    // One matching edition in the list is enough, and a min_app of 1.4 is accepted where 1.5 above
    // is not.
    put("mine", "Mine", zip, R"(,"editions":["x","sunmere-bible"],"min_app":"1.4")");
    // Listed with a size the drive copy doesn't have, or not on the drive at all.
    entry(R"("id":"short","name":"Short","file":"mine.zip","size":)" + std::to_string(zip.size() + 1));
    entry(R"("id":"absent","name":"Absent","file":"absent.zip","size":10)");
    entry(R"("id":"climb","name":"Climb","file":"../mine.zip","size":)" + std::to_string(zip.size()));
    put("psalms", "Psalms", zip);
    // The usable entries keep their catalogue order.
    EXPECT_EQ(usableIDs(), (std::vector<std::string>{"mine", "psalms"}));

    std::string out = offer("\n");
    EXPECT_NE(out.find("\n  This drive also has add-ons:\n    - Mine (version 1.0)\n    - Psalms (version 1.0)\n"
                       "  Add them too? (Y/n): "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Newer"), std::string::npos);
}

TEST_F(DriveAddons, NoSkipsEverythingYesOrEnterInstalls) {
    for (const char* answer : {"N\n", "  n \n", "No\n"}) {
        // Without this each round would list psalms once more in the same catalogue.
        entries.clear();
        put("psalms", "Psalms", package("psalms", "Psalms", "1.0"));
        std::string out = offer(answer);
        EXPECT_NE(out.find("  Skipped. You can add them later from the Add-ons button in the chat.\n"), std::string::npos)
            << out;
        EXPECT_FALSE(fs::exists(dir / "addons")) << answer;
    }
    for (const char* answer : {"\n", "yes\n", "Y\n"}) {
        // Removes the previous round's install, so the main.js found below was put there by this
        // answer. The catalogue is still the one from the last refused round.
        fs::remove_all(dir / "addons");
        std::string out = offer(answer);
        EXPECT_NE(out.find("    Added Psalms 1.0.\n"), std::string::npos) << answer << out;
        EXPECT_TRUE(fs::exists(dir / "addons" / "psalms" / "main.js")) << answer;
        EXPECT_TRUE(fs::exists(drive / "addons" / "psalms.zip")) << "the drive copy stays";
    }
}

TEST_F(DriveAddons, AFailedPackageDoesNotStopTheNext) {
    // One program file is enough to refuse the whole package, and the upper-case extension must
    // not hide it.
    put("first", "First", package("first", "First", "1.0", {{"setup.EXE", "MZ"}}));
    // The catalogue says Second and 1.0 while the package says Second Name and 2.1. The success
    // message below shows the package's own values.
    put("second", "Second", package("second", "Second Name", "2.1"));
    std::string out = offer("\n");
    size_t failed = out.find("    First wasn't added: the add-on contains a program file, which isn't allowed (\"setup.EXE\")\n");
    size_t added = out.find("    Added Second Name 2.1.\n");
    ASSERT_NE(failed, std::string::npos) << out;
    ASSERT_NE(added, std::string::npos) << out;
    EXPECT_LT(failed, added);
    EXPECT_FALSE(fs::exists(dir / "addons" / "first"));
    EXPECT_TRUE(fs::exists(dir / "addons" / "second" / "addon.json"));
    // The working folder itself stays, but neither the refused package nor the installed one
    // leaves anything in it.
    EXPECT_TRUE(fs::is_empty(dir / "addons" / ".download"));
}

TEST_F(DriveAddons, TheCopyInTheDriveFolderComesFirst) {
    std::string good = package("psalms", "Psalms", "1.0");
    put("psalms", "Psalms", good, "", drive / "psalms.zip");
    // Same name and size in addons, but damaged: used, it would fail its digest.
    std::string bad = good;
    // XOR with a value other than zero always changes the byte, and the length stays the same.
    bad[bad.size() / 2] ^= 0x55;
    spit(drive / "addons" / "psalms.zip", bad);
    std::string out = offer("\n");
    EXPECT_NE(out.find("    Added Psalms 1.0.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("didn't pass the check"), std::string::npos) << out;
}

TEST_F(DriveAddons, ADamagedDriveCopyIsFetchedFromTheCatalogueBase) {
    std::string good = package("psalms", "Psalms", "1.0");
    put("psalms", "Psalms", good);
    std::string bad = good;
    bad[bad.size() / 2] ^= 0x55;
    // Written after put, so the entry still carries the digest of the good package.
    spit(drive / "addons" / "psalms.zip", bad);

    // Unreachable: the entry fails with the download's error and nothing is installed.
    std::string out = offer("\n");
    EXPECT_NE(out.find("  The copy on the drive didn't pass the check ("), std::string::npos) << out;
    EXPECT_NE(out.find("    Psalms wasn't added: download of psalms.zip failed"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "addons" / "psalms"));

    // The folders repeat the path of the base address set below, since the package is fetched from
    // the base followed by its file name. The drive copy is still the damaged one, so this success
    // must come from the server.
    spit(t.path / "srv" / "download" / "addons" / "psalms.zip", good);
    testsrv::FileServer srv(t.path / "srv");
    addonBaseURL = srv.url("/download/addons/");
    out = offer("\n");
    EXPECT_NE(out.find("    Added Psalms 1.0.\n"), std::string::npos) << out;
    EXPECT_EQ(slurp(dir / "addons" / "psalms" / "main.js"), "window.x = 1;");
}

TEST_F(DriveAddons, DriveTextsReachTheConsoleWithoutControlCharacters) {
    // ESC, DEL and the one-byte CSI of the C1 range (U+009B) alike.
    put("psalms", "Ps\\u001b[2Jal\\u007f\\u009b2Jms\\u00e9", package("psalms", "Psalms", "1.0"));
    std::string out = offer("n\n");
    // Each control character becomes one question mark, even U+009B, which takes two bytes in
    // UTF-8. DEL and U+009B stand side by side and give two marks, while the accented letter
    // passes unchanged.
    EXPECT_NE(out.find("    - Ps?[2Jal??2Jms\u00e9 (version 1.0)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find("\u009b"), std::string::npos);
}
