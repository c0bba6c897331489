#pragma once
// The engine: its command line, detached start and readiness, and stopping it.
#include <string>
#include <vector>

#include "config.h"
#include "error.h"

enum LaunchMode { modeSetup = 0, modeLaunch = 1, modeRestart = 2 };

fs::path enginePath(const fs::path& dir);
Result<std::vector<std::string>> engineArgs(const config* c, const fs::path& dir);

std::string serverURL(const config& c);
std::string chatURL(const config& c);
bool healthy(const config& c);
std::string tail(const fs::path& path, int n);

void runLaunch();
void launch(const config& c, LaunchMode mode);

bool stopServer();
int killEngines(const fs::path& dir);
// The engine-of-this-folder test on an opened process's image path.
bool isEngineOf(const fs::path& dir, const std::string& imagePath);
void runStop();
