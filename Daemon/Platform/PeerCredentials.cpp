/*
 * Asks the kernel who connected on a unix socket and decides whether that peer may be served. If
 * the ids or the supplementary groups cannot be read, there is no result at all rather than one
 * with groups missing.
 */
#include "Daemon/Platform/PeerCredentials.hpp"

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace nimbra::daemon::platform {

std::optional<PeerCredentials> PeerCredentials::of(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    PeerCredentials peer;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    std::vector<gid_t> groups(32);
    for (;;) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            break;
        }
        // On ERANGE the kernel puts the needed size in bytes into size: for 40 groups, the 128
        // offered become 160 and the retry fits. A size that did not grow would loop forever, so
        // it counts as failure.
        if (errno != ERANGE || size <= groups.size() * sizeof(gid_t)) return std::nullopt;
        groups.resize(size / sizeof(gid_t));
    }
    peer.groups = std::move(groups);
    return peer;
}

std::optional<gid_t> groupId(const std::string& name) {
    std::vector<char> buf(16384);
    struct group entry {};
    struct group* found = nullptr;
    while (::getgrnam_r(name.c_str(), &entry, buf.data(), buf.size(), &found) == ERANGE)
        buf.resize(buf.size() * 2);
    // getgrnam_r reports an unknown name by leaving found null.
    if (!found) return std::nullopt;
    return found->gr_gid;
}

bool peerAllowed(const PeerCredentials& peer) {
    if (peer.uid == 0 || peer.uid == ::getuid() || peer.uid == ::geteuid()) return true;
    // Looked up per connection so that a group created after the daemon started counts.
    auto gid = groupId(clientGroup);
    if (!gid) return false;
    return peer.gid == *gid ||
           std::find(peer.groups.begin(), peer.groups.end(), *gid) != peer.groups.end();
}

}  // namespace nimbra::daemon::platform
