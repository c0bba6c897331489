/*
 * Checks the preparation of an installation drive, from single helpers to whole runs of makeDrive.
 * A fixture serves small generated files from loopback and builds the target a run works on, so a
 * test can set the catalogue, the free space and the file system's name as plain fields before the
 * call. Whole runs take their answers from a ScriptedConsole, models first and add-ons second, and
 * are judged by the printed text, the files on disk and the ordered paths the server was asked
 * for. The step tests take the same work in pieces: driveItems lists, checkDrive marks, roomNeeded
 * and planRoom decide, makeRoom deletes, fetchItems fills and driveReport closes. Injected faults
 * and the add-on base address outlive a test unless they are put back.
 */
#include "makedrive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "addonpkg.h"
#include "edition.h"
#include "fileserver.h"
#include "integrity.h"
#include "sys.h"
#include "testutil.h"

namespace {
// A small catalogue served from loopback, a stand-in program, and the target folder "stick".
struct MakeDriveFixture : ::testing::Test {
    TempDir t;
    fs::path served = t.path / "served";
    std::unique_ptr<testsrv::FileServer> server;
    driveTarget target;
    // Derived from target.folder once, in SetUp. A test that moves target.folder has to set this
    // again before it looks at files through it.
    fs::path files;

    // Writes a served file of one repeated character and describes it as a catalogue asset. The
    // checksum is taken from the file just written, so the entry and the served bytes agree until
    // a test changes one of them. The server must exist already, because the address comes from
    // it.
    asset record(const std::string& name, size_t size, char fill) {
        spit(served / name, std::string(size, fill));
        return asset{name, server->url("/" + name), static_cast<int64_t>(size), fileSHA256(served / name).value};
    }
    void SetUp() override {
        fs::create_directories(served);
        server = std::make_unique<testsrv::FileServer>(served);
        target.folder = t.path / "stick";
        files = target.folder / "Sunmere-Files";
        target.program = t.path / "download" / "ZirededUroza (1).exe";
        spit(target.program, "the program");
        target.installed = t.path / "installed";
        // The sizes here are what the space tests add up: engine 120,000 bytes, then 300,000,
        // 250,000 and 200,000 for the models. Changing one shifts the expected sums and the free
        // figures chosen to sit exactly on a limit.
        target.engines = {record("engine.zip", 120000, 'e')};
        target.models = {{record("large.gguf", 300000, 'l'), "Large", "large", 7.5, 32, "the big one"},
                         {record("medium.gguf", 250000, 'm'), "Medium", "medium", 3.5, 12, "the middle one"},
                         {record("small.gguf", 200000, 's'), "Small", "small", 0, 0, "the small one"}};
    }
    // Clears the injected faults even when an ASSERT has left the test early, so that a refused
    // rename or a dropped permission can't leak into the next test.
    ~MakeDriveFixture() override { sys::testFaults() = {}; }
    // The paths in the order the server received them. Comparing the whole list proves both what
    // was fetched and what was not.
    std::vector<std::string> requested() {
        std::vector<std::string> out;
        for (const auto& s : server->requests()) out.push_back(s.path);
        return out;
    }
};
}  // namespace

// The limit is the largest size a single file may have, 2^32 - 1 bytes on the FAT kinds, and 0
// stands for no known limit. Case doesn't matter, and the name must match as a whole: FAT64 begins
// like FAT32 but gets no limit, and neither does an empty name.
TEST(MakeDrive, FileSystemLimits) {
    struct {
        const char* name;
        int64_t limit;
    } cases[] = {{"FAT32", 4294967295LL}, {"fat32", 4294967295LL}, {"FAT", 4294967295LL}, {"vfat", 4294967295LL},
                 {"exFAT", 0},             {"NTFS", 0},              {"", 0},               {"FAT64", 0}};
    for (const auto& c : cases) EXPECT_EQ(fileLimit(c.name), c.limit) << c.name;
}

// Answers count from 1 while the result holds indexes from 0, sorted and without repeats: " 3, 1 "
// gives 0 and 2, and "1 1,2" gives 0 and 1. With three models, 4 means all of them, even beside
// another number.
TEST(MakeDrive, ModelAnswers) {
    using v = std::vector<size_t>;
    struct {
        const char* answer;
        // An empty pair of braces in the table makes an empty optional, which means the answer is
        // refused. It is not an empty list of models.
        std::optional<v> want;
    } cases[] = {
        {"", v{1}},          {"  ", v{1}},           {"3", v{2}},    {" 3, 1 ", v{0, 2}}, {"1 1,2", v{0, 1}},
        {"4", v{0, 1, 2}},   {"1,4", v{0, 1, 2}},    {"0", {}},      {"5", {}},           {"two", {}},
        {"2.5", {}},         {"-1", {}},             {"+2", {}},     {",", {}},           {"99999999999", {}},
    };
    // Three models with index 1 as the default, which is why a blank answer yields 1. The number
    // too long for 32 bits has to be refused, not wrapped into a valid choice.
    for (const auto& c : cases) EXPECT_EQ(driveModelChoice(c.answer, 3, 1), c.want) << quote(c.answer);
}

