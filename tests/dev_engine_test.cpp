// Runs the built development engine as a real process on a loopback port and
// checks it the way the launcher and the page use it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kKey = "abcdefghijklmnop";
const std::string kAlias = "Qwen3 1.7B";
// Bodies are compared as whole strings with this and k503, so the order of the members and the
// missing spaces count as well as the values.
const std::string k401 = R"({"error":{"message":"Invalid API Key","type":"authentication_error","code":401}})";
const std::string k503 = R"({"error":{"message":"Loading model","type":"unavailable_error","code":503}})";

// A free loopback port: bound, read back, released.
int freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves sin_port at 0, which asks the kernel to pick an unused port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // getsockname reads the buffer size from len and writes the real size back, so it needs a
    // variable. The chosen port then stands in a.sin_port in network byte order.
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// The process id keeps parallel runs apart and the name keeps tests within a run apart. Leftovers
// under the same name are deleted first, so a test starts from an empty folder.
fs::path freshDir(const std::string& name) {
    auto dir = fs::temp_directory_path() /
               ("dev_engine_test_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Creates missing parent folders first, since opening a file in an absent folder fails. Binary
// mode keeps the bytes as given.
void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// The engine as a child process, output captured in a file.
struct Engine {
    // -1 until start has spawned a process. The destructor must not pass that value on, as
    // kill(-1) would signal every process the user may reach.
    pid_t pid = -1;
    // Set by the caller before start, which uses it only for the log's name; the engine learns its
    // port from the arguments.
    int port = 0;
    fs::path logFile;
    // Filled once waitpid has reaped the child. From then on the pid may belong to another
    // process, so the destructor leaves it alone.
    std::optional<int> exitStatus;

    // Ends a child still running when a test returns early from a failed ASSERT, then waits for it
    // so that no zombie stays behind.
    ~Engine() {
        if (pid > 0 && !exitStatus) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Returns as soon as the process exists, not when it is ready, so callers go on with
    // waitReady, firstHealth or waitExit. args is taken by value because argv needs writable
    // character pointers.
    void start(const fs::path& dir, std::vector<std::string> args,
               const std::map<std::string, std::string>& env = {}) {
        logFile = dir / ("engine-" + std::to_string(port) + ".log");
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e)  // the knobs come only from the test
            if (std::strncmp(*e, "DEV_ENGINE_", 11) != 0) envStrings.emplace_back(*e);
        for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
        std::vector<char*> envp, argv;
        // Pointers are taken only after envStrings is complete, because a push_back that
        // reallocates would move the strings and leave earlier pointers dangling. Both arrays have
        // to end in a null pointer.
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = DEV_ENGINE_PATH;
        argv.push_back(program.data());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Standard output goes to the log first and standard error is then duplicated from it, so
        // both share one file offset and don't overwrite each other. In the reverse order standard
        // error would go to the old output. O_TRUNC drops the log of an earlier engine with the
        // same port number.
        posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_EQ(rc, 0) << "cannot start " << program;
    }

    // The exit code once the process has ended, or nothing by the deadline.
    std::optional<int> waitExit(std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        while (!exitStatus && Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // Follows the shell's convention for signals: a child killed by SIGTERM (15) gives
                // 143, so it can't pass for a normal exit with 0.
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exitStatus;
    }

    std::string log() const {
        std::ifstream in(logFile);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // A new client for each call, with a connection of its own. The ten seconds limit the wait for
    // data and not the whole answer, so a stream may last longer.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(1, 0);
        c.set_read_timeout(10, 0);
        return c;
    }

    // Polls /health (a real process is starting) until it answers at all.
    httplib::Result firstHealth() {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (auto r = client().Get("/health")) return r;
            if (waitExit(std::chrono::milliseconds(0))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return httplib::Result{nullptr, httplib::Error::Connection};
    }

    // Polls /health until it answers 200. A 503 means the process is up but still loading, so the
    // loop goes on. Tests that need the model call this right after start.
    bool waitReady() {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            auto r = client().Get("/health");
            if (r && r->status == 200) return true;
            if (waitExit(std::chrono::milliseconds(0))) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// Callers rely on the layout: the model path is element 1, which one test replaces, and extra
// options can be appended at the end. An empty key leaves out --api-key, and the engine then
// answers without one.
std::vector<std::string> engineArgs(const fs::path& dir, int port, int ctx, const std::string& key) {
    std::vector<std::string> a = {"--model", (dir / "models" / "qwen3.gguf").string(),
                                  "--host", "127.0.0.1",
                                  "--port", std::to_string(port),
                                  "--ctx-size", std::to_string(ctx),
                                  "--path", (dir / "ui").string(),
                                  "--fit", "on",
                                  "--alias", kAlias,
                                  "--jinja"};
    if (!key.empty()) {
        a.push_back("--api-key");
        a.push_back(key);
    }
    return a;
}

// An install-like folder: a model file and a page folder, with a file
// beside the page folder that must never be served.
fs::path makeInstall(const std::string& name) {
    fs::path dir = freshDir(name);
    writeFile(dir / "models" / "qwen3.gguf", "GGUF");
    writeFile(dir / "ui" / "index.html", "<!doctype html><title>page</title>");
    writeFile(dir / "ui" / "lan.json", R"({"lan":false})");
    writeFile(dir / "ui" / "app.css", "body{}");
    writeFile(dir / "ui" / "lib" / "pdf.mjs", "export {}");
    // The length is given because the bytes contain zeros; a plain literal would end at the first
    // one and leave three bytes.
    writeFile(dir / "ui" / "lib" / "kjv.json.gz", std::string("\x1f\x8b\x08\x00\x00", 5));
    writeFile(dir / "ui" / "icon.svg", "<svg/>");
    writeFile(dir / "secret.txt", "top secret");
    return dir;
}

httplib::Headers bearer(const std::string& key) { return {{"Authorization", "Bearer " + key}}; }

// An event stream taken apart: chunks keeps the parsed events in order without the closing [DONE],
// and the two strings are the text pieces joined.
struct Events {
    std::vector<json> chunks;
    bool done = false;          // "data: [DONE]" came last
    std::string reasoning, content;
};

// Expects one data line per event, with blank lines between events. A line that comes after [DONE]
// fails the test, but parsing goes on to the end of the body.
Events parseEvents(const std::string& body) {
    Events ev;
    std::istringstream in(body);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        EXPECT_EQ(line.rfind("data: ", 0), 0u) << line;
        EXPECT_FALSE(ev.done) << "event after [DONE]: " << line;
        std::string payload = line.substr(6);
        if (payload == "[DONE]") {
            ev.done = true;
            continue;
        }
        json j = json::parse(payload);
        const json& delta = j["choices"][0]["delta"];
        if (delta.contains("reasoning_content")) ev.reasoning += delta["reasoning_content"].get<std::string>();
        // The opening event carries content as null, and reading that as a string would throw.
        if (delta.contains("content") && delta["content"].is_string())
            ev.content += delta["content"].get<std::string>();
        // delta refers into j, so j may be moved away only after the text has been read.
        ev.chunks.push_back(std::move(j));
    }
    return ev;
}

// One engine shared by the tests that only talk to it: key set, small context.
class DevEngine : public ::testing::Test {
protected:
    // Static, because gtest makes a new fixture object for each test while the folder and the
    // engine live for the whole suite.
    static inline fs::path dir;
    static inline Engine* engine = nullptr;

    static void SetUpTestSuite() {
        dir = makeInstall("shared");
        engine = new Engine;
        engine->port = freePort();
        engine->start(dir, engineArgs(dir, engine->port, 2048, kKey),
                      {{"DEV_ENGINE_LOAD_MS", "0"}, {"DEV_ENGINE_STREAM_MS", "1"}});
        ASSERT_TRUE(engine->waitReady()) << engine->log();
    }
    static void TearDownTestSuite() {
        delete engine;
        engine = nullptr;
        fs::remove_all(dir);
    }

    httplib::Result post(const json& body, const std::string& key = kKey) {
        auto c = engine->client();
        return c.Post("/v1/chat/completions", bearer(key), body.dump(), "application/json");
    }
};

TEST(DevEngineStart, HealthIs503WhileLoadingThen200AndPageIsServedMeanwhile) {
    fs::path dir = makeInstall("loading");
    Engine e;
    e.port = freePort();
    // The load is stretched to 1.5 seconds. The checks down to waitReady have to be done within
    // it, or they would meet a loaded engine.
    e.start(dir, engineArgs(dir, e.port, 2048, kKey), {{"DEV_ENGINE_LOAD_MS", "1500"}});

    auto first = e.firstHealth();  // no key: /health never needs it
    ASSERT_TRUE(first) << e.log();
    EXPECT_EQ(first->status, 503);
    EXPECT_EQ(first->body, k503);

    auto c = e.client();
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<!doctype html><title>page</title>");
    // Everything but "/" waits for the model, and the loading state comes before the key.
    for (const char* path : {"/v1/models", "/props", "/index.html", "/lan.json"}) {
        for (bool withKey : {false, true}) {
            auto r = withKey ? c.Get(path, bearer(kKey)) : c.Get(path);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 503) << path << (withKey ? " with key" : " without key");
            EXPECT_EQ(r->body, k503) << path;
        }
    }

    ASSERT_TRUE(e.waitReady()) << e.log();
    auto ok = c.Get("/health");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, R"({"status":"ok"})");
    EXPECT_NE(e.log().find("main: server is listening on http://127.0.0.1:" + std::to_string(e.port)),
              std::string::npos)
        << e.log();
    fs::remove_all(dir);
}

// The rows also show the order of the checks: /missing.txt gives 401 without the key and 404 with
// it, so a caller without the key can't find out which files exist. The root is open although it
// serves the same page as /index.html, which needs the key.
TEST_F(DevEngine, KeyIsNeededEverywhereButHealthAndRoot) {
    struct Case {
        std::string method, path;
        bool withKey;
        int status;
    } cases[] = {
        {"GET", "/health", false, 200},
        {"GET", "/", false, 200},
        {"GET", "/v1/health", false, 200},
        {"GET", "/v1/models", false, 401},
        {"GET", "/props", false, 401},
        {"GET", "/index.html", false, 401},
        {"GET", "/lan.json", false, 401},
        {"GET", "/lib/pdf.mjs", false, 401},
        {"GET", "/missing.txt", false, 401},
        {"POST", "/v1/chat/completions", false, 401},
        {"GET", "/props", true, 200},
        {"GET", "/v1/models", true, 200},
        {"GET", "/lan.json", true, 200},
        {"GET", "/missing.txt", true, 404},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.method + " " + k.path + (k.withKey ? " with key" : " without key"));
        auto c = engine->client();
        httplib::Headers h = k.withKey ? bearer(kKey) : httplib::Headers{};
        auto r = k.method == "GET" ? c.Get(k.path.c_str(), h)
                                   : c.Post(k.path.c_str(), h, R"({"messages":[]})", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status);
        if (k.status == 401) {
            EXPECT_EQ(r->body, k401);
        }
    }
    auto c = engine->client();
    // Same length as kKey and different only in the last letter, so a comparison by length or by a
    // prefix would let it through.
    auto wrong = c.Get("/props", bearer("abcdefghijklmnoq"));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
}

TEST_F(DevEngine, ModelsAndPropsReportAliasAndContextSize) {
    auto c = engine->client();
    auto models = c.Get("/v1/models", bearer(kKey));
    ASSERT_TRUE(models);
    json m = json::parse(models->body);
    EXPECT_EQ(m["data"][0]["id"], kAlias);
    EXPECT_EQ(m["data"][0]["aliases"], json::array({kAlias}));
    EXPECT_EQ(m["data"][0]["meta"]["n_ctx"], 2048);

    auto props = c.Get("/props", bearer(kKey));
    ASSERT_TRUE(props);
    json p = json::parse(props->body);
    EXPECT_EQ(p["default_generation_settings"]["n_ctx"], 2048);
    EXPECT_EQ(p["model_alias"], kAlias);
}

TEST_F(DevEngine, StaticFilesCarryTheirTypesAndStayInsideThePageFolder) {
    struct Case {
        std::string path, type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/lib/pdf.mjs", "text/javascript; charset=utf-8"},
        {"/lan.json", "application/json; charset=utf-8"},
        {"/app.css", "text/css; charset=utf-8"},
        {"/icon.svg", "image/svg+xml"},
        {"/lib/kjv.json.gz", "application/gzip"},
    };
    auto c = engine->client();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        auto r = c.Get(k.path.c_str(), bearer(kKey));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), k.type);
        EXPECT_FALSE(r->has_header("Content-Encoding")) << "the page inflates .gz files itself";
    }
    auto gz = c.Get("/lib/kjv.json.gz", bearer(kKey));
    ASSERT_TRUE(gz);
    EXPECT_EQ(gz->body, std::string("\x1f\x8b\x08\x00\x00", 5));

    // Keeps the client from encoding the path itself; the escapes have to reach the engine as
    // written. %2e is a dot, %2f a slash and %5c a backslash, and each path aims at secret.txt
    // beside the page folder.
    c.set_url_encode(false);
    for (std::string path : {"/../secret.txt", "/%2e%2e/secret.txt", "/lib/..%2f..%2fsecret.txt",
                             "/..%5csecret.txt", "/lib/%2e%2e/%2e%2e/secret.txt"}) {
        SCOPED_TRACE(path);
        auto r = c.Get(path.c_str(), bearer(kKey));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(r->body.find("top secret"), std::string::npos);
    }
}

