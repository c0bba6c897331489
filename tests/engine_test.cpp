/*
 * Checks the engine's command line, the addresses built from the configuration, the log excerpt
 * and the test for whether a running program belongs to this folder. Tests that need a
 * configuration start from good() and change single fields, so a different result comes from that
 * change. The argument tests cover both refusals, with their exact messages, and the complete list
 * in its order.
 */
#include "engine.h"

#include <gtest/gtest.h>

#include "testutil.h"

namespace {
// Passes validation as it stands; the table below relies on this, because each case is meant to
// break only what it edits.
config good() { return config{"1.4.0", "qwen3.gguf", "Qwen3 1.7B", 8644, 8192, "", "", false, ""}; }
}  // namespace

// Ports 1 and 65535 pass while 0 and 65536 fail, and access codes of 15 and 65 characters are
// refused. The case with both a bad model and a bad port expects the model's message, which fixes
// the order of the checks.
TEST(EngineArgs, ValidationRulesInOrder) {
    struct Case {
        const char* what;
        void (*edit)(config&);
        // Null means the configuration must be accepted.
        const char* err;
    } cases[] = {
        {"dotdot path", [](config& c) { c.Model = "..\\x.gguf"; }, "model must be a filename within the models folder"},
        {"slash", [](config& c) { c.Model = "a/b.gguf"; }, "model must be a filename within the models folder"},
        {"drive colon", [](config& c) { c.Model = "C:model.gguf"; }, "model must be a filename within the models folder"},
        {"dot", [](config& c) { c.Model = "."; }, "model must be a filename within the models folder"},
        {"dotdot", [](config& c) { c.Model = ".."; }, "model must be a filename within the models folder"},
        {"empty", [](config& c) { c.Model = ""; }, "model must be a filename within the models folder"},
        {"nul", [](config& c) { c.Model = std::string("a\0b", 3); }, "model must be a filename within the models folder"},
        {"model before port", [](config& c) { c.Model = "a/b"; c.Port = 0; }, "model must be a filename within the models folder"},
        {"port 0", [](config& c) { c.Port = 0; }, "invalid port or context size"},
        {"port 65536", [](config& c) { c.Port = 65536; }, "invalid port or context size"},
        {"ctx negative", [](config& c) { c.Ctx = -1; }, "invalid port or context size"},
        {"ctx 0", [](config& c) { c.Ctx = 0; }, "invalid port or context size"},
        {"lan 15 chars", [](config& c) { c.LAN = true; c.Key = "abcdefghijklmno"; }, "phone access requires a valid access code"},
        {"lan dash", [](config& c) { c.LAN = true; c.Key = "abcdefgh-ijklmnop"; }, "phone access requires a valid access code"},
        {"lan empty", [](config& c) { c.LAN = true; c.Key = ""; }, "phone access requires a valid access code"},
        {"lan 65 chars", [](config& c) { c.LAN = true; c.Key = std::string(65, 'a'); }, "phone access requires a valid access code"},
        {"port 1", [](config& c) { c.Port = 1; }, nullptr},
        {"port 65535", [](config& c) { c.Port = 65535; }, nullptr},
        {"leftover key without lan", [](config& c) { c.Key = "x"; }, nullptr},
    };
    for (const auto& k : cases) {
        config c = good();
        k.edit(c);
        auto r = engineArgs(&c, "dir");
        if (k.err) {
            ASSERT_TRUE(r.err) << k.what;
            EXPECT_EQ(r.err.message(), k.err) << k.what;
            // A refusal must not hand back a partly built list.
            EXPECT_TRUE(r.value.empty());
        } else {
            EXPECT_FALSE(r.err) << k.what << ": " << r.err.message();
            // The count also holds for the leftover key: without phone access the key adds no
            // arguments.
            EXPECT_EQ(r.value.size(), 15u) << k.what;
        }
    }
    EXPECT_EQ(engineArgs(nullptr, "dir").err.message(), "missing configuration");
}

