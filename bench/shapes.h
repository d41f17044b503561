#pragma once
// The list shapes the benchmarks share, so that their figures describe the same lists.

#include "records.h"

#include <cstdint>
#include <string>

// The short shape: many small records, as a lab's list of hosts looks: names like
// "Grafana59254", URLs like "host898.example.lan:2565/", 0-4 paths like "en-US/docs1" with
// 0-3 extensions each. Its encrypted form is mostly copies of the digest, standing for the
// "0" nibbles of its many tabs and line feeds. Seeded, so runs compare.
inline Apps makeShortList(int records)
{
    static const char *const products[]
            = {"Grafana", "Jenkins", "Gitea", "Kibana", "Portainer", "Nextcloud", "Prometheus", "Zabbix"};
    static const char *const languages[] = {"en-US", "de-DE", "fr-FR", "es-ES", "it-IT", "ja-JP"};
    static const char *const sections[] = {"docs", "admin", "api", "help", "status", "login", "wiki", "reports"};
    static const char *const exts[] = {"html", "php", "json", "xml", "aspx", "htm", "cgi", "jsp"};
    Apps apps;
    apps.reserve(std::size_t(records));
    std::uint64_t seed = 59254;
    auto below = [&](unsigned n) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return unsigned((seed >> 33) % n);
    };
    for (int i = 0; i < records; ++i) {
        AppValue app;
        app.name() = products[below(8)] + std::to_string(below(100000));
        app.url() = "host" + std::to_string(below(1000)) + ".example.lan:" + std::to_string(1024 + below(64512)) + "/";
        for (unsigned p = below(5); p > 0; --p) {
            PathEntry entry;
            entry.path = std::string(languages[below(6)]) + "/" + sections[below(8)] + std::to_string(below(10));
            for (unsigned e = below(4); e > 0; --e)
                entry.extensions.push_back(exts[below(8)]);
            app.paths.push_back(std::move(entry));
        }
        apps.emplace_back(app);
    }
    return apps;
}