TEST_F(DevEngine, StreamedAnswerHasTheEngineEventShape) {
    std::string question = "Show me a table and some code";
    auto r = post({{"stream", true},
                   {"messages", {{{"role", "system"}, {"content", "Be brief."}},
                                 {{"role", "user"}, {"content", question}}}},
                   {"chat_template_kwargs", {{"enable_thinking", true}}}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/event-stream");
    Events ev = parseEvents(r->body);
    // The opening event, at least one piece and the closing event; front, back and the loop below
    // rely on there being enough.
    ASSERT_GE(ev.chunks.size(), 3u);
    EXPECT_TRUE(ev.done);

    EXPECT_EQ(ev.chunks.front()["choices"][0]["delta"], json::parse(R"({"role":"assistant","content":null})"));
    const json& last = ev.chunks.back()["choices"][0];
    EXPECT_EQ(last["finish_reason"], "stop");
    EXPECT_EQ(last["delta"], json::object());

    // Reasoning pieces all come before the first content piece, and both
    // arrive in several pieces.
    std::size_t reasoningPieces = 0, contentPieces = 0;
    // Skips the opening and the closing event, which are checked above. Adding to i is used
    // because size() - 1 would wrap round if the unsigned size were zero.
    for (std::size_t i = 1; i + 1 < ev.chunks.size(); ++i) {
        const json& d = ev.chunks[i]["choices"][0]["delta"];
        EXPECT_TRUE(ev.chunks[i]["choices"][0]["finish_reason"].is_null());
        if (d.contains("reasoning_content")) {
            EXPECT_EQ(contentPieces, 0u) << "reasoning after content";
            ++reasoningPieces;
        }
        if (d.contains("content")) ++contentPieces;
    }
    EXPECT_GT(reasoningPieces, 1u);
    EXPECT_GT(contentPieces, 1u);
    EXPECT_EQ(ev.content.rfind("You asked: " + question, 0), 0u) << ev.content;
    EXPECT_NE(ev.content.find("| --- | --- |"), std::string::npos);
    EXPECT_NE(ev.content.find("```python\n"), std::string::npos);
    EXPECT_NE(ev.content.find("\n- "), std::string::npos);

    auto plain = post({{"stream", true},
                       {"messages", {{{"role", "user"}, {"content", "hello"}}}},
                       {"chat_template_kwargs", {{"enable_thinking", false}}}});
    ASSERT_TRUE(plain);
    Events ev2 = parseEvents(plain->body);
    EXPECT_TRUE(ev2.reasoning.empty()) << "no reasoning without thinking";
    EXPECT_EQ(ev2.content.find("| --- |"), std::string::npos) << "no table unless asked";
}

TEST_F(DevEngine, PlainAnswersAndVerseTranslation) {
    auto plain = post({{"stream", false}, {"messages", {{{"role", "user"}, {"content", "Who was Ruth?"}}}}});
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->status, 200);
    json j = json::parse(plain->body);
    EXPECT_EQ(j["choices"][0]["message"]["role"], "assistant");
    EXPECT_EQ(j["choices"][0]["message"]["content"].get<std::string>().rfind("You asked: Who was Ruth?", 0), 0u);
    EXPECT_EQ(j["choices"][0]["finish_reason"], "stop");

    struct Case {
        std::string system, user, answer;
    } cases[] = {
        {"Translate Bible verses from the King James Version into Spanish. Translate faithfully.",
         "16. For God so loved the world\n17. For God sent not his Son",
         "16. [es] For God so loved the world\n17. [es] For God sent not his Son"},
        {"Translate Bible verses from the King James Version into Chinese (Traditional).",
         "**3)** In the beginning\n\n4: And God saw", "3. [zh-Hant] In the beginning\n4. [zh-Hant] And God saw"},
        {"Rewrite Bible verses from the King James Version in clear, plain modern English.",
         "1. The LORD is my shepherd", "1. [en] The LORD is my shepherd"},
    };
    // The language tag follows from the system prompt, and the numbering is made uniform: "**3)**"
    // and "4:" come back as "3." and "4.", and the blank line between the verses is gone.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.user);
        auto r = post({{"stream", false},
                       {"temperature", 0.2},
                       {"max_tokens", 2000},
                       {"chat_template_kwargs", {{"enable_thinking", false}}},
                       {"messages", {{{"role", "system"}, {"content", k.system}},
                                     {{"role", "user"}, {"content", k.user}}}}});
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(json::parse(r->body)["choices"][0]["message"]["content"], k.answer);
    }

    auto cut = post({{"stream", false}, {"max_tokens", 3}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}});
    ASSERT_TRUE(cut);
    json c = json::parse(cut->body);
    EXPECT_EQ(c["choices"][0]["finish_reason"], "length");
    EXPECT_EQ(c["choices"][0]["message"]["content"], "You asked: hi\n\n");  // three word pieces
}

