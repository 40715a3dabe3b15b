/*
 * Starts a real dbus-daemon as a child process and answers resolved's calls on it from a table of
 * links in memory. PrivateBus has to be up first, because its address is what FakeResolved and the
 * clients under test connect to. A serving thread then dispatches each message: the method
 * handlers change the table under the mutex, and the property getters write it back out. Tests
 * prepare and inspect the same table through the public fields.
 */
#pragma once

// A stand-in for systemd-resolved's org.freedesktop.resolve1 on a private D-Bus of the test's own,
// with the calls the daemon makes. It records every call that changes a link.

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// posix_spawnp takes the environment as an argument, and POSIX leaves it to the program to declare
// this variable.
extern char** environ;

namespace nimbra::test {

// A dbus-daemon of its own on a socket in `dir`; stopped with the object.
class PrivateBus {
public:
    // False when dbus-daemon cannot be started or does not come up.
    bool start(const std::filesystem::path& dir) {
        // Set before anything else, since both the configuration and connect() use it. A dir of
        // /tmp/t gives unix:path=/tmp/t/bus.
        address = "unix:path=" + (dir / "bus").string();
        const std::string config = (dir / "bus.conf").string();
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the daemon reads it. The policy lets any client own any name, which
        // FakeResolved needs to claim resolved's.
        std::ofstream(config) << "<busconfig><type>session</type><listen>" << address
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>";
        const std::string configArg = "--config-file=" + config;
        // With --nofork the daemon stays the direct child, so pid_ is the process to signal and
        // reap.
        const char* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", "--nopidfile", nullptr};
        // Its complaints about resource limits are no concern of the tests.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        // Descriptor 2 is the child's standard error; the test's own is not touched.
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        int spawned = posix_spawnp(&pid_, "dbus-daemon", &quiet, nullptr,
                                   const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) {
            // After a failed spawn the value of pid_ is unspecified, and the destructor must not
            // signal it.
            pid_ = -1;
            return false;
        }
        // dbus-daemon has no readiness signal here. Its socket file appears at bind, a moment
        // before it listens, so only a client that gets through tells it is up.
        for (int i = 0; i < 250; ++i) {
            // 250 tries with 20 ms between them allow about five seconds.
            if (sd_bus* probe = connect()) {
                sd_bus_flush_close_unref(probe);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The child may still be running here; pid_ is kept so that the destructor ends it.
        return false;
    }

    // A new client connection, or nullptr.
    sd_bus* connect() const {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return nullptr;
        sd_bus_set_address(bus, address.c_str());
        // Tells sd-bus that the peer is a message bus, so it says Hello and gets a unique name
        // before other messages go out.
        sd_bus_set_bus_client(bus, 1);
        if (sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return nullptr;
        }
        // The caller owns the connection and has to release it.
        return bus;
    }

    // Waiting after the signal reaps the child, so no zombie is left. The check on pid_ matters
    // because kill with -1 would signal every process the test may signal.
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Empty until start() has been called.
    std::string address;

private:
    pid_t pid_ = -1;
};

// What the fake holds for one link. A default-made value stands for a link with nothing set, which
// is also what RevertLink leaves.
struct FakeLink {
    std::vector<std::string> dns;  // addresses as text
    // Each name comes with its routing flag, as in the (sb) pairs on the bus.
    std::vector<std::pair<std::string, bool>> domains;
    bool defaultRoute = false;
    bool refuse = false;  // as resolved answers for a link another manager owns
    bool operator==(const FakeLink&) const = default;
};

// One call that changes a link: the method and the link's index.
using LinkCall = std::pair<std::string, int>;

// org.freedesktop.resolve1, serving on its own thread.
class FakeResolved {
public:
    // Guards the public fields below while the fake is serving. It is not recursive, so link() and
    // recordedCalls() must not be called with it held.
    std::mutex mutex;
    // Keyed by link index. A std::map keeps an entry's address when others are inserted, which
    // matters because findLink hands out pointers to entries.
    std::map<int, FakeLink> links;
    // resolved.conf's own, reported as those of index 0.
    std::vector<std::pair<std::string, bool>> globalDomains;
    // In order of arrival, with calls that were refused or named an unknown link included.
    std::vector<LinkCall> calls;
    int flushes = 0;
    // Knows every index it is asked about, as resolved knows every kernel link.
    bool knowsEveryLink = false;

    // Registers both object tables before asking for the name, so a client that sees the name can
    // already call. It returns nothing: after a failure no thread runs and running() is false.
    void start(const std::string& address) {
        if (sd_bus_new(&bus_) < 0) return;
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        if (sd_bus_start(bus_) < 0 ||
            sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/resolve1",
                                     "org.freedesktop.resolve1.Manager", kManager, this) < 0 ||
            sd_bus_add_fallback_vtable(bus_, nullptr, "/org/freedesktop/resolve1/link",
                                       "org.freedesktop.resolve1.Link", kLink, findLink,
                                       this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.resolve1", 0) < 0) {
            // The function returns null, so the assignment also clears the pointer.
            bus_ = sd_bus_flush_close_unref(bus_);
            return;
        }
        // An earlier stop() leaves this true, and the new thread would end at once.
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_) {
                // A positive result means a message was handled and more may be queued, so the
                // loop waits only when there is nothing left to do.
                if (sd_bus_process(bus_, nullptr) > 0) continue;
                // The limit is in microseconds: 20 ms, which bounds how long stop() waits for an
                // idle thread.
                sd_bus_wait(bus_, 20'000);
            }
        });
    }

