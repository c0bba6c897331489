/*
 * Brings one catalogue asset to its destination, from the drive if a copy is there and otherwise
 * over HTTP. download() handles a file already present and the choice of source, fetchVerified()
 * repeats downloadOnce() and then verifies the result, and downloadOnce() makes a single request
 * that continues a partial file. Data collects in a side file ending in .part, and the rename to
 * the final name comes last. A run cut short therefore leaves the final name unused and the next
 * one can resume.
 */
#include "download.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "console.h"
#include "drive.h"
#include "edition.h"
#include "integrity.h"
#include "sys.h"

// Read at the start of each request, so a change takes effect from the next attempt on.
transferLimits downloadLimits;

namespace {
using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

Error renameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) return Error::make("rename " + sys::pathText(from) + " " + sys::pathText(to) + ": " + ec.message());
    return {};
}

Error removeFile(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
    if (ec) return Error::make("remove " + sys::pathText(p) + ": " + ec.message());
    return {};
}
}  // namespace

Error download(const asset& a, const std::filesystem::path& dest, const std::string& label) {
    if (Error e = validateAsset(a)) return e;
    std::error_code ec;
    auto st = std::filesystem::status(dest, ec);
    // The type is tested before ec, so a missing file leads on to the download and is not reported
    // as an error. Other failures to look at the path stop here.
    if (st.type() != std::filesystem::file_type::not_found) {
        if (ec) return Error::make(sys::pathText(dest) + ": " + ec.message());
        // A file that fails verification is neither overwritten nor deleted; the user is told to
        // remove it.
        if (Error e = verifyAssetFile(a, dest))
            return Error::wrapAs("cached file rejected (left unchanged): " + e.message() + "; remove " +
                                     sys::pathText(dest) + " and run Setup again",
                                 e);
        say(strf("  %s: already downloaded and checksum verified.", label.c_str()));
        return {};
    }
    std::filesystem::path part = dest;
    part += ".part";

    std::filesystem::path src = driveFile(a);
    if (!src.empty()) {
        say(strf("  %s: copying from the drive...", trimSpace(label).c_str()));
        Error e = copyFromDrive(a, src, part, label);
        if (!e) return renameFile(part, dest);
        say(strf("  The copy on the drive didn't pass the check (%s).", e.message().c_str()));
        say("  Downloading it from the internet instead...");
    }

    // Nothing is renamed unless this succeeds, so a downloaded file gets its final name only after
    // its checksum matched.
    if (Error e = fetchVerified(a, part, label, "please run Setup again")) return e;
    return renameFile(part, dest);
}

Error fetchVerified(const asset& a, const std::filesystem::path& part, const std::string& label,
                    const std::string& again) {
    Error last;
    for (int n = 1; n <= 5; n++) {
        if (n > 1) {
            say(strf("\n  Connection hiccup, retrying (%d of 5)...", n));
            // The waits grow by two seconds: 4, 6, 8 and 10 s before tries 2 to 5, 28 s in all.
            // Each try picks up what the one before left in the side file.
            clk::sleep(std::chrono::seconds(2 * n));
        }
        last = downloadOnce(a, part, label);
        if (!last) break;
    }
    if (last) return Error::wrap(strf("download of %s failed", a.Name.c_str()), last);

    say();
    say("  Checking the file is complete and untouched...");
    Error check = verifyAssetFile(a, part);
    if (!check) return {};
    // A rejected file has to go: it has the full size, so downloadOnce would take it as finished
    // on the next run and the same mismatch would come back each time.
    if (Error del = removeFile(part))
        return Error::wrapAs(check.message() + "; could not remove rejected download: " + del.message(), check);
    return Error::wrapAs(check.message() + "; rejected download deleted, " + again, check);
}

std::string httpStatusText(int code, const std::string& reason) {
    if (!reason.empty()) return std::to_string(code) + " " + reason;
    // HTTP/2 answers carry no reason phrase: the standard one stands in.
    const char* r = code == 400   ? "Bad Request"
                    : code == 401 ? "Unauthorized"
                    : code == 403 ? "Forbidden"
                    : code == 404 ? "Not Found"
                    : code == 410 ? "Gone"
                    : code == 416 ? "Range Not Satisfiable"
                    : code == 429 ? "Too Many Requests"
                    : code == 500 ? "Internal Server Error"
                    : code == 502 ? "Bad Gateway"
                    : code == 503 ? "Service Unavailable"
                    : code == 504 ? "Gateway Timeout"
                                  : "";
    // A code outside the table is shown as the bare number.
    return *r ? std::to_string(code) + " " + r : std::to_string(code);
}

