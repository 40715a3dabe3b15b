/*
 * Serves an update feed, the package it offers and a redirect helper. The constructor builds the
 * package in memory and loads the signing key; serve then answers from those two without changing
 * them. Each feed request makes a new item, which signs the package bytes and points at the asking
 * site's own address, and appcast writes it as XML. The tar and ar helpers assemble the package by
 * hand, with fixed times and owners so that its bytes depend only on the version.
 */
#include "tools/nimbra-devservice/Updates.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "tools/nimbra-devservice/SitePages.hpp"

namespace nimbra::devservice {

// Owns the OpenSSL key. EVP_PKEY_free accepts null, so a Key whose loading failed is destroyed
// normally.
struct Updates::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

// One member of a tar archive (ustar), its header and its data padded to 512-byte blocks.
void addTarMember(std::string& tar, std::string_view name, char type, std::string_view data) {
    // Starting from zero bytes leaves unused fields empty and ends shorter texts with a NUL.
    std::string header(512, '\0');
    // Overwrites exactly as many bytes as it writes, cutting text to the field width, so the
    // header stays 512 bytes long.
    const auto put = [&](std::size_t at, std::size_t width, std::string_view text) {
        header.replace(at, std::min(width, text.size()), text.substr(0, width));
    };
    // Zero-padded octal, as tar stores numbers: 1024 with 11 digits is "00000002000", leaving the
    // twelfth byte as the NUL.
    const auto octal = [](std::size_t value, int digits) {
        char field[24];
        std::snprintf(field, sizeof field, "%0*zo", digits, value);
        return std::string(field);
    };
    put(0, 100, name);
    put(100, 8, type == '5' ? "0000755" : "0000644");
    put(108, 8, "0000000");
    put(116, 8, "0000000");
    put(124, 12, octal(data.size(), 11));
    put(136, 12, octal(0, 11));
    // The checksum is defined over the header with its own field filled with spaces, so this must
    // come before the sum.
    put(148, 8, "        ");
    header[156] = type;
    // The explicit length keeps the NUL that belongs to the magic.
    put(257, 6, std::string_view("ustar\0", 6));
    put(263, 2, "00");
    put(265, 32, "root");
    put(297, 32, "root");
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    // Six digits are enough: 512 bytes of 255 sum to 130560, octal 377000. This must be the last
    // write to the header, as any later change would make the sum wrong.
    put(148, 8, octal(sum, 6) + std::string("\0 ", 2));
    tar += header;
    tar += data;
    // The outer modulo avoids a needless block: 4 bytes of data get 508 of padding, 512 bytes get
    // none.
    tar.append((512 - data.size() % 512) % 512, '\0');
}

// Two zero blocks of 512 bytes mark the end of a tar archive, so call this once, after the last
// member.
std::string tarEnd(std::string tar) {
    tar.append(1024, '\0');
    return tar;
}

// One member of an "ar" archive: a 60-byte header, the data, a newline to an even size.
void addArMember(std::string& ar, std::string_view name, std::string_view data) {
    // The field widths 16+12+6+6+8+10 and the two closing characters make 60; the extra byte is
    // for snprintf's NUL, which is not copied to the archive.
    char header[61];
    std::snprintf(header, sizeof header, "%-16.16s%-12d%-6d%-6d%-8s%-10zu`\n",
                  std::string(name).c_str(), 0, 0, 0, "100644", data.size());
    ar.append(header, 60);
    ar += data;
    // The size in the header does not count this newline.
    if (data.size() % 2) ar += '\n';
}

}  // namespace

