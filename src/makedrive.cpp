#include "makedrive.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "addonfetch.h"
#include "addonpkg.h"
#include "config.h"
#include "console.h"
#include "download.h"
#include "drive.h"
#include "edition.h"
#include "hardware.h"
#include "integrity.h"
#include "manifest.h"
#include "sys.h"

namespace {
const std::string kDriveFolder(edition::driveFolder);

// Small test files would all read "0.0 GB"; below a gigabyte the figure is in megabytes.
std::string sizeText(int64_t bytes) {
    if (bytes >= 1000000000) return gb(bytes);
    return strf("%.1f MB", static_cast<double>(bytes) / 1e6);
}

int64_t fileSize(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(p, ec))) return -1;
    auto n = fs::file_size(p, ec);
    return ec ? -1 : static_cast<int64_t>(n);
}

bool isZip(const std::string& name) {
    return name.size() > 4 && toLower(name.substr(name.size() - 4)) == ".zip";
}

// The maker's entries that a drive can carry for this edition and version: the checks of
// the drive offer, and those the installation would refuse anyway.
std::vector<catalogEntry> carriedAddons(const addonCatalog& cat) {
    std::vector<catalogEntry> out;
    const std::string version(edition::productVersion);
    for (const auto& e : cat.Addons) {
        if (!validAddonID(e.ID) || isBuiltin(e.ID) || !editionAllowed(e.Editions)) continue;
        if (!e.MinApp.empty() && cmpVersion(version, e.MinApp) == -1) continue;
        if (!validAddonFile(e.File) || !isZip(e.File) || e.Size < 1 || e.Size > addonMaxZip) continue;
        if (validateAsset(asset{e.File, "", e.Size, e.SHA256})) continue;
        out.push_back(e);
    }
    return out;
}

std::string catalogJSON(const std::vector<catalogEntry>& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : entries)
        list.push_back({{"id", e.ID},           {"name", e.Name},     {"version", e.Version},
                        {"description", e.Description}, {"min_app", e.MinApp}, {"editions", e.Editions},
                        {"file", e.File},       {"size", e.Size},     {"sha256", e.SHA256}});
    return nlohmann::json{{"addons", list}}.dump(1) + "\n";
}

Error renameInto(const fs::path& from, const fs::path& to) {
    // A scan or an indexer may hold the old file a moment: tried again for a few seconds.
    std::error_code ec = renameRetried(from, to);
    // Where a rename won't replace a file at all, the old one (an earlier program or list)
    // goes first.
    std::error_code probe;
    if (ec && fs::is_regular_file(to, probe)) {
        fs::remove(to, ec);
        if (!ec) fs::rename(from, to, ec);
    }
    if (ec) return Error::make("rename " + sys::pathText(from) + " " + sys::pathText(to) + ": " + ec.message());
    return {};
}

// Written beside its place and renamed, so the drive never holds half a file under its name.
Error writeWhole(const fs::path& p, const std::string& text) {
    fs::path part = p;
    part += ".part";
    auto f = sys::openFile(part, sys::FileMode::truncate);
    if (f.err) return f.err;
    bool ok = std::fwrite(text.data(), 1, text.size(), f.value) == text.size();
    ok = std::fclose(f.value) == 0 && ok;
    if (!ok) {
        std::error_code ec;
        fs::remove(part, ec);
        return Error::make("write " + sys::pathText(part) + " failed");
    }
    return renameInto(part, p);
}

