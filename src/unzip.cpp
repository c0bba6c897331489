#include "unzip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "sys.h"
#include "tarreader.h"
#include "zipreader.h"

namespace {
using Sink = std::function<Error(const char*, size_t)>;

// Cleaned, with the platform's separators and without a trailing one.
fs::path::string_type cleaned(const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n.make_preferred().native();
}

// Where an entry lands inside dest, or nothing when its name leads anywhere else (out of
// the folder, or the folder itself). Backslashes count as separators everywhere.
std::optional<fs::path> inside(const fs::path& dest, std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    fs::path::string_type prefix = cleaned(dest) + fs::path::preferred_separator;
    fs::path::string_type full = cleaned(dest / sys::pathFromText(name));
    if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return fs::path(full);
}

// Writes one file; an old link at the path is replaced, never written through.
Error writeFile(const fs::path& path, const std::function<Error(const Sink&)>& content) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path, ec);
    Result<std::FILE*> f = sys::openFile(path, sys::FileMode::truncate);
    if (f.err) return f.err;
    Error werr;
    Error err = content([&](const char* d, size_t n) -> Error {
        if (std::fwrite(d, 1, n, f.value) != n) werr = Error::wrap("write " + sys::pathText(path), Error::make(std::strerror(errno)));
        return werr;
    });
    if (std::fclose(f.value) != 0 && !err && !werr)
        werr = Error::wrap("write " + sys::pathText(path), Error::make(std::strerror(errno)));
    return err ? err : werr;
}

bool plainName(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find_first_of("/\\:") == std::string::npos;
}
}  // namespace

Error unzip(const fs::path& src, const fs::path& dest) {
    zipArchive z;
    if (Error e = zipOpen(src, z)) return e;
    for (const zipEntry& e : z.entries) {
        std::optional<fs::path> path = inside(dest, e.Name);
        if (!path) continue;
        std::error_code ec;
        if (e.Dir) {
            fs::create_directories(*path, ec);
            continue;
        }
        fs::create_directories(path->parent_path(), ec);
        if (Error err = zipSupported(e)) return err;
        // A link entry becomes a plain file holding its target's name.
        if (Error err = writeFile(*path, [&](const Sink& sink) { return zipRead(z, e, sink); })) return err;
    }
    return {};
}

Error untarGz(const fs::path& src, const fs::path& dest) {
    tarGzReader r;
    if (Error e = tarOpen(src, r)) return e;
    for (;;) {
        tarEntry e;
        Result<bool> more = tarNext(r, e);
        if (more.err) return more.err;
        if (!more.value) return {};
        // Strip the one top folder; absolute names and anything at the top level are dropped.
        std::string name = e.Name;
        std::replace(name.begin(), name.end(), '\\', '/');
        while (name.rfind("./", 0) == 0) name.erase(0, 2);
        if (name.empty() || name[0] == '/' || name.find(':') != std::string::npos) continue;
        size_t slash = name.find('/');
        if (slash == std::string::npos) continue;
        std::optional<fs::path> path = inside(dest, name.substr(slash + 1));
        if (!path) continue;
        std::error_code ec;
        switch (e.Type) {
        case '5': fs::create_directories(*path, ec); break;
        case '0':
        case '7': {
            fs::create_directories(path->parent_path(), ec);
            if (Error err = writeFile(*path, [&](const Sink& sink) { return tarRead(r, sink); })) return err;
            // Programs keep their execute bit; nothing else of the stored mode is applied.
            using fs::perms;
            perms p = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
            if (e.Mode & 0111) p |= perms::owner_exec | perms::group_exec | perms::others_exec;
            fs::permissions(*path, p, ec);
            break;
        }
        case '2':
            // Only a link to a file beside it (a library's version name) is kept.
            if (plainName(e.LinkTarget)) {
                fs::create_directories(path->parent_path(), ec);
                auto st = fs::symlink_status(*path, ec);
                if (fs::is_directory(st)) break;
                if (fs::exists(st) || fs::is_symlink(st)) fs::remove(*path, ec);
                fs::create_symlink(e.LinkTarget, *path, ec);
                if (ec) return Error::make("link " + sys::pathText(*path) + ": " + ec.message());
            }
            break;
        default: break;  // hard links, devices, pipes and the like
        }
    }
}