TEST_F(DevEngine, OversizedPromptsAndBadBodiesAreRefusedWith400) {
    // 2048 tokens at 3.2 characters each is 6553.6 characters.
    for (bool stream : {true, false}) {
        SCOPED_TRACE(stream ? "streamed" : "plain");
        // Neither message is too long alone, so both must be counted: 3000 + 3600 = 6600
        // characters, and 6600 / 3.2 = 2062.5, rounded up to 2063 tokens.
        auto r = post({{"stream", stream},
                       {"messages", {{{"role", "system"}, {"content", std::string(3000, 's')}},
                                     {{"role", "user"}, {"content", std::string(3600, 'u')}}}}});
        ASSERT_TRUE(r);
        // A refusal comes as an ordinary JSON answer even when a stream was asked for.
        EXPECT_EQ(r->status, 400);
        json e = json::parse(r->body)["error"];
        EXPECT_EQ(e["code"], 400);
        EXPECT_EQ(e["type"], "exceed_context_size_error");
        EXPECT_EQ(e["message"],
                  "request (2063 tokens) exceeds the available context size (2048 tokens), try increasing it");
    }
    // The longest prompt that fits: 6553 / 3.2 = 2047.8, rounded up to 2048, which equals the
    // limit. One more character would give 2048.1 and so 2049 tokens.
    auto fits = post({{"stream", false}, {"messages", {{{"role", "user"}, {"content", std::string(6553, 'u')}}}}});
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 200) << "6553 characters are 2048 tokens";

    auto c = engine->client();
    // In turn: no JSON at all, no messages, messages of the wrong type, and an array where an
    // object is needed.
    for (std::string body : {"{not json", R"({"stream":true})", R"({"messages":"hi"})", "[]"}) {
        SCOPED_TRACE(body);
        auto r = c.Post("/v1/chat/completions", bearer(kKey), body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        // With exceptions off, a body that isn't JSON gives a discarded value instead of a throw,
        // and the next check can show the text.
        json e = json::parse(r->body, nullptr, false);
        ASSERT_FALSE(e.is_discarded()) << r->body;
        EXPECT_FALSE(e["error"]["message"].get<std::string>().empty());
    }
}