// The program, copied beside its place, compared by digest, then renamed.
Error placeProgram(const fs::path& self, const fs::path& target) {
    std::error_code ec;
    if (fs::equivalent(self, target, ec)) return {};
    fs::path part = target;
    part += ".part";
    if (Error e = copyFile(self, part)) return e;
    auto want = fileSHA256(self), got = fileSHA256(part);
    if (want.err || got.err || want.value != got.value) {
        fs::remove(part, ec);
        return Error::make("the copy of the program on the drive differs from the original");
    }
    if (!sys::testFaults().dropsExecBit)
        fs::permissions(part, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    return renameInto(part, target);
}

std::vector<size_t> chooseModels(const driveTarget& t, int64_t limit) {
    const auto& list = t.models;
    size_t def = averageRecommendation(list);
    int64_t all = 0;
    for (const auto& m : list) all += m.Size;
    say("  Which models should the drive carry?");
    say();
    for (size_t i = 0; i < list.size(); ++i) {
        std::string tag;
        if (fileSize(t.folder / kDriveFolder / sys::pathFromText(list[i].Name)) == list[i].Size)
            tag = "  [already on the drive]";
        if (limit > 0 && list[i].Size > limit) tag += "  [too big for this drive]";
        if (i == def) tag += "   <-- recommended for an average computer";
        say(strf("    %d) %-11s %7s  %s%s", static_cast<int>(i + 1), list[i].Label.c_str(), gb(list[i].Size).c_str(),
                 list[i].Explains.c_str(), tag.c_str()));
    }
    say(strf("    %d) %-11s %7s", static_cast<int>(list.size() + 1), "All models", gb(all).c_str()));
    say();
    say("    Setup on the other computer offers the models the drive carries. The");
    say("    recommended one runs well on most computers; a bigger model needs a");
    say("    graphics card with more video memory.");
    const std::string prompt = strf("\n  Press Enter for the recommended one, or type 1-%d (several with commas): ",
                                    static_cast<int>(list.size() + 1));
    for (;;) {
        if (auto pick = driveModelChoice(ask(prompt), list.size(), def)) return *pick;
        say(strf("    Please type numbers from 1 to %d, or just press Enter.", static_cast<int>(list.size() + 1)));
    }
}
}  // namespace

int64_t fileLimit(const std::string& fsName) {
    std::string n = toLower(fsName);
    if (n == "fat" || n == "fat12" || n == "fat16" || n == "fat32" || n == "vfat" || n == "msdos") return fat32MaxFile;
    return 0;
}

size_t averageRecommendation(const std::vector<model>& list) {
    hardware h;
    h.RAMGB = 16;
    return recommend(h, list);
}

std::optional<std::vector<size_t>> driveModelChoice(const std::string& answer, size_t n, size_t def) {
    std::string s = trimSpace(answer);
    if (s.empty()) return std::vector<size_t>{def};
    std::replace(s.begin(), s.end(), ',', ' ');
    std::vector<size_t> out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
            continue;
        }
        size_t end = s.find_first_of(" \t", i);
        std::string word = s.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end == std::string::npos ? s.size() : end;
        if (word.size() > 3 || word.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        size_t v = std::stoul(word);
        if (v < 1 || v > n + 1) return std::nullopt;
        if (v == n + 1) {
            out.clear();
            for (size_t k = 0; k < n; ++k) out.push_back(k);
            return out;
        }
        if (std::find(out.begin(), out.end(), v - 1) == out.end()) out.push_back(v - 1);
    }
    if (out.empty()) return std::nullopt;
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<driveItem> driveItems(const driveTarget& t, const std::vector<size_t>& picked,
                                  const std::vector<catalogEntry>& addons) {
    const fs::path files = t.folder / kDriveFolder;
    std::vector<driveItem> items;
    for (const auto& e : t.engines)
        items.push_back({e, files / sys::pathFromText(e.Name), "AI engine ", t.installed / "downloads" / sys::pathFromText(e.Name)});
    for (size_t i : picked) {
        const model& m = t.models[i];
        items.push_back({m, files / sys::pathFromText(m.Name), "AI model  ", t.installed / "models" / sys::pathFromText(m.Name)});
    }
    for (const auto& e : addons)
        items.push_back({asset{e.File, addonBaseURL + e.File, e.Size, e.SHA256}, files / "addons" / sys::pathFromText(e.File),
                         "Add-on", {}});
    return items;
}

Error checkDrive(std::vector<driveItem>& items) {
    // Verified files stay; damaged ones stay too until their replacement has passed its
    // check, unless the room they take is needed.
    say();
    say("  Checking what the drive already holds...");
    for (auto& it : items) {
        std::error_code ec;
        auto st = fs::status(it.dest, ec);
        if (st.type() != fs::file_type::not_found) {
            if (!fs::is_regular_file(st))
                return Error::make(sys::pathText(it.dest) + " is in the way: it isn't a file. Move it elsewhere and run this again");
            if (Error e = verifyAssetFile(it.a, it.dest)) {
                say(strf("  %s on the drive is damaged (%s); it will be replaced.", it.a.Name.c_str(), e.message().c_str()));
                it.damaged = true;
            } else {
                say(strf("  %s: already on the drive and checksum verified.", it.a.Name.c_str()));
                it.kept = true;
            }
        }
        if (!it.kept && fileSize(it.local) != it.a.Size) it.local.clear();
    }
    return {};
}

