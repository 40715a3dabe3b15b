#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace nimbra::devservice {

// The update feed of each account site: an appcast at feedPath offering one package, signed with
// the local service's test key (data/updates/test-signing-key.pem, a test fixture and never a
// release key). The package is a Debian package of nimbra-vpn at the offered version that holds
// no files: the update engine reads its fields with dpkg-deb, and nothing ever installs it.
class Updates {
public:
    static constexpr std::string_view feedPath = "/updates/macos/appcast.xml";
    static constexpr std::string_view offeredVersion = "1.0.0";
    // "?to=ADDRESS" answers 302 to that address, whatever it is: the redirects a feed or a
    // package may meet on the way.
    static constexpr std::string_view redirectPath = "/updates/redirect";

    struct Item {
        std::string version;
        std::string displayVersion;
        std::string notes;
        std::string url;
        std::int64_t length = 0;
        std::string signature;  // base64
    };

    // Loads the test key from `dataDir`/updates; throws std::runtime_error.
    explicit Updates(const std::filesystem::path& dataDir);
    ~Updates();
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    // The package's bytes and where a site serves it.
    const std::string& package() const { return package_; }
    // A Debian package (format 2.0, uncompressed members) of nimbra-vpn at `version`, without
    // files; the same bytes for the same version.
    static std::string debianPackage(std::string_view version);
    static std::string packagePath();
    // The base64 Ed25519 signature of `bytes` by the test key.
    std::string sign(std::string_view bytes) const;
    // The feed's one item on the site whose base address is `siteBase`.
    Item item(std::string_view siteBase) const;
    // An RSS document of these items, in this order.
    static std::string appcast(const std::vector<Item>& items);

    // Answers the feed, the package and the redirect on a site host; false for any other request.
    bool serve(std::string_view siteBase, const httplib::Request& req,
               httplib::Response& res) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
    std::string package_;
};

}  // namespace nimbra::devservice
