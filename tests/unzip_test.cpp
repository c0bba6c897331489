/*
 * Checks unzip, untarGz and installEngine against archives that the tests assemble byte by byte,
 * so that names, sizes, checksums and links can be wrong in chosen ways. A test lists its entries,
 * a builder turns them into bytes, spit writes those to the fixture's archive path, and the
 * unpacked folder is then compared with what should be there. An Error that converts to true means
 * failure. Targets sit deep inside a temporary folder, which lets a listing of the whole folder
 * reveal files that landed beside the target.
 */
#include "unzip.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <set>

#include "edition.h"
#include "setup.h"
#include "testutil.h"
#include "testzip.h"

namespace {
// Little-endian, low byte first: 0x0403 becomes 03 04. Higher bits are dropped, so put32 and put64
// can be built from it by halves.
void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8 & 0xff);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}
void put64(std::string& s, uint64_t v) {
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
}

struct Item {
    std::string name;
    std::string data;
    bool deflated = false;
    uint32_t unixMode = 0;  // 0: made on DOS, no mode
    bool badCrc = false;
    uint16_t flags = 0;
    int method = -1;  // overrides the method field
    bool zip64 = false;
};

// Builds an archive byte by byte, as an archiver would.
std::string buildZip(const std::vector<Item>& items, bool zip64End = false) {
    std::string out, cd;
    for (const auto& it : items) {
        std::string body = it.deflated ? deflateBytes(it.data, -15) : it.data;
        uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size())));
        // Flipping one bit guarantees a mismatch while the data itself stays intact.
        if (it.badCrc) crc ^= 1;
        uint16_t method = it.method >= 0 ? static_cast<uint16_t>(it.method) : it.deflated ? 8 : 0;
        uint64_t offset = out.size();
        std::string localExtra, centralExtra;
        if (it.zip64) {
            // The zip64 extra field has id 1, then its length, then 8-byte values in a fixed
            // order: real size, packed size and, in the central directory, the offset. That makes
            // 16 bytes of values here and 24 in the central copy.
            put16(localExtra, 1), put16(localExtra, 16), put64(localExtra, it.data.size()), put64(localExtra, body.size());
            put16(centralExtra, 1), put16(centralExtra, 24), put64(centralExtra, it.data.size()),
                put64(centralExtra, body.size()), put64(centralExtra, offset);
        }
        // All ones in a 32-bit field sends the reader to the zip64 extra field for the real value.
        uint32_t csize = it.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(body.size());
        uint32_t usize = it.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(it.data.size());
        put32(out, 0x04034b50), put16(out, 45), put16(out, it.flags), put16(out, method), put32(out, 0);
        put32(out, crc), put32(out, csize), put32(out, usize);
        put16(out, static_cast<uint32_t>(it.name.size())), put16(out, static_cast<uint32_t>(localExtra.size()));
        out += it.name + localExtra + body;

        // The high byte 3 says the entry was made on Unix, which gives meaning to the mode stored
        // in the upper 16 bits of the external attributes below. Without a mode the high byte is
        // 0, for DOS.
        put32(cd, 0x02014b50), put16(cd, it.unixMode ? (3 << 8 | 45) : 45), put16(cd, 45), put16(cd, it.flags);
        put16(cd, method), put32(cd, 0), put32(cd, crc), put32(cd, csize), put32(cd, usize);
        put16(cd, static_cast<uint32_t>(it.name.size())), put16(cd, static_cast<uint32_t>(centralExtra.size()));
        put16(cd, 0), put16(cd, 0), put16(cd, 0), put32(cd, it.unixMode << 16);
        put32(cd, it.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
        cd += it.name + centralExtra;
    }
    uint64_t cdOffset = out.size();
    out += cd;
    if (zip64End) {
        // Taken before the zip64 end record is written, because the locator after it must give
        // that record's offset. The 44 is the record's length without its first 12 bytes: 56 - 12.
        uint64_t at = out.size();
        put32(out, 0x06064b50), put64(out, 44), put16(out, 45), put16(out, 45), put32(out, 0), put32(out, 0);
        put64(out, items.size()), put64(out, items.size()), put64(out, cd.size()), put64(out, cdOffset);
        put32(out, 0x07064b50), put32(out, 0), put64(out, at), put32(out, 1);
    }
    put32(out, 0x06054b50), put16(out, 0), put16(out, 0);
    // With zip64End the counts, size and offset are all ones, so a reader has to follow the
    // locator to find the central directory.
    put16(out, zip64End ? 0xFFFF : static_cast<uint32_t>(items.size()));
    put16(out, zip64End ? 0xFFFF : static_cast<uint32_t>(items.size()));
    put32(out, zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(cd.size()));
    put32(out, zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(cdOffset));
    put16(out, 0);
    return out;
}

