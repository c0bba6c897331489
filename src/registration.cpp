/*
 * Tells the system about the installed program: an uninstall entry, and handlers that start it
 * with --url when a link of one of its two schemes is opened. Windows gets registry keys, other
 * systems .desktop files in applicationsDir, behind the same function names. registerUninstall
 * registers the schemes too, and unregisterUninstall takes both away again. All of this is best
 * effort: the register functions return nothing, so a caller doesn't learn of a failure.
 */
#include "registration.h"

#include "config.h"
#include "edition.h"
#include "sys.h"

namespace {
// Registering and unregistering both walk this list, so a scheme added here is also removed again.
const std::string schemes[] = {std::string(edition::stopScheme), std::string(edition::addonScheme)};

#if defined(_WIN32)
std::string classesKey(const std::string& scheme) { return "Software\\Classes\\" + scheme; }
#else
fs::path desktopFile(const std::string& stem) { return applicationsDir() / ("zirededuroza-" + stem + ".desktop"); }
#endif
}  // namespace

std::string uninstallCommand(const fs::path& target) { return "\"" + sys::pathText(target) + "\" --uninstall"; }
// Windows puts the opened address in place of %1. The quotes keep it, and a program path with
// spaces, one argument each.
std::string schemeCommand(const fs::path& target) { return "\"" + sys::pathText(target) + "\" --url \"%1\""; }

fs::path applicationsDir() {
    std::string base = sys::getEnv("XDG_DATA_HOME");
    // An empty XDG_DATA_HOME counts as unset. With HOME=/home/u the result is
    // /home/u/.local/share/applications.
    if (base.empty()) base = sys::getEnv("HOME") + "/.local/share";
    return sys::pathFromText(base) / "applications";
}

std::string desktopQuote(const std::string& arg) {
    // Inside double quotes, " ` $ and \ take a backslash; the desktop file's own string
    // escaping then doubles every backslash once more. "%" is doubled for field codes.
    std::string q = "\"";
    // a$b comes out as "a\\$b", and a single backslash as four: undoing the string escaping halves
    // them, undoing the quoting leaves the original character.
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$') q += std::string("\\\\") + c;
        else if (c == '\\') q += "\\\\\\\\";
        else if (c == '%') q += "%%";
        else q += c;
    }
    return q + "\"";
}

#if defined(_WIN32)
void registerScheme(const std::string& scheme, const fs::path& target) {
    std::string base = classesKey(scheme);
    sys::RegKey k;
    // A true result from regCreateKey means failure, so the values are written, and the key
    // closed, only when it was opened.
    if (!sys::regCreateKey(base, k)) {
        // Each value on its own: "URL Protocol" is what makes the system treat it as a scheme.
        (void)sys::regSetString(k, "", "URL:" + std::string(edition::productName));
        (void)sys::regSetString(k, "URL Protocol", "");
        sys::regCloseKey(k);
    }
    sys::RegKey cmd;
    if (sys::regCreateKey(base + "\\shell\\open\\command", cmd)) return;
    (void)sys::regSetString(cmd, "", schemeCommand(target));
    sys::regCloseKey(cmd);
}

void registerStopProtocol(const fs::path& target) {
    for (const auto& s : schemes) registerScheme(s, target);
}

void registerUninstall(const fs::path& target) {
    sys::RegKey k;
    // Without this key the function ends here, and the schemes aren't registered either.
    if (sys::regCreateKey(std::string(edition::uninstKey), k)) return;
    // A value that cannot be written costs only that value.
    (void)sys::regSetString(k, "DisplayName", std::string(edition::productName));
    (void)sys::regSetString(k, "DisplayVersion", std::string(edition::productVersion));
    (void)sys::regSetString(k, "Publisher", std::string(edition::makerName));
    (void)sys::regSetString(k, "URLInfoAbout", std::string(edition::makerSite));
    (void)sys::regSetString(k, "InstallLocation", sys::pathText(target.parent_path()));
    (void)sys::regSetString(k, "DisplayIcon", sys::pathText(target));
    (void)sys::regSetString(k, "UninstallString", uninstallCommand(target));
    (void)sys::regSetDword(k, "NoModify", 1);
    (void)sys::regSetDword(k, "NoRepair", 1);
    registerStopProtocol(target);
    sys::regCloseKey(k);
}

void unregisterUninstall() {
    (void)sys::regDeleteKey(std::string(edition::uninstKey));
    for (const auto& s : schemes) {
        std::string base = classesKey(s);
        // Deepest key first, since the plain registry delete refuses a key that still has subkeys;
        // the empty text at the end stands for the scheme's own key.
        for (const char* sub : {"\\shell\\open\\command", "\\shell\\open", "\\shell", ""})
            (void)sys::regDeleteKey(base + sub);
    }
}
#else
void registerScheme(const std::string& scheme, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(applicationsDir(), ec);
    fs::path file = desktopFile(scheme);
    // The %u stays outside the quoted path because field codes aren't allowed inside quotes; the
    // desktop replaces it with the opened address. A "%" in the path itself was doubled by
    // desktopQuote.
    std::string body = "[Desktop Entry]\nType=Application\nName=URL:" + std::string(edition::productName) +
                       "\nExec=" + desktopQuote(sys::pathText(target)) + " --url %u\nNoDisplay=true\nTerminal=true\n" +
                       "MimeType=x-scheme-handler/" + scheme + ";\n";
    // A true result is an error; without the file there is nothing xdg-mime could name as the
    // handler.
    if (writeFile(file, body)) return;
    // Best effort: the desktop may not have xdg-mime.
    sys::runHidden("xdg-mime", {"default", file.filename().string(), "x-scheme-handler/" + scheme});
}

void registerStopProtocol(const fs::path& target) {
    for (const auto& s : schemes) registerScheme(s, target);
}

void registerUninstall(const fs::path& target) {
    std::error_code ec;
    fs::create_directories(applicationsDir(), ec);
    std::string body = "[Desktop Entry]\nType=Application\nName=Uninstall " + std::string(edition::productName) +
                       "\nExec=" + desktopQuote(sys::pathText(target)) + " --uninstall\nNoDisplay=true\nTerminal=true\n" +
                       "Categories=Utility;\n";
    // As on Windows, the schemes are registered only once the uninstall entry has been written.
    if (writeFile(desktopFile("uninstall"), body)) return;
    registerStopProtocol(target);
}

void unregisterUninstall() {
    std::error_code ec;
    fs::remove(desktopFile("uninstall"), ec);
    // The error code overload doesn't throw, and a file that is already gone is no error, so one
    // failed removal doesn't stop the others.
    for (const auto& s : schemes) fs::remove(desktopFile(s), ec);
}
#endif
