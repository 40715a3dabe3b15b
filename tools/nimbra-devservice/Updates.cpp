#include "tools/nimbra-devservice/Updates.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

namespace nimbra::devservice {

struct Updates::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Stands in for a package: an "ar" archive header and filler, the same bytes on every start.
std::string makePackage() {
    std::string bytes =
        "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n";
    for (int line = 0; bytes.size() < 4096; ++line) {
        bytes += "nimbra-vpn " + std::string(Updates::offeredVersion) + " stand-in package line " +
                 std::to_string(line) + "\n";
    }
    return bytes;
}

}  // namespace

Updates::Updates(const std::filesystem::path& dataDir)
    : key_(std::make_unique<Key>()), package_(makePackage()) {
    const auto file = dataDir / "updates" / "test-signing-key.pem";
    FILE* in = std::fopen(file.c_str(), "r");
    if (!in) throw std::runtime_error("cannot read " + file.string());
    key_->pkey = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    if (!key_->pkey || EVP_PKEY_get_id(key_->pkey) != EVP_PKEY_ED25519) {
        throw std::runtime_error(file.string() + ": not an Ed25519 private key");
    }
}

Updates::~Updates() = default;

std::string Updates::packagePath() {
    return "/updates/macos/nimbra-vpn_" + std::string(offeredVersion) + "_amd64.deb";
}

std::string Updates::sign(std::string_view bytes) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    const bool ok =
        ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
        EVP_DigestSign(ctx, signature, &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("signing failed");
    unsigned char encoded[4 * ((sizeof signature + 2) / 3) + 1];
    const int written = EVP_EncodeBlock(encoded, signature, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
}

Updates::Item Updates::item(std::string_view siteBase) const {
    Item item;
    item.version = std::string(offeredVersion);
    item.displayVersion = std::string(offeredVersion);
    item.notes = "A newer Nimbra VPN from the local service.";
    item.url = std::string(siteBase) + packagePath();
    item.length = static_cast<std::int64_t>(package_.size());
    item.signature = sign(package_);
    return item;
}

std::string Updates::appcast(const std::vector<Item>& items) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rss version=\"2.0\" xmlns:nimbra=\"https://nimbra-vpn.eu/xmlns/updates\">\n"
        "<channel>\n<title>Nimbra VPN</title>\n";
    for (const Item& item : items) {
        xml += "<item>\n<title>Version " + escaped(item.displayVersion) + "</title>\n";
        xml += "<nimbra:version>" + escaped(item.version) + "</nimbra:version>\n";
        xml +=
            "<nimbra:displayVersion>" + escaped(item.displayVersion) + "</nimbra:displayVersion>\n";
        xml += "<description>" + escaped(item.notes) + "</description>\n";
        xml += "<enclosure url=\"" + escaped(item.url) + "\" length=\"" +
               std::to_string(item.length) +
               "\" type=\"application/vnd.debian.binary-package\" nimbra:signature=\"" +
               escaped(item.signature) + "\"/>\n</item>\n";
    }
    xml += "</channel>\n</rss>\n";
    return xml;
}

bool Updates::serve(std::string_view siteBase, const httplib::Request& req,
                    httplib::Response& res) const {
    if (req.method != "GET" && req.method != "HEAD") return false;
    if (req.path == feedPath) {
        res.set_content(appcast({item(siteBase)}), "application/rss+xml; charset=utf-8");
        return true;
    }
    if (req.path == packagePath()) {
        res.set_content(package_, "application/vnd.debian.binary-package");
        return true;
    }
    if (req.path == redirectPath && req.has_param("to")) {
        res.set_redirect(req.get_param_value("to"), 302);
        return true;
    }
    return false;
}

}  // namespace nimbra::devservice
