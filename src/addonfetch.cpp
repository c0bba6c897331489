/*
 * Downloads the add-on catalogue with one HTTP GET whose handlers collect status and text in local
 * variables, then checks for timeout, transport, status and decoding errors in that order.
 */
#include "addonfetch.h"

#include "clock.h"
#include "edition.h"
#include "sys.h"

int catalogLimitMs = 30000;

Result<addonCatalog> fetchCatalog() {
    sys::HttpRequest req;
    req.url = addonBaseURL + "catalog.json";
    req.headers = {{"User-Agent", std::string(edition::setupUserAgent)}};
    req.connectTimeoutMs = catalogLimitMs;
    req.idleTimeoutMs = catalogLimitMs;
    const clk::Instant start = clk::now();
    const auto limit = std::chrono::milliseconds(catalogLimitMs);
    bool late = false;
    int code = 0;
    std::string reason, body;
    sys::HttpHandlers on;
    on.status = [&](int c, const std::string& r) {
        code = c;
        reason = r;
        return c == 200;
    };
    on.body = [&](const char* data, size_t n) {
        // The two timeouts above cover connecting and silence; this clock, started before the
        // request, also ends an answer that keeps trickling in.
        if (clk::now() - start > limit) {
            late = true;
            return false;
        }
        // One byte past the cap is enough to know the value was cut.
        body.append(data, std::min(n, catalogMaxBytes + 1 - body.size()));
        return body.size() <= catalogMaxBytes;
    };
    Error err = sys::httpGet(req, on);
    // Goes before the plain err check so the time limit is named, not whatever the stopped
    // transfer reported.
    if (late) err = Error::make("the add-on list took longer than 30 seconds");
    if (err) return {{}, Error::wrap("couldn't reach " + edition::makerHost() + " (is this computer online?)", err)};
    if (code != 200) return {{}, Error::make("the add-on list answered " + std::to_string(code) + (reason.empty() ? "" : " " + reason))};
    // Drops the extra byte; decodeCatalog stops after the first JSON value, so a list that ends
    // within the cap can still be read.
    if (body.size() > catalogMaxBytes) body.resize(catalogMaxBytes);
    auto cat = decodeCatalog(body);
    if (cat.err) return {{}, Error::wrap("the add-on list couldn't be read", cat.err)};
    return cat;
}
