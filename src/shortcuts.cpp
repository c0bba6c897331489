/*
 * Writes the links that open, stop and uninstall the program, and removes them again. One list of
 * links feeds both platforms: on Windows it becomes a single PowerShell command, on Linux one
 * launcher file per link. Links under the legacy names are deleted only after their content is
 * found to mention the installed program's path.
 */
#include "shortcuts.h"

#include <algorithm>

#include "config.h"
#include "edition.h"
#include "registration.h"
#include "sys.h"

namespace {
#if defined(_WIN32)
const char* kExt = ".lnk";
#else
const char* kExt = ".desktop";
#endif

std::string name() { return std::string(edition::productName); }

// Decodes UTF-8; every byte that is not part of valid UTF-8 becomes U+FFFD.
std::u32string decodeLower(const std::string& s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length, and a stray continuation byte gets 0. For C3
        // 89, n is 2 and cp starts as 3; 3 << 6 | 9 then makes U+00C9, which is lower-cased to
        // U+00E9.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = n == 1 ? c : n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
        bool ok = n > 0 && i + static_cast<size_t>(n) <= s.size();
        for (int k = 1; ok && k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((d & 0xc0) != 0x80) ok = false;
            else cp = cp << 6 | (d & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
        if (ok && ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
                   (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        // Only one byte is skipped, so a character right after a broken one is still read: E2 41
        // gives U+FFFD and then 'a'.
        if (!ok) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += sys::lowerRune(cp);
        i += static_cast<size_t>(n);
    }
    return out;
}

std::string utf16le(const std::u32string& s) {
    std::string out;
    auto unit = [&](char32_t u) {
        out += static_cast<char>(u & 0xff);
        out += static_cast<char>(u >> 8 & 0xff);
    };
    for (char32_t c : s) {
        if (c >= 0x10000) {
            // Characters past U+FFFF take two units: U+1F600 less 0x10000 is 0xF600, which splits
            // into D83D and DE00.
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3ff));
        } else {
            unit(c);
        }
    }
    return out;
}

// Must stay the same path as the target runSetup gives to createShortcuts, or our own links would
// no longer be recognised.
fs::path installedProgram() { return installDir() / std::string(edition::exeName); }
}  // namespace

std::string psq(const std::string& s) {
    // PowerShell ends a single-quoted string at any of five quotes: the ASCII one and
    // U+2018, U+2019, U+201A, U+201B (E2 80 98 to E2 80 9B); each is doubled to stand for itself.
    std::string q = "'";
    // O'Brien becomes 'O''Brien'. Nothing else needs escaping, as PowerShell expands neither $ nor
    // backticks inside single quotes.
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\'') {
            q += "''";
        } else if (s.compare(i, 2, "\xE2\x80") == 0 && i + 2 < s.size() &&
                   static_cast<unsigned char>(s[i + 2]) >= 0x98 && static_cast<unsigned char>(s[i + 2]) <= 0x9B) {
            std::string quoteChar = s.substr(i, 3);
            q += quoteChar + quoteChar;
            i += 2;
        } else {
            q += s[i];
        }
    }
    return q + "'";
}

shortcutFolders folders() {
    shortcutFolders f;
    f.desktop = sys::desktopFolder();
    fs::path programs = sys::programsFolder();
    // startDir must stay empty when programs is unknown: an empty path / name() would be a
    // relative folder, which createShortcuts would make and removeShortcuts would delete below the
    // current folder.
    if (!programs.empty()) f.startDir = programs / name();
    return f;
}

std::vector<lnk> shortcutList(const shortcutFolders& f) {
    std::vector<lnk> list;
    const std::string n = name();
    if (!f.desktop.empty()) list.push_back({f.desktop / (n + kExt), "", n + ": private AI chat on this computer"});
    if (!f.startDir.empty()) {
        list.push_back({f.startDir / (n + kExt), "", n + ": private AI chat on this computer"});
        list.push_back({f.startDir / ("Stop " + n + kExt), "--stop", "Stop " + n + " and free memory"});
        list.push_back({f.startDir / ("Uninstall " + n + kExt), "--uninstall", "Remove " + n});
    }
    return list;
}