TEST(EngineArgs, TheFifteenAndSeventeenArgumentLists) {
    fs::path dir = fs::path("base") / "Zir";
    config c = good();
    auto r = engineArgs(&c, dir);
    ASSERT_FALSE(r.err);
    std::vector<std::string> want = {"--model", (dir / "models" / "qwen3.gguf").string(), "--host", "127.0.0.1",
                                     "--port", "8644", "--ctx-size", "8192", "--path", (dir / "ui").string(),
                                     "--fit", "on", "--alias", "Qwen3 1.7B", "--jinja"};
    EXPECT_EQ(r.value, want);
    c.LAN = true;
    c.Key = "AbCdEfGhIjKlMnOp";
    c.ModelName = "";
    r = engineArgs(&c, dir);
    ASSERT_FALSE(r.err);
    ASSERT_EQ(r.value.size(), 17u);
    EXPECT_EQ(r.value[3], "0.0.0.0");
    EXPECT_EQ(r.value[13], "") << "the alias is passed even when empty";
    EXPECT_EQ(r.value[15], "--api-key");
    EXPECT_EQ(r.value[16], "AbCdEfGhIjKlMnOp");
}

TEST(Engine, Addresses) {
    config c = good();
    EXPECT_EQ(serverURL(c), "http://127.0.0.1:8644");
    EXPECT_EQ(chatURL(c), "http://127.0.0.1:8644");
    c.LAN = true;
    EXPECT_EQ(chatURL(c), "http://127.0.0.1:8644") << "phone access with an empty key";
    c.Key = "AbCdEfGhIjKlMnOp";
    // The key follows a #, and browsers don't send that part of an address to the server.
    EXPECT_EQ(chatURL(c), "http://127.0.0.1:8644/#k=AbCdEfGhIjKlMnOp");
}

TEST(Engine, TailOfALog) {
    TempDir t;
    fs::path log = t.path / "engine.log";
    EXPECT_EQ(tail(log, 8), "      (no log)");
    spit(log, "");
    // An empty log gives just the indent, unlike a missing one, which gets a note.
    EXPECT_EQ(tail(log, 8), "      ");
    std::string text;
    for (int i = 1; i <= 10; ++i) text += "  line " + std::to_string(i) + " \r\n";
    // Blank lines at the end are dropped before the last eight are counted, so ten lines leave 3
    // to 10. Each is trimmed of spaces and the carriage return, then indented by six spaces.
    spit(log, text + "\n\n");
    EXPECT_EQ(tail(log, 8), "      line 3\n      line 4\n      line 5\n      line 6\n      line 7\n      line 8\n"
                            "      line 9\n      line 10");
    spit(log, "only");
    EXPECT_EQ(tail(log, 8), "      only");
}

TEST(Engine, EngineOfThisFolder) {
#if defined(_WIN32)
    fs::path dir = "C:\\Users\\A\\AppData\\Local\\RezudezAR\\ZirededUroza";
    // Windows ignores case in paths, so the comparison must too.
    EXPECT_TRUE(isEngineOf(dir, "c:\\users\\a\\appdata\\local\\rezudezar\\zirededuroza\\engine\\LLAMA-SERVER.EXE"));
    EXPECT_FALSE(isEngineOf(dir, "C:\\Users\\A\\AppData\\Local\\RezudezAR\\ZirededUroza2\\engine\\llama-server.exe"));
    EXPECT_FALSE(isEngineOf(dir, "C:\\Tools\\llama-server.exe"));
#else
    fs::path dir = "/home/a/.local/share/RezudezAR/ZirededUroza";
    EXPECT_TRUE(isEngineOf(dir, "/home/a/.local/share/RezudezAR/ZirededUroza/engine/llama-server"));
    EXPECT_TRUE(isEngineOf(dir / "", "/home/a/.local/share/RezudezAR/ZirededUroza/engine/llama-server"));
    // The folder name only begins like ours; a plain prefix comparison without the separator would
    // accept it.
    EXPECT_FALSE(isEngineOf(dir, "/home/a/.local/share/RezudezAR/ZirededUroza2/engine/llama-server"));
    EXPECT_FALSE(isEngineOf(dir, "/usr/bin/llama-server"));
#endif
}
