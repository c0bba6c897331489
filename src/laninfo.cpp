/*
 * Writes the page's phone-access state as JSON, with this computer's private IPv4 addresses in
 * order of preference. writeLanInfo asks for addresses only when access is on, and localIPs passes
 * the system's interface list to rankAddresses.
 */
#include "laninfo.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "error.h"

std::string lanInfoJSON(const config& c, const std::vector<std::string>& ips) {
    // Access counts as on only with a key set; writeLanInfo applies the same test.
    bool lan = c.LAN && !c.Key.empty();
    nlohmann::ordered_json j;
    j["lan"] = lan;
    // The "ips" field is left out, not written as an empty list, when there is nothing to show.
    if (lan && !ips.empty()) j["ips"] = ips;
    j["port"] = c.Port;
    return j.dump();
}

void writeLanInfo(const fs::path& dir, const config& c) {
    bool lan = c.LAN && !c.Key.empty();
    std::vector<std::string> ips;
    if (lan) ips = localIPs();
    fs::path p = dir / "ui" / "lan.json";
    (void)writeFile(p, lanInfoJSON(c, ips));
}

std::vector<std::string> rankAddresses(const std::vector<sys::NetInterface>& ifs) {
    static const char* virtualWords[] = {"vethernet", "virtualbox", "vmware", "hyper-v", "wsl", "docker", "loopback",
                                         "bluetooth", "tailscale", "zerotier", "vpn",     "veth",   "br-"};
    static const char* wirelessWords[] = {"wi-fi", "wlan", "wireless"};
    struct cand {
        std::string ip;
        int score;
    };
    std::vector<cand> cands;
    for (const auto& nic : ifs) {
        if (!nic.up || nic.loopback) continue;
        std::string name = toLower(nic.name);
        auto has = [&](const char* w) { return name.find(w) != std::string::npos; };
        bool isVirtual = std::any_of(std::begin(virtualWords), std::end(virtualWords), has);
        bool wireless = std::any_of(std::begin(wirelessWords), std::end(wirelessWords), has);
        for (const auto& a : nic.addrs) {
            // Addresses are raw bytes: 4 for IPv4, or 16 for IPv6. An IPv6 address is used only
            // when it wraps an IPv4 one, with ten zero bytes, then two of 255, then the four
            // wanted.
            uint8_t b[4];
            if (a.size() == 4) std::copy(a.begin(), a.end(), b);
            else if (a.size() == 16 && std::all_of(a.begin(), a.begin() + 10, [](uint8_t x) { return x == 0; }) &&
                     a[10] == 255 && a[11] == 255)
                std::copy(a.begin() + 12, a.end(), b);
            else continue;
            int score;
            if (b[0] == 192 && b[1] == 168) score = 3;
            else if (b[0] == 10) score = 2;
            else if (b[0] == 172 && (b[1] & 0xF0) == 16) score = 1;
            else continue;
            if (wireless) score += 2;
            // Wi-Fi on 192.168 scores 5 and a wired 10.x address 2. The best virtual score is 3 +
            // 2 - 10 = -5, below the lowest real one of 1, so virtual adapters stay listed but
            // come last.
            if (isVirtual) score -= 10;
            cands.push_back({strf("%u.%u.%u.%u", b[0], b[1], b[2], b[3]), score});
        }
    }
    // Stable, so addresses with equal scores keep the order in which the system gave them.
    std::stable_sort(cands.begin(), cands.end(), [](const cand& x, const cand& y) { return x.score > y.score; });
    std::vector<std::string> out;
    for (const auto& c : cands) out.push_back(c.ip);
    return out;
}

std::vector<std::string> localIPs() {
    std::vector<sys::NetInterface> ifs;
    if (!sys::interfaces(ifs)) return {};
    return rankAddresses(ifs);
}