std::string shortcutCommand(const std::vector<lnk>& list, const fs::path& target) {
    std::string t = sys::pathText(target);
    std::string cmd = "$w = New-Object -ComObject WScript.Shell;";
    // Each value passes through psq, so a quote in a folder name can't end the string early. The
    // ",0" picks the program's first icon.
    for (const auto& l : list)
        cmd += "$s = $w.CreateShortcut(" + psq(sys::pathText(l.path)) + "); $s.TargetPath = " + psq(t) +
               "; $s.Arguments = " + psq(l.args) + "; $s.WorkingDirectory = " +
               psq(sys::pathText(target.parent_path())) + "; $s.IconLocation = " + psq(t + ",0") +
               "; $s.Description = " + psq(l.desc) + "; $s.Save();";
    return cmd;
}

std::string desktopEntry(const lnk& l, const fs::path& target) {
    std::string title = l.path.stem().string();
    // Desktop-entry values are one line each.
    auto oneLine = [](std::string s) {
        // A line break inside a value would start a new key in the entry.
        std::replace(s.begin(), s.end(), '\n', ' ');
        return s;
    };
    return "[Desktop Entry]\nType=Application\nName=" + oneLine(title) + "\nComment=" + oneLine(l.desc) +
           "\nExec=" + desktopQuote(sys::pathText(target)) + (l.args.empty() ? "" : " " + l.args) +
           "\nPath=" + oneLine(sys::pathText(target.parent_path())) + "\nTerminal=true\nCategories=Utility;\n";
}

Error createShortcuts(const fs::path& target) {
    shortcutFolders f = folders();
    std::error_code ec;
    if (!f.startDir.empty()) fs::create_directories(f.startDir, ec);
    std::vector<lnk> list = shortcutList(f);
#if defined(_WIN32)
    // By its full path: a powershell.exe beside the downloaded program must never run instead.
    sys::HiddenRun r = sys::runHiddenCollect(
        sys::pathText(sys::powershellProgram()), {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", shortcutCommand(list, target)});
    if (r.err) return Error::make(strf("%s %s", r.err.message().c_str(), trimSpace(r.output).c_str()));
    return {};
#else
    for (const auto& l : list) {
        if (Error e = writeFile(l.path, desktopEntry(l, target))) return e;
        // Desktops only start launchers that are marked executable.
        fs::permissions(l.path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, ec);
    }
    return {};
#endif
}

void removeShortcuts() {
    shortcutFolders f = folders();
    std::error_code ec;
    if (!f.desktop.empty()) fs::remove(f.desktop / (name() + kExt), ec);
    // The menu folder goes with whatever it holds, without the content check that legacy links
    // get.
    if (!f.startDir.empty()) (void)sys::removeTree(f.startDir);
    removeLegacyShortcuts();
}

void removeLegacyShortcuts() {
    fs::path desktop = sys::desktopFolder(), programs = sys::programsFolder();
    for (std::string_view legacy : edition::legacyNames) {
        std::string n(legacy);
        // Without this, a legacy list that also holds the current name would cost the shortcuts in
        // use.
        if (n == name()) continue;
        if (!desktop.empty()) dropOurShortcut(desktop / (n + kExt));
        if (programs.empty()) continue;
        fs::path d = programs / n;
        dropOurShortcut(d / (n + kExt));
        dropOurShortcut(d / ("Stop " + n + kExt));
        dropOurShortcut(d / ("Uninstall " + n + kExt));
        std::error_code ec;
        if (fs::is_directory(d, ec) && fs::is_empty(d, ec) && !ec) fs::remove(d, ec);
    }
}

void dropOurShortcut(const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    // A missing file ends here through ec. The limit of 1048576 bytes keeps a large file that
    // merely has the name from being read whole.
    if (ec || size > 1048576) return;
    auto content = readFile(p);
    if (content.err) return;
    if (lnkPointsTo(content.value, sys::pathText(installedProgram()))) fs::remove(p, ec);
}

// Searches the raw bytes instead of parsing the link: first as UTF-8 text, as in a .desktop file,
// then as UTF-16, a form in which a .lnk can hold its path.
bool lnkPointsTo(const std::string& b, const std::string& target) {
    std::u32string t = decodeLower(target);
    // An empty text is found in every file, so without this every shortcut would pass as ours.
    if (t.empty()) return false;
    if (decodeLower(b).find(t) != std::u32string::npos) return true;
    std::string wide = utf16le(t);
    std::string low = b;
    // A 'C' stored as 43 00 becomes 63 00 to match the lower-cased target; only ASCII letters are
    // changed, and only in the copy.
    for (size_t i = 0; i + 1 < low.size(); i += 2)
        if (low[i + 1] == 0 && low[i] >= 'A' && low[i] <= 'Z') low[i] = static_cast<char>(low[i] + 32);
    return low.find(wide) != std::string::npos;
}
