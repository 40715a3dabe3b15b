/*
 * Stands in for the daemon's socket and for the service manager in tests. A test scripts answers
 * per command with on(); the code under test calls send(), which records the request, picks the
 * next answer and waits on the manual clock, so a delayed answer or a time-out arrives only as
 * that clock is advanced. Afterwards the test reads the recorded requests. The registrar has no
 * delays: its public fields are both its script and its record.
 */
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "App/Core/Sleep.hpp"
#include "App/VPN/DaemonClient.hpp"
#include "App/VPN/DaemonRegistrar.hpp"
#include "Shared/Qt/ManualClock.hpp"

namespace nimbra::vpn::test {

// The daemon's socket as a script on virtual time: each command answers from its own queue (the
// last answer repeats), after a delay; an answer slower than the request's time-out becomes the
// client's read time-out.
class FakeDaemon final : public DaemonClient {
public:
    // A silent answer ignores the other fields and runs into the time-out. Otherwise the reply and
    // the error are both handed back after the delay.
    struct Answer {
        Json reply = Json::object();
        std::optional<ClientError> error;
        std::chrono::milliseconds after{0};
        bool silent = false;
    };
    static Answer reply(Json json, std::chrono::milliseconds after = {}) {
        return {std::move(json), {}, after};
    }
    static Answer error(ClientError::Kind kind, std::string text = {}) {
        return {Json(), ClientError{kind, std::move(text)}};
    }
    static Answer silent() { return {Json(), {}, {}, true}; }

    explicit FakeDaemon(core::ManualClock& clock)
        : DaemonClient("/run/test/nimbra-vpn.sock"), clock_(clock) {}

    // Replaces whatever was left in the command's queue. An empty list brings back the default
    // answer.
    void on(const std::string& cmd, std::vector<Answer> answers) {
        script_[cmd] = {answers.begin(), answers.end()};
    }

    QCoro::Task<Result> send(Json request, double timeout) override {
        // Recorded before any wait, so a request that later times out is counted too.
        requests.push_back(request);
        // Copied before the first suspension, so a script changed during the wait does not alter
        // an answer already chosen.
        const Answer answer = next(request.value("cmd", ""));
        const auto limit = std::chrono::milliseconds(static_cast<long>(timeout * 1000));
        // The comparison is strict: with a time-out of 2.0 seconds, an answer after 2000 ms still
        // arrives, while one after 2001 ms becomes a read error at 2000 ms.
        if (answer.silent || answer.after > limit) {
            co_await core::sleep(clock_, limit);
            co_return Result{Json(), ClientError{ClientError::Kind::unreachable,
                                                 "read: Resource temporarily unavailable"}};
        }
        // An answer without delay never touches the clock, so the test need not advance it.
        if (answer.after.count() > 0) co_await core::sleep(clock_, answer.after);
        co_return Result{answer.reply, answer.error};
    }

    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& r : requests) out.push_back(r.value("cmd", ""));
        return out;
    }
    std::size_t count(const std::string& cmd) const {
        std::size_t n = 0;
        for (const auto& c : commands()) n += c == cmd;
        return n;
    }

    std::vector<Json> requests;

private:
    Answer next(const std::string& cmd) {
        auto it = script_.find(cmd);
        if (it == script_.end() || it->second.empty()) {
            if (cmd == "status")
                return reply({{"ok", true}, {"running", false}, {"daemon_version", "0.1.18"}});
            return reply({{"ok", true}});
        }
        Answer answer = it->second.front();
        // The last answer is never removed: a script of two gives first, second, second and so on.
        if (it->second.size() > 1) it->second.pop_front();
        return answer;
    }

    core::ManualClock& clock_;
    std::map<std::string, std::deque<Answer>> script_;
};

// A service manager that answers at once from its script.
class FakeDaemonRegistrar final : public DaemonRegistrar {
public:
    Status current = Status::enabled;
    // Status after a registration.
    Status afterRegister = Status::enabled;
    std::optional<RegisterError> registerError;
    int registers = 0;
    int unregisters = 0;

protected:
    std::string mechanism() const override { return "fake"; }
    QCoro::Task<Status> status() override { co_return current; }
    QCoro::Task<std::optional<RegisterError>> registerService() override {
        ++registers;
        // A failed registration is counted but leaves the status as it was.
        if (!registerError) current = afterRegister;
        co_return registerError;
    }
    QCoro::Task<std::optional<std::string>> unregisterService() override {
        ++unregisters;
        current = Status::notRegistered;
        co_return std::nullopt;
    }
};

}  // namespace nimbra::vpn::test
