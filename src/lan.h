#pragma once
// The stop-scheme links and the phone-access switch, which stops and relaunches the engine.
#include <string>

struct linkAction {
    std::string Kind;  // "stop", "lan-on", "lan-off" or "invalid"
    std::string Key;
};

void runURL(const std::string& link);
linkAction parseLink(const std::string& link);
void setLAN(bool on, const std::string& key);
