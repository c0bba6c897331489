// Development engine: a stand-in for llama-server for tests and demos. It
// takes the options the launcher passes, "loads" for a while, then answers
// the HTTP interface the chat page uses. See docs/dev-engine.md.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#endif

#include "engine.h"
#include "http_server.h"
#include "options.h"

using namespace devengine;

namespace {

// The one shutdown signal, shared by the stop handlers, the loader thread, the accept loop and the
// engine state. Nothing here sets it back to false.
std::atomic<bool> stopRequested{false};

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD) {
    // Windows runs this on a thread of its own, hence the atomic flag. Returning TRUE marks the
    // event as handled, so Ctrl+C does not end the process before main has cleaned up.
    stopRequested = true;
    return TRUE;
}

// Arguments as UTF-8 whatever the console code page, so paths with any
// characters reach std::filesystem intact.
std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> out;
    int n = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    for (int i = 1; wide && i < n; ++i) {
        int len = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        // The measured length includes the closing NUL: "abc" gives 4 and a string of 3. An empty
        // argument gives 1 and is kept as an empty string, so option values do not shift.
        std::string s(len > 0 ? len - 1 : 0, '\0');
        if (len > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), len, nullptr, nullptr);
        out.push_back(std::move(s));
    }
    if (wide) ::LocalFree(wide);
    return out;
}

void installStopHandlers() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }
#else
// Does nothing but set the flag, since little else is allowed inside a signal handler.
extern "C" void onSignal(int) { stopRequested = true; }

std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void installStopHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Covers writes other than the socket sends, such as to a stderr pipe whose reader has gone:
    // they fail with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}
#endif

std::string where(const Options& o, int port) {
    return "hostname: " + o.host + ", port: " + std::to_string(port);
}

// Runs beside the server: the model "loads" while /health answers 503.
void loadModel(EngineState& st, int port, std::atomic<int>& exitCode) {
    const Options& o = st.options;
    logInfo("main: loading model");
    logInfo("srv    load_model: loading model '" + o.model + "'");
    std::error_code ec;
    // Going through u8string makes the path read as UTF-8 on Windows too. With the error code
    // overload a bad path yields false rather than an exception.
    if (!std::filesystem::is_regular_file(std::filesystem::path(std::u8string(o.model.begin(), o.model.end())), ec)) {
        logError("gguf_init_from_file: failed to open GGUF file '" + o.model + "'");
        logError("llama_model_load: error loading model: llama_model_loader: failed to load model from " + o.model);
        logError("srv    load_model: failed to load model, '" + o.model + "'");
        logError("main: exiting due to model loading error");
        exitCode = 1;
        // Makes httpServe return in main, which joins this thread and then returns the exit code
        // set above.
        stopRequested = true;
        return;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(st.knobs.loadMs);
    while (std::chrono::steady_clock::now() < until) {
        // Looked at every 10 ms, so a shutdown during a long load is not held up; ready then stays
        // false.
        if (stopRequested) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Set before the log lines, so whoever waits for "model loaded" finds the engine ready.
    st.ready = true;
    logInfo("main: model loaded");
    logInfo("main: server is listening on http://" + o.host + ":" + std::to_string(port) +
            " - starting the main loop");
    logInfo("srv  update_slots: all slots are idle");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(arguments(argc, argv), options, error)) {
        logError("error: " + error);
        std::fputs(usageText(), stderr);
        return 1;
    }
    // Comes after parsing, which does not insist on a model when help was asked for.
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    Knobs knobs = readKnobs();
    installStopHandlers();

    logInfo("build: 0 (" + std::string("b0-dev-engine") + ") development engine");
    logInfo("system info: n_threads = " + std::to_string(std::thread::hardware_concurrency()) +
            " | dev-engine, no model is run");
    if (knobs.exitAtOnce) {
        logError("llama_model_load: error loading model: DEV_ENGINE_EXIT_AT_ONCE is set");
        logError("error: failed to load model '" + options.model + "'");
        logError("main: exiting due to model loading error");
        return 1;
    }
    HttpServer server;
    // The knob is tested first, so a simulated failure never opens a socket. Binding comes before
    // the loader starts, so clients can connect while the model is still loading.
    if (knobs.bindFail || !httpBind(server, options.host, options.port, error)) {
        logError("main: couldn't bind HTTP server socket, " + where(options, options.port));
        return 1;
    }
    // Reports server.port, the port really bound; with "--port 0" this line tells which one was
    // picked.
    logInfo("main: HTTP server is listening, " + where(options, server.port) + ", http threads: per connection");

    EngineState state;
    state.options = options;
    state.knobs = knobs;
    state.stop = &stopRequested;
    std::atomic<int> exitCode{0};
    // std::ref is needed because a thread copies its arguments and the state and exit code hold
    // atomics, which cannot be copied.
    std::thread loader(loadModel, std::ref(state), server.port, std::ref(exitCode));
    // Blocks the main thread until the stop flag is raised.
    httpServe(server, [&state](const Request& req) { return handleRequest(state, req); }, stopRequested);
    // Must come before exitCode is read and before state goes out of scope, as the loader uses
    // both.
    loader.join();
    if (exitCode == 0) logInfo("srv    operator(): operator(): cleaning up before exit...");
    return exitCode;
}