// A quote left at the end without a partner stands for the separator it swallowed, so it is
// replaced by one. A pair around the whole text is removed and nothing is added, and outer spaces
// go too.
TEST(MakeDrive, FolderTexts) {
    // The added separator is the platform's own, so on Linux the bare "E:" is expected to become
    // "E:/".
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    struct {
        std::string given;
        std::string want;
    } cases[] = {{"E:\\My Stick\"", "E:\\My Stick" + sep},  // --make-drive "E:\My Stick\" as Windows splits it
                 {"E:\"", "E:" + sep},                      // --make-drive "E:\"
                 {"E:", "E:" + sep},                         // not the folder last visited on E:
                 {"\"E:\\My Stick\\\"", "E:\\My Stick\\"},
                 {" '/media/usb' ", "/media/usb"},
                 {"/media/say \"hi\"", "/media/say \"hi\""},  // quotes of its own stay
                 {"E:\\", "E:\\"},
                 {"\"", sep}};
    for (const auto& c : cases) EXPECT_EQ(driveFolderText(c.given), c.want) << c.given;
}

// A folder without special characters is printed bare, others are quoted for the platform's shell.
// On Windows a backslash before the closing quote is doubled, or it would escape that quote.
// Elsewhere single quotes keep $(x) from being run, and an apostrophe closes the quotes, is
// escaped and opens them again.
TEST(MakeDrive, SetupLineQuotesTheFolderForTheShell) {
    struct {
        const char* folder;
        const char* want;
    } cases[] = {
#if defined(_WIN32)
        {"E:\\", ".\\ZirededUroza.exe setup E:\\"},
        {"E:\\USB DISK", ".\\ZirededUroza.exe setup \"E:\\USB DISK\""},
        {"E:\\a b\\", ".\\ZirededUroza.exe setup \"E:\\a b\\\\\""},
#else
        {"/media/usb", "./zirededuroza setup /media/usb"},
        {"/media/ann/USB DISK", "./zirededuroza setup '/media/ann/USB DISK'"},
        {"/media/ann/Ann's", "./zirededuroza setup '/media/ann/Ann'\\''s'"},
        {"/media/$(x)", "./zirededuroza setup '/media/$(x)'"},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(setupCommand(sys::pathFromText(c.folder)), c.want) << c.folder;
}

// Looks at the real built-in catalogue, not the fixture's. averageRecommendation returns an index
// into models(), so reordering or inserting models without adjusting it would silently recommend
// another one.
TEST(MakeDrive, TheDefaultIsTheMediumModel) {
    EXPECT_EQ(models()[averageRecommendation()].Label, "Qwen3 4B");
}

// The menu, Windows or Linux paths, a model copied from this computer's installation, a damaged
// copy there downloaded instead, and the user's own file on the drive left alone.
TEST_F(MakeDriveFixture, FillsTheDriveFromThisComputerAndTheNetwork) {
    fs::create_directories(target.installed / "models");
    fs::copy_file(served / "small.gguf", target.installed / "models" / "small.gguf");
    std::string damaged = slurp(served / "medium.gguf");
    // Flipping one bit keeps the length right, so the size can't give the copy away and the
    // checksum has to find the damage.
    damaged[10] ^= 1;
    spit(target.installed / "models" / "medium.gguf", damaged);
    spit(files / "my notes.txt", "mine");

    // Three answers: "x" is refused and the question asked again, "2, 3" takes Medium and Small,
    // and "n" declines the add-ons.
    ScriptedConsole con("x\n2, 3\nn\n");
    // An Error converts to true when something failed, so ASSERT_FALSE means the run succeeded.
    ASSERT_FALSE(makeDrive(target)) << con.out;
    // The fixture's files are far below a tenth of a gigabyte, so the sizes in the menu round to
    // 0.0 GB.
    EXPECT_NE(con.out.find("  Preparing an installation drive in " + sys::pathText(target.folder) + "\n\n"
                           "  Which models should the drive carry?\n\n"
                           "    1) Large        0.0 GB  the big one\n"
                           "    2) Medium       0.0 GB  the middle one   <-- recommended for an average computer\n"
                           "    3) Small        0.0 GB  the small one\n"
                           "    4) All models   0.0 GB\n"),
              std::string::npos)
        << con.out;
    // The scripted input isn't echoed, so the complaint about "x" follows the prompt on the same
    // line.
    EXPECT_NE(con.out.find("(several with commas): " "    Please type numbers from 1 to 4, or just press Enter.\n"),
              std::string::npos)
        << con.out;
    EXPECT_NE(con.out.find("  AI model: copying from this computer...\n"), std::string::npos);
    EXPECT_NE(con.out.find("  The copy on this computer didn't pass the check (medium.gguf did not match its expected "
                           "checksum).\n  Downloading it from the internet instead...\n"),
              std::string::npos)
        << con.out;
    // small.gguf is absent because the good local copy was enough. The engine was never placed in
    // the installation, so it comes from the network, and medium.gguf follows after its local copy
    // failed.
    EXPECT_EQ(requested(), (std::vector<std::string>{"/engine.zip", "/medium.gguf"}));
    for (const char* f : {"engine.zip", "medium.gguf", "small.gguf"}) {
        EXPECT_EQ(slurp(files / f), slurp(served / f)) << f;
        // A side file left behind would mean the finished download was copied and not renamed, or
        // that the work stopped halfway.
        EXPECT_FALSE(fs::exists(files / (std::string(f) + ".part"))) << f;
    }
    EXPECT_FALSE(fs::exists(files / "large.gguf"));
    EXPECT_FALSE(fs::exists(files / "addons")) << "no add-ons asked for";
    EXPECT_EQ(slurp(files / "my notes.txt"), "mine");
    const std::string exe(edition::exeName);
    EXPECT_EQ(slurp(target.folder / exe), "the program");
    EXPECT_NE(con.out.find("  The drive is ready. It holds:\n    " + exe), std::string::npos) << con.out;
    EXPECT_NE(con.out.find("    " + sys::pathText(fs::path("Sunmere-Files") / "medium.gguf")), std::string::npos) << con.out;
    // Sizes are in decimal units: the 200,000 bytes of small.gguf show as 0.2 MB.
    EXPECT_NE(con.out.find("   0.2 MB  verified\n"), std::string::npos) << con.out;
    EXPECT_NE(con.out.find("\n  Next step, at the other computer: Run " + exe + " from the drive.\n"), std::string::npos);
}

// A copy here of another size can't be the file: not copied, downloaded straight away.
TEST_F(MakeDriveFixture, AWrongSizeCopyOnThisComputerIsNotCopied) {
    // The content is the same letter as in the real file and only the length differs, 1,000 bytes
    // against 200,000, so the size alone must rule it out.
    spit(target.installed / "models" / "small.gguf", std::string(1000, 's'));
    ScriptedConsole con("3\nn\n");
    ASSERT_FALSE(makeDrive(target)) << con.out;
    EXPECT_EQ(con.out.find("copying from this computer"), std::string::npos) << con.out;
    EXPECT_EQ(requested(), (std::vector<std::string>{"/engine.zip", "/small.gguf"}));
    EXPECT_EQ(slurp(files / "small.gguf"), slurp(served / "small.gguf"));
}

// Refused before anything is written or asked of the network.
TEST_F(MakeDriveFixture, TooBigForFat32OrTooLittleSpace) {
    // Above the FAT32 limit of 4,294,967,295 bytes, and shown as 5.0 GB.
    target.models[0].Size = 5027783488;  // never fetched: the refusal comes first
    target.fsName = "FAT32";
    // Each answer includes Large: alone, through "all models", and beside Small. The script holds
    // nothing more, so after the refusal the menu is printed again, finds no answer, and makeDrive
    // ends with an error that names the model.
    for (const char* answer : {"1\n", "4\n", "3,1\n"}) {
        ScriptedConsole con(answer);
        Error e = makeDrive(target);
        EXPECT_NE(con.out.find("    This drive is formatted as FAT32, which holds no file over 4 GB, so Large won't fit.\n"
                               "    To carry it, format the drive as exFAT or NTFS first.\n\n  Which models"),
                  std::string::npos)
            << con.out;
        EXPECT_NE(con.out.find("    1) Large        5.0 GB  the big one  [too big for this drive]\n"), std::string::npos);
        EXPECT_EQ(e.message(), "Large (5.0 GB) is too big for this drive: FAT32 holds no file over 4 GB. Format the drive "
                               "as exFAT or NTFS to carry it, or choose a smaller model")
            << answer;
    }
    {
        // exFAT takes it; the space check then stops it.
        target.fsName = "exFAT";
        // Large alone needs more than 5,000,000,000 bytes, so this figure is too small whatever
        // else is missing.
        target.freeBytes = 4000000000;
        ScriptedConsole con("1\nn\n");
        Error e = makeDrive(target);
        EXPECT_EQ(con.out.find("formatted as"), std::string::npos);
        EXPECT_EQ(e.message(), "not enough free space on the drive: the missing files need 5.0 GB, but only 4.0 GB is free");
    }
    // Covers the four refusals above: not even the target folder may have been created by then.
    EXPECT_FALSE(fs::exists(target.folder)) << "nothing written";
    {
        // What is missing counts, not what the side file already holds: engine 120,000 less
        // 20,000 held, medium 250,000, the program 11 bytes.
        target.fsName = "NTFS";
        fs::create_directories(files);
        spit(files / "engine.zip.part", std::string(20000, 'e'));
        // Needed are 100,000 for the rest of the engine, 250,000 for Medium and 11 for the
        // program, together 350,011. That is shown as 0.4 MB, against 0.3 MB free.
        target.freeBytes = 300000;
        ScriptedConsole con("\nn\n");
        Error e = makeDrive(target);
        EXPECT_EQ(e.message(), "not enough free space on the drive: the missing files need 0.4 MB, but only 0.3 MB is free");
        // Exactly the sum, so this also fixes the limit: free space equal to the need is accepted.
        target.freeBytes = 350011;
        ScriptedConsole enough("\nn\n");
        EXPECT_FALSE(makeDrive(target)) << enough.out;
    }
    // The refused runs in this test share one server with the last run, so a single pair of
    // requests shows that they asked for nothing.
    EXPECT_EQ(requested(), (std::vector<std::string>{"/engine.zip", "/medium.gguf"})) << "only the last run fetched";
}

// A file that fails its check is replaced only by a copy that passed: offline or refused, the
// drive keeps what it had. Deleted first only when the room is needed, and then it says so.
TEST_F(MakeDriveFixture, ADamagedFileStaysUntilItsReplacementVerifies) {
    fs::create_directories(files);
    const std::string held(1000, 'M');  // perhaps a newer release's file
    // The engine is already good, which leaves medium.gguf as the one file these runs have to
    // replace.
    spit(files / "engine.zip", slurp(served / "engine.zip"));
    spit(files / "medium.gguf", held);
    server->plan("/medium.gguf", {.status = 404}, -1);
    {
        ScriptedConsole con("\nn\n");
        Error e = makeDrive(target);
        EXPECT_EQ(e.message(), "download of medium.gguf failed: server answered 404 Not Found") << con.out;
        // The failed download must not have cost the user the old file, even though that file
        // doesn't match the catalogue.
        EXPECT_EQ(slurp(files / "medium.gguf"), held);
    }
    server->clearPlans();
    std::string wrong = slurp(served / "medium.gguf");
    // Same length with one bit changed, and reached through a redirect: the download completes and
    // is turned down by its checksum, after the bytes are already on the drive.
    wrong[7] ^= 1;
    server->plan("/medium.gguf", {.location = "/wrong.gguf"}, -1);
    spit(served / "wrong.gguf", wrong);
    {
        ScriptedConsole con("\nn\n");
        Error e = makeDrive(target);
        EXPECT_EQ(e.message(), "medium.gguf did not match its expected checksum; rejected download deleted, run this "
                               "again to fetch it once more")
            << con.out;
        EXPECT_EQ(slurp(files / "medium.gguf"), held);
        // The rejected bytes must go. If they stayed, the next run would take them for a finished
        // part and fail the same check again.
        EXPECT_FALSE(fs::exists(files / "medium.gguf.part"));
        EXPECT_EQ(con.out.find("deleted first"), std::string::npos) << con.out;
    }
    server->clearPlans();
    // The engine is kept and left out of the sum (the program is there since the first run):
    // the new copy needs 250,000 bytes, 1,000 more than there is beside the damaged one.
    target.freeBytes = 249000;
    {
        // Deleting the damaged 1,000 bytes brings 249,000 up to exactly 250,000, so this is the
        // tightest case that still works by deleting first.
        ScriptedConsole con("\nn\n");
        ASSERT_FALSE(makeDrive(target)) << con.out;
        EXPECT_NE(con.out.find("  There isn't room for new copies beside the damaged files, so they are deleted first.\n"),
                  std::string::npos)
            << con.out;
        EXPECT_EQ(slurp(files / "medium.gguf"), slurp(served / "medium.gguf"));
    }
    spit(files / "medium.gguf", held);
    // One limit further: 250,000 is just enough beside the damaged file, so that file must not be
    // deleted before its replacement has passed.
    target.freeBytes = 250000;
    {
        ScriptedConsole con("\nn\n");
        ASSERT_FALSE(makeDrive(target)) << con.out;
        EXPECT_EQ(con.out.find("deleted first"), std::string::npos) << con.out;
        EXPECT_EQ(slurp(files / "medium.gguf"), slurp(served / "medium.gguf"));
    }
    // With no room even once it is gone, nothing is touched.
    spit(files / "medium.gguf", held);
    // The figure in the message is the smaller need, 250,000 less the 1,000 that deleting would
    // free, so 249,000 or 0.2 MB. Since 10 bytes don't cover it, deleting would lose the file for
    // nothing.
    target.freeBytes = 10;
    {
        ScriptedConsole con("\nn\n");
        EXPECT_EQ(makeDrive(target).message(),
                  "not enough free space on the drive: the missing files need 0.2 MB, but only 0.0 MB is free");
        EXPECT_EQ(slurp(files / "medium.gguf"), held);
    }
}

// The damaged files can take more than what is still to fetch: a bigger old release under the
// same name, or a run stopped with most of the replacement beside it. Neither is refused.
TEST_F(MakeDriveFixture, DamagedFilesBiggerThanWhatIsLeftNeverBlock) {
    fs::create_directories(files);
    spit(files / "engine.zip", slurp(served / "engine.zip"));
    // With the program in place at its full size it adds nothing to the sum, so the table's
    // figures concern medium.gguf alone.
    spit(target.folder / std::string(edition::exeName), "the program");
    const std::string medium = slurp(served / "medium.gguf");
    // In the first case 250,000 are missing and deleting frees 300,000, so the need falls to
    // nothing and 1,000 free is plenty. In the others the side file leaves 500 bytes to fetch:
    // 10,000 free covers that beside the damaged file, while 100 covers it only after the damaged
    // 1,000 bytes are gone.
    struct {
        const char* why;
        std::string damaged;
        std::string part;
        uint64_t free;
        bool deletedFirst;
    } cases[] = {
        {"an old release bigger than the new one", std::string(300000, 'M'), "", 1000, true},
        {"a side file beside the damaged one, room for the rest", std::string(1000, 'M'), medium.substr(0, 249500), 10000,
         false},
        {"a side file beside the damaged one, room only once it is gone", std::string(1000, 'M'),
         medium.substr(0, 249500), 100, true},
    };
    for (const auto& c : cases) {
        spit(files / "medium.gguf", c.damaged);
        fs::path part = files / "medium.gguf.part";
        // The cases share one folder, so an empty part has to mean that no side file exists, not a
        // side file of zero bytes.
        if (c.part.empty()) fs::remove(part);
        else spit(part, c.part);
        target.freeBytes = c.free;
        ScriptedConsole con("\nn\n");
        ASSERT_FALSE(makeDrive(target)) << c.why << "\n" << con.out;
        // Success alone isn't enough: the notice must appear exactly when the damaged file had to
        // go first.
        EXPECT_EQ(con.out.find("deleted first") != std::string::npos, c.deletedFirst) << c.why << "\n" << con.out;
        EXPECT_EQ(slurp(files / "medium.gguf"), medium) << c.why;
        EXPECT_FALSE(fs::exists(part)) << c.why;
    }
}

// A scan holding the old file a moment is waited out: the old file stays in place until the
// new one takes its name.
TEST_F(MakeDriveFixture, AFileHeldBrieflyIsReplacedOnALaterTry) {
    fs::create_directories(files);
    spit(files / "small.gguf", "damaged");
    int refusals = 0;
    bool oldStayed = true;
    sys::testFaults().renameFails = [&](const std::string& to) {
        // Renames to other names, such as the engine's, go through untouched and aren't counted.
        if (to != sys::pathText(files / "small.gguf")) return false;
        oldStayed = oldStayed && slurp(files / "small.gguf") == "damaged";
        // The counter goes up on the successful try as well: three refusals and one success leave
        // it at 4.
        return refusals++ < 3;
    };
    ScriptedConsole con("3\nn\n");
    ASSERT_FALSE(makeDrive(target)) << con.out;
    EXPECT_EQ(refusals, 4);
    EXPECT_TRUE(oldStayed);
    // The pauses between the tries are recorded by the console's clock, which shows that the retry
    // waits through it and doesn't call a sleep of its own.
    EXPECT_GT(con.clock.slept.count(), 0) << "through the clock";
    EXPECT_EQ(slurp(files / "small.gguf"), slurp(served / "small.gguf"));
}

#if !defined(_WIN32)
// A drive that takes no more bytes: stopped with the drive named, no download tried (it
// would fail the same way).
TEST_F(MakeDriveFixture, AWriteFailureOnTheDriveStopsWithoutADownload) {
    fs::create_directories(files);
    spit(files / "engine.zip", slurp(served / "engine.zip"));
    fs::create_directories(target.installed / "models");
    fs::copy_file(served / "small.gguf", target.installed / "models" / "small.gguf");
    // /dev/full accepts being opened and answers writes with "No space left on device", so a full
    // drive can be had without filling one.
    fs::create_symlink("/dev/full", files / "small.gguf.part");
    ScriptedConsole con("3\nn\n");
    Error e = makeDrive(target);
    EXPECT_EQ(e.message(), "the drive couldn't be written (is it full, or was it pulled out?): couldn't copy small.gguf "
                           "from this computer: write " + (files / "small.gguf.part").string() +
                               ": No space left on device")
        << con.out;
    // A failed write must not be mistaken for a bad local copy, because that case goes on to a
    // download.
    EXPECT_EQ(con.out.find("didn't pass the check"), std::string::npos) << con.out;
    EXPECT_TRUE(requested().empty());
}
#endif

// The steps of the preparation one by one.
TEST_F(MakeDriveFixture, ItemsPutEachFileInItsPlace) {
    catalogEntry e;
    e.File = "psalms.zip";
    e.Size = 5;
    e.SHA256 = std::string(64, 'a');
    // The 2 is an index into target.models, here Small. No installed copy exists in this test, so
    // local merely says where one would be, and checkDrive decides later whether it can be used.
    auto items = driveItems(target, {2}, {e});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].dest, files / "engine.zip");
    EXPECT_EQ(items[0].local, target.installed / "downloads" / "engine.zip");
    // The labels are padded to one width, ten characters, so lines that start with them stay
    // aligned.
    EXPECT_EQ(items[0].label, "AI engine ");
    EXPECT_EQ(items[1].dest, files / "small.gguf");
    EXPECT_EQ(items[1].local, target.installed / "models" / "small.gguf");
    EXPECT_EQ(items[1].label, "AI model  ");
    EXPECT_EQ(items[2].dest, files / "addons" / "psalms.zip");
    EXPECT_EQ(items[2].a.URL, addonBaseURL + "psalms.zip");
    EXPECT_TRUE(items[2].local.empty()) << "an add-on is never copied from this computer";
}

