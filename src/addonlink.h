#pragma once
// Add-on links ("zirededuroza-addon:install-<id>", "…:remove-<id>") and the console
// dialogue that carries them out.
#include <string>

#include "addonpkg.h"
#include "config.h"

struct addonAction {
    std::string Kind;  // "install", "remove" or "invalid"
    std::string ID;
};

bool isAddonLink(const std::string& link);
addonAction parseAddonLink(const std::string& link);
void runAddonURL(const std::string& link);
// The console's question before an add-on is downloaded; true goes on.
bool confirmInstall(const catalogEntry& e, const std::optional<addonManifest>& installed);
// Opens the rebuilt chat, or starts the engine when it isn't answering.
void finishAddonChange(const config& c);
// The address the chat opens at after a change; now is seconds since 1970.
std::string addonChangeURL(const config& c, int64_t now);
