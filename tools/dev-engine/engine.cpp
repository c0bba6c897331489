/*
 * Answers the requests of a chat web page: model data, settings, chat completions and static
 * files. handleRequest passes each request to route, which checks the loading state and the key
 * before it picks a handler, and then logs the outcome. The chat handler checks the JSON, has
 * composeAnswer write the reply, cuts it to the token budget and returns either one JSON body or a
 * callback that writes server-sent events after the handler has returned. EngineState carries the
 * options, the test knobs and the counters from one request to the next.
 */
#include "engine.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "answer.h"

namespace devengine {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // keeps keys in the engine's own order

namespace {

// Applies to the reasoning and the answer text separately, so one stream can carry up to 400 text
// pieces.
constexpr std::size_t kMaxStreamPieces = 200;  // keeps long echoes from streaming for ages
constexpr const char* kBuildInfo = "b0-dev-engine";

// Guards both the console lines and the request log file. It is not recursive, so nothing may call
// logInfo or logError while holding it; chat releases it before handleRequest logs.
std::mutex logMutex;

// A plain std::string would be read in the system code page on Windows. Going through u8string
// makes the bytes count as UTF-8 on every platform.
fs::path toPath(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// dump throws on strings that are not valid UTF-8, so text put into a body must be whole
// characters.
Response jsonResponse(int status, const json& body) {
    Response r;
    r.status = status;
    r.contentType = "application/json; charset=utf-8";
    r.body = body.dump();
    return r;
}

Response errorResponse(int code, const std::string& message, const std::string& type) {
    return jsonResponse(code, {{"error", {{"code", code}, {"message", message}, {"type", type}}}});
}

// Not interchangeable with errorResponse: ordered_json keeps the order as written, and here it is
// message, type, code, while errorResponse puts code first.
Response loadingResponse() {
    return jsonResponse(
        503, {{"error", {{"message", "Loading model"}, {"type", "unavailable_error"}, {"code", 503}}}});
}

Response unauthorizedResponse() {
    return jsonResponse(
        401, {{"error", {{"message", "Invalid API Key"}, {"type", "authentication_error"}, {"code", 401}}}});
}

Response notFoundResponse() { return errorResponse(404, "File Not Found", "not_found_error"); }

// The alias wins over the model path. The model list, the settings and the chat replies all use
// this, so the name is the same in each.
std::string modelName(const Options& o) { return o.alias.empty() ? o.model : o.alias; }

// Only the last suffix counts, in any letter case: "app.js.gz" is gzip, and ".PNG" is found as
// ".png".
std::string contentType(const fs::path& file) {
    auto u8 = file.extension().u8string();  // string() can throw on Windows for unmappable names
    std::string ext(u8.begin(), u8.end());
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},  // module scripts need a JavaScript type
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".map", "application/json; charset=utf-8"},
        {".gz", "application/gzip"},  // served as stored bytes; no Content-Encoding
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".svg", "image/svg+xml"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".woff2", "font/woff2"},
        {".pdf", "application/pdf"},
    };
    for (const auto& [e, t] : types)
        if (ext == e) return t;
    return "application/octet-stream";
}

// Maps a request path to a file inside the --path folder, refusing anything
// that could step outside it.
bool resolveStatic(const std::string& root, const std::string& urlPath, fs::path& out) {
    if (urlPath.empty() || urlPath[0] != '/') return false;
    fs::path file = toPath(root);
    std::size_t start = 1;
    // start moves to size() + 1 after the last segment, which ends the loop. For "/a/b" the
    // segments are "a" and "b"; a trailing or doubled slash gives an empty segment, which is
    // skipped.
    while (start <= urlPath.size()) {
        std::size_t slash = urlPath.find('/', start);
        std::string seg = urlPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? urlPath.size() + 1 : slash + 1;
        if (seg.empty()) continue;
        // Backslash and colon have a meaning in Windows paths: one separates folders, the other
        // marks a drive, and appending a segment with a drive could replace the path built so far.
        if (seg == "." || seg == ".." || seg.find_first_of("\\:") != std::string::npos) return false;
        file /= toPath(seg);
    }
    std::error_code ec;
    // A folder stands for its index.html, which also covers "/" itself.
    if (fs::is_directory(file, ec)) file /= "index.html";
    if (!fs::is_regular_file(file, ec)) return false;
    // Both sides are resolved through their links because the comparison below works on the text
    // of the paths only. If the root itself is a link, an unresolved root would not match its own
    // files.
    fs::path realRoot = fs::canonical(toPath(root), ec);
    if (ec) return false;
    fs::path real = fs::canonical(file, ec);
    if (ec) return false;
    // With a root of /srv/www, a link to /srv/other/x gives "../other/x" and is refused. The
    // result is empty when no relative path exists, as between two Windows drives.
    auto rel = real.lexically_relative(realRoot);
    if (rel.empty() || *rel.begin() == "..") return false;  // a link that leads outside
    // The caller gets the resolved path, so contentType goes by the extension of a link's target,
    // not of the link.
    out = real;
    return true;
}

