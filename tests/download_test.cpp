/*
 * Runs real downloads from a small local server into a temporary folder and checks the file, the
 * requests, the console text and the pauses. The fixture serves one pattern file and describes it
 * in an asset record, which a test may change before calling download, or downloadOnce for a
 * single attempt. Bytes gather in a side file ending in .part, from which later attempts go on,
 * and it becomes the final file once its checksum fits. Planned server faults drive the failure
 * cases, and a replaced clock records the pauses between attempts without waiting for them.
 */
#include "download.h"

#include <gtest/gtest.h>

#include "drive.h"
#include "fileserver.h"
#include "integrity.h"
#include "sys.h"
#include "testutil.h"

using namespace std::chrono_literals;

namespace {
// The same seed gives the same bytes everywhere, as unsigned arithmetic wraps round by rule. The
// top byte is taken because the low bits of such a generator repeat after few steps. Varied bytes
// let the tests notice a resume at the wrong offset.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A served file, a destination folder, a captured console and a clock that records pauses.
struct DownloadFixture : ::testing::Test {
    TempDir t;
    std::string content = pattern(300000, 7);
    fs::path dest;
    fs::path part;
    std::unique_ptr<testsrv::FileServer> srv;
    std::unique_ptr<ScriptedConsole> con;
    std::vector<clk::Millis> pauses;
    clk::Instant now{std::chrono::seconds(1000)};
    asset a;

    void SetUp() override {
        spit(t.path / "srv" / "f.bin", content);
        fs::create_directories(t.path / "inst");
        dest = t.path / "inst" / "f.bin";
        part = dest;
        // += adds to the file name, giving f.bin.part, where /= would add a path level.
        part += ".part";
        srv = std::make_unique<testsrv::FileServer>(t.path / "srv");
        ASSERT_NE(srv->port(), 0);
        con = std::make_unique<ScriptedConsole>();
        clk::install([this] { return now; },
                     [this](clk::Millis d) {
                         // Moves the clock instead of sleeping, so code that reads the time after
                         // a pause sees it pass.
                         pauses.push_back(d);
                         now += d;
                     });
        // No installation drive beside the stand-in program.
        driveProgramOverride = t.path / "prog" / "setup.exe";
        a = {"f.bin", srv->url("/f.bin"), static_cast<int64_t>(content.size()), fileSHA256(t.path / "srv" / "f.bin").value};
    }
    void TearDown() override {
        con.reset();
        srv.reset();
        driveProgramOverride.clear();
        // Global, so a limit shortened in one test would otherwise carry over into the next.
        downloadLimits = {};
    }
    // One entry for each request in order, empty where no Range header was sent.
    std::vector<std::string> ranges() {
        std::vector<std::string> out;
        for (const auto& r : srv->requests()) out.push_back(r.range);
        return out;
    }
};
}  // namespace

TEST_F(DownloadFixture, FreshDownloadSendsTheSetupAgentAndLandsUnderItsFinalName) {
    Error e = download(a, dest, "AI model  ");
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(slurp(dest), content);
    EXPECT_FALSE(fs::exists(part));
    auto reqs = srv->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].userAgent, "RezudezARCompany-ZirededUroza-Setup/1.4.0");
    EXPECT_EQ(reqs[0].range, "");
    EXPECT_NE(con->out.find("\r  AI model   ["), std::string::npos) << con->out;
    EXPECT_NE(con->out.find("100.0%"), std::string::npos);
    EXPECT_TRUE(con->out.ends_with("      \n  Checking the file is complete and untouched...\n")) << con->out;
    EXPECT_TRUE(pauses.empty());
}

// What happens to a side file depends on its length against the record's 300000: equal leaves only
// the checksum to do, longer means starting again, shorter means asking for the rest. If the
// server answers that with 200, the whole file follows, and the z bytes show that the old start is
// overwritten.
TEST_F(DownloadFixture, SideFileStates) {
    struct Case {
        const char* what;
        std::string side;
        testsrv::Plan plan;
        std::vector<std::string> wantRanges;
    } cases[] = {
        {"complete side file: no request", content, {}, {}},
        {"overlong side file: restart without Range", content + "extra", {}, {""}},
        {"side file one byte long: restart without Range", content + "x", {}, {""}},
        {"resume from 1,000 with 206", content.substr(0, 1000), {}, {"bytes=1000-"}},
        {"resume from 1,000 answered 200 rewrites", std::string(1000, 'z'), {.ignoreRange = true}, {"bytes=1000-"}},
    };
    for (const auto& c : cases) {
        fs::remove(dest);
        srv->clearRequests();
        srv->clearPlans();
        con->out.clear();
        spit(part, c.side);
        srv->plan("/f.bin", c.plan);
        Error e = download(a, dest, "AI model  ");
        ASSERT_FALSE(e) << c.what << ": " << e.message();
        EXPECT_EQ(slurp(dest), content) << c.what;
        EXPECT_FALSE(fs::exists(part)) << c.what;
        EXPECT_EQ(ranges(), c.wantRanges) << c.what;
        if (c.wantRanges.empty()) EXPECT_EQ(con->out, "\n  Checking the file is complete and untouched...\n");
    }
}