// Every file, folder and link under root, as relative generic paths ("dir/" for folders).
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).generic_string();
        // Links are tested first because is_directory follows them and would list a link to a
        // folder as a folder. The iterator doesn't descend into linked folders by default.
        if (it->is_symlink()) out.insert(rel + " -> " + fs::read_symlink(it->path()).generic_string());
        else out.insert(it->is_directory() ? rel + "/" : rel);
    }
    return out;
}

// Makes 988,890 bytes of text that deflates well, so an entry's packed and unpacked sizes are far
// apart.
std::string bigText() {
    std::string s;
    for (int i = 0; i < 40000; i++) s += "line " + std::to_string(i) + " of the engine\n";
    return s;
}

struct UnpackFixture : ::testing::Test {
    TempDir t;
    fs::path dest, archive;
    void SetUp() override {
        // The target sits two folders down, so a climbing name would land inside t.
        dest = t.path / "a" / "b" / "out";
        fs::create_directories(dest);
        archive = t.path / "arc";
    }
};
}  // namespace

TEST_F(UnpackFixture, ZipNamesNeverLeaveTheTarget) {
    // Names that would leave the target are expected to be skipped without an error, and the rest
    // still unpacked. For instance "a/../../y" goes down one and up two, which would put y in a/b
    // beside out. The last entry has a symbolic link's mode (0120777), with the link target as its
    // data.
    std::vector<Item> items = {
        {"../x", "climbs"},
        {"../out-x/f", "a sibling whose name starts like the target's"},
        {"a/../../y", "down one, up two"},
        {"/sunmere-zip-absolute-test", "absolute"},
        {"..\\z", "backslash climb"},
        {".", "dot"},
        {"./", ""},
        {"sub/", ""},
        {"deep/er/file.txt", "no folder entry", true},
        {"ok.txt", "fine"},
        {"win\\style.txt", "backslash folder"},
        {"link", "../../../etc/passwd", false, 0120777},
    };
#ifdef _WIN32
    items.push_back({"C:/sunmere-zip-drive-test", "drive letter"});
    items.push_back({"\\sunmere-zip-root-test", "rooted backslash"});
#endif
    spit(archive, buildZip(items));
    Error e = unzip(archive, dest);
    ASSERT_FALSE(e) << e.message();
    // Comparing the full listing of t, not just dest, catches a stray such as a/b/x or
    // a/b/out-x/f. Backslashes count as folder separators on each platform, hence win/style.txt.
    EXPECT_EQ(tree(t.path), (std::set<std::string>{"a/", "a/b/", "a/b/out/", "a/b/out/sub/", "a/b/out/deep/",
                                                   "a/b/out/deep/er/", "a/b/out/deep/er/file.txt", "a/b/out/ok.txt",
                                                   "a/b/out/win/", "a/b/out/win/style.txt", "a/b/out/link", "arc"}));
    EXPECT_EQ(slurp(dest / "deep" / "er" / "file.txt"), "no folder entry");
    // The link entry must come out as a plain file holding the target's text. symlink_status is
    // needed because it doesn't follow a link.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dest / "link")));
    EXPECT_EQ(slurp(dest / "link"), "../../../etc/passwd");
    // An absolute name would land outside t, where the listing can't see it.
    EXPECT_FALSE(fs::exists("/sunmere-zip-absolute-test"));
#ifdef _WIN32
    EXPECT_FALSE(fs::exists("C:/sunmere-zip-drive-test"));
    EXPECT_FALSE(fs::exists("\\sunmere-zip-root-test"));
#endif
}

