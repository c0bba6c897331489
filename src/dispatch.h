#pragma once
// The command word and which command it selects.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

enum class Command { stop, url, writeui, uninstall, setup, version, makedrive, launch };

// The first argument without leading "-" and "/", lower-cased.
std::string commandWord(const std::vector<std::string>& args);
bool isInstalledCopy(const std::optional<fs::path>& self);
Command selectCommand(const std::string& word, bool hasSecond, bool installed);

// Setup's drive folder: every argument after the command word, as one text.
std::string setupFolderArg(const std::vector<std::string>& args);

// A whole run: args without the program name. Gives the exit code of a run that returns.
int runMain(const std::vector<std::string>& args);
