#pragma once
// Phone access: the stop-scheme links, the switch, lan.json and the local addresses.
#include <string>
#include <vector>

#include "config.h"
#include "sys.h"

struct linkAction {
    std::string Kind;  // "stop", "lan-on", "lan-off" or "invalid"
    std::string Key;
};

void runURL(const std::string& link);
linkAction parseLink(const std::string& link);
void setLAN(bool on, const std::string& key);
void writeLanInfo(const fs::path& dir, const config& c);
std::string lanInfoJSON(const config& c, const std::vector<std::string>& ips);

std::vector<std::string> localIPs();
// The ranking on its own, over a given interface list.
std::vector<std::string> rankAddresses(const std::vector<sys::NetInterface>& ifs);
