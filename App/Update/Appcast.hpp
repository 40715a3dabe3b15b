#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>

namespace nimbra::update {

// One offered version of the update feed (an RSS document; our own elements and attributes are in
// the namespace xmlns). An item reads:
//   <item>
//     <nimbra:version>1.2.0</nimbra:version>                  machine version, dotted numbers
//     <nimbra:displayVersion>1.2</nimbra:displayVersion>      optional; the version otherwise
//     <description>What is new</description>                   optional, plain text
//     <enclosure url="https://…/nimbra-vpn_1.2.0_amd64.deb" length="123456"
//                type="application/vnd.debian.binary-package" nimbra:signature="base64 Ed25519"/>
//   </item>
struct AppcastItem {
    std::string version;
    std::string displayVersion;
    std::string notes;
    std::string url;
    std::int64_t length = 0;
    std::string signature;

    bool operator==(const AppcastItem&) const = default;
};

inline constexpr std::string_view xmlns = "https://nimbra-vpn.eu/xmlns/updates";

// The most of a feed that is read. A feed is a few kilobytes; this only bounds a server that sends
// without end.
inline constexpr qint64 maxFeedBytes = 4 * 1024 * 1024;

// The items of an RSS document; absent when it is not well-formed RSS. An item without a version
// of dotted numbers, an enclosure address or a positive length is left out on its own.
std::optional<std::vector<AppcastItem>> parseAppcast(const QByteArray& document);

// Only digits in dot-separated parts: "1", "1.2.10".
bool isVersionText(std::string_view text);
// Numerically, part by part, missing parts counting as 0.
bool isVersionHigher(std::string_view version, std::string_view than);

// The item with the highest version above `running`; the first of equal ones.
std::optional<AppcastItem> newestAbove(const std::vector<AppcastItem>& items,
                                       std::string_view running);

}  // namespace nimbra::update