    bool running() const { return thread_.joinable(); }

    void stop() {
        // Makes a second stop, or one after a failed start, do nothing.
        if (!thread_.joinable()) return;
        stop_ = true;
        // The thread has to be gone before the connection is closed, because it uses bus_ without
        // a lock.
        thread_.join();
        bus_ = sd_bus_flush_close_unref(bus_);
    }

    ~FakeResolved() { stop(); }

    // Returns a copy taken under the lock. An unknown index gives a default link and adds no
    // entry, so it looks the same as a reverted one.
    FakeLink link(int index) {
        std::lock_guard guard(mutex);
        auto found = links.find(index);
        return found == links.end() ? FakeLink{} : found->second;
    }
    std::vector<LinkCall> recordedCalls() {
        std::lock_guard guard(mutex);
        return calls;
    }

private:
    // D-Bus paths escape a leading digit as an underscore and its hex code, and the digits 0 to 9
    // are 30 to 39 in hex. Index 12 becomes _312: _31 for the 1, then a plain 2.
    static std::string pathOf(int index) {
        return "/org/freedesktop/resolve1/link/_3" + std::to_string(index);
    }

    // Holds for the manager's handlers and for findLink, which get the pointer registered in
    // start(). The link getters receive a FakeLink instead.
    static FakeResolved* self(void* userdata) { return static_cast<FakeResolved*>(userdata); }

    // With the mutex held.
    FakeLink* known(int index) {
        // A stored link is found whatever the flag says. Otherwise knowsEveryLink adds a default
        // entry for a positive index, and the rest give null, which callers turn into an error or
        // a missing object.
        auto found = links.find(index);
        if (found != links.end()) return &found->second;
        if (!knowsEveryLink || index <= 0) return nullptr;
        return &links[index];
    }

    // Not recorded in calls, since it changes no link settings.
    static int getLink(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        int32_t index = 0;
        sd_bus_message_read(m, "i", &index);
        std::lock_guard guard(self(userdata)->mutex);
        if (!self(userdata)->known(index))
            return sd_bus_error_setf(error, "org.freedesktop.resolve1.NoSuchLink",
                                     "Link %i not known", index);
        return sd_bus_reply_method_return(m, "o", pathOf(index).c_str());
    }

