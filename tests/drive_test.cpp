#include "drive.h"

#include <gtest/gtest.h>

#include "download.h"
#include "fileserver.h"
#include "integrity.h"
#include "testutil.h"

namespace {
// A stand-in program at t/media/setup.exe; its drive folder is t/media/Sunmere-Files.
struct DriveFixture : ::testing::Test {
    TempDir t;
    fs::path media, drive;
    void SetUp() override {
        media = t.path / "media";
        drive = media / "Sunmere-Files";
        spit(media / "setup.exe", "program");
        driveProgramOverride = media / "setup.exe";
    }
    // The override is a global, so left set it would still name this test's tree when the next
    // test runs.
    void TearDown() override { driveProgramOverride.clear(); }
    void sized(const fs::path& p, uintmax_t n) {
        fs::create_directories(p.parent_path());
        // resize_file needs an existing file, so an empty one is written first.
        spit(p, "");
        fs::resize_file(p, n);  // sparse: presence is judged by size alone
    }
};
}  // namespace

TEST_F(DriveFixture, DriveFolderMustBeAFolderBesideTheProgram) {
    EXPECT_EQ(driveRoot(), fs::path());
    spit(drive, "a file, not a folder");
    EXPECT_EQ(driveRoot(), fs::path());
    fs::remove(drive);
    fs::create_directories(drive);
    EXPECT_EQ(driveRoot(), drive);
}

// Setup given the drive's folder (a drive whose program can't run) looks there, not beside
// itself: the folder that holds Sunmere-Files, or Sunmere-Files itself.
TEST_F(DriveFixture, AFolderGivenToSetupTakesThePlaceOfTheProgramsOwn) {
    // The program's own drive folder exists too, so a result under stick shows that the given
    // folder took priority.
    fs::create_directories(drive);
    fs::path stick = t.path / "stick";
    fs::create_directories(stick / "Sunmere-Files");
    for (const auto& given : {stick, stick / "Sunmere-Files"}) {
        driveFolderArg = given;
        EXPECT_EQ(driveRoot(), stick / "Sunmere-Files") << given;
    }
    // A given folder without a drive folder means no drive: there is no fallback, although the one
    // beside the program still exists.
    driveFolderArg = t.path / "elsewhere";
    EXPECT_EQ(driveRoot(), fs::path());
    driveFolderArg.clear();
    EXPECT_EQ(driveRoot(), drive);
}

