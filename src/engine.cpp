/*
 * Starts the local engine process, waits until it answers over HTTP, and stops it again. launch
 * checks the configuration, reuses an engine that already answers unless this is a restart, and
 * otherwise prepares the page, starts the process and records its id in engine.pid. stopServer
 * reads that file first and then sweeps the process list, so an engine is found even when the file
 * is missing or stale. Processes are ended only if both their name and their folder match this
 * installation. Code after a call to fail relies on it not returning.
 */
#include "engine.h"

#include "console.h"
#include "edition.h"
#include "laninfo.h"
#include "page.h"
#include "patterns.h"
#include "registration.h"
#include "sys.h"

using namespace std::chrono_literals;

fs::path enginePath(const fs::path& dir) { return dir / "engine" / std::string(edition::engineExe); }

Result<std::vector<std::string>> engineArgs(const config* c, const fs::path& dir) {
    if (!c) return {{}, Error::make("missing configuration")};
    const std::string& m = c->Model;
    // The length 4 is needed: without it the string would end at the NUL, and a NUL inside the
    // model name would go unnoticed.
    if (m.empty() || m == "." || m == ".." || m.find_first_of(std::string("/\\:\0", 4)) != std::string::npos)
        return {{}, Error::make("model must be a filename within the models folder")};
    if (c->Port < 1 || c->Port > 65535 || c->Ctx <= 0) return {{}, Error::make("invalid port or context size")};
    // Checked before any argument is built, so the engine is not opened to the network without a
    // valid key.
    if (c->LAN && !validKey(c->Key)) return {{}, Error::make("phone access requires a valid access code")};

    std::vector<std::string> a = {
        "--model",    sys::pathText(dir / "models" / sys::pathFromText(m)),
        "--host",     c->LAN ? "0.0.0.0" : "127.0.0.1",
        "--port",     std::to_string(c->Port),
        "--ctx-size", std::to_string(c->Ctx),
        "--path",     sys::pathText(dir / "ui"),
        "--fit",      "on",
        "--alias",    c->ModelName,
        "--jinja",
    };
    if (c->LAN) {
        a.push_back("--api-key");
        a.push_back(c->Key);
    }
    return {a, {}};
}

std::string serverURL(const config& c) { return "http://127.0.0.1:" + std::to_string(c.Port); }

std::string chatURL(const config& c) {
    // The key goes after "#" because browsers don't send that part in the request; only the page
    // itself can read it.
    if (c.LAN && !c.Key.empty()) return serverURL(c) + "/#k=" + c.Key;
    return serverURL(c);
}

bool healthy(const config& c) { return sys::httpGetStatus(serverURL(c) + "/health", 2000) == 200; }

std::string tail(const fs::path& path, int n) {
    auto r = readFile(path);
    if (r.err) return "      (no log)";
    std::string text = r.value;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        lines.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    size_t from = lines.size() > static_cast<size_t>(n) ? lines.size() - static_cast<size_t>(n) : 0;
    std::string out;
    for (size_t i = from; i < lines.size(); ++i) {
        if (i > from) out += "\n";
        out += "      " + trimSpace(lines[i]);
    }
    return out;
}

void runLaunch() {
    auto r = loadConfig();
    if (r.err) {
        header();
        fail(Error::make(strf("%s isn't installed yet. Please run %s.exe first",
                              std::string(edition::productName).c_str(), std::string(edition::setupName).c_str())));
    }
    launch(r.value, modeLaunch);
}

void launch(const config& c, LaunchMode mode) {
    if (mode == modeLaunch) header();
    fs::path dir = installDir();
    auto args = engineArgs(&c, dir);
    if (args.err) fail(Error::wrap("invalid engine configuration", args.err));

    // Registers the stop link only when the running program is the installed copy, so it doesn't
    // point at a program run from another folder.
    if (auto self = sys::selfPath(); self && samePath(*self, dir / std::string(edition::exeName)))
        registerStopProtocol(*self);

    const std::string name(edition::productName);
    // A restart skips this shortcut and goes on to start an engine even if one still answers.
    if (mode != modeRestart && healthy(c)) {
        say(strf("  %s is already running. Opening the chat...", name.c_str()));
        sys::openBrowser(chatURL(c));
        clk::sleep(1500ms);
        return;
    }

    fs::path engine = enginePath(dir);
    fs::path model = dir / "models" / sys::pathFromText(c.Model);
    for (const fs::path& f : {engine, model}) {
        std::error_code ec;
        if (!fs::exists(f, ec))
            fail(Error::make(strf("a file is missing (%s). Please run Setup again to repair",
                                  sys::pathText(f.filename()).c_str())));
    }

    say(strf("  Starting %s on this computer... (usually 5-30 seconds)", c.ModelName.c_str()));
    // Comes before the start because the engine is told to serve the ui folder.
    if (Error e = writeAssets(dir)) fail(Error::wrap("could not prepare the chat page", e));
    writeLanInfo(dir, c);

    fs::path log = dir / "logs" / "engine.log";
    auto started = sys::startDetached(engine, args.value, log);
    if (started.err) fail(Error::wrap("could not start the AI engine", started.err));
    // A failed write of the id is ignored, since stopServer can still find the engine through
    // killEngines.
    int64_t pid = started.value;
    (void)writeFile(dir / "engine.pid", std::to_string(pid));

    // Asks about once a second for up to 180 seconds, because the engine may run for a while
    // before it answers.
    clk::Instant deadline = clk::now() + std::chrono::duration_cast<clk::Instant>(180s);
    while (clk::now() < deadline) {
        if (healthy(c)) {
            console::write("\n");
            if (mode == modeRestart) {
                say("  Ready. You can close this window.");
                clk::sleep(2000ms);
            } else {
                say("  Ready. Opening the chat in your browser...");
                say(strf("  (You can close this window. Use \"Stop %s\" in the Start menu to free memory.)", name.c_str()));
                sys::openBrowser(chatURL(c));
                clk::sleep(4000ms);
            }
            return;
        }
        // Ends the wait as soon as the process is gone, and shows the end of its log instead of
        // running into the time limit.
        if (!sys::processAlive(pid)) {
            console::write("\n");
            fail(Error::make(strf("the AI engine stopped while starting. Details are in %s\n    Last lines:\n%s",
                                  sys::pathText(log).c_str(), tail(log, 8).c_str())));
        }
        console::write(".");
        clk::sleep(1000ms);
    }
    fail(Error::make(strf("the AI engine took too long to start. Details are in %s", sys::pathText(log).c_str())));
}