driveRoom roomNeeded(const std::vector<driveItem>& items, int64_t programBytes) {
    int64_t need = std::max<int64_t>(0, programBytes), damaged = 0;
    for (const auto& it : items) {
        if (it.kept) continue;
        if (it.damaged) damaged += std::max<int64_t>(0, fileSize(it.dest));
        // What a side file already holds is resumed, not fetched again.
        fs::path part = it.dest;
        part += ".part";
        int64_t have = fileSize(part);
        need += it.a.Size - (have > 0 && have <= it.a.Size ? have : 0);
    }
    // The damaged files may take more than what replaces them (a bigger old release, a
    // side file already half there): then nothing more is needed once they are gone.
    return {need, std::max<int64_t>(0, need - damaged)};
}

Result<bool> planRoom(const driveRoom& r, std::optional<uint64_t> freeBytes) {
    // Unsigned: a free figure beyond the signed range is plenty, not negative.
    auto fits = [&](int64_t n) { return !freeBytes || static_cast<uint64_t>(n) <= *freeBytes; };
    if (!fits(r.onceDeleted))
        return {false, Error::make(strf("not enough free space on the drive: the missing files need %s, but only %s is free",
                                        sizeText(r.onceDeleted).c_str(), sizeText(static_cast<int64_t>(*freeBytes)).c_str()))};
    return {!fits(r.beside), {}};
}

Error makeRoom(const std::vector<driveItem>& items) {
    say();
    say("  There isn't room for new copies beside the damaged files, so they are deleted first.");
    for (const auto& it : items) {
        if (!it.damaged) continue;
        std::error_code ec;
        fs::remove(it.dest, ec);
        if (ec) return Error::make("remove " + sys::pathText(it.dest) + ": " + ec.message());
    }
    return {};
}

Error fetchItems(const std::vector<driveItem>& items) {
    for (const auto& it : items) {
        if (it.kept) continue;
        fs::path part = it.dest;
        part += ".part";
        if (!it.local.empty()) {
            say(strf("  %s: copying from this computer...", trimSpace(it.label).c_str()));
            Error e = copyFromDrive(it.a, it.local, part, it.label, "this computer");
            if (!e) {
                if (Error r = renameInto(part, it.dest)) return r;
                continue;
            }
            // A download would meet the same full or missing drive.
            if (e.is(errWriteFailed)) return Error::wrap("the drive couldn't be written (is it full, or was it pulled out?)", e);
            say(strf("  The copy on this computer didn't pass the check (%s).", e.message().c_str()));
            say("  Downloading it from the internet instead...");
        }
        // Into the side file; the name on the drive changes hands only once it verified.
        if (Error e = fetchVerified(it.a, part, it.label, "run this again to fetch it once more")) return e;
        if (Error r = renameInto(part, it.dest)) return r;
    }
    return {};
}

void driveReport(const driveTarget& t, const std::vector<driveItem>& items, const std::vector<catalogEntry>* addons,
                 bool sameProgram, bool runnable) {
    const std::string exe(edition::exeName);
    say();
    say("  The drive is ready. It holds:");
    auto line = [](const std::string& name, int64_t size, const std::string& state) {
        say(strf("    %-44s %9s  %s", name.c_str(), sizeText(size).c_str(), state.c_str()));
    };
    line(exe, fileSize(t.folder / exe), sameProgram ? "(this program)" : "verified");
    // Each file passed its digest check in this run: kept ones as they were found, the rest
    // as they arrived.
    for (const auto& it : items) line(sys::pathText(it.dest.lexically_relative(t.folder)), it.a.Size, "verified");
    if (addons)
        say(strf("    %s  (the add-on list: %d add-on%s)",
                 sys::pathText(fs::path(kDriveFolder) / "addons" / "catalog.json").c_str(),
                 static_cast<int>(addons->size()), addons->size() == 1 ? "" : "s"));
    say();
    if (!runnable) {
        say("  Next step, at the other computer: start Setup with the drive's folder, as shown above.");
        return;
    }
    say(strf("  Next step, at the other computer: Run %s from the drive.", exe.c_str()));
    // Whether a FAT drive's programs can run is up to how the other computer mounts it.
    if (fileLimit(t.fsName) > 0) {
        say(strf("  If it won't start from there, start Setup from a copy of %s with the", exe.c_str()));
        say("  drive's folder after it, for example:");
        say("    " + setupCommand(t.folder));
    }
}

