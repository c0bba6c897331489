/*
 * Runs the text dialogue with a scripted console in place of a real one: it feeds prepared input,
 * collects everything printed in con.out, and carries a clock that the test moves by hand. Output
 * is compared character by character, so a changed space or prompt fails here. The progress tests
 * create the console before the progress object, because the start time comes from clk::now() and
 * later steps advance con.clock.
 */
#include "console.h"

#include <gtest/gtest.h>

#include "testutil.h"

using namespace std::chrono_literals;

// The blank lines at the top and bottom count towards the seven.
TEST(Console, BannerIsSevenLines) {
    ScriptedConsole con;
    header();
    EXPECT_EQ(con.out,
              "\n"
              "  ==================================================\n"
              "    Corvane AI Company Sunmere Bible\n"
              "    Private AI on this computer  -  version 1.4.0\n"
              "    Questions? support@corvane.example  |  corvane.example\n"
              "  ==================================================\n"
              "\n");
}

TEST(Console, FailPrintsBlockWaitsForEnterAndExitsOne) {
    // An empty message still prints its indented line, so the block keeps its shape.
    for (std::string msg : {"disk full", ""}) {
        ScriptedConsole con("\n");
        // Under test, the exit arrives as a RunEnded exception carrying the exit code. Reaching
        // the FAIL line would mean that fail came back to its caller.
        try {
            fail(Error::make(msg));
            FAIL() << "fail returned";
        } catch (const RunEnded& e) {
            EXPECT_EQ(e.code, 1);
        }
        EXPECT_EQ(con.out, "\n  Something went wrong:\n    " + msg +
                               "\n\n  Nothing on your computer was changed outside the Corvane AI Company Sunmere "
                               "Bible folder.\n  You can run Setup again; finished downloads are kept.\n\n  Press "
                               "Enter to close this window...");
        EXPECT_EQ(con.fed, 1u) << "waited for exactly one line";
    }
}

TEST(Console, AskTrimsAndKeepsBufferedInputForTheNextQuestion) {
    // Trimming covers more than ASCII: the carriage return, the no-break space U+00A0 and the wide
    // space U+3000 all go. The last answer has no newline and still counts.
    ScriptedConsole con("  first answer \r\n\u00a0second\u3000\nthird");
    EXPECT_EQ(ask("Q1? "), "first answer");
    EXPECT_EQ(ask("Q2? "), "second");
    EXPECT_EQ(ask("Q3? "), "third");
    // The input is used up here. The answer is then empty straight away, with no waiting or
    // repeated prompt.
    EXPECT_EQ(ask("Q4? "), "");
    EXPECT_EQ(ask("Q5? "), "");
    EXPECT_EQ(con.out, "Q1? Q2? Q3? Q4? Q5? ");
}

// What a console read through the wrong code page made of "E:\Müll": asked again.
TEST(Console, AnAnswerHoldingANulIsAskedAgain) {
    using namespace std::string_literals;
    // The s suffix keeps the whole literal. As a plain C string it would end at the NUL, and the
    // test would never feed it.
    ScriptedConsole con("E:\\M\0ll\nE:\\M\u00fcll\n"s);
    EXPECT_EQ(ask("Folder? "), "E:\\M\u00fcll");
    // Typed text isn't echoed into con.out, so the warning follows the prompt on the same line.
    EXPECT_EQ(con.out, "Folder?   That text holds a NUL character, which no name or answer can contain. Please type it "
                       "again.\nFolder? ");
}

// One reading for every yes/no question, whatever its default.
TEST(Console, YesNoQuestions) {
    // asked is how often the question must appear. Only y, yes, n and no count, in any letter case
    // and with spaces around them; "yep" is refused. An empty line or the end of input takes the
    // default. With "nope\nok\n\n" two answers are refused and the empty line settles it, which
    // makes three.
    struct {
        const char* input;
        bool def;
        bool want;
        int asked;
    } cases[] = {
        {"y\n", false, true, 1},     {" YES \n", false, true, 1},  {"Yes\n", false, true, 1},
        {"n\n", true, false, 1},     {"no\n", true, false, 1},     {" NO\n", true, false, 1},
        {"\n", true, true, 1},       {"\n", false, false, 1},      {"", true, true, 1},
        {"", false, false, 1},       {"yep\nno\n", true, false, 2}, {"nope\nok\n\n", false, false, 3},
        {"sure\nyes\n", false, true, 2},
    };
    for (const auto& c : cases) {
        ScriptedConsole con(c.input);
        EXPECT_EQ(askYesNo("Go on? (y/N): ", c.def), c.want) << quote(c.input);
        std::string again;
        // Starts at 1 because the last prompt has no reminder after it: asked = 3 gives two
        // refused rounds and then the bare prompt.
        for (int i = 1; i < c.asked; ++i) again += "Go on? (y/N):     Please type y or n, or just press Enter.\n";
        EXPECT_EQ(con.out, again + "Go on? (y/N): ") << quote(c.input);
    }
}