// Kept, damaged or missing; a copy on this computer of the wrong size is forgotten, one of
// the right size kept for the copy; something that isn't a file stops it.
TEST_F(MakeDriveFixture, CheckingTheDriveMarksEachFile) {
    fs::create_directories(files);
    spit(files / "engine.zip", slurp(served / "engine.zip"));
    spit(files / "large.gguf", "damaged");
    spit(target.installed / "models" / "medium.gguf", slurp(served / "medium.gguf"));
    spit(target.installed / "models" / "small.gguf", "short");
    auto items = driveItems(target, {0, 1, 2}, {});
    ScriptedConsole con;
    ASSERT_FALSE(checkDrive(items));
    EXPECT_TRUE(items[0].kept && !items[0].damaged);
    EXPECT_TRUE(items[1].damaged && !items[1].kept);
    EXPECT_FALSE(items[2].kept || items[2].damaged);
    EXPECT_EQ(items[2].local, target.installed / "models" / "medium.gguf");
    // "short" has 5 bytes where 200,000 are expected. With the path emptied, the fetching step has
    // no local copy to try and goes straight to the network.
    EXPECT_TRUE(items[3].local.empty());
    EXPECT_EQ(con.out, "\n  Checking what the drive already holds...\n"
                       "  engine.zip: already on the drive and checksum verified.\n"
                       "  large.gguf on the drive is damaged (large.gguf has an unexpected file type or size); it will "
                       "be replaced.\n");
    // A folder under the file's name can't be replaced like a damaged file and may hold the user's
    // own things, so checkDrive stops and leaves it to the user.
    fs::create_directories(files / "small.gguf");
    items = driveItems(target, {2}, {});
    EXPECT_EQ(checkDrive(items).message(),
              sys::pathText(files / "small.gguf") + " is in the way: it isn't a file. Move it elsewhere and run this again");
}

