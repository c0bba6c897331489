/*
 * Finds an installation drive's folder and takes asset files from it. Lookups build on one
 * another: driveRoot locates the folder, driveFile looks for one asset in it by name and size, and
 * onDrive and pickFromDrive ask driveFile. Nothing is cached between calls, so a drive that is
 * plugged in or pulled out shows up at the next lookup. copyFromDrive is a separate step that
 * takes the source path from its caller and leaves a checked file at part, or none once a copy or
 * check has failed.
 */
#include "drive.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "console.h"
#include "integrity.h"
#include "sys.h"

const Error errWriteFailed = Error::make("write failed");
std::filesystem::path driveProgramOverride;
std::filesystem::path driveFolderArg;

namespace {
using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
constexpr size_t copyChunk = 1 << 20;
}  // namespace

std::filesystem::path driveRoot() {
    std::error_code ec;
    if (!driveFolderArg.empty()) {
        // The drive's folder itself, or the folder that holds it.
        for (const auto& dir : {driveFolderArg / "Sunmere-Files", driveFolderArg})
            if (dir.filename() == "Sunmere-Files" && std::filesystem::is_directory(dir, ec)) return dir;
        return {};
    }
    std::filesystem::path self = driveProgramOverride;
    if (self.empty()) {
        std::optional<std::filesystem::path> p = sys::selfPath();
        if (!p) return {};
        self = *p;
    }
    // Links are resolved first, so a program started through a link still finds the folder beside
    // the real file. If that fails, the path is used as it stands.
    std::filesystem::path resolved = std::filesystem::canonical(self, ec);
    if (!ec) self = resolved;
    std::filesystem::path dir = self.parent_path() / "Sunmere-Files";
    if (!std::filesystem::is_directory(dir, ec)) return {};
    return dir;
}

std::filesystem::path driveFile(const asset& a) {
    std::filesystem::path root = driveRoot();
    // A separator or colon in the name could lead the joined path out of the drive folder, so such
    // names count as absent.
    if (root.empty() || a.Name.empty() || a.Name.find_first_of("/\\:") != std::string::npos) return {};
    for (const std::filesystem::path& p : {root / sys::pathFromText(a.Name), root / "addons" / sys::pathFromText(a.Name)}) {
        std::error_code ec;
        auto st = std::filesystem::status(p, ec);
        if (ec || !std::filesystem::is_regular_file(st)) continue;
        auto size = std::filesystem::file_size(p, ec);
        // Only the size is compared here; the content is checked after the copy, by
        // verifyAssetFile.
        if (!ec && static_cast<int64_t>(size) == a.Size) return p;
    }
    return {};
}

bool onDrive(const asset& a) { return !driveFile(a).empty(); }

// Keeps rec if it is on the drive, otherwise takes the next higher index that is. With rec 1 and
// only models 0 and 3 present it returns 3; with only model 0 present it returns 1.
size_t pickFromDrive(size_t rec) {
    if (driveRoot().empty()) return rec;
    const auto& list = models();
    if (rec < list.size() && onDrive(list[rec])) return rec;
    for (size_t i = rec + 1; i < list.size(); i++)
        if (onDrive(list[i])) return i;
    return rec;
}

Error copyFromDrive(const asset& a, const std::filesystem::path& src, const std::filesystem::path& part,
                    const std::string& label, const std::string& where) {
    Result<std::FILE*> in = sys::openFile(src, sys::FileMode::read);
    if (in.err) return in.err;
    FilePtr from(in.value, std::fclose);
    Result<std::FILE*> out = sys::openFile(part, sys::FileMode::truncate);
    // wrapAs keeps the open error's text but makes errWriteFailed the cause, so callers can tell a
    // bad target from a bad source through is().
    if (out.err) return Error::wrapAs(out.err.message(), errWriteFailed);
    std::setvbuf(from.get(), nullptr, _IONBF, 0);

    progress meter{label, a.Size, 0, clk::now(), 0};
    std::vector<char> buf(copyChunk);
    Error copyErr;
    for (;;) {
        size_t n = std::fread(buf.data(), 1, buf.size(), from.get());
        if (n > 0 && std::fwrite(buf.data(), 1, n, out.value) != n) {
            copyErr = Error::wrap("write " + sys::pathText(part), Error::wrapAs(std::strerror(errno), errWriteFailed));
            break;
        }
        meter.Write(n);
        // A short read means end of file or a read error, and only ferror tells them apart.
        if (n < buf.size()) {
            if (std::ferror(from.get()))
                copyErr = Error::wrap("read " + sys::pathText(src), Error::make(std::strerror(errno)));
            break;
        }
    }
    Error closeErr;
    // Buffered data may reach the disk only at this point, so a failed close counts as a failed
    // write. That is why out is closed by hand and not through FilePtr.
    if (std::fclose(out.value) != 0)
        closeErr = Error::wrap("close " + sys::pathText(part), Error::wrapAs(std::strerror(errno), errWriteFailed));
    say();
    std::error_code ec;
    if (copyErr || closeErr) {
        std::filesystem::remove(part, ec);
        return Error::wrap(strf("couldn't copy %s from %s", a.Name.c_str(), where.c_str()), copyErr ? copyErr : closeErr);
    }
    if (Error e = verifyAssetFile(a, part)) {
        std::filesystem::remove(part, ec);
        return e;
    }
    return {};
}
