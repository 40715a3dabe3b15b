#pragma once

#include "Daemon/Platform/DnsBackend.hpp"

namespace nimbra::daemon {

// For systems without systemd-resolved: the resolv.conf file is the one service. Its backup is the
// file's exact bytes; when the path is a symbolic link, the file it leads to is read and written
// and the link stays as it is.
class ResolvConfDnsBackend final : public DnsBackend {
public:
    static constexpr const char* serviceName = "resolv.conf";

    explicit ResolvConfDnsBackend(std::filesystem::path path);

    std::string name() const override { return "resolv.conf"; }
    std::string mechanism() const override { return path_.string(); }
    std::vector<std::string> services() override { return {serviceName}; }
    std::vector<std::string> servers(const std::string& service) override;
    std::optional<nlohmann::json> save(const std::string& service) override;
    bool canRestore(const nlohmann::json& saved) const override;
    std::optional<nlohmann::json> rewrittenSince(const std::string& service,
                                                 const nlohmann::json& saved,
                                                 const std::string& address) override;
    DnsResult pointAt(const std::string& service, const std::string& address) override;
    DnsResult putBack(const std::string& service, const nlohmann::json& saved) override;
    void flushCaches() override {}

    // The file the path finally names after following symbolic links; may not exist.
    std::filesystem::path target() const;

    // The addresses of the "nameserver" lines of a resolv.conf, in their order.
    static std::vector<std::string> nameservers(const std::string& content);

private:
    std::filesystem::path path_;
};

}  // namespace nimbra::daemon
