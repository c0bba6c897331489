#pragma once
// Shortcuts: the desktop icon and the menu folder with open, stop and uninstall.
// Windows: .lnk files written by a hidden PowerShell through WScript.Shell.
// Linux: .desktop launchers for the user.
#include <filesystem>
#include <string>
#include <vector>

#include "error.h"

namespace fs = std::filesystem;

struct lnk {
    fs::path path;
    std::string args;
    std::string desc;
};

struct shortcutFolders {
    fs::path desktop;   // empty when unknown
    fs::path startDir;  // the product's menu folder; empty when unknown
};
shortcutFolders folders();

// The shortcuts to write for these folders, in order.
std::vector<lnk> shortcutList(const shortcutFolders& f);
Error createShortcuts(const fs::path& target);
void removeShortcuts();
void removeLegacyShortcuts();
void dropOurShortcut(const fs::path& p);
bool lnkPointsTo(const std::string& b, const std::string& target);

// A PowerShell single-quoted string; every quote PowerShell ends such a string at is doubled.
std::string psq(const std::string& s);
// The PowerShell command text that writes the shortcuts.
std::string shortcutCommand(const std::vector<lnk>& list, const fs::path& target);
// Linux: the desktop entry of one shortcut.
std::string desktopEntry(const lnk& l, const fs::path& target);