// HEAD gets the same Response as GET, body included; other methods get the 404 that a missing file
// gets.
Response serveStatic(const EngineState& st, const Request& req) {
    if (req.method != "GET" && req.method != "HEAD") return notFoundResponse();
    if (st.options.path.empty()) {
        if (req.path != "/") return notFoundResponse();
        Response r;
        r.contentType = "text/html; charset=utf-8";
        r.body = "<!doctype html><title>dev engine</title><p>Development engine: no --path given.</p>\n";
        return r;
    }
    fs::path file;
    if (!resolveStatic(st.options.path, req.path, file)) return notFoundResponse();
    std::ifstream in(file, std::ios::binary);
    if (!in) return notFoundResponse();
    Response r;
    r.contentType = contentType(file);
    r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // no-cache lets a browser keep a copy but makes it ask again before using it, so an edited
    // page file shows up on the next load.
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

Response models(const EngineState& st) {
    const Options& o = st.options;
    std::string name = modelName(o);
    std::error_code ec;
    // With ec given, a model file that is missing sets the error instead of throwing, and the size
    // is then reported as 0.
    auto size = fs::file_size(toPath(o.model), ec);
    json aliases = json::array();
    if (!o.alias.empty()) aliases.push_back(o.alias);
    json entry = {
        {"id", name},
        {"aliases", aliases},
        {"tags", json::array()},
        {"object", "model"},
        {"owned_by", "llamacpp"},
        {"created", static_cast<long long>(std::time(nullptr))},
        {"meta",
         {{"vocab_type", 2},
          {"n_vocab", 151936},
          {"n_ctx_train", 40960},
          {"n_embd", 2048},
          {"n_params", 1720574976},
          {"size", ec ? 0 : size},
          {"n_ctx", o.ctxSize}}},
    };
    json ollamaStyle = {
        {"name", name},       {"model", name},      {"modified_at", ""},
        {"size", ""},         {"digest", ""},       {"type", "model"},
        {"description", ""},  {"tags", json::array({""})}, {"capabilities", json::array({"completion"})},
        {"parameters", ""},
    };
    // Both lists describe the same single model in two shapes, so a client may read either one.
    return jsonResponse(200, {{"data", json::array({entry})}, {"models", json::array({ollamaStyle})}, {"object", "list"}});
}

Response props(const EngineState& st) {
    const Options& o = st.options;
    // n_ctx is the same ctxSize that chat holds prompts to, so a page that plans its prompt by
    // this value works with the limit really applied.
    json body = {
        {"default_generation_settings",
         {{"id", 0},
          {"id_task", -1},
          {"n_ctx", o.ctxSize},
          {"speculative", false},
          {"is_processing", false},
          {"params",
           {{"n_predict", -1},
            {"seed", 4294967295u},
            {"temperature", 0.8},
            {"top_k", 40},
            {"top_p", 0.95},
            {"min_p", 0.05},
            {"stream", true}}}}},
        {"total_slots", 4},
        {"model_alias", modelName(o)},
        {"model_path", o.model},
        {"build_info", kBuildInfo},
        {"modalities", {{"vision", false}, {"audio", false}}},
        {"chat_template", "{{ messages }}"},
        {"webui", true},
    };
    return jsonResponse(200, body);
}

// Text of a message's content: a string, null, or a list of parts whose
// "text" entries are joined.
bool contentText(const json& content, std::string& out) {
    // Cleared first, so null content leaves an empty string and not an earlier value.
    out.clear();
    if (content.is_null()) return true;
    if (content.is_string()) {
        out = content.get<std::string>();
        return true;
    }
    if (!content.is_array()) return false;
    for (const auto& part : content) {
        // A part that is not an object fails the whole message, whereas an object without a string
        // "text" is passed over.
        if (!part.is_object()) return false;
        auto t = part.find("text");
        if (t != part.end() && t->is_string()) {
            // The newline goes only between texts: parts "a" and "b" give "a\nb", and an empty
            // first part adds no newline.
            if (!out.empty()) out += "\n";
            out += t->get<std::string>();
        }
    }
    return true;
}

// Every streamed event of one reply is built here with the same id, created and model, so a client
// can tell that they belong together.
json chunk(const std::string& id, long long created, const std::string& model, json choice) {
    return {{"choices", json::array({std::move(choice)})},
            {"created", created},
            {"id", id},
            {"model", model},
            {"system_fingerprint", kBuildInfo},
            {"object", "chat.completion.chunk"}};
}

// The order of steps counts. A forced failure returns before anything is logged; the request log
// is written before validation, so rejected bodies appear there too; and the counters move only
// once a request has passed every check.
Response chat(EngineState& st, const Request& req) {
    if (st.knobs.failChat)
        return errorResponse(500, "chat failure requested by DEV_ENGINE_FAIL_CHAT", "server_error");

    if (!st.knobs.requestLog.empty()) {
        // One line per request, so a test can read what the page really sent.
        std::lock_guard<std::mutex> lock(logMutex);
        std::ofstream log(toPath(st.knobs.requestLog), std::ios::binary | std::ios::app);
        // The false argument makes parse return a discarded value instead of throwing. A body that
        // is not JSON is logged as one quoted JSON string, whose escaped newlines keep it on one
        // line.
        json logged = json::parse(req.body, nullptr, false);
        log << (logged.is_discarded() ? json(req.body).dump() : logged.dump()) << '\n';
    }
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return errorResponse(400, "Failed to parse the request body as a JSON object", "invalid_request_error");
    auto msgs = body.find("messages");
    if (msgs == body.end() || !msgs->is_array() || msgs->empty())
        return errorResponse(400, "'messages' is required and must be a non-empty array",
                             "invalid_request_error");
    std::vector<ChatMessage> messages;
    for (const auto& m : *msgs) {
        // The contains test must come before m["role"]: m is const, and reading a missing key from
        // a const object is undefined in this library.
        if (!m.is_object() || !m.contains("role") || !m["role"].is_string())
            return errorResponse(400, "each message needs a string 'role'", "invalid_request_error");
        ChatMessage cm{m["role"].get<std::string>(), {}};
        // A message without "content" is treated like one with null content, which contentText
        // accepts as empty.
        if (!contentText(m.value("content", json()), cm.content))
            return errorResponse(400, "'content' must be a string or a list of parts",
                                 "invalid_request_error");
        messages.push_back(std::move(cm));
    }
    // Left out, "stream" means false, but an explicit null is refused, unlike null for max_tokens.
    bool stream = false;
    if (auto s = body.find("stream"); s != body.end()) {
        if (!s->is_boolean()) return errorResponse(400, "'stream' must be a boolean", "invalid_request_error");
        stream = s->get<bool>();
    }
    // Read leniently: a missing or wrongly typed kwargs object or flag just leaves thinking off,
    // with no error.
    bool thinking = false;
    if (auto k = body.find("chat_template_kwargs"); k != body.end() && k->is_object()) {
        auto t = k->find("enable_thinking");
        thinking = t != k->end() && t->is_boolean() && t->get<bool>();
    }
    // The knob is only the default, and an integer in the request replaces it. A negative value
    // from either means no limit.
    long maxTokens = st.knobs.maxTokens;
    if (auto mt = body.find("max_tokens"); mt != body.end() && !mt->is_null()) {
        if (!mt->is_number_integer()) return errorResponse(400, "'max_tokens' must be an integer", "invalid_request_error");
        maxTokens = mt->get<long>();
    }

    // Counted before a closing assistant message is taken off below, so that text is part of the
    // prompt size. A prompt of exactly ctxSize tokens still passes.
    long promptTokens = estimateTokens(messages);
    if (promptTokens > st.options.ctxSize) {
        std::string message = "request (" + std::to_string(promptTokens) +
                              " tokens) exceeds the available context size (" +
                              std::to_string(st.options.ctxSize) + " tokens), try increasing it";
        // The two sizes are also sent as number fields, so the page need not pick them out of the
        // message text.
        return jsonResponse(400, {{"error",
                                   {{"code", 400},
                                    {"message", message},
                                    {"type", "exceed_context_size_error"},
                                    {"n_prompt_tokens", promptTokens},
                                    {"n_ctx", st.options.ctxSize}}}});
    }

    // A last message from the assistant is a start to go on from, as the real
    // engine takes it: the answer is what follows that text.
    std::string prefill;
    // A lone assistant message is not treated as a start, which keeps messages from becoming
    // empty.
    if (messages.size() > 1 && messages.back().role == "assistant") {
        prefill = messages.back().content;
        messages.pop_back();
    }
    // The start has already been removed, so the reply's message and character counts match those
    // for the same request without it. Otherwise the text would differ and the prefix test below
    // would fail. Reasoning is left out when going on from a start.
    Answer answer = composeAnswer(messages, thinking && prefill.empty());
    // Tells asking again apart from the first answer.
    if (st.knobs.countAnswers) answer.content += " (answer " + std::to_string(++st.answers) + ")";
    // Cuts only on an exact match byte for byte: a start of "You asked: " leaves the rest of the
    // reply. Any other start leaves the answer whole.
    if (!prefill.empty() && answer.content.compare(0, prefill.size(), prefill) == 0)
        answer.content.erase(0, prefill.size());
    auto reasoningPieces = splitPieces(answer.reasoning, kMaxStreamPieces);
    // Cuts fall only at ASCII white space, so no piece ends inside a UTF-8 character and each can
    // be dumped as JSON by itself.
    auto contentPieces = splitPieces(answer.content, kMaxStreamPieces);
    std::string finish = "stop";
    if (maxTokens >= 0) {  // each piece stands for one token
        // Reasoning uses up the budget first. With 30 reasoning and 50 content pieces, a budget of
        // 40 leaves 30 and 10, and a budget of 20 leaves 20 and none. Both report "length"; a
        // reply that just fits keeps "stop".
        std::size_t budget = static_cast<std::size_t>(maxTokens);
        if (reasoningPieces.size() > budget) {
            reasoningPieces.resize(budget);
            contentPieces.clear();
            finish = "length";
        } else if (reasoningPieces.size() + contentPieces.size() > budget) {
            contentPieces.resize(budget - reasoningPieces.size());
            finish = "length";
        }
    }
    // Completion tokens are counted in pieces, while prompt tokens are estimated from characters,
    // so the total adds two different measures.
    long completionTokens = static_cast<long>(reasoningPieces.size() + contentPieces.size());
    std::string id = "chatcmpl-dev" + std::to_string(st.nextId++);
    std::string model = modelName(st.options);
    long long created = static_cast<long long>(std::time(nullptr));
    json usage = {{"completion_tokens", completionTokens},
                  {"prompt_tokens", promptTokens},
                  {"total_tokens", completionTokens + promptTokens}};
    // As the real engine reports them; no prompt is kept, so none is reused.
    json timings = {{"cache_n", 0}, {"prompt_n", promptTokens}, {"predicted_n", completionTokens}};

    if (!stream) {
        // Joins the same cut pieces that a stream would send, so both modes end at the same point
        // for the same budget.
        std::string reasoning, content;
        for (const auto& p : reasoningPieces) reasoning += p;
        for (const auto& p : contentPieces) content += p;
        json message = {{"role", "assistant"}, {"content", content}};
        // The key is left out when there is no reasoning, so clients must not count on it.
        if (!reasoning.empty()) message["reasoning_content"] = reasoning;
        return jsonResponse(200, {{"choices", json::array({json{{"finish_reason", finish}, {"index", 0}, {"message", message}}})},
                                  {"created", created},
                                  {"model", model},
                                  {"system_fingerprint", kBuildInfo},
                                  {"object", "chat.completion"},
                                  {"usage", usage},
                                  {"timings", timings},
                                  {"id", id}});
    }

    Response r;
    r.contentType = "text/event-stream";
    r.headers.emplace_back("Cache-Control", "no-cache");
    // Copied into locals for the callback below. Using st inside it would make [=] copy the whole
    // EngineState.
    int pauseMs = st.knobs.streamMs;
    const std::atomic<bool>* stop = st.stop;
    // Captures by value because the callback runs after chat has returned and its locals are gone.
    // Only the stop pointer refers outside, so the flag behind it must outlive the stream.
    r.stream = [=](const ChunkWriter& write) {
        // The blank line ends an event. dump escapes newlines inside strings, so the payload stays
        // on its one "data:" line.
        auto send = [&](const json& j) { return write("data: " + j.dump() + "\n\n"); };
        auto pause = [&] {
            if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            // The flag is read after the sleep, so a stop is noticed before the next piece is
            // written, at most about one pause late. A null stop means there is no flag to watch.
            return !(stop && stop->load());
        };
        auto piece = [&](const char* field, const std::string& text) {
            json delta = {{field, text}};
            // pause comes first, so nothing more is written once a stop is seen. A false from
            // either side ends the stream.
            return pause() &&
                   send(chunk(id, created, model,
                              {{"finish_reason", nullptr}, {"index", 0}, {"delta", delta}}));
        };
        // Opens the reply with the role and null content, sent without a pause; the later deltas
        // carry text only.
        json first = {{"finish_reason", nullptr},
                      {"index", 0},
                      {"delta", {{"role", "assistant"}, {"content", nullptr}}}};
        if (!send(chunk(id, created, model, first))) return;
        for (const auto& p : reasoningPieces)
            if (!piece("reasoning_content", p)) return;
        for (const auto& p : contentPieces)
            if (!piece("content", p)) return;
        json last = chunk(id, created, model,
                          {{"finish_reason", finish}, {"index", 0}, {"delta", json::object()}});
        // Of all the events, only this closing one carries usage and timings, next to the finish
        // reason and an empty delta.
        last["usage"] = usage;
        last["timings"] = timings;
        if (!send(last)) return;
        // Reached only when every earlier write succeeded and no stop was seen, so a client that
        // never gets [DONE] knows the reply was broken off.
        write("data: [DONE]\n\n");
    };
    return r;
}

// With no key configured every request passes. Otherwise the header must equal "Bearer " plus the
// key exactly, including the case of "Bearer".
bool authorized(const EngineState& st, const Request& req) {
    if (st.options.apiKey.empty()) return true;
    return req.header("authorization") == "Bearer " + st.options.apiKey;
}

Response route(EngineState& st, const Request& req) {
    const std::string& p = req.path;
    // The real server's order: the loading state first (only "/" is served, everything else
    // is 503 whatever the key), then the key on all but "/" and the health paths.
    if (!st.ready && p != "/") return loadingResponse();
    // The health paths answer to any method and come before the method tests.
    bool health = p == "/health" || p == "/v1/health";
    if (!health && p != "/" && !authorized(st, req)) return unauthorizedResponse();
    if (health) return jsonResponse(200, {{"status", "ok"}});
    bool get = req.method == "GET" || req.method == "HEAD";
    // A known path with the wrong method falls through to serveStatic: a POST to /props ends as a
    // 404, and a GET of the chat path is looked up as a file.
    if ((p == "/v1/models" && get) || (p == "/props" && get) ||
        (p == "/v1/chat/completions" && req.method == "POST")) {
        if (p == "/v1/models") return models(st);
        if (p == "/props") return props(st);
        return chat(st, req);
    }
    return serveStatic(st, req);
}

// The lock spans all three calls so that lines from different threads do not mix. The flush lets a
// program reading the output through a pipe see each line at once.
void writeLine(std::FILE* to, const std::string& line) {
    std::lock_guard lock(logMutex);
    std::fputs(line.c_str(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

}  // namespace

void logInfo(const std::string& line) { writeLine(stdout, line); }
void logError(const std::string& line) { writeLine(stderr, line); }

// The log line is written before the Response is handed back, so for a streamed chat it appears
// before the first event and shows the status only, not whether the stream ran to its end.
Response handleRequest(EngineState& st, const Request& req) {
    Response r = route(st, req);
    if (req.path != "/health") {  // the launcher polls it; keep the log readable
        std::string shown = req.path;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20) c = '?';  // one request, one log line
        logInfo("srv  log_server_r: request: " + req.method + " " + shown + " " + req.remote + " " +
                std::to_string(r.status));
    }
    return r;
}

}  // namespace devengine