TEST_F(UnpackFixture, ZipStoredDeflatedAndZip64Entries) {
    const std::string text = bigText();
    // The per-entry zip64 fields and the zip64 end record are independent, so z64.bin is read with
    // both kinds of archive ending. The second round unpacks over the files of the first.
    for (bool zip64End : {false, true}) {
        spit(archive, buildZip({{"stored.txt", text}, {"deflated.txt", text, true}, {"empty", ""},
                                {"z64.bin", text, true, 0100644, false, 0, -1, true}},
                               zip64End));
        Error e = unzip(archive, dest);
        ASSERT_FALSE(e) << e.message();
        for (const char* n : {"stored.txt", "deflated.txt", "z64.bin"}) EXPECT_EQ(slurp(dest / n), text) << n;
        EXPECT_EQ(slurp(dest / "empty"), "");
    }
}

TEST_F(UnpackFixture, ZipSecondRunWinsAndOldFilesStay) {
    spit(archive, buildZip({{"a.txt", "first"}, {"only-first.txt", "kept"}}));
    ASSERT_FALSE(unzip(archive, dest));
    spit(archive, buildZip({{"a.txt", "second run", true}}));
    ASSERT_FALSE(unzip(archive, dest));
    EXPECT_EQ(slurp(dest / "a.txt"), "second run");
    EXPECT_EQ(slurp(dest / "only-first.txt"), "kept");
}

TEST_F(UnpackFixture, ZipErrorsStopAtTheFailingEntry) {
    // badCreated tells whether the failing entry leaves a file behind. A checksum can be judged
    // only once the data has been read, so bad.txt exists by then, while encryption (flag bit 0)
    // and an unknown method are refused before a file is made.
    struct Case {
        const char* what;
        Item bad;
        std::string want;
        bool badCreated;
    } cases[] = {
        {"stored CRC mismatch", {"bad.txt", "content"}, "zip: checksum error in bad.txt", true},
        {"deflated CRC mismatch", {"bad.txt", bigText(), true}, "zip: checksum error in bad.txt", true},
        {"encrypted", {"bad.txt", "x", false, 0, false, 1}, "zip: bad.txt is encrypted and can't be unpacked", false},
        {"unknown method", {"bad.txt", "x", false, 0, false, 0, 12},
         "zip: bad.txt uses an unsupported compression method (12)", false},
    };
    cases[0].bad.badCrc = cases[1].bad.badCrc = true;
    for (const auto& c : cases) {
        // Starting from an empty target keeps a bad.txt left by the previous case from deciding
        // badCreated.
        fs::remove_all(dest);
        fs::create_directories(dest);
        // The bad entry stands in the middle to show both halves of the rule: entries before it
        // stay unpacked, and those after it are never reached.
        spit(archive, buildZip({{"first.txt", "before"}, c.bad, {"after.txt", "never"}}));
        Error e = unzip(archive, dest);
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e.message(), c.want) << c.what;
        EXPECT_EQ(slurp(dest / "first.txt"), "before") << c.what;
        EXPECT_EQ(fs::exists(dest / "bad.txt"), c.badCreated) << c.what;
        EXPECT_FALSE(fs::exists(dest / "after.txt")) << c.what;
    }

    spit(archive, "this is not an archive at all, just some text that is long enough");
    Error e = unzip(archive, dest);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "zip: not a valid zip file");
    std::string cut = buildZip({{"a.txt", bigText(), true}});
    // Half the bytes means the central directory and end record, which sit at the tail, are gone.
    spit(archive, cut.substr(0, cut.size() / 2));
    EXPECT_TRUE(unzip(archive, dest)) << "a truncated archive";
    EXPECT_TRUE(unzip(t.path / "missing.zip", dest));
}