TEST(DevEngineStart, StartFailuresEndTheProcessWithExitCode1) {
    fs::path dir = makeInstall("failures");
    int held = freePort();
    // Something else listening on the engine's port.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(held));
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    auto normal = [&](int port) { return engineArgs(dir, port, 2048, ""); };
    auto noModel = engineArgs(dir, freePort(), 2048, "");
    noModel[1] = (dir / "models" / "absent.gguf").string();
    auto unknown = normal(freePort());
    unknown.push_back("--bogus");
    auto noValue = normal(freePort());
    // engineArgs already gave --alias with a value; this second one stands last, with nothing
    // after it.
    noValue.push_back("--alias");

    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string logged;
    } cases[] = {
        {"missing model file", noModel, {}, "failed to load model"},
        {"exit at once", normal(freePort()), {{"DEV_ENGINE_EXIT_AT_ONCE", "1"}}, "failed to load model"},
        {"bind failure knob", normal(freePort()), {{"DEV_ENGINE_BIND_FAIL", "1"}}, "couldn't bind HTTP server socket"},
        {"port in use", normal(held), {}, "couldn't bind HTTP server socket"},
        {"unknown option", unknown, {}, "invalid argument: --bogus"},
        {"option without value", noValue, {}, "expected value for argument: --alias"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        Engine e;
        // Only the log's name depends on it here, so the cases share engine-0.log, emptied at each
        // start. The port under test is in the arguments.
        e.port = 0;
        e.start(dir, k.args, k.env);
        auto code = e.waitExit(std::chrono::seconds(10));
        ASSERT_TRUE(code.has_value()) << "still running: " << e.log();
        EXPECT_EQ(*code, 1);
        EXPECT_NE(e.log().find(k.logged), std::string::npos) << e.log();
    }
    ::close(holder);
    fs::remove_all(dir);
}