TEST(Console, SizesAndDurations) {
    // Sizes are in decimal gigabytes: 5046586000 / 10^9 is 5.0, whereas dividing by 2^30 would
    // show 4.7.
    EXPECT_EQ(gb(5046586000), "5.0 GB");
    EXPECT_EQ(gb(0), "0.0 GB");
    EXPECT_EQ(orUnknown(""), "unknown");
    EXPECT_EQ(orUnknown("RTX"), "RTX");
    // Leading units that are zero are dropped, but later ones stay: 3600 is "1h0m0s", and 3725 =
    // 3600 + 2 * 60 + 5 is "1h2m5s".
    const std::pair<int64_t, const char*> cases[] = {{0, "0s"}, {45, "45s"}, {60, "1m0s"}, {3725, "1h2m5s"}, {3600, "1h0m0s"}};
    for (auto [s, want] : cases) EXPECT_EQ(compactDuration(s), want) << s;
}

TEST(Progress, DrawingsFollowTheTimingRules) {
    ScriptedConsole con;
    progress p{"AI model  ", 1000, 0, clk::now(), 0};
    p.Write(10);  // first chunk draws at once; no time has passed, so no speed
    EXPECT_EQ(con.out, "\r  AI model   [.........................]   1.0%  0.0 MB/s      ");
    con.out.clear();
    con.clock.advance(300ms);
    p.Write(10);  // exactly 300 ms later: not strictly more, no drawing
    EXPECT_EQ(con.out, "");
    con.clock.advance(1ms);
    // The chunk that drew nothing still counted: 10 + 10 + 19 = 39 of 1000. The bar has 25 cells
    // and rounds down, and 0.039 * 25 = 0.975 fills none.
    p.Write(19);  // 3.9 %: still no "#"
    EXPECT_NE(con.out.find("[.........................]   3.9%"), std::string::npos) << con.out;
    con.out.clear();
    con.clock.advance(1ms);
    // 39 + 961 reaches the total of 1000. Only 1 ms has passed since the last drawing, so the time
    // limit doesn't apply to the final chunk.
    p.Write(961);  // the last chunk always draws, 100 % full, "about 0s left"
    EXPECT_NE(con.out.find("[#########################] 100.0%"), std::string::npos) << con.out;
    EXPECT_EQ(con.out.substr(con.out.size() - 21), "  about 0s left      ");
}

TEST(Progress, ExampleLineAndResumedTransfer) {
    {
        ScriptedConsole con;  // half done at 12.3 MB/s with 65 s to go
        progress p{"AI model  ", 1599000000, 0, clk::now(), 0};
        con.clock.advance(65000ms);
        // 799500000 bytes in 65 s is 12.3 MB/s, and the same amount is still to come, hence 1m5s.
        // Half of 25 cells is 12.5, drawn as 12.
        p.Write(799500000);
        EXPECT_EQ(con.out, "\r  AI model   [############.............]  50.0%  12.3 MB/s  about 1m5s left      ");
    }
    // The block above has closed, so the first scripted console is gone before this one starts.
    ScriptedConsole con;
    // Resumed with 3/4 present: the percentage is true at once, the speed counts only new bytes.
    progress p{"AI engine ", 40000000, 30000000, clk::now(), 30000000};
    con.clock.advance(2000ms);
    // 34 of 40 million bytes is 85 %, or 21 of 25 cells. The speed is 4 million bytes over 2 s,
    // and the 6 million left take 3 s. Counting the resumed 30 million would have shown 17 MB/s.
    p.Write(4000000);
    EXPECT_EQ(con.out, "\r  AI engine  [#####################....]  85.0%  2.0 MB/s  about 3s left      ");
    // More than announced keeps counting and never stops the transfer.
    con.clock.advance(1000ms);
    // Write reports the whole chunk as taken even though the total is passed: 34 + 50 = 84 million
    // of an announced 40.
    EXPECT_EQ(p.Write(50000000), 50000000u);
    EXPECT_EQ(p.done, 84000000);
}