// What a side file holds is not fetched again (one longer than the file is not the file's);
// the damaged files' room counts only once they are deleted, and never below nothing.
TEST_F(MakeDriveFixture, TheRoomNeededAndHowToMakeIt) {
    fs::create_directories(files);
    // Builds an item with its marks already set, so the sums can be tested without running
    // checkDrive or having real content.
    auto item = [&](const std::string& name, int64_t size, bool kept, bool damaged) {
        return driveItem{asset{name, "", size, std::string(64, '0')}, files / name, "x", {}, kept, damaged};
    };
    spit(files / "b.part", std::string(400000, 'b'));
    spit(files / "c.part", std::string(1500000, 'c'));
    spit(files / "e", std::string(3000000, 'e'));
    std::vector<driveItem> items = {item("a", 1000000, false, false), item("b", 1000000, false, false),
                                    item("c", 1000000, false, false), item("d", 1000000, true, false),
                                    item("e", 1000000, false, true)};
    // Beside the old files: a needs 1,000,000, b 600,000 after its side file, c the full 1,000,000
    // because its side file is too long, d nothing since it is kept, and e 1,000,000. With 11 for
    // the program that is 3,600,011, and deleting the 3,000,000 of e leaves 600,011.
    driveRoom r = roomNeeded(items, 11);
    EXPECT_EQ(r.beside, 3600011);
    EXPECT_EQ(r.onceDeleted, 600011);
    // Now 3,600,011 less 5,000,000 would be negative, and the result stops at 0.
    spit(files / "e", std::string(5000000, 'e'));
    EXPECT_EQ(roomNeeded(items, 11).onceDeleted, 0) << "a damaged file bigger than all that is missing";
    EXPECT_EQ(roomNeeded(items, -5).beside, 3600000) << "a program already bigger on the drive adds nothing";

    // An unknown free figure lets the run go on without deleting. The others sit on both sides of
    // each limit: 3,600,011 fits beside the old files, 3,600,010 needs them deleted first, 600,011
    // just fits after that, and 600,010 is refused.
    struct {
        std::optional<uint64_t> free;
        std::optional<bool> deleteFirst;  // none: refused
    } cases[] = {{std::nullopt, false}, {3600011, false}, {3600010, true}, {600011, true},
                 {600010, std::nullopt}, {~0ull, false}};
    for (const auto& c : cases) {
        // r was worked out before e grew to 5,000,000 bytes, so its figures are still 3,600,011
        // and 600,011.
        auto plan = planRoom(r, c.free);
        if (!c.deleteFirst) {
            // Need and free differ by one byte and round to the same 0.6 MB, so the message shows
            // equal numbers although the refusal is right.
            EXPECT_EQ(plan.err.message(), "not enough free space on the drive: the missing files need 0.6 MB, but only 0.6 MB is free");
            continue;
        }
        ASSERT_FALSE(plan.err) << *c.free;
        EXPECT_EQ(plan.value, *c.deleteFirst) << (c.free ? *c.free : 0);
    }

    // Gives the kept item a real file, to show that makeRoom deletes the damaged ones and nothing
    // else.
    spit(files / "d", "kept");
    ScriptedConsole con;
    ASSERT_FALSE(makeRoom(items));
    EXPECT_EQ(con.out, "\n  There isn't room for new copies beside the damaged files, so they are deleted first.\n");
    EXPECT_FALSE(fs::exists(files / "e"));
    EXPECT_EQ(slurp(files / "d"), "kept");
    EXPECT_TRUE(fs::exists(files / "b.part")) << "side files stay to be resumed";
}