TEST(DevEngineStart, FailChatKnobAnswers500WithAMessage) {
    fs::path dir = makeInstall("failchat");
    Engine e;
    e.port = freePort();
    e.start(dir, engineArgs(dir, e.port, 2048, ""), {{"DEV_ENGINE_LOAD_MS", "0"}, {"DEV_ENGINE_FAIL_CHAT", "1"}});
    ASSERT_TRUE(e.waitReady()) << e.log();
    auto c = e.client();
    // The engine was started without a key, so no header is sent. Although a stream is asked for,
    // the failure comes as status 500 with a JSON body, while /health still reported 200.
    auto r = c.Post("/v1/chat/completions", R"({"stream":true,"messages":[{"role":"user","content":"hi"}]})",
                    "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_FALSE(json::parse(r->body)["error"]["message"].get<std::string>().empty());
    fs::remove_all(dir);
}

// Four requests go to one engine and its request log is then read back. Their order matters,
// because the checks at the end pick lines by index.
TEST(DevEngineStart, RequestLogDefaultTokenLimitAndGoingOnFromAnAssistantStart) {
    fs::path dir = makeInstall("prefill");
    fs::path logged = dir / "requests.jsonl";
    Engine e;
    e.port = freePort();
    e.start(dir, engineArgs(dir, e.port, 2048, ""),
            {{"DEV_ENGINE_LOAD_MS", "0"}, {"DEV_ENGINE_MAX_TOKENS", "3"}, {"DEV_ENGINE_REQUEST_LOG", logged.string()}});
    ASSERT_TRUE(e.waitReady()) << e.log();
    auto c = e.client();
    // Returns a value, so it can use EXPECT but not ASSERT, which needs a void function. No answer
    // gives a null json.
    auto ask = [&](const json& body) {
        auto r = c.Post("/v1/chat/completions", body.dump(), "application/json");
        EXPECT_TRUE(r && r->status == 200);
        return r ? json::parse(r->body)["choices"][0] : json();
    };
    // Braces make an object here because each inner pair begins with a string; {q} below becomes
    // an array of one message.
    json q = {{"role", "user"}, {"content", "hi"}};
    json cut = ask({{"messages", {q}}});
    EXPECT_EQ(cut["finish_reason"], "length") << "the knob limits a request that sets no max_tokens";
    EXPECT_EQ(cut["message"]["content"], "You asked: hi\n\n");

    // An assistant message at the end is the text so far: the answer goes on after it.
    json rest = ask({{"max_tokens", 5000}, {"messages", {q, {{"role", "assistant"}, {"content", "You asked: hi\n\n"}}}}});
    // The same question without a start gives the text to compare with, and its max_tokens
    // overrides the knob's 3. The start and what follows it must join to exactly this answer, with
    // nothing repeated or lost.
    json whole = ask({{"max_tokens", 5000}, {"messages", {q}}});
    EXPECT_EQ(rest["finish_reason"], "stop");
    EXPECT_EQ("You asked: hi\n\n" + rest["message"]["content"].get<std::string>(),
              whole["message"]["content"].get<std::string>());
    json other = ask({{"max_tokens", 5000}, {"messages", {q, {{"role", "assistant"}, {"content", "Something else"}}}}});
    EXPECT_EQ(other["message"]["content"], whole["message"]["content"]) << "a start it wouldn't have written";

    std::ifstream in(logged);
    std::vector<json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    ASSERT_EQ(lines.size(), 4u);
    // Index 1 is the request with the matching assistant start and index 3 the one with the other
    // start, in the order they were sent.
    EXPECT_EQ(lines[1]["messages"][1]["content"], "You asked: hi\n\n");
    EXPECT_EQ(lines[3]["max_tokens"], 5000);
    fs::remove_all(dir);
}

TEST(DevEngineStart, TerminationEndsTheProcessEvenDuringAStream) {
    fs::path dir = makeInstall("sigterm");
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        Engine e;
        e.port = freePort();
        e.start(dir, engineArgs(dir, e.port, 2048, ""), {{"DEV_ENGINE_LOAD_MS", "0"}, {"DEV_ENGINE_STREAM_MS", "300"}});
        ASSERT_TRUE(e.waitReady()) << e.log();

        // A slow answer (about 40 pieces at 300 ms) is still streaming when
        // the signal arrives.
        std::thread reader([&] {
            auto c = e.client();
            c.Post("/v1/chat/completions", R"({"stream":true,"messages":[{"role":"user","content":"hi"}]})",
                   "application/json");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ::kill(e.pid, sig);
        // The whole answer would take about 40 x 0.3 = 12 seconds, so an end within five shows
        // that the stream was cut off and not waited for.
        auto code = e.waitExit(std::chrono::seconds(5));
        // Joined before the ASSERT below, because leaving the test with a joinable thread would
        // call std::terminate. The engine's end closes the connection, which lets Post return.
        reader.join();
        ASSERT_TRUE(code.has_value()) << "engine ignored the signal";
        // 0 means the engine caught the signal and exited by itself; death by the signal would
        // give 143 for SIGTERM or 130 for SIGINT.
        EXPECT_EQ(*code, 0);
        EXPECT_FALSE(e.client().Get("/health")) << "port still answering";
    }
    fs::remove_all(dir);
}

}  // namespace