namespace {
// The first byte position of "bytes A-B/T"; -1 when the value says something else.
int64_t rangeStart(const std::string& v) {
    if (v.rfind("bytes ", 0) != 0) return -1;
    size_t i = 6, start = i;
    int64_t n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9' && i - start < 18) n = n * 10 + (v[i++] - '0');
    return i > start && i < v.size() && v[i] == '-' ? n : -1;
}
}  // namespace

Error downloadOnce(const asset& a, const std::filesystem::path& part, const std::string& label) {
    std::error_code ec;
    int64_t have = 0;
    auto size = std::filesystem::file_size(part, ec);
    if (!ec) have = static_cast<int64_t>(size);
    // Size alone ends the work here without a request; whether the content is right is left to the
    // caller's checksum test.
    if (have == a.Size) return {};
    if (have > a.Size) {
        if (Error e = removeFile(part)) return e;
        have = 0;
    }

    sys::HttpRequest req;
    req.url = a.URL;
    req.headers.push_back({"User-Agent", std::string(edition::setupUserAgent)});
    // With 1000 bytes on disk this asks for "bytes=1000-", everything from the first absent byte.
    // An empty or absent side file sends no range and gets the whole file.
    if (have > 0) req.headers.push_back({"Range", "bytes=" + std::to_string(have) + "-"});
    req.connectTimeoutMs = downloadLimits.connectMs;
    req.idleTimeoutMs = downloadLimits.idleMs;

    FilePtr out(nullptr, std::fclose);
    // The handlers can only answer true or false to httpGet, so they leave the reason here. It is
    // looked at before httpGet's own error because it says more exactly what went wrong.
    Error failure;
    progress meter;
    std::string contentRange;
    sys::HttpHandlers on;
    on.header = [&](const std::string& name, const std::string& value) {
        // on.status compares this value with the resume position, so the headers must be delivered
        // before the status handler runs.
        if (toLower(name) == "content-range") contentRange = value;
    };
    on.status = [&](int code, const std::string& reason) {
        if (code != 200 && code != 206) {
            failure = Error::make("server answered " + httpStatusText(code, reason));
            return false;
        }
        // The rest must start where the side file ends; anything else starts again from zero.
        if (code == 206 && rangeStart(contentRange) != have) {
            failure = Error::make("the server resumed at the wrong place (" +
                                  (contentRange.empty() ? std::string("no Content-Range") : contentRange) + ")");
            if (Error e = removeFile(part)) failure = e;
            return false;
        }
        // A server that ignores the range sends the whole file: start again from zero.
        Result<std::FILE*> f = sys::openFile(part, code == 200 ? sys::FileMode::truncate : sys::FileMode::append);
        if (f.err) {
            failure = f.err;
            return false;
        }
        out.reset(f.value);
        // The old bytes were just truncated away; without this reset on.body would count them
        // against the size limit and cut the new file short.
        if (code == 200) have = 0;
        // The position is passed twice, as bytes done and as the starting point, so the bar
        // includes resumed bytes but the speed does not.
        meter = progress{label, a.Size, have, clk::now(), have};
        return true;
    };
    int64_t written = 0;
    on.body = [&](const char* data, size_t n) {
        // Never past the record's size: an endless body must not fill the disk.
        bool over = static_cast<int64_t>(n) > a.Size - have - written;
        // With size 1000, 600 resumed and 300 written, a chunk of 250 is cut to 100 and the
        // transfer stops with an error. The side file then holds 1000 bytes, so the next try ends
        // at once and the checksum decides.
        if (over) n = static_cast<size_t>(std::max<int64_t>(0, a.Size - have - written));
        if (std::fwrite(data, 1, n, out.get()) != n) {
            failure = Error::wrap("write " + sys::pathText(part), Error::make(std::strerror(errno)));
            return false;
        }
        written += static_cast<int64_t>(n);
        meter.Write(n);
        if (over) failure = Error::make(strf("the server sent more than %lld bytes", static_cast<long long>(a.Size)));
        return !over;
    };
    Error e = sys::httpGet(req, on);
    if (failure) return failure;
    if (e) return e;
    // out is set only when on.status accepted an answer, so null here means that no usable answer
    // came.
    if (!out) return Error::make("the server sent no answer");
    int64_t length = sys::openFileLength(out.get());
    // Catches a connection that ended early without an error. The short file stays in place for
    // the next try to resume; a negative length skips the test.
    if (length >= 0 && length != a.Size)
        return Error::make(strf("incomplete download (%lld of %lld bytes)", static_cast<long long>(length),
                                static_cast<long long>(a.Size)));
    // Released from the pointer and closed by hand because the automatic close would discard the
    // result, and the last buffered bytes may fail to reach the disk only now.
    if (std::fclose(out.release()) != 0)
        return Error::wrap("write " + sys::pathText(part), Error::make(std::strerror(errno)));
    return {};
}
