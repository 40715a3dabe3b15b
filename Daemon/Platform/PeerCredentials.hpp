#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbra::daemon::platform {

// Who is at the other end of a connected unix socket, as the kernel reports it.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups

    static std::optional<PeerCredentials> of(int fd);
};

// The peers the daemon serves: root, the daemon's own user, and members of the group
// "nimbra-vpn" (primary or supplementary).
bool peerAllowed(const PeerCredentials& peer);

// The group id of the group with this name, when it exists.
std::optional<gid_t> groupId(const std::string& name);

inline constexpr const char* clientGroup = "nimbra-vpn";

}  // namespace nimbra::daemon::platform