namespace {
struct TarItem {
    std::string name;
    char type = '0';
    std::string data;
    std::string link;
    uint32_t mode = 0644;
    std::string prefix;         // the ustar prefix field
    std::string pax;            // records of a pax header before the entry
    int64_t headerSize = -1;    // the size field, when it differs from the data's length
};

// Zero-filled octal digits ending in a NUL, width bytes in all: 0644 at width 8 gives "0000644"
// and the NUL. Digits that don't fit are lost from the high end.
std::string octalField(uint64_t v, size_t width) {
    std::string s(width - 1, '0');
    // Digits are written from the right, the first at index width - 2, and the loop stops once v
    // is 0, leaving the zeros in front. At width 8, 0644 writes 4, 4 and 6 at indexes 6, 5 and 4.
    for (size_t i = width - 1; i-- > 0 && v;) {
        s[i] = static_cast<char>('0' + (v & 7));
        v >>= 3;
    }
    return s + '\0';
}

std::string tarHeader(const std::string& name, char type, uint64_t size, uint32_t mode, const std::string& link,
                      const std::string& prefix = "") {
    std::string h(512, '\0');
    // Each replace swaps in as many bytes as it takes out, which keeps the header at 512 and the
    // later offsets right. A name over 100 bytes is cut here, and buildTarGz puts the full one in
    // an entry before it.
    h.replace(0, std::min<size_t>(name.size(), 100), name.substr(0, 100));
    h.replace(100, 8, octalField(mode, 8));
    h.replace(108, 8, octalField(0, 8));
    h.replace(116, 8, octalField(0, 8));
    h.replace(124, 12, octalField(size, 12));
    h.replace(136, 12, octalField(0, 12));
    // The checksum is defined with its own field read as eight spaces, so they must be in place
    // before the bytes are summed.
    h.replace(148, 8, std::string(8, ' '));
    h[156] = type;
    h.replace(157, std::min<size_t>(link.size(), 100), link.substr(0, 100));
    // The literal is split because "\000" would be read as a single octal escape. The explicit
    // length 8 keeps the NUL inside the string.
    h.replace(257, 8, std::string("ustar\0" "00", 8));
    h.replace(345, prefix.size(), prefix);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Six digits, a NUL and a space fill the 8 bytes.
    h.replace(148, 8, octalField(sum, 7) + " ");
    return h;
}

// Fills up to the next 512-byte block: 12 bytes gain 500 zeros, while 512 bytes or an empty string
// gain none, thanks to the outer remainder.
std::string pad(std::string s) { return s + std::string((512 - s.size() % 512) % 512, '\0'); }

std::string buildTarGz(const std::vector<TarItem>& items) {
    std::string tar;
    for (const auto& it : items) {
        // A long name travels as the data of an 'L' entry just before its own, with the ending NUL
        // counted in the size.
        if (it.name.size() > 100) tar += tarHeader("././@LongLink", 'L', it.name.size() + 1, 0, "") + pad(it.name + '\0');
        if (!it.pax.empty()) tar += tarHeader("PaxHeader", 'x', it.pax.size(), 0, "") + pad(it.pax);
        // Only the size field changes with headerSize; the data written below is still complete.
        uint64_t size = it.headerSize >= 0 ? static_cast<uint64_t>(it.headerSize) : it.data.size();
        tar += tarHeader(it.name, it.type, size, it.mode, it.link, it.prefix) + pad(it.data);
    }
    // Two zero blocks mark the end of a tar. The 31 below asks deflateBytes for a gzip wrapper.
    tar += std::string(1024, '\0');
    return deflateBytes(tar, 31);
}
}  // namespace

