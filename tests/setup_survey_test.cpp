// The survey's rules over adapter tables, the catalogue's recommendation, fit line and
// model menu.
#include <gtest/gtest.h>

#include "catalog.h"
#include "console.h"
#include "hardware.h"
#include "setup.h"
#include "testutil.h"

namespace {
// Builds a registry value as if read as a number. Only kind and num are set, so bytes stays empty.
sys::RegValue integer(uint64_t v) {
    sys::RegValue r;
    r.kind = sys::RegValue::Kind::integer;
    r.num = v;
    return r;
}
// Builds a value of raw bytes. Nothing checks their count, so cases can hand over lengths that are
// too short or too long.
sys::RegValue binary(std::vector<uint8_t> b) {
    sys::RegValue r;
    r.kind = sys::RegValue::Kind::binary;
    r.bytes = std::move(b);
    return r;
}
// The first value stands for qwMemorySize, the second for MemorySize. A value left out is a
// default RegValue, which the tables below use for a missing one.
sys::DisplayAdapter adapter(std::string name, sys::RegValue qw, sys::RegValue mem = {}) {
    return {std::move(name), std::move(qw), std::move(mem)};
}
constexpr uint64_t GiB = 1ull << 30;
}  // namespace

TEST(Survey, AdapterMemoryTakesTheFirstFormThatReads) {
    struct Case {
        const char* what;
        sys::DisplayAdapter a;
        uint64_t bytes;
    };
    // The first case gives both values, so 8 GiB shows that the 64-bit one wins over the 1 beside
    // it. In the nine-byte binary, byte 4 holds 3, giving 3 * 2^32 = 12 GiB, and the ninth byte is
    // ignored. The bytes 0, 0, 0, 0xC0 make 0xC0000000, which is 3 GiB only when read as unsigned.
    // The string case carries the number 5, so its 0 shows that kind is looked at before num.
    const std::vector<Case> cases = {
        {"64-bit integer", adapter("a", integer(8 * GiB), integer(1)), 8 * GiB},
        {"8-byte binary, little-endian", adapter("a", binary({0, 0, 0, 0, 3, 0, 0, 0, 9})), 12 * GiB},
        {"short binary falls through to MemorySize", adapter("a", binary({1, 2, 3}), integer(2 * GiB)), 2 * GiB},
        {"4-byte binary with the top bit set", adapter("a", {}, binary({0, 0, 0, 0xC0})), 3 * GiB},
        {"binary MemorySize shorter than 4", adapter("a", {}, binary({0, 0, 0})), 0},
        {"a string value counts as missing", adapter("a", sys::RegValue{sys::RegValue::Kind::other, 5, {}}), 0},
        {"nothing at all", adapter("a", {}), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(adapterMemory(c.a), c.bytes) << c.what;
}

TEST(Survey, ChosenAdapterByTheTwoGigabyteRuleAndFirstOfEqualSizes) {
    struct Case {
        const char* what;
        std::vector<sys::DisplayAdapter> list;
        std::string gpu;
        double vram;
    };
    // An adapter below 2 GiB leaves both fields as they were, while 2147483648 bytes, exactly 2
    // GiB, passes. A later adapter must be strictly larger to replace the one held: Second with 8
    // GiB doesn't, Big with 12 GiB does.
    const std::vector<Case> cases = {
        {"only 1.5 GiB", {adapter("Small", integer(GiB + GiB / 2))}, "", 0},
        {"exactly 2 GiB is chosen", {adapter("Two", integer(2147483648ull))}, "Two", 2.0},
        {"ties keep the first", {adapter("First", integer(8 * GiB)), adapter("Second", integer(8 * GiB))}, "First", 8},
        {"a larger later one wins",
         {adapter("First", integer(8 * GiB)), adapter("Second", integer(8 * GiB)), adapter("Big", integer(12 * GiB))},
         "Big", 12},
        {"no DriverDesc: size set, name empty", {adapter("", integer(6 * GiB))}, "", 6},
        {"bookkeeping keys without values", {adapter("", {}), adapter("Card", {}, binary({0, 0, 0, 0xC0}))}, "Card", 3},
        {"no adapters", {}, "", 0},
    };
    // Each case starts from a fresh hardware, since chooseAdapter writes into the one it is given
    // and a skipped adapter would otherwise show the previous case's card.
    for (const auto& c : cases) {
        hardware h;
        chooseAdapter(c.list, h);
        EXPECT_EQ(h.GPU, c.gpu) << c.what;
        EXPECT_DOUBLE_EQ(h.VRAMGB, c.vram) << c.what;
    }
}

TEST(Survey, VolumeRootOfLocalNetworkAndBarePaths) {
    // A drive letter gives its root with a backslash, even where the input had none, and keeps its
    // case.
    EXPECT_EQ(volumeRoot("C:\\Users\\ann\\AppData\\Local\\RezudezAR"), "C:\\");
    EXPECT_EQ(volumeRoot("d:"), "d:\\");
    // On a network path the root takes in both server and share. A server without a share names no
    // volume and falls back to a lone backslash, as relative and empty paths do.
    EXPECT_EQ(volumeRoot("\\\\server\\share\\folder\\x"), "\\\\server\\share\\");
    EXPECT_EQ(volumeRoot("\\\\server\\share"), "\\\\server\\share\\");
    EXPECT_EQ(volumeRoot("\\\\server"), "\\");
    EXPECT_EQ(volumeRoot("relative\\folder"), "\\");
    EXPECT_EQ(volumeRoot(""), "\\");
}

TEST(Survey, ThisComputerGivesValuesWithoutFailing) {
    TempDir t;
    // The folder need not exist: free space is asked where the installation would go.
    hardware h = detectHardware(t.path / "not" / "yet");
    EXPECT_GT(h.RAMGB, 0.1);
    EXPECT_GT(h.FreeGB, 0.0);
    // Zero is a valid answer here, as the computer running the test may have no card that counts.
    EXPECT_GE(h.VRAMGB, 0.0);
    // The survey leaves Threads at 0; a value found for it would fail here.
    EXPECT_EQ(h.Threads, 0);
}

#if !defined(_WIN32)
TEST(Survey, DrmAdaptersReadVendorAndVideoMemoryAndSkipConnectors) {
    TempDir t;
    // This card has a vendor but no memory file, so it is listed with 0 bytes and its device id
    // goes into the name.
    spit(t.path / "card0" / "device" / "vendor", "0x8086\n");
    spit(t.path / "card0" / "device" / "device", "0x46a6\n");
    spit(t.path / "card1" / "device" / "vendor", "0x1002\n");
    // 8573157376 bytes is 16 MiB short of 8 GiB, about 7.98, so it still passes the 7.5 limit that
    // recommend has for the largest model.
    spit(t.path / "card1" / "device" / "mem_info_vram_total", "8573157376\n");
    // A connector folder and, below, a render node both carry a vendor file, so only their folder
    // names can keep them out of the list.
    spit(t.path / "card1-DP-1" / "device" / "vendor", "0x1002\n");
    spit(t.path / "card2" / "device" / "mem_info_vram_total", "garbage\n");
    spit(t.path / "renderD128" / "device" / "vendor", "0x1002\n");
    auto list = sys::drmAdapters(t.path);
    // Three remain: card0, card1 and card2. The last has no vendor file and an unreadable size,
    // yet still counts as an adapter.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].desc, "Intel graphics (0x46a6)");
    EXPECT_EQ(adapterMemory(list[0]), 0u);
    EXPECT_EQ(list[1].desc, "AMD graphics");
    EXPECT_EQ(adapterMemory(list[1]), 8573157376u);
    EXPECT_EQ(adapterMemory(list[2]), 0u) << "an unreadable value counts as unknown";
    hardware h;
    chooseAdapter(list, h);
    EXPECT_EQ(h.GPU, "AMD graphics");
    EXPECT_TRUE(sys::drmAdapters(t.path / "missing").empty());
}
#endif

TEST(Catalogue, RecommendationByVideoMemoryThenSystemMemory) {
    struct Case {
        double vram, ram;
        size_t want;
    };
    // Video memory from 7.5 gives index 0 and from 3.5 index 1; below that, 12 of system memory
    // gives index 1 and less gives 2. System memory never reaches index 0: 7.49 with 64 stays at
    // 1, and so does 0 with 128.
    const std::vector<Case> cases = {
        {8.0, 0, 0},  {7.5, 0, 0},    {7.49, 64, 1}, {3.5, 0, 1},  {0, 12.0, 1}, {0, 11.9, 2},
        {2.5, 8, 2},  {0, 0, 2},      {0, 128, 1},   {3.49, 11, 2},
    };
    for (const auto& c : cases) {
        hardware h;
        h.VRAMGB = c.vram;
        h.RAMGB = c.ram;
        EXPECT_EQ(recommend(h), c.want) << "vram " << c.vram << " ram " << c.ram;
    }
}

TEST(Catalogue, FitLine) {
    // The labels are compared exactly. The last check differs only in letter case and still gets
    // the line for two different models.
    EXPECT_EQ(installedFitLine("Qwen3 4B", "Qwen3 4B"), "    Best for this computer: Qwen3 4B - that's the one you have.");
    EXPECT_EQ(installedFitLine("Qwen3 1.7B", "Qwen3 4B"),
              "    Best for this computer: Qwen3 4B. You have Qwen3 1.7B.\n    Choose 2 to switch.");
    EXPECT_EQ(installedFitLine("", "Qwen3 8B"), "    Best for this computer: Qwen3 8B. You have .\n    Choose 2 to switch.");
    EXPECT_NE(installedFitLine("qwen3 4b", "Qwen3 4B").find("You have qwen3 4b."), std::string::npos);
}

TEST(Catalogue, SizesAsGigabytes) {
    // The sizes are in units of 10^9 bytes: 2497280256 gives 2.497, shown as 2.5, where units of
    // 2^30 would give 2.3.
    EXPECT_EQ(gb(1834426016), "1.8 GB");
    EXPECT_EQ(gb(2497280256), "2.5 GB");
    EXPECT_EQ(gb(5027783488), "5.0 GB");
}

TEST(Catalogue, MenuAnswers) {
    struct Case {
        const char* answer;
        size_t want;
    };
    // The recommended entry here is the second (index 1).
    const std::vector<Case> cases = {{"", 1},   {"0", 1},   {"4", 1},  {"-1", 1}, {"two", 1},  {"2.5", 1},
                                     {" 3 ", 2}, {"+3", 2}, {"1", 0},  {"3", 2},  {"-3", 1},   {"+", 1},
                                     {"99999999999999999999", 1}, {"03", 2}, {"0000000003", 2},
                                     {"+00000000000000000001", 0}, {"0000000000", 1}, {"-0000000002", 1}};
    // Answers 1 to 3 map to indexes 0 to 2, with spaces around, a plus sign or leading zeros
    // allowed. Everything else takes the recommended index 1. Length alone decides nothing: a plus
    // sign with twenty digits that amount to 1 gives index 0, while twenty nines are out of range.
    for (const auto& c : cases) {
        ScriptedConsole con(std::string(c.answer) + "\n");
        hardware h;
        // 4 lies between the limits 3.5 and 7.5, which makes index 1 the recommended one.
        h.VRAMGB = 4;
        EXPECT_EQ(modelMenu(h, {}), c.want) << "answer \"" << c.answer << "\"";
        // Asked once: a wrong answer is never asked again.
        EXPECT_EQ(con.out.find("Press Enter"), con.out.rfind("Press Enter"));
    }
}

TEST(Catalogue, MenuLinesWithoutDrive) {
    ScriptedConsole con("\n");
    hardware h;
    // With no memory known at all, Enter takes the smallest model.
    EXPECT_EQ(modelMenu(h, {}), 2u);
    EXPECT_EQ(con.out,
              "    1) Qwen3 8B     5.0 GB  the smartest option; needs a graphics card with 8 GB or more\n"
              "    2) Qwen3 4B     2.5 GB  fast and capable; best for graphics cards with 4-6 GB\n"
              "    3) Qwen3 1.7B   1.8 GB  lightweight; for laptops without a graphics card   <-- recommended for this computer\n"
              "\n"
              "    The pick goes by your graphics card's video memory first; system memory\n"
              "    only decides when there's no card big enough. A bigger model gives\n"
              "    smarter but slower answers.\n"
              "\n  Press Enter for the recommended one, or type 1-3: ");
}

TEST(Catalogue, MenuMarksDriveFilesAndNamesTheBetterModelMissingFromIt) {
    ScriptedConsole con("\n");
    hardware h;
    h.VRAMGB = 8;
    driveView d;
    d.present = true;
    d.holds = [](const asset& a) { return a.Name == models()[1].Name; };
    // The drive's pick replaces the plain recommendation. 8 of video memory would give index 0,
    // but the drive holds only index 1, so the mark and the Enter answer move there and a note
    // names the model passed over.
    d.pick = [](size_t) { return size_t(1); };
    EXPECT_EQ(modelMenu(h, d), 1u);
    EXPECT_NE(con.out.find("    1) Qwen3 8B     5.0 GB  the smartest option; needs a graphics card with 8 GB or more\n"
                           "    2) Qwen3 4B     2.5 GB  fast and capable; best for graphics cards with 4-6 GB  [on this "
                           "drive]   <-- recommended for this computer\n"
                           "    3) Qwen3 1.7B   1.8 GB  lightweight; for laptops without a graphics card\n"
                           "\n    Installing from this drive: no internet needed for models marked [on this drive].\n"
                           "    (Qwen3 8B would fit this computer best, but it isn't on this drive.)\n\n"),
              std::string::npos)
        << con.out;
}

TEST(Catalogue, EngineVariantOnlyWithACard) {
    hardware none;
    // Addresses are compared, so the very same catalogue entry must come back, not an equal copy.
    EXPECT_EQ(&engineFor(none), &engine());
#if !defined(_WIN32)
    hardware card;
    card.GPU = "AMD graphics";
    card.VRAMGB = 8;
    const asset& e = engineFor(card);
    // A card alone isn't enough: without the Vulkan loader library the plain engine is used, so
    // the expected result depends on the computer running the test.
    if (sys::libraryPresent("libvulkan.so.1")) EXPECT_NE(e.Name.find("vulkan"), std::string::npos);
    else EXPECT_EQ(&e, &engine());
#endif
}

TEST(Catalogue, FreeSpaceCheck) {
    const int64_t zip = 39101990;
    // The need is the model plus the engine's zip plus about 1 GB: for the 5.0 GB model, 5.03 +
    // 0.04 + 1 gives 6.07.
    EXPECT_NEAR(neededGB(models()[0].Size, zip), 6.07, 0.01);
    EXPECT_NEAR(neededGB(models()[1].Size, zip), 3.54, 0.01);
    EXPECT_NEAR(neededGB(models()[2].Size, zip), 2.87, 0.01);
    EXPECT_FALSE(enoughSpace(5.5, neededGB(models()[0].Size, zip)));
    EXPECT_TRUE(enoughSpace(5.5, neededGB(models()[1].Size, zip)));
    EXPECT_TRUE(enoughSpace(0, neededGB(models()[0].Size, zip))) << "unknown free space skips the check";
    // Whole numbers are printed, so 6.07 and 5.5 both read as 6 although the check above tells
    // them apart.
    EXPECT_EQ(strf("not enough free disk space: %s needs about %.0f GB, %.0f GB free", models()[0].Label.c_str(),
                   neededGB(models()[0].Size, zip), 5.5),
              "not enough free disk space: Qwen3 8B needs about 6 GB, 6 GB free");
}