// A kept file is left as it is; a missing one comes from this computer when it has it, else
// from the network, and takes its name only once verified.
TEST_F(MakeDriveFixture, FetchingTakesWhatIsMissingOnly) {
    fs::create_directories(files);
    spit(files / "engine.zip", "kept as found");
    spit(target.installed / "models" / "small.gguf", slurp(served / "small.gguf"));
    auto items = driveItems(target, {1, 2}, {});
    items[0].kept = true;
    // Stands in for checkDrive, which empties the path when the local copy can't be used.
    items[1].local.clear();
    ScriptedConsole con;
    ASSERT_FALSE(fetchItems(items)) << con.out;
    EXPECT_EQ(slurp(files / "engine.zip"), "kept as found");
    EXPECT_EQ(slurp(files / "medium.gguf"), slurp(served / "medium.gguf"));
    EXPECT_EQ(slurp(files / "small.gguf"), slurp(served / "small.gguf"));
    EXPECT_EQ(requested(), std::vector<std::string>{"/medium.gguf"});
    EXPECT_NE(con.out.find("  AI model: copying from this computer...\n"), std::string::npos) << con.out;
}

// The closing list, and the next step for a drive that runs the program, one on FAT, and one
// that can't run it.
TEST_F(MakeDriveFixture, TheClosingReport) {
    const std::string exe(edition::exeName);
    spit(target.folder / exe, "the program");
    auto items = driveItems(target, {2}, {});
    // The entries are blank because the report needs just their number, for "2 add-ons".
    std::vector<catalogEntry> addons(2);
    struct {
        std::string fs;
        bool runnable;
        std::string next;
    } cases[] = {
        {"exFAT", true, "  Next step, at the other computer: Run " + exe + " from the drive.\n"},
        {"FAT32", true,
         "  Next step, at the other computer: Run " + exe + " from the drive.\n"
         "  If it won't start from there, start Setup from a copy of " + exe + " with the\n"
         "  drive's folder after it, for example:\n    " + setupCommand(target.folder) + "\n"},
        {"FAT32", false, "  Next step, at the other computer: start Setup with the drive's folder, as shown above.\n"},
    };
    for (const auto& c : cases) {
        target.fsName = c.fs;
        ScriptedConsole con;
        driveReport(target, items, &addons, false, c.runnable);
        const std::string out = con.out;
        // Searching backwards from position 0 can match only at the start, so this checks what the
        // output begins with.
        EXPECT_EQ(out.rfind("\n  The drive is ready. It holds:\n    " + exe + "  ", 0), 0u) << out;
        for (const char* f : {"engine.zip", "small.gguf"})
            EXPECT_NE(out.find("\n    " + sys::pathText(fs::path("Sunmere-Files") / f) + " "), std::string::npos) << out;
        EXPECT_NE(out.find("\n    " + sys::pathText(fs::path("Sunmere-Files") / "addons" / "catalog.json") +
                           "  (the add-on list: 2 add-ons)\n\n"),
                  std::string::npos)
            << out;
        // Without this guard the subtraction below would wrap around for a short output, and
        // substr would throw instead of the test failing with a readable message.
        ASSERT_GE(out.size(), c.next.size());
        EXPECT_EQ(out.substr(out.size() - c.next.size()), c.next)
            << c.fs << c.runnable;
    }
}

