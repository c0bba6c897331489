// Command line and test knobs of the development engine.
#pragma once

#include <string>
#include <vector>

namespace devengine {

struct Options {
    std::string model;
    std::string host = "127.0.0.1";
    int port = 8080;
    int ctxSize = 4096;
    std::string path;      // folder served as static files; empty serves nothing
    std::string fit = "on";
    std::string alias;
    bool jinja = false;
    std::string apiKey;
    bool help = false;
};

// Behaviour that tests ask for through the environment; the launcher never
// sets these.
struct Knobs {
    int loadMs = 300;         // DEV_ENGINE_LOAD_MS: time spent "loading the model"
    bool exitAtOnce = false;  // DEV_ENGINE_EXIT_AT_ONCE: fail to load and exit 1 at start
    bool bindFail = false;    // DEV_ENGINE_BIND_FAIL: report a bind failure and exit 1
    int streamMs = 15;        // DEV_ENGINE_STREAM_MS: pause between streamed pieces
    bool failChat = false;    // DEV_ENGINE_FAIL_CHAT: answer chat requests with 500
    long maxTokens = -1;      // DEV_ENGINE_MAX_TOKENS: limit for requests that set none (-1: none)
    bool countAnswers = false;  // DEV_ENGINE_COUNT_ANSWERS: end each answer with its number
    std::string requestLog;   // DEV_ENGINE_REQUEST_LOG: file that gets each chat request body
};

// args excludes the program name. On failure error holds the message.
bool parseOptions(const std::vector<std::string>& args, Options& out, std::string& error);

Knobs readKnobs();

const char* usageText();

}  // namespace devengine