TEST_F(DriveFixture, ProgramStartedThroughALinkLooksBesideItsTarget) {
    fs::create_directories(drive);
    fs::create_directories(t.path / "elsewhere");
    std::error_code ec;
    fs::create_symlink(media / "setup.exe", t.path / "elsewhere" / "setup.exe", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    driveProgramOverride = t.path / "elsewhere" / "setup.exe";
    // Both sides are made canonical because the temporary path may itself run through links.
    EXPECT_EQ(fs::canonical(driveRoot()), fs::canonical(drive));
}

TEST_F(DriveFixture, DriveFileLookup) {
    // The zero-filled files made below don't have this digest, so they are found by name and size.
    asset a{"m.gguf", "", 1000, std::string(64, 'a')};
    EXPECT_EQ(driveFile(a), fs::path()) << "no drive";
    fs::create_directories(drive / "addons");
    sized(drive / "m.gguf", 999);
    EXPECT_EQ(driveFile(a), fs::path()) << "one byte short";
    sized(drive / "addons" / "m.gguf", 1000);
    EXPECT_EQ(driveFile(a), drive / "addons" / "m.gguf") << "found in addons";
    sized(drive / "m.gguf", 1000);
    EXPECT_EQ(driveFile(a), drive / "m.gguf") << "directly in the folder wins";
    EXPECT_TRUE(onDrive(a));

    fs::remove(drive / "m.gguf");
    fs::create_directories(drive / "m.gguf");
    EXPECT_EQ(driveFile(a), drive / "addons" / "m.gguf") << "a folder of that name is not the file";

    for (std::string name : {"", "a:b.gguf", "sub/m.gguf", "sub\\m.gguf", "../media/setup.exe"}) {
        asset odd{name, "", 7, std::string(64, 'a')};
        EXPECT_EQ(driveFile(odd), fs::path()) << name;
    }
#ifndef _WIN32
    // Outside Windows a colon is an ordinary file name character, so this file exists with the
    // right size and must still be refused. On Windows it would name a stream of another file.
    sized(drive / "a:b.gguf", 1000);
    EXPECT_EQ(driveFile(asset{"a:b.gguf", "", 1000, std::string(64, 'a')}), fs::path()) << "a colon is never looked for";
#endif
}

TEST_F(DriveFixture, PickFromDrivePrefersAModelOnTheDriveNeverALargerOne) {
    const auto& list = models();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(pickFromDrive(1), 1u) << "no drive";
    fs::create_directories(drive);
    EXPECT_EQ(pickFromDrive(0), 0u) << "drive without models";
    sized(drive / list[2].Name, static_cast<uintmax_t>(list[2].Size));
    EXPECT_EQ(pickFromDrive(0), 2u);
    fs::remove(drive / list[2].Name);
    sized(drive / list[0].Name, static_cast<uintmax_t>(list[0].Size));
    // Model 0 is on the drive but comes before the wanted 1, so 1 stands even though the drive
    // lacks it. Above, a wish for 0 moved on to 2.
    EXPECT_EQ(pickFromDrive(1), 1u);
    EXPECT_EQ(pickFromDrive(0), 0u);
}

TEST_F(DriveFixture, DownloadCopiesFromTheDriveAndFallsBackWhenTheCopyIsDamaged) {
    std::string content(200000, 'x');
    // The pattern repeats only after 253 bytes and neighbouring bytes differ, so a block copied to
    // the wrong place would change the content.
    for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i * 7 % 253);
    spit(t.path / "srv" / "f.bin", content);
    testsrv::FileServer srv(t.path / "srv");
    asset a{"f.bin", srv.url("/f.bin"), static_cast<int64_t>(content.size()), fileSHA256(t.path / "srv" / "f.bin").value};
    fs::create_directories(t.path / "inst");
    fs::path dest = t.path / "inst" / "f.bin", part = t.path / "inst" / "f.bin.part";

    {
        ScriptedConsole con;
        spit(drive / "f.bin", content);
        ASSERT_FALSE(download(a, dest, "AI model  "));
        EXPECT_EQ(slurp(dest), content);
        EXPECT_TRUE(srv.requests().empty());
        EXPECT_TRUE(con.out.starts_with("  AI model: copying from the drive...\n")) << con.out;
    }
    {
        ScriptedConsole con;
        // The first half left a good file here, which could make the content check pass without
        // any download.
        fs::remove(dest);
        std::string damaged = content;
        // One flipped bit keeps the size, so the copy still counts as present and only its digest
        // gives it away.
        damaged[100] ^= 1;
        spit(drive / "f.bin", damaged);
        spit(part, "old side file");
        ASSERT_FALSE(download(a, dest, "AI model  "));
        EXPECT_EQ(slurp(dest), content);
        ASSERT_EQ(srv.requests().size(), 1u);
        EXPECT_EQ(srv.requests()[0].range, "") << "the rejected copy's side file was deleted";
        EXPECT_NE(con.out.find("\n  The copy on the drive didn't pass the check (f.bin did not match its expected "
                               "checksum).\n  Downloading it from the internet instead...\n"),
                  std::string::npos)
            << con.out;
    }
}

TEST_F(DriveFixture, CopyFromDriveErrors) {
    ScriptedConsole con;
    asset a{"f.bin", "", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"};
    fs::path part = t.path / "f.bin.part";
    Error missing = copyFromDrive(a, t.path / "nope", part, "AI model  ");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(fs::exists(part)) << "nothing created when the source can't be opened";

    spit(t.path / "abc", "abc");
    EXPECT_FALSE(copyFromDrive(a, t.path / "abc", part, "AI model  "));
    EXPECT_EQ(slurp(part), "abc");
    EXPECT_NE(con.out.find("100.0%"), std::string::npos);
}