// A free figure past the signed range is plenty, not negative.
TEST_F(MakeDriveFixture, AHugeFreeFigureIsEnough) {
    // Turned into a signed 64-bit number this would be -1, and the run would be refused for lack
    // of space.
    target.freeBytes = ~0ull;
    ScriptedConsole con("3\nn\n");
    EXPECT_FALSE(makeDrive(target)) << con.out;
}

TEST_F(MakeDriveFixture, SomethingInTheWayOfAFileStopsBeforeAnyDownload) {
    // The engine comes first in the list and is missing too, yet it must not be fetched: the whole
    // drive is checked before the first download.
    fs::create_directories(files / "small.gguf");
    ScriptedConsole con("3\nn\n");
    EXPECT_EQ(makeDrive(target).message(), sys::pathText(files / "small.gguf") +
                                               " is in the way: it isn't a file. Move it elsewhere and run this again");
    EXPECT_TRUE(requested().empty());
}

#if !defined(_WIN32)
// A FAT drive mounted showexec keeps no execute permission: said before any download, with
// the two ways out.
TEST_F(MakeDriveFixture, AProgramTheDriveCantRunIsNamedBeforeDownloading) {
    sys::testFaults().dropsExecBit = true;
    target.fsName = "FAT32";
    // The apostrophe and the spaces make sure that the example command in the warning is quoted
    // and can be pasted as it stands.
    target.folder = t.path / "Ann's USB DISK";
    ScriptedConsole con("3\nn\n");
    ASSERT_FALSE(makeDrive(target)) << con.out;
    const std::string exe(edition::exeName);
    size_t warned = con.out.find("  This drive's file system (FAT32) doesn't keep a program's permission to run, so\n"
                                 "  " + exe + " can't be started from the drive. Either format the drive as exFAT and\n"
                                 "  run this again, or at the other computer start Setup from a copy of " + exe + "\n"
                                 "  with the drive's folder after it, for example:\n"
                                 "    ./" + exe + " setup '" + t.path.string() + "/Ann'\\''s USB DISK'\n");
    ASSERT_NE(warned, std::string::npos) << con.out;
    // The carriage return begins the engine's progress line, so the warning has to come before any
    // download shows up.
    EXPECT_LT(warned, con.out.find("\r  AI engine"));
    EXPECT_NE(con.out.find("  Next step, at the other computer: start Setup with the drive's folder, as shown above.\n"),
              std::string::npos);
    // Runs again on the same folder, already filled: the program must end up runnable and the
    // warning must be gone.
    sys::testFaults().dropsExecBit = false;
    ScriptedConsole again("3\nn\n");
    ASSERT_FALSE(makeDrive(target)) << again.out;
    EXPECT_EQ(again.out.find("permission to run"), std::string::npos) << again.out;
    EXPECT_TRUE(sys::isRunnable(target.folder / exe));
    // Runnable here, but whether it runs there is up to the other computer's mount.
    EXPECT_NE(again.out.find("  Next step, at the other computer: Run " + exe + " from the drive.\n"
                             "  If it won't start from there, start Setup from a copy of " + exe + " with the\n"
                             "  drive's folder after it, for example:\n"
                             "    ./" + exe + " setup '" + t.path.string() + "/Ann'\\''s USB DISK'\n"),
              std::string::npos)
        << again.out;
    // The hint about a copy belongs to FAT. On exFAT with a runnable program no example command is
    // printed.
    target.fsName = "exFAT";
    ScriptedConsole exfat("3\nn\n");
    ASSERT_FALSE(makeDrive(target)) << exfat.out;
    EXPECT_EQ(exfat.out.find("setup '"), std::string::npos) << exfat.out;
}