namespace {
// Names the models a FAT drive can't hold, before the menu.
void warnTooBig(const driveTarget& t, int64_t limit) {
    std::vector<std::string> tooBig;
    for (const auto& m : t.models)
        if (limit > 0 && m.Size > limit) tooBig.push_back(m.Label);
    if (tooBig.empty()) return;
    std::string names;
    for (size_t i = 0; i < tooBig.size(); ++i) names += (i ? ", " : "") + tooBig[i];
    say(strf("    This drive is formatted as %s, which holds no file over 4 GB, so %s won't fit.", t.fsName.c_str(),
             names.c_str()));
    say("    To carry it, format the drive as exFAT or NTFS first.");
    say();
}

// The add-ons to carry when asked for: none when the list can't be read.
std::optional<std::vector<catalogEntry>> chooseAddons() {
    if (!askYesNo("\n  Also carry the add-ons from " + edition::makerHost() + "? (y/N): ", false)) return std::nullopt;
    say("  Getting the add-on list from " + edition::makerHost() + "...");
    auto cat = fetchCatalog();
    if (cat.err) {
        // The models and the engine are worth carrying without them.
        say("  The add-on list couldn't be read (" + cat.err.message() + "),");
        say("  so the drive is prepared without add-ons. Run this again later to add them.");
        return std::nullopt;
    }
    return carriedAddons(cat.value);
}

// Says how to start Setup where the drive keeps no permission to run.
void warnNotRunnable(const driveTarget& t) {
    const std::string exe(edition::exeName);
    say();
    say(strf("  This drive's file system (%s) doesn't keep a program's permission to run, so", orUnknown(t.fsName).c_str()));
    say(strf("  %s can't be started from the drive. Either format the drive as exFAT and", exe.c_str()));
    say(strf("  run this again, or at the other computer start Setup from a copy of %s", exe.c_str()));
    say("  with the drive's folder after it, for example:");
    say("    " + setupCommand(t.folder));
}
}  // namespace

Error makeDrive(const driveTarget& t) {
    const fs::path files = t.folder / kDriveFolder;
    const int64_t limit = fileLimit(t.fsName);

    say("  Preparing an installation drive in " + sys::pathText(t.folder));
    say();
    warnTooBig(t, limit);
    std::vector<size_t> picked = chooseModels(t, limit);
    for (size_t i : picked)
        if (limit > 0 && t.models[i].Size > limit)
            return Error::make(strf("%s (%s) is too big for this drive: %s holds no file over 4 GB. Format the drive as "
                                    "exFAT or NTFS to carry it, or choose a smaller model",
                                    t.models[i].Label.c_str(), gb(t.models[i].Size).c_str(), t.fsName.c_str()));
    const auto addons = chooseAddons();
    std::vector<driveItem> items = driveItems(t, picked, addons ? *addons : std::vector<catalogEntry>{});
    for (const auto& it : items)
        if (Error e = validateAsset(it.a)) return e;

    if (Error e = checkDrive(items)) return e;
    const fs::path programDest = t.folder / std::string(edition::exeName);
    std::error_code ec;
    const bool sameProgram = fs::equivalent(t.program, programDest, ec);
    auto plan = planRoom(roomNeeded(items, sameProgram ? 0 : fileSize(t.program) - std::max<int64_t>(0, fileSize(programDest))),
                         t.freeBytes);
    if (plan.err) return plan.err;

    for (const fs::path& d : {files, files / "addons"}) {
        if (d == files / "addons" && !addons) break;
        fs::create_directories(d, ec);
        if (ec) return Error::wrap("create " + sys::pathText(d), Error::make(ec.message()));
    }
    if (Error e = placeProgram(t.program, programDest)) return e;
    const bool runnable = sameProgram || sys::isRunnable(programDest);
    if (!runnable) warnNotRunnable(t);

    if (plan.value)
        if (Error e = makeRoom(items)) return e;
    if (Error e = fetchItems(items)) return e;
    if (addons)
        if (Error e = writeWhole(files / "addons" / "catalog.json", catalogJSON(*addons))) return e;
    driveReport(t, items, addons ? &*addons : nullptr, sameProgram, runnable);
    return {};
}

