/*
 * Turns the argument list into Options and the environment into Knobs. The two treat bad input
 * differently: parseOptions stops at the first mistake and returns a message, while readKnobs
 * silently keeps the default for a number it cannot use. Both rely on parseInt for strict,
 * range-checked numbers.
 */
#include "options.h"

#include <cstdlib>

namespace devengine {

namespace {

// Accepts an optional minus sign and digits, nothing else: "+5", " 5" and "8080x" fail. The out
// parameter is written only on success, so a default already in it survives.
bool parseInt(const std::string& text, int low, int high, int& out) {
    // Nine characters give at most 999999999, which fits a 32-bit long, so strtol cannot overflow.
    if (text.empty() || text.size() > 9) return false;
    std::size_t start = text[0] == '-' ? 1 : 0;
    // The first test catches a lone minus sign, which has no digits to check.
    if (start == text.size() || text.find_first_not_of("0123456789", start) != std::string::npos)
        return false;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

bool envFlag(const char* name) {
    const char* v = std::getenv(name);
    // Unset, empty and "0" mean off; any other text means on, even "false".
    return v && *v && std::string(v) != "0";
}

int envMs(const char* name, int fallback) {
    const char* v = std::getenv(name);
    int ms;
    // Allows up to 600000 ms, ten minutes; anything outside the range gives the fallback.
    if (v && parseInt(v, 0, 600000, ms)) return ms;
    return fallback;
}

}  // namespace

// Options may come in any order, and a repeated one takes its last value. On failure, out keeps
// whatever was set before the mistake.
bool parseOptions(const std::vector<std::string>& args, Options& out, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            out.help = true;
            continue;
        }
        if (a == "--jinja") {
            out.jinja = true;
            continue;
        }
        // Has to match the chain below: a name listed only here would swallow its value without
        // effect, and one handled only there would be rejected as invalid.
        bool known = a == "--model" || a == "--host" || a == "--port" || a == "--ctx-size" ||
                     a == "--path" || a == "--fit" || a == "--alias" || a == "--api-key";
        if (!known) {
            error = "invalid argument: " + a;
            return false;
        }
        if (i + 1 >= args.size()) {
            error = "expected value for argument: " + a;
            return false;
        }
        // Takes the next argument whatever it looks like, so "--model --jinja" sets the model to
        // "--jinja". The increment keeps the loop from reading the value as an option.
        const std::string& v = args[++i];
        if (a == "--model") {
            out.model = v;
        } else if (a == "--host") {
            out.host = v;
        } else if (a == "--port") {
            if (!parseInt(v, 0, 65535, out.port)) {
                error = "invalid value for --port: " + v;
                return false;
            }
        } else if (a == "--ctx-size") {
            if (!parseInt(v, 0, 10000000, out.ctxSize)) {
                error = "invalid value for --ctx-size: " + v;
                return false;
            }
            if (out.ctxSize == 0) out.ctxSize = 4096;  // 0 means "the model's own", which we fix
        } else if (a == "--path") {
            out.path = v;
        } else if (a == "--fit") {
            if (v != "on" && v != "off") {
                error = "invalid value for --fit: " + v + " (expected on or off)";
                return false;
            }
            out.fit = v;
        } else if (a == "--alias") {
            out.alias = v;
        } else if (a == "--api-key") {
            out.apiKey = v;
        }
    }
    // Checked after the loop so that help counts wherever it stands; an invalid argument still
    // fails even with help present.
    if (!out.help && out.model.empty()) {
        error = "--model is required";
        return false;
    }
    return true;
}

Knobs readKnobs() {
    Knobs k;
    // Passes the field's own initial value as the fallback, so the defaults are written only in
    // the struct.
    k.loadMs = envMs("DEV_ENGINE_LOAD_MS", k.loadMs);
    k.exitAtOnce = envFlag("DEV_ENGINE_EXIT_AT_ONCE");
    k.bindFail = envFlag("DEV_ENGINE_BIND_FAIL");
    k.streamMs = envMs("DEV_ENGINE_STREAM_MS", k.streamMs);
    k.failChat = envFlag("DEV_ENGINE_FAIL_CHAT");
    k.countAnswers = envFlag("DEV_ENGINE_COUNT_ANSWERS");
    int mt;
    // Parsed into a separate int because the field is a long. Zero is accepted and differs from
    // the initial -1, which means no limit.
    if (const char* v = std::getenv("DEV_ENGINE_MAX_TOKENS"); v && parseInt(v, 0, 1000000, mt)) k.maxTokens = mt;
    if (const char* v = std::getenv("DEV_ENGINE_REQUEST_LOG")) k.requestLog = v;
    return k;
}

// The defaults in this text are typed by hand and must be changed together with those in Options.
const char* usageText() {
    return "usage: llama-server --model FILE [options]\n"
           "development engine: a stand-in for llama-server used by tests and demos\n"
           "\n"
           "  --model FILE      model file (must exist; it is not read)\n"
           "  --host ADDR       address to listen on (default 127.0.0.1)\n"
           "  --port N          port to listen on (default 8080; 0 picks a free one)\n"
           "  --ctx-size N      context size in tokens (default 4096)\n"
           "  --path DIR        folder served as static files\n"
           "  --fit on|off      accepted, no effect\n"
           "  --alias NAME      model name reported by /v1/models and /props\n"
           "  --jinja           accepted, no effect\n"
           "  --api-key KEY     require 'Authorization: Bearer KEY'\n"
           "\n"
           "environment: DEV_ENGINE_LOAD_MS, DEV_ENGINE_EXIT_AT_ONCE, DEV_ENGINE_BIND_FAIL,\n"
           "             DEV_ENGINE_STREAM_MS, DEV_ENGINE_FAIL_CHAT (see docs/dev-engine.md)\n";
}

}  // namespace devengine