// The same check against a real file system that refuses to run what it holds: a noexec
// mount, which as root can be made here (this kernel has no FAT driver to mount showexec).
TEST_F(MakeDriveFixture, AProgramOnAMountThatWontRunItIsNamedForReal) {
    fs::path mnt = t.path / "mnt";
    fs::create_directories(mnt);
    Ran m = capture("mount -t tmpfs -o noexec,size=8m tmpfs '" + mnt.string() + "' 2>&1");
    if (m.code != 0) GTEST_SKIP() << "can't mount here (not root?): " << m.out;
    // Takes the mount away when the test body ends, early exits included. That is before the
    // fixture's temporary folder is removed, which couldn't succeed with something still mounted
    // inside it.
    struct Unmount {
        fs::path p;
        ~Unmount() { (void)capture("umount '" + p.string() + "' 2>&1"); }
    } unmount{mnt};
    target.folder = mnt / "stick";
    // Follows the moved folder, because the last check reads the model through this path.
    files = target.folder / "Sunmere-Files";
    target.fsName = sys::fileSystemName(mnt);
    EXPECT_EQ(target.fsName, "tmpfs");
    ScriptedConsole con("3\nn\n");
    ASSERT_FALSE(makeDrive(target)) << con.out;
    const std::string exe(edition::exeName);
    // The permission bit is set and the program still can't be started, so isRunnable has to ask
    // the system and can't rely on the bits.
    EXPECT_TRUE(fs::perms::owner_exec == (fs::status(target.folder / exe).permissions() & fs::perms::owner_exec))
        << "the bit was asked for; the mount refuses it anyway";
    EXPECT_FALSE(sys::isRunnable(target.folder / exe));
    EXPECT_NE(con.out.find("  This drive's file system (tmpfs) doesn't keep a program's permission to run, so\n"),
              std::string::npos)
        << con.out;
    EXPECT_EQ(slurp(files / "small.gguf"), slurp(served / "small.gguf"));
}
#endif