    // The link a changing call names, with the call recorded; null with the error set.
    static FakeLink* linkFor(const char* method, void* userdata, sd_bus_message* m,
                             sd_bus_error* error, int* r) {
        // Reads only the leading index, which leaves the message at the arguments the calling
        // handler reads next. The handler already holds the mutex.
        int32_t index = 0;
        sd_bus_message_read(m, "i", &index);
        // Recorded before the checks, so a test also sees attempts that end in an error.
        self(userdata)->calls.emplace_back(method, index);
        FakeLink* link = self(userdata)->known(index);
        if (!link) {
            *r = sd_bus_error_setf(error, "org.freedesktop.resolve1.NoSuchLink",
                                   "Link %i not known", index);
            return nullptr;
        }
        // The error's negative code goes out through r; the handler returns it and sd-bus sends
        // the error reply.
        if (link->refuse) {
            *r = sd_bus_error_setf(error, "org.freedesktop.resolve1.LinkBusy", "Link is managed.");
            return nullptr;
        }
        return link;
    }

    static int setDns(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        // Taken before linkFor, which touches calls and links, and held until the change is
        // complete.
        std::lock_guard guard(self(userdata)->mutex);
        int r = 0;
        FakeLink* link = linkFor("SetLinkDNS", userdata, m, error, &r);
        if (!link) return r;
        std::vector<std::string> servers;
        sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(iay)");
        // Entering yields 0 at the end of the array, which ends the loop; an empty array leaves no
        // servers.
        while (sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "iay") > 0) {
            int32_t family = 0;
            const void* data = nullptr;
            size_t size = 0;
            sd_bus_message_read(m, "i", &family);
            sd_bus_message_read_array(m, 'y', &data, &size);
            sd_bus_message_exit_container(m);
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(family, data, text, sizeof text);
            servers.emplace_back(text);
        }
        // The new list replaces the old one, as with domains; nothing is merged.
        link->dns = servers;
        return sd_bus_reply_method_return(m, "");
    }

    static int setDomains(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        std::lock_guard guard(self(userdata)->mutex);
        int r = 0;
        FakeLink* link = linkFor("SetLinkDomains", userdata, m, error, &r);
        if (!link) return r;
        // Cleared first because the call carries the full list, so an empty array removes every
        // domain.
        link->domains.clear();
        sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(sb)");
        const char* name = nullptr;
        // sd-bus reads a D-Bus boolean into an int, so a bool variable here would be overwritten
        // past its end.
        int routing = 0;
        while (sd_bus_message_read(m, "(sb)", &name, &routing) > 0)
            link->domains.emplace_back(name, routing != 0);
        return sd_bus_reply_method_return(m, "");
    }

    static int setDefaultRoute(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        std::lock_guard guard(self(userdata)->mutex);
        int r = 0;
        FakeLink* link = linkFor("SetLinkDefaultRoute", userdata, m, error, &r);
        if (!link) return r;
        int enabled = 0;
        sd_bus_message_read(m, "b", &enabled);
        link->defaultRoute = enabled != 0;
        return sd_bus_reply_method_return(m, "");
    }

    static int revertLink(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        std::lock_guard guard(self(userdata)->mutex);
        int r = 0;
        FakeLink* link = linkFor("RevertLink", userdata, m, error, &r);
        // A link set to refuse returns here and keeps its state. Any other goes back to defaults
        // but stays in the table.
        if (!link) return r;
        *link = FakeLink{};
        return sd_bus_reply_method_return(m, "");
    }

    static int flushCaches(sd_bus_message* m, void* userdata, sd_bus_error*) {
        std::lock_guard guard(self(userdata)->mutex);
        // Only counted, since the call names no link to record.
        ++self(userdata)->flushes;
        return sd_bus_reply_method_return(m, "");
    }

    static int getAllDomains(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void* userdata, sd_bus_error*) {
        std::lock_guard guard(self(userdata)->mutex);
        sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(isb)");
        // Flattens all links into one list. A global "lan" without routing and a routing "vpn" on
        // link 5 give (0, "lan", false) and (5, "vpn", true).
        auto add = [reply](int index, const std::vector<std::pair<std::string, bool>>& domains) {
            for (const auto& [name, routing] : domains)
                sd_bus_message_append(reply, "(isb)", index, name.c_str(),
                                      static_cast<int>(routing));
        };
        add(0, self(userdata)->globalDomains);
        for (const auto& [index, link] : self(userdata)->links) add(index, link.domains);
        return sd_bus_message_close_container(reply);
    }