// The format fixes the member order: debian-binary first, then control, then data.
std::string Updates::debianPackage(std::string_view version) {
    const std::string control = "Package: nimbra-vpn\nVersion: " + std::string(version) +
                                "\nArchitecture: all\n"
                                "Maintainer: Nimbra VPN maintainers <maintainers@example.invalid>\n"
                                "Description: Nimbra VPN from the local service\n"
                                " A package without files, for update tests.\n";
    std::string controlTar;
    addTarMember(controlTar, "./", '5', {});
    addTarMember(controlTar, "./control", '0', control);
    std::string dataTar;
    addTarMember(dataTar, "./", '5', {});
    std::string deb = "!<arch>\n";
    addArMember(deb, "debian-binary", "2.0\n");
    addArMember(deb, "control.tar", tarEnd(std::move(controlTar)));
    addArMember(deb, "data.tar", tarEnd(std::move(dataTar)));
    return deb;
}

Updates::Updates(const std::filesystem::path& dataDir)
    : key_(std::make_unique<Key>()), package_(debianPackage(offeredVersion)) {
    const auto file = dataDir / "updates" / "test-signing-key.pem";
    FILE* in = std::fopen(file.c_str(), "r");
    if (!in) throw std::runtime_error("cannot read " + file.string());
    key_->pkey = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    // sign depends on this check, since it passes no digest and expects a 64-byte signature. If
    // this throws, key_ is already constructed and so still frees whatever was loaded.
    if (!key_->pkey || EVP_PKEY_get_id(key_->pkey) != EVP_PKEY_ED25519) {
        throw std::runtime_error(file.string() + ": not an Ed25519 private key");
    }
}

// Defined here because destroying the unique_ptr needs the complete Key type.
Updates::~Updates() = default;

std::string Updates::packagePath() {
    return "/updates/macos/nimbra-vpn_" + std::string(offeredVersion) + "_amd64.deb";
}

std::string Updates::sign(std::string_view bytes) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    // Ed25519 hashes internally, so the digest argument is null and the bytes are signed in one
    // call.
    const bool ok =
        ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
        EVP_DigestSign(ctx, signature, &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    // Freed before the throw so that a failure does not leak the context; null is accepted.
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("signing failed");
    // For 64 bytes this is 4 * 22 + 1 = 89: 88 base64 characters and the NUL that EVP_EncodeBlock
    // adds but does not count.
    unsigned char encoded[4 * ((sizeof signature + 2) / 3) + 1];
    const int written = EVP_EncodeBlock(encoded, signature, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
}

Updates::Item Updates::item(std::string_view siteBase) const {
    Item item;
    item.version = std::string(offeredVersion);
    item.displayVersion = std::string(offeredVersion);
    item.notes = "A newer Nimbra VPN from the local service.";
    // packagePath starts with a slash, so siteBase is expected without a trailing one.
    item.url = std::string(siteBase) + packagePath();
    item.length = static_cast<std::int64_t>(package_.size());
    item.signature = sign(package_);
    return item;
}

// The entities htmlEscaped produces are valid in XML too, in text and attributes alike. An empty
// list gives a channel without items.
std::string Updates::appcast(const std::vector<Item>& items) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rss version=\"2.0\" xmlns:nimbra=\"https://nimbra-vpn.eu/xmlns/updates\">\n"
        "<channel>\n<title>Nimbra VPN</title>\n";
    for (const Item& item : items) {
        xml += "<item>\n<title>Version " + htmlEscaped(item.displayVersion) + "</title>\n";
        xml += "<nimbra:version>" + htmlEscaped(item.version) + "</nimbra:version>\n";
        xml += "<nimbra:displayVersion>" + htmlEscaped(item.displayVersion) +
               "</nimbra:displayVersion>\n";
        xml += "<description>" + htmlEscaped(item.notes) + "</description>\n";
        xml += "<enclosure url=\"" + htmlEscaped(item.url) + "\" length=\"" +
               std::to_string(item.length) +
               "\" type=\"application/vnd.debian.binary-package\" nimbra:signature=\"" +
               htmlEscaped(item.signature) + "\"/>\n</item>\n";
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
    // Without "to" the request counts as unhandled and falls through to false.
    if (req.path == redirectPath && req.has_param("to")) {
        res.set_redirect(req.get_param_value("to"), 302);
        return true;
    }
    return false;
}

}  // namespace nimbra::devservice