namespace {
// The closing separator keeps sibling folders apart: "/opt/app" becomes "/opt/app/", which matches
// "/opt/app/engine/x" but not "/opt/app2/engine/x". Windows paths are lowered because case doesn't
// distinguish them there.
std::string cleanPrefix(const fs::path& dir) {
    std::string p = sys::pathText(dir.lexically_normal());
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
#if defined(_WIN32)
    return toLower(p) + "\\";
#else
    return p + "/";
#endif
}

bool isEngineName(const std::string& exe) {
#if defined(_WIN32)
    return toLower(exe) == toLower(std::string(edition::engineExe));
#else
    return exe == edition::engineExe;
#endif
}
}  // namespace

bool isEngineOf(const fs::path& dir, const std::string& imagePath) {
    std::string prefix = cleanPrefix(dir);
#if defined(_WIN32)
    std::string path = toLower(imagePath);
#else
    const std::string& path = imagePath;
#endif
    return path.compare(0, prefix.size(), prefix) == 0;
}

// The name is a cheap first filter. The image path is then read from the opened process, so
// engines of other installations are left running. Returns how many were ended, and 0 when the
// process list can't be read.
int killEngines(const fs::path& dir) {
    std::vector<sys::ProcessEntry> procs;
    if (!sys::processSnapshot(procs)) return 0;
    int count = 0;
    for (const auto& p : procs) {
        if (!isEngineName(p.exeName)) continue;
        sys::ProcHandle h;
        if (!sys::openProcess(p.pid, h)) continue;
        auto image = sys::processImagePath(h);
        if (image && isEngineOf(dir, *image) && sys::terminateProcess(h, 0)) ++count;
        sys::closeProcess(h);
    }
    return count;
}

bool stopServer() {
    fs::path dir = installDir();
    fs::path pidFile = dir / "engine.pid";
    bool stopped = false;
    auto r = readFile(pidFile);
    if (!r.err) {
        std::string t = trimSpace(r.value);
        char* end = nullptr;
        long long pid = t.empty() ? 0 : std::strtoll(t.c_str(), &end, 10);
        // The whole text must be a positive number: "123x" leaves end at the "x" and is refused,
        // and an empty file gives 0.
        if (pid > 0 && end && *end == '\0' && sys::processAlive(pid)) {
            sys::ProcHandle h;
            if (sys::openProcess(pid, h)) {
                auto image = sys::processImagePath(h);
                // The id may have been reused by another program since the file was written, so
                // name and folder are checked before ending it.
                if (image && isEngineName(sys::pathText(sys::pathFromText(*image).filename())) &&
                    isEngineOf(dir, *image) && sys::terminateProcess(h, 1))
                    stopped = true;
                sys::closeProcess(h);
            }
        }
        std::error_code ec;
        fs::remove(pidFile, ec);
    }
    // Runs even after a successful stop, to catch further engines from this folder that the file
    // doesn't mention.
    int killed = killEngines(dir);
    return stopped || killed > 0;
}

void runStop() {
    header();
    bool stopped = stopServer();
    const std::string name(edition::productName);
    auto r = loadConfig();
    // Without a readable configuration the port is unknown, so the message then rests on stopped
    // alone.
    if (!r.err) {
        // Gives the engine up to ten half-second pauses to stop answering before it is reported as
        // still running.
        for (int i = 0; i < 10 && healthy(r.value); ++i) clk::sleep(500ms);
        if (healthy(r.value)) {
            say(strf("  %s is still answering on port %lld and could not be stopped.", name.c_str(),
                     static_cast<long long>(r.value.Port)));
            say("  Open Task Manager, find \"llama-server\", and click End task.");
            clk::sleep(8000ms);
            return;
        }
    }
    say(stopped ? strf("  %s has been stopped and its memory freed.", name.c_str())
                : strf("  %s wasn't running.", name.c_str()));
    clk::sleep(2500ms);
}