    // sd-bus asks this for paths below the link prefix. Returning 0 means no such object; 1 means
    // it exists, and the pointer left in found becomes the getters' userdata.
    static int findLink(sd_bus*, const char* path, const char*, void* userdata, void** found,
                        sd_bus_error*) {
        std::string text = path;
        std::string prefix = "/org/freedesktop/resolve1/link/_3";
        if (text.rfind(prefix, 0) != 0) return 0;
        // Undoes pathOf: what follows _3 is the decimal index, so _312 gives 12.
        int index = std::stoi(text.substr(prefix.size()));
        std::lock_guard guard(self(userdata)->mutex);
        FakeLink* link = self(userdata)->known(index);
        if (!link) return 0;
        *found = link;
        return 1;
    }

    static int getDns(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                      void* userdata, sd_bus_error*) {
        auto* link = static_cast<FakeLink*>(userdata);
        sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(iay)");
        for (const auto& server : link->dns) {
            unsigned char bytes[16];
            // The family is not stored, so it is worked out from the text: what does not parse as
            // IPv4 is taken as IPv6.
            int family = inet_pton(AF_INET, server.c_str(), bytes) == 1 ? AF_INET : AF_INET6;
            inet_pton(family, server.c_str(), bytes);
            sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "iay");
            sd_bus_message_append(reply, "i", family);
            // The array length follows the family, 4 bytes or 16; the buffer has room for either.
            sd_bus_message_append_array(reply, 'y', bytes, family == AF_INET ? 4 : 16);
            sd_bus_message_close_container(reply);
        }
        return sd_bus_message_close_container(reply);
    }

    // Same pairs as SetLinkDomains takes, without the index, because the object path already names
    // the link.
    static int getDomains(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void* userdata, sd_bus_error*) {
        auto* link = static_cast<FakeLink*>(userdata);
        sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(sb)");
        for (const auto& [name, routing] : link->domains)
            sd_bus_message_append(reply, "(sb)", name.c_str(), static_cast<int>(routing));
        return sd_bus_message_close_container(reply);
    }

    static int getDefaultRoute(sd_bus*, const char*, const char*, const char*,
                               sd_bus_message* reply, void* userdata, sd_bus_error*) {
        return sd_bus_message_append(
            reply, "b", static_cast<int>(static_cast<FakeLink*>(userdata)->defaultRoute));
    }

    // The signatures have to match what the handlers read: in "ia(iay)" linkFor takes the i and
    // setDns the array. The table is static because sd-bus keeps using it after registration.
    static constexpr sd_bus_vtable kManager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetLink", "i", "o", getLink, 0),
        SD_BUS_METHOD("SetLinkDNS", "ia(iay)", "", setDns, 0),
        SD_BUS_METHOD("SetLinkDomains", "ia(sb)", "", setDomains, 0),
        SD_BUS_METHOD("SetLinkDefaultRoute", "ib", "", setDefaultRoute, 0),
        SD_BUS_METHOD("RevertLink", "i", "", revertLink, 0),
        SD_BUS_METHOD("FlushCaches", "", "", flushCaches, 0),
        SD_BUS_PROPERTY("Domains", "a(isb)", getAllDomains, 0, 0),
        SD_BUS_VTABLE_END};
    // An offset of 0 passes the pointer from findLink to the getters unchanged.
    static constexpr sd_bus_vtable kLink[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("DNS", "a(iay)", getDns, 0, 0),
        SD_BUS_PROPERTY("Domains", "a(sb)", getDomains, 0, 0),
        SD_BUS_PROPERTY("DefaultRoute", "b", getDefaultRoute, 0, 0), SD_BUS_VTABLE_END};

    // Null unless the fake is serving. Once the thread has started, only that thread uses it until
    // stop() has joined it.
    sd_bus* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace nimbra::test
