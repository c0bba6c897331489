#pragma once
// The uninstall entry and the two link schemes that route the page's links back to us.
// Windows: the current user's registry. Linux: x-scheme-handler desktop entries.
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

void registerUninstall(const fs::path& target);
void registerStopProtocol(const fs::path& target);
void registerScheme(const std::string& scheme, const fs::path& target);
void unregisterUninstall();

// The command lines written for Windows, on their own for tests.
std::string uninstallCommand(const fs::path& target);
std::string schemeCommand(const fs::path& target);
// Linux: where the desktop entries go, and the Exec quoting they use.
fs::path applicationsDir();
std::string desktopQuote(const std::string& arg);