namespace {
// One entry of the add-on list as JSON. The texts go in unescaped, so they must not contain quotes
// or backslashes. An empty minApp leaves the field out altogether, which differs from an empty
// version.
std::string catalogEntryJSON(const std::string& id, const std::string& file, int64_t size, const std::string& sha,
                             const std::string& minApp) {
    return R"({"id":")" + id + R"(","name":"N )" + id + R"(","version":"1.0","file":")" + file +
           R"(","size":)" + std::to_string(size) + R"(,"sha256":")" + sha + '"' +
           (minApp.empty() ? "" : R"(,"min_app":")" + minApp + '"') + "}";
}
}  // namespace

// Only what this version would install is carried: a name that leaves the folder, a package
// over the cap and one for a newer version stay behind; the same version is fine.
TEST_F(MakeDriveFixture, CarriesOnlyAddonsThisVersionInstalls) {
    // The base address is a global. It is put back right after the run and before the first
    // ASSERT, since an ASSERT that fails leaves the test and would hand this server's address to
    // later tests.
    std::string old = addonBaseURL;
    addonBaseURL = server->url("/addons/");
    fs::create_directories(served / "addons");
    // The name carries its folder so that the file is served below /addons/. From the result just
    // the checksum is used, and the list names the file without the folder.
    asset a = record("addons/psalms.zip", 5000, 'p');
    const std::string version(edition::productVersion);
    // One entry that fits and three that each break one rule: a path upwards, a size one byte over
    // the cap, and a minimum version just above this one. Only the first has a served file.
    spit(served / "addons" / "catalog.json",
         R"({"addons":[)" + catalogEntryJSON("psalms", "psalms.zip", 5000, a.SHA256, version) + "," +
             catalogEntryJSON("escape", "../x.zip", 5000, a.SHA256, "") + "," +
             catalogEntryJSON("huge", "huge.zip", addonMaxZip + 1, a.SHA256, "") + "," +
             catalogEntryJSON("later", "later.zip", 5000, a.SHA256, version + ".1") + "]}");
    ScriptedConsole con("3\ny\n");
    Error e = makeDrive(target);
    addonBaseURL = old;
    ASSERT_FALSE(e) << con.out;
    // The list is read before the engine is fetched, so what to carry is settled first, and the
    // packages themselves come last.
    EXPECT_EQ(requested(), (std::vector<std::string>{"/addons/catalog.json", "/engine.zip", "/small.gguf", "/addons/psalms.zip"}));
    std::vector<std::string> there;
    // A directory is listed in no particular order, hence the sort before comparing.
    for (const auto& f : fs::directory_iterator(files / "addons")) there.push_back(sys::pathText(f.path().filename()));
    std::sort(there.begin(), there.end());
    EXPECT_EQ(there, (std::vector<std::string>{"catalog.json", "psalms.zip"}));
    // "../x.zip" taken from the addons folder would land here, one level up.
    EXPECT_FALSE(fs::exists(files / "x.zip"));
    // The list on the drive is written from the accepted entries, not copied from the server, so
    // it offers nothing that the drive doesn't hold.
    std::string list = slurp(files / "addons" / "catalog.json");
    EXPECT_NE(list.find("\"psalms\""), std::string::npos);
    for (const char* gone : {"escape", "huge", "later"}) EXPECT_EQ(list.find(gone), std::string::npos) << gone;
    EXPECT_NE(con.out.find("(the add-on list: 1 add-on)"), std::string::npos) << con.out;
}

// Without the list the engine and models are still worth carrying.
TEST_F(MakeDriveFixture, AnUnreadableAddonListLeavesOnlyTheAddonsOut) {
    std::string old = addonBaseURL;
    addonBaseURL = server->url("/addons/");
    // With 503 the list can't be had, which is treated as a notice and not as a failure: the run
    // must still succeed.
    server->plan("/addons/catalog.json", {.status = 503});
    ScriptedConsole con("3\ny\n");
    Error e = makeDrive(target);
    addonBaseURL = old;
    ASSERT_FALSE(e) << con.out;
    EXPECT_NE(con.out.find("  The add-on list couldn't be read ("), std::string::npos) << con.out;
    EXPECT_NE(con.out.find("),\n  so the drive is prepared without add-ons. Run this again later to add them.\n"),
              std::string::npos)
        << con.out;
    EXPECT_EQ(slurp(files / "small.gguf"), slurp(served / "small.gguf"));
    // No empty folder either, and no list of add-ons that aren't there.
    EXPECT_FALSE(fs::exists(files / "addons"));
}

#if defined(_WIN32)
TEST(MakeDrive, TheVolumeNamesItsFileSystem) {
    TempDir t;
    // What the temporary folder's volume is formatted as depends on the machine, so any name will
    // do.
    EXPECT_FALSE(sys::fileSystemName(t.path).empty());
}
#else
// The real query where a mount's kind is known from the mount table; a FAT drive needs a
// mount these tests can't make.
TEST(MakeDrive, TheVolumeNamesItsFileSystem) {
    std::string mounts = slurp("/proc/mounts");
    // A line of the mount table gives the mount point and then the kind, parted by spaces. The
    // spaces at both ends keep longer names from matching.
    if (mounts.find(" /dev/shm tmpfs ") == std::string::npos) GTEST_SKIP() << "no tmpfs at /dev/shm";
    EXPECT_EQ(sys::fileSystemName("/dev/shm"), "tmpfs");
}
#endif