namespace {
// The folder may not exist yet: ask about the nearest one that does.
// Setup's failure block speaks of Setup and this computer; here it is the drive.
[[noreturn]] void driveFailed(const Error& err) {
    say();
    say("  Something went wrong:");
    say("    " + err.message());
    say();
    say("  Files already checked stay on the drive; run this again to carry on from there.");
    pause("Press Enter to close this window...");
    console::exitProcess(1);
}

fs::path existingAncestor(fs::path p) {
    std::error_code ec;
    while (!p.empty() && !fs::exists(p, ec) && p != p.parent_path()) p = p.parent_path();
    return p;
}

}  // namespace

std::string driveFolderText(std::string s) {
    s = trimSpace(s);
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) return s.substr(1, s.size() - 2);
    // "E:\My Stick\" on a command line: Windows reads the closing quote as an escaped one and
    // hands over E:\My Stick" (no name there can hold a quote): the quote was a separator.
    // A name with quotes of its own keeps them.
    if (!s.empty() && s.back() == '"' && s.find('"') == s.size() - 1) s.back() = static_cast<char>(fs::path::preferred_separator);
    s = trimSpace(s);
    // A bare drive letter means the folder last visited on that drive: the drive is meant.
    if (s.size() == 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0])))
        s += static_cast<char>(fs::path::preferred_separator);
    return s;
}

fs::path driveFolderPath(const std::string& text, std::error_code& ec) {
    fs::path p = fs::absolute(sys::pathFromText(text), ec).lexically_normal();
    if (p.filename().empty() && p.has_relative_path()) p = p.parent_path();
    return p;
}

std::string shellArg(const std::string& s) {
#if defined(_WIN32)
    // Double quotes for cmd and PowerShell; backslashes before the closing quote are doubled
    // so they stay backslashes ("E:\\"), as the program's own command line is read.
    if (!s.empty() && s.find_first_of(" \t&()[]{}^=;!'+,`~%$@#\"") == std::string::npos) return s;
    size_t keep = s.find_last_not_of('\\');
    size_t tail = keep == std::string::npos ? s.size() : s.size() - keep - 1;
    return "\"" + s + std::string(tail, '\\') + "\"";
#else
    if (!s.empty() && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_/.,:+@%=-") ==
                          std::string::npos)
        return s;
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

std::string setupCommand(const fs::path& folder) {
    const std::string exe(edition::exeName);
#if defined(_WIN32)
    return ".\\" + exe + " setup " + shellArg(sys::pathText(folder));
#else
    return "./" + exe + " setup " + shellArg(sys::pathText(folder));
#endif
}

void runMakeDrive(const std::string& folderArg) {
    header();
    std::string text = driveFolderText(folderArg);
    if (text.empty()) {
#if defined(_WIN32)
        text = driveFolderText(ask("  Which folder should become the installation drive (for example E:\\)? "));
#else
        text = driveFolderText(ask("  Which folder should become the installation drive (for example /media/usb)? "));
#endif
        say();
    }
    if (text.empty()) {
        say("  No folder was given, so nothing was changed.");
        pause("Press Enter to close this window...");
        return;
    }
    std::error_code ec;
    driveTarget t;
    t.folder = driveFolderPath(text, ec);
    if (ec) driveFailed(Error::make("can't use " + text + ": " + ec.message()));
    if (fs::exists(t.folder, ec) && !fs::is_directory(t.folder, ec))
        driveFailed(Error::make(sys::pathText(t.folder) + " is a file, not a folder"));
    t.installed = installDir();
    if (samePath(t.folder, t.installed))
        driveFailed(Error::make(sys::pathText(t.folder) + " is where " + std::string(edition::productName) +
                         " is installed; choose the drive instead"));
    auto self = sys::selfPath();
    if (!self) driveFailed(Error::make("can't find the running program to copy it"));
    t.program = *self;

    // Test builds may stand in for the two questions about the target's volume.
    fs::path at = existingAncestor(t.folder);
    const auto& faults = sys::testFaults();
    t.fsName = faults.fileSystem.empty() ? sys::fileSystemName(at) : faults.fileSystem;
    t.freeBytes = faults.freeBytes ? faults.freeBytes : sys::freeSpace(at);

    t.engines.push_back(engine());
    // Which engine build Setup takes depends on the other computer; the drive carries both.
    if (const asset* v = engineVariant()) t.engines.push_back(*v);
    t.models = models();
    if (Error e = makeDrive(t)) driveFailed(e);
    pause("Press Enter to close this window...");
}
