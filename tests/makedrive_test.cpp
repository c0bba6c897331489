#include "makedrive.h"

#include <gtest/gtest.h>

#include <memory>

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
    fs::path files;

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
        target.engines = {record("engine.zip", 120000, 'e')};
        target.models = {{record("large.gguf", 300000, 'l'), "Large", "large", 7.5, 32, "the big one"},
                         {record("medium.gguf", 250000, 'm'), "Medium", "medium", 3.5, 12, "the middle one"},
                         {record("small.gguf", 200000, 's'), "Small", "small", 0, 0, "the small one"}};
    }
    std::vector<std::string> requested() {
        std::vector<std::string> out;
        for (const auto& s : server->requests()) out.push_back(s.path);
        return out;
    }
};
}  // namespace

TEST(MakeDrive, FileSystemLimits) {
    struct {
        const char* name;
        int64_t limit;
    } cases[] = {{"FAT32", 4294967295LL}, {"fat32", 4294967295LL}, {"FAT", 4294967295LL}, {"vfat", 4294967295LL},
                 {"exFAT", 0},             {"NTFS", 0},              {"", 0},               {"FAT64", 0}};
    for (const auto& c : cases) EXPECT_EQ(fileLimit(c.name), c.limit) << c.name;
}

TEST(MakeDrive, ModelAnswers) {
    using v = std::vector<size_t>;
    struct {
        const char* answer;
        std::optional<v> want;
    } cases[] = {
        {"", v{1}},          {"  ", v{1}},           {"3", v{2}},    {" 3, 1 ", v{0, 2}}, {"1 1,2", v{0, 1}},
        {"4", v{0, 1, 2}},   {"1,4", v{0, 1, 2}},    {"0", {}},      {"5", {}},           {"two", {}},
        {"2.5", {}},         {"-1", {}},             {"+2", {}},     {",", {}},           {"99999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(driveModelChoice(c.answer, 3, 1), c.want) << quote(c.answer);
}

TEST(MakeDrive, TheDefaultIsTheMediumModel) {
    EXPECT_EQ(models()[averageRecommendation()].Label, "Qwen3 4B");
}

// The menu, Windows or Linux paths, a model copied from this computer's installation, a damaged
// copy there downloaded instead, and the user's own file on the drive left alone.
TEST_F(MakeDriveFixture, FillsTheDriveFromThisComputerAndTheNetwork) {
    fs::create_directories(target.installed / "models");
    fs::copy_file(served / "small.gguf", target.installed / "models" / "small.gguf");
    std::string damaged = slurp(served / "medium.gguf");
    damaged[10] ^= 1;
    spit(target.installed / "models" / "medium.gguf", damaged);
    spit(files / "my notes.txt", "mine");

    ScriptedConsole con("x\n2, 3\nn\n");
    ASSERT_FALSE(makeDrive(target)) << con.out;
    EXPECT_NE(con.out.find("  Preparing an installation drive in " + sys::pathText(target.folder) + "\n\n"
                           "  Which models should the drive carry?\n\n"
                           "    1) Large        0.0 GB  the big one\n"
                           "    2) Medium       0.0 GB  the middle one   <-- recommended for an average computer\n"
                           "    3) Small        0.0 GB  the small one\n"
                           "    4) All models   0.0 GB\n"),
              std::string::npos)
        << con.out;
    EXPECT_NE(con.out.find("(several with commas): " "    Please type numbers from 1 to 4, or just press Enter.\n"),
              std::string::npos)
        << con.out;
    EXPECT_NE(con.out.find("  AI model: copying from this computer...\n"), std::string::npos);
    EXPECT_NE(con.out.find("  The copy on this computer didn't pass the check (medium.gguf did not match its expected "
                           "checksum).\n  Downloading it from the internet instead...\n"),
              std::string::npos)
        << con.out;
    EXPECT_EQ(requested(), (std::vector<std::string>{"/engine.zip", "/medium.gguf"}));
    for (const char* f : {"engine.zip", "medium.gguf", "small.gguf"}) {
        EXPECT_EQ(slurp(files / f), slurp(served / f)) << f;
        EXPECT_FALSE(fs::exists(files / (std::string(f) + ".part"))) << f;
    }
    EXPECT_FALSE(fs::exists(files / "large.gguf"));
    EXPECT_FALSE(fs::exists(files / "addons")) << "no add-ons asked for";
    EXPECT_EQ(slurp(files / "my notes.txt"), "mine");
    const std::string exe(edition::exeName);
    EXPECT_EQ(slurp(target.folder / exe), "the program");
    EXPECT_NE(con.out.find("  The drive is ready. It holds:\n    " + exe), std::string::npos) << con.out;
    EXPECT_NE(con.out.find("    " + sys::pathText(fs::path("Sunmere-Files") / "medium.gguf")), std::string::npos) << con.out;
    EXPECT_NE(con.out.find("   0.2 MB  verified\n"), std::string::npos) << con.out;
    EXPECT_NE(con.out.find("\n  Next step, at the other computer: Run " + exe + " from the drive.\n"), std::string::npos);
}

// Refused before anything is written or asked of the network.
TEST_F(MakeDriveFixture, TooBigForFat32OrTooLittleSpace) {
    target.models[0].Size = 5027783488;  // never fetched: the refusal comes first
    target.fsName = "FAT32";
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
        target.freeBytes = 4000000000;
        ScriptedConsole con("1\nn\n");
        Error e = makeDrive(target);
        EXPECT_EQ(con.out.find("formatted as"), std::string::npos);
        EXPECT_EQ(e.message(), "not enough free space on the drive: the missing files need 5.0 GB, but only 4.0 GB is free");
    }
    EXPECT_FALSE(fs::exists(target.folder)) << "nothing written";
    {
        // What is missing counts, not what the side file already holds: engine 120,000 less
        // 20,000 held, medium 250,000, the program 11 bytes.
        target.fsName = "NTFS";
        fs::create_directories(files);
        spit(files / "engine.zip.part", std::string(20000, 'e'));
        target.freeBytes = 300000;
        ScriptedConsole con("\nn\n");
        Error e = makeDrive(target);
        EXPECT_EQ(e.message(), "not enough free space on the drive: the missing files need 0.4 MB, but only 0.3 MB is free");
        target.freeBytes = 350011;
        ScriptedConsole enough("\nn\n");
        EXPECT_FALSE(makeDrive(target)) << enough.out;
    }
    EXPECT_EQ(requested(), (std::vector<std::string>{"/engine.zip", "/medium.gguf"})) << "only the last run fetched";
}

#if defined(_WIN32)
TEST(MakeDrive, TheVolumeNamesItsFileSystem) {
    TempDir t;
    EXPECT_FALSE(sys::fileSystemName(t.path).empty());
}
#endif