TEST_F(UnpackFixture, TarStripsTheTopFolderAndKeepsOnlySafeLinks) {
    // 9 + 120 + 4 = 133 characters, past the 100 that the header's name field holds, so the name
    // goes through an 'L' entry.
    const std::string longName = "llama-b1/" + std::string(120, 'n') + ".txt";
    // The first folder of each name is stripped, so toplevel.txt has nothing left and is dropped.
    // Links survive only when they name a file in the same folder: even evil-sub, whose target
    // lies inside the unpacked tree, is refused. Hard links, pipes and devices are left out
    // without an error.
    std::vector<TarItem> items = {
        {"llama-b1/", '5', "", "", 0755},
        {"llama-b1/llama-server", '0', "#!engine", "", 0755},
        {"llama-b1/libllama.so.0.0.1", '0', "library"},
        {"llama-b1/../../x", '0', "climbs"},
        {"llama-b1/../out-x/f", '0', "a sibling whose name starts like the target's"},
        {"llama-b1/a/../../../y", '0', "down one, up three"},
        {"/abs/sunmere-tar-absolute-test", '0', "absolute"},
        {"toplevel.txt", '0', "beside the top folder"},
        {"llama-b1/lib/deep.so", '0', "no folder entry"},
        {longName, '0', "long"},
        {"llama-b1/evil-up", '2', "", "../../x"},
        {"llama-b1/evil-abs", '2', "", "/etc/passwd"},
        {"llama-b1/evil-sub", '2', "", "lib/deep.so"},
        {"llama-b1/evil-dotdot", '2', "", ".."},
        {"llama-b1/hard", '1', "", "llama-b1/llama-server"},
        {"llama-b1/fifo", '6'},
        {"llama-b1/dev", '3'},
        {"./llama-b1/dotted.txt", '0', "dot-slash prefix"},
    };
#ifndef _WIN32
    // A chain of two links, as shared libraries have. Reading libllama.so below must pass through
    // both to reach the library's bytes.
    items.push_back({"llama-b1/libllama.so.0", '2', "", "libllama.so.0.0.1"});
    items.push_back({"llama-b1/libllama.so", '2', "", "libllama.so.0"});
#endif
    spit(archive, buildTarGz(items));
    for (int run = 0; run < 2; run++) {  // the second run replaces everything in place
        Error e = untarGz(archive, dest);
        ASSERT_FALSE(e) << e.message();
    }
    // substr(9) takes off "llama-b1/", as the unpacker should.
    std::set<std::string> want = {"a/", "a/b/", "a/b/out/", "a/b/out/llama-server", "a/b/out/libllama.so.0.0.1",
                                  "a/b/out/lib/", "a/b/out/lib/deep.so", "a/b/out/" + longName.substr(9),
                                  "a/b/out/dotted.txt", "arc"};
#ifndef _WIN32
    want.insert("a/b/out/libllama.so.0 -> libllama.so.0.0.1");
    want.insert("a/b/out/libllama.so -> libllama.so.0");
    EXPECT_EQ(slurp(dest / "libllama.so"), "library");
    // The owner's execute bit comes from the entry's mode: 0755 sets it, and the default 0644 of
    // deep.so leaves it off.
    EXPECT_TRUE((fs::status(dest / "llama-server").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_TRUE((fs::status(dest / "lib" / "deep.so").permissions() & fs::perms::owner_exec) == fs::perms::none);
#endif
    EXPECT_EQ(tree(t.path), want);
    EXPECT_EQ(slurp(dest / "llama-server"), "#!engine");
    EXPECT_FALSE(fs::exists("/abs/sunmere-tar-absolute-test"));
}

TEST_F(UnpackFixture, TarSecondRunWinsAndDamageIsAnError) {
    spit(archive, buildTarGz({{"top/", '5'}, {"top/a.txt", '0', "first"}}));
    ASSERT_FALSE(untarGz(archive, dest));
    spit(archive, buildTarGz({{"top/a.txt", '0', bigText()}}));
    ASSERT_FALSE(untarGz(archive, dest));
    EXPECT_EQ(slurp(dest / "a.txt"), bigText());

    std::string gz = buildTarGz({{"top/a.txt", '0', bigText()}});
    spit(archive, gz.substr(0, gz.size() / 2));
    EXPECT_TRUE(untarGz(archive, dest)) << "truncated";
    std::string damaged = gz;
    // Flips four bits in the middle of the compressed stream while the length stays the same, so
    // this damage can't be noticed as a short file.
    damaged[damaged.size() / 2] ^= 0x55;
    spit(archive, damaged);
    EXPECT_TRUE(untarGz(archive, dest)) << "damaged";
    spit(archive, "plain text, not gzip");
    EXPECT_TRUE(untarGz(archive, dest)) << "not an archive";
}

namespace {
// "LEN key=value\n" with LEN counting the whole record.
std::string paxRecord(const std::string& kv) {
    std::string rec = " " + kv + "\n";
    // The length counts its own digits, so it has to be searched for. For "size=12" the rest is 9
    // bytes: 10 fails since 2 + 9 is 11, then 11 fits and the record is "11 size=12\n".
    size_t n = rec.size() + 1;
    while (std::to_string(n).size() + rec.size() != n) ++n;
    return std::to_string(n) + rec;
}
}  // namespace

TEST_F(UnpackFixture, TarLongNamesSizesAndLinkNamesFromTheirRecords) {
    // The prefix and name join with a slash to llama-b1/one/two/deep.txt, which loses its first
    // folder. after.txt guards the stepping: a reader trusting the header's 0 for sized.txt would
    // take the data block for the next header.
    std::vector<TarItem> items = {
        {"deep.txt", '0', "from prefix and name", "", 0644, "llama-b1/one/two"},
        // The header's size field is wrong on purpose: the pax record before it counts.
        {"llama-b1/sized.txt", '0', "twelve bytes", "", 0644, "", paxRecord("size=12"), 0},
        {"llama-b1/after.txt", '0', "still in step"},
    };
#ifndef _WIN32
    items.push_back({"llama-b1/lib.so.1", '0', "library"});
    // The header carries a different link target, so the check below shows that the pax linkpath
    // wins.
    items.push_back({"llama-b1/lib.so", '2', "", "header-name", 0777, "", paxRecord("linkpath=lib.so.1")});
#endif
    spit(archive, buildTarGz(items));
    Error e = untarGz(archive, dest);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(slurp(dest / "one" / "two" / "deep.txt"), "from prefix and name");
    EXPECT_EQ(slurp(dest / "sized.txt"), "twelve bytes");
    EXPECT_EQ(slurp(dest / "after.txt"), "still in step");
#ifndef _WIN32
    EXPECT_EQ(fs::read_symlink(dest / "lib.so"), fs::path("lib.so.1"));
#endif
}

TEST_F(UnpackFixture, TarFileWhereALinkStandsReplacesTheLinkNotItsTarget) {
    // Stands outside the target folder and is reached through a link planted inside it. Opening
    // notes.txt for writing without first removing the link would overwrite this text.
    spit(t.path / "outside.txt", "the user's own");
    std::error_code ec;
    fs::create_symlink(t.path / "outside.txt", dest / "notes.txt", ec);
    // Creating symbolic links can be denied, notably on Windows, and the test has nothing to show
    // without one.
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    std::vector<TarItem> items = {{"top/notes.txt", '0', "from the archive"}};
#ifndef _WIN32
    // Within one archive too: a link to a file beside it, then a file of the same name.
    items.push_back({"top/kept.txt", '0', "kept"});
    // If the later swap.txt were written through this link, kept.txt would end up holding "plain
    // at last".
    items.push_back({"top/swap.txt", '2', "", "kept.txt"});
    items.push_back({"top/swap.txt", '0', "plain at last"});
#endif
    spit(archive, buildTarGz(items));
    // The second run meets plain files where the first met or made links, so swap.txt goes from
    // file to link and back to file.
    for (int run = 0; run < 2; run++) {
        Error e = untarGz(archive, dest);
        ASSERT_FALSE(e) << e.message();
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dest / "notes.txt"))) << run;
        EXPECT_EQ(slurp(dest / "notes.txt"), "from the archive") << run;
        EXPECT_EQ(slurp(t.path / "outside.txt"), "the user's own") << run;
#ifndef _WIN32
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dest / "swap.txt"))) << run;
        EXPECT_EQ(slurp(dest / "swap.txt"), "plain at last") << run;
        EXPECT_EQ(slurp(dest / "kept.txt"), "kept") << run;
