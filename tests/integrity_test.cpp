/*
 * Checks asset records and the files they describe at three levels: validateAsset judges a
 * record's digest and size, fileSHA256 hashes a file's content, and verifyAssetFile puts record,
 * file size and digest together. Most failures are compared by their full message, so rewording
 * one in the tested code fails here. Files go into a TempDir per test, and abcAsset supplies the
 * valid record that other cases alter.
 */
#include "integrity.h"

#include <gtest/gtest.h>

#include "testutil.h"

namespace {
// SHA-256 of the three bytes "abc"; abcAsset pairs it with size 3, so a file with just that
// content matches.
const std::string abcSum = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

asset abcAsset() { return {"abc.bin", "http://127.0.0.1/abc.bin", 3, abcSum}; }
}  // namespace

TEST(Integrity, ValidateAssetRefusesImpossibleRecords) {
    const std::string d64 = abcSum;
    struct Case {
        const char* what;
        std::string sum;
        int64_t size;
        bool ok;
    } cases[] = {
        {"good", d64, 3, true},
        {"upper case", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", 3, true},
        {"63 digits", d64.substr(1), 3, false},
        {"65 digits", d64 + "0", 3, false},
        {"letter past f", "g" + d64.substr(1), 3, false},
        {"size 0", d64, 0, false},
        {"negative size", d64, -5, false},
        {"empty digest", "", 3, false},
        {"space inside", d64.substr(0, 10) + " " + d64.substr(11), 3, false},
    };
    // An Error is true when it holds a failure, hence !e against ok. The URL is empty in every
    // case, so a good record must pass without one.
    for (const auto& c : cases) {
        Error e = validateAsset({"m.gguf", "", c.size, c.sum});
        EXPECT_EQ(!e, c.ok) << c.what;
        if (e) EXPECT_EQ(e.message(), "m.gguf has invalid size or SHA256 metadata") << c.what;
    }
}

TEST(Integrity, FileSHA256KnownDigests) {
    TempDir t;
    std::string big;
    // The pattern repeats every 251 bytes, which divides no power-of-two block, so blocks swapped
    // or read twice would change the digest.
    for (int i = 0; i < 2500000; i++) big += static_cast<char>(i % 251);  // larger than the read buffer
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", abcSum.c_str()},
        {big, "bd597bc684f3effbd30ef55f519679760ca77831d212eddc15fb862e7ffb8c8f"},
    };
    for (const auto& [content, want] : cases) {
        spit(t.path / "f", content);
        Result<std::string> r = fileSHA256(t.path / "f");
        ASSERT_FALSE(r.err) << r.err.message();
        EXPECT_EQ(r.value, want) << content.size() << " bytes";
    }
    Result<std::string> missing = fileSHA256(t.path / "nope");
    EXPECT_TRUE(missing.err);
    EXPECT_NE(missing.err.message().find("nope"), std::string::npos) << missing.err.message();
}

TEST(Integrity, VerifyAssetFileChecksInOrder) {
    TempDir t;
    spit(t.path / "abc", "abc");
    spit(t.path / "ab", "ab");
    spit(t.path / "xyz", "xyz");
    fs::create_directories(t.path / "dir");
    asset upper = abcAsset();
    upper.SHA256 = toLower(upper.SHA256);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    asset dirSized = abcAsset();
    // Linux file systems often report 4096 as a folder's size, so a size comparison alone could
    // let the folder through.
    dirSized.Size = static_cast<int64_t>(4096);
    asset badMeta = abcAsset();
    badMeta.Size = 0;

    struct Case {
        const char* what;
        asset a;
        const char* file;
        const char* want;  // empty: passes
    } cases[] = {
        {"match", abcAsset(), "abc", ""},
        {"upper-case record", upper, "abc", ""},
        {"one byte short", abcAsset(), "ab", "abc.bin has an unexpected file type or size"},
        {"folder at the path", abcAsset(), "dir", "abc.bin has an unexpected file type or size"},
        {"folder of a plausible size", dirSized, "dir", "abc.bin has an unexpected file type or size"},
        {"wrong digest", abcAsset(), "xyz", "abc.bin did not match its expected checksum"},
        {"bad record before any file", badMeta, "missing", "abc.bin has invalid size or SHA256 metadata"},
    };
    // The last case pairs a bad record with a file that doesn't exist: getting the metadata
    // message shows the record is judged before the disk is touched.
    for (const auto& c : cases) {
        Error e = verifyAssetFile(c.a, t.path / c.file);
        EXPECT_EQ(e ? e.message() : "", c.want) << c.what;
    }
    // The record's name is abc.bin, so "missing" in the message has to come from the path.
    Error missing = verifyAssetFile(abcAsset(), t.path / "missing");
    ASSERT_TRUE(missing);
    EXPECT_NE(missing.message().find("missing"), std::string::npos) << missing.message();
}