// Five attempts have four pauses between them and none after the last: attempt 2 waits 4 s and
// each later one 2 s more. The -1 makes the plan hold for all five requests. cause() gives the
// bare reason without the file's name.
TEST_F(DownloadFixture, NotFoundFiveTimesWithTheFourPauses) {
    srv->plan("/f.bin", {.status = 404}, -1);
    Error e = download(a, dest, "AI model  ");
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "download of f.bin failed: server answered 404 Not Found");
    EXPECT_EQ(e.cause().message(), "server answered 404 Not Found");
    EXPECT_EQ(pauses, (std::vector<clk::Millis>{4s, 6s, 8s, 10s}));
    EXPECT_EQ(srv->requests().size(), 5u);
    EXPECT_EQ(con->out,
              "\n  Connection hiccup, retrying (2 of 5)...\n"
              "\n  Connection hiccup, retrying (3 of 5)...\n"
              "\n  Connection hiccup, retrying (4 of 5)...\n"
              "\n  Connection hiccup, retrying (5 of 5)...\n");
    EXPECT_FALSE(fs::exists(dest));
}

// A plan without a count serves one request, so the second attempt meets a healthy server. It asks
// from the byte where the first stopped; after the 500 nothing had been stored, so it sends no
// Range.
TEST_F(DownloadFixture, InterruptedTransfersResumeOnTheNextAttempt) {
    struct Case {
        const char* what;
        testsrv::Plan plan;
        std::string wantSecondRange;
    } cases[] = {
        {"dropped after 100,000 bytes", {.dropAfter = 100000}, "bytes=100000-"},
        {"stalled after 50,000 bytes", {.stallAfter = 50000}, "bytes=50000-"},
        {"server error", {.status = 500}, ""},
    };
    downloadLimits.idleMs = 1000;  // the stall is ended after a second instead of a minute
    for (const auto& c : cases) {
        fs::remove(dest);
        srv->clearRequests();
        pauses.clear();
        srv->plan("/f.bin", c.plan);
        Error e = download(a, dest, "AI model  ");
        ASSERT_FALSE(e) << c.what << ": " << e.message();
        EXPECT_EQ(slurp(dest), content) << c.what;
        EXPECT_EQ(ranges(), (std::vector<std::string>{"", c.wantSecondRange})) << c.what;
        EXPECT_EQ(pauses, (std::vector<clk::Millis>{4s})) << c.what;
    }
}

TEST_F(DownloadFixture, RedirectIsFollowed) {
    srv->plan("/moved.bin", {.location = srv->url("/f.bin")});
    a.URL = srv->url("/moved.bin");
    Error e = download(a, dest, "Add-on");
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(slurp(dest), content);
}

TEST_F(DownloadFixture, FinishedFileIsReusedOrReportedButNeverTouched) {
    spit(dest, content);
    ASSERT_FALSE(download(a, dest, "AI engine "));
    EXPECT_EQ(con->out, "  AI engine : already downloaded and checksum verified.\n");

    std::string damaged = content;
    // Flips one bit and keeps the length, so only the checksum can tell.
    damaged[5] ^= 1;
    spit(dest, damaged);
    Error e = download(a, dest, "AI engine ");
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "cached file rejected (left unchanged): f.bin did not match its expected checksum; remove " +
                               sys::pathText(dest) + " and run Setup again");
    EXPECT_EQ(slurp(dest), damaged);
    EXPECT_TRUE(srv->requests().empty());
}

