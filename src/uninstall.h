#pragma once
// Removing the product: engine, shortcuts, registration, then the folder itself.
#include <filesystem>

void runUninstall();
// Deletes the folder once this process has ended, from a detached process, so that our own
// file in it is no longer in use. False when that deletion isn't under way.
bool scheduleDelete(const std::filesystem::path& dir);
