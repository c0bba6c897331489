// The engine's HTTP interface: health, static files, models, props and chat.
#pragma once

#include <atomic>
#include <string>

#include "http_server.h"
#include "options.h"

namespace devengine {

struct EngineState {
    Options options;
    Knobs knobs;
    std::atomic<bool> ready{false};          // model "loaded"
    const std::atomic<bool>* stop = nullptr;  // set on shut-down; streams end early
    std::atomic<long> nextId{1};
    std::atomic<long> answers{0};  // answers given, for DEV_ENGINE_COUNT_ANSWERS
};

Response handleRequest(EngineState& state, const Request& req);

// Thread-safe, flushed log lines (the launcher captures them into a file).
void logInfo(const std::string& line);
void logError(const std::string& line);

}  // namespace devengine