#endif
    }
}

// Setup's engine step: the new engine stands in its place whole, or the old one stays.
TEST_F(UnpackFixture, EngineArchiveSwapsInOnlyWithTheEngineProgram) {
    const std::string exe(edition::engineExe);
    // Placed after the program in its archive, this entry makes unpacking fail when the program
    // itself has already come out whole. The old engine must stay even then.
    Item bad{"ggml.dll", "lib"};
    bad.badCrc = true;
    // An empty wantErr marks a case that must succeed. The zip is expected to hold the program at
    // its top, as no folder is stripped from it, while the tar.gz needs one folder around it: a
    // bare program there is dropped like toplevel.txt above, so none is found.
    struct Case {
        const char* what;
        std::string name, bytes, wantErr;
    } cases[] = {
        {"zip with the program at the top", "e.zip", buildZip({{exe, "new engine"}, {"ggml.dll", "lib"}}), ""},
        {"tar.gz with the program in its top folder", "e.tar.gz",
         buildTarGz({{"llama-b1/" + exe, '0', "new engine", "", 0755}, {"llama-b1/ggml.so", '0', "lib"}}), ""},
        {"program one folder too deep", "e.zip", buildZip({{"build/bin/" + exe, "new engine"}}),
         "the AI engine archive e.zip holds no " + exe + " where it belongs; nothing was installed from it"},
        {"tar.gz without its top folder", "e.tar.gz", buildTarGz({{exe, '0', "new engine"}}),
         "the AI engine archive e.tar.gz holds no " + exe + " where it belongs; nothing was installed from it"},
        {"damaged after the program", "e.zip", buildZip({{exe, "new engine"}, bad}), "zip: checksum error in ggml.dll"},
    };
    fs::path dir = t.path / "inst";
    for (const auto& c : cases) {
        fs::remove_all(dir);
        spit(dir / "engine" / exe, "old engine");
        // Tells a swap from a merge: the file must be gone after a success and still there after a
        // failure.
        spit(dir / "engine" / "stale.txt", "from before");
        spit(dir / "downloads" / c.name, c.bytes);
        Error e = installEngine(dir / "downloads" / c.name, dir);
        // Neither working folder may be left over, whether the install succeeded or failed.
        EXPECT_FALSE(fs::exists(dir / "engine.new")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "engine.old")) << c.what;
        if (c.wantErr.empty()) {
            ASSERT_FALSE(e) << c.what << ": " << e.message();
            EXPECT_EQ(slurp(dir / "engine" / exe), "new engine") << c.what;
            EXPECT_FALSE(fs::exists(dir / "engine" / "stale.txt")) << c.what;
            continue;
        }
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e.message(), c.wantErr) << c.what;
        // Both old files are checked, since a half-done swap could bring back the program but lose
        // what stood beside it.
        EXPECT_EQ(slurp(dir / "engine" / exe), "old engine") << c.what;
        EXPECT_EQ(slurp(dir / "engine" / "stale.txt"), "from before") << c.what;
    }
}