// The digest is well formed but wrong, so the transfer runs in full and fails at the end. The side
// file goes too, since it has its full length and the next run would take it for complete.
TEST_F(DownloadFixture, DownloadWithTheWrongDigestIsDeleted) {
    a.SHA256 = std::string(64, 'a');
    Error e = download(a, dest, "AI model  ");
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "f.bin did not match its expected checksum; rejected download deleted, please run Setup again");
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(DownloadFixture, FailedAttemptsKeepTheSideFileAndSayWhy) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::string want;
    } cases[] = {
        {"an address that isn't one", [&] { a.URL = "not a web address"; },
         "download of f.bin failed: can't make a request for the address \"not a web address\": not a valid web address"},
        {"a scheme that isn't web", [&] { a.URL = "file:///etc/passwd"; },
         "download of f.bin failed: can't make a request for the address \"file:///etc/passwd\": not a valid web address"},
        {"bad record", [&] { a.SHA256 = "abc"; }, "f.bin has invalid size or SHA256 metadata"},
        // The first attempt ends short; the next ask for the missing bytes past the end.
        {"server file shorter than the record", [&] { a.Size += 10; },
         "download of f.bin failed: server answered 416 Range Not Satisfiable"},
    };
    for (const auto& c : cases) {
        // The setups change the fixture's record, so it is put back after each case.
        asset keep = a;
        fs::remove(part);
        c.setup();
        pauses.clear();
        Error e = download(a, dest, "AI model  ");
        a = keep;
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e.message(), c.want) << c.what;
        EXPECT_FALSE(fs::exists(dest)) << c.what;
    }
    // Each case starts by deleting the side file, so this sees the one from the last case, which
    // has to stay last.
    EXPECT_EQ(slurp(part), content) << "the side file from the short transfer stays";

    fs::remove(part);
    a.Size += 10;
    Error e = downloadOnce(a, part, "AI model  ");
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "incomplete download (300000 of 300010 bytes)");
}

// A 206 from the wrong byte can't be joined to the side file, so that is deleted. Bytes beyond the
// record's size are cut off and the rest is kept. With 1,000 held and 500 too many, the answer is
// 299,000 + 500 = 299,500 bytes, still under 300,000 on its own.
TEST_F(DownloadFixture, AnAnswerThatDoesNotFitEndsTheAttempt) {
    struct Case {
        const char* what;
        std::string side;
        testsrv::Plan plan;
        std::string wantErr;
        int64_t wantPart;  // -1: no side file left
    } cases[] = {
        {"206 from byte 0 for a side file of 1,000", content.substr(0, 1000), {.rangeFrom = 0},
         "the server resumed at the wrong place (bytes 0-299999/300000)", -1},
        {"206 from byte 2,000 for a side file of 1,000", content.substr(0, 1000), {.rangeFrom = 2000},
         "the server resumed at the wrong place (bytes 2000-299999/300000)", -1},
        {"a whole file with a megabyte too much", "", {.extraBytes = 1 << 20},
         "the server sent more than 300000 bytes", 300000},
        {"a resumed file with bytes too much", content.substr(0, 1000), {.extraBytes = 5000},
         "the server sent more than 300000 bytes", 300000},
        // Fewer extra bytes than the side file held: only a cap that counts those held sees them.
        {"a resumed file with 500 bytes too much after 1,000 kept", content.substr(0, 1000), {.extraBytes = 500},
         "the server sent more than 300000 bytes", 300000},
    };
    for (const auto& c : cases) {
        fs::remove(part);
        if (!c.side.empty()) spit(part, c.side);
        srv->plan("/f.bin", c.plan);
        Error e = downloadOnce(a, part, "AI model  ");
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e.message(), c.wantErr) << c.what;
        if (c.wantPart < 0) EXPECT_FALSE(fs::exists(part)) << c.what;
        else EXPECT_EQ(static_cast<int64_t>(fs::file_size(part)), c.wantPart) << c.what;
    }

    // Retried, each comes right: the wrong range from zero, the long body from what was kept.
    for (const testsrv::Plan& plan : {testsrv::Plan{.rangeFrom = 0}, testsrv::Plan{.extraBytes = 5000}}) {
        fs::remove(dest);
        spit(part, content.substr(0, 1000));
        srv->clearPlans();
        srv->clearRequests();
        // The fault stays on for every request, so success comes from the state of the side file:
        // deleted in the first round, which leads to a request without Range, and at full length
        // in the second, which leaves only the checksum to do.
        srv->plan("/f.bin", plan, -1);
        Error e = download(a, dest, "AI model  ");
        ASSERT_FALSE(e) << e.message();
        EXPECT_EQ(slurp(dest), content);
    }
}
