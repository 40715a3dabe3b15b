#pragma once

#include "Daemon/Clock.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nimbra::daemon {

// One worker thread running posted tasks one at a time, in order; delayed tasks join the line
// when their deadline (monotonic, on the queue's clock) has come and can be cancelled until they
// run.
class SerialQueue {
public:
    using Task = std::function<void()>;
    using TaskId = std::uint64_t;

    explicit SerialQueue(std::string label, std::shared_ptr<Clock> clock = Clock::system());
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    Clock& clock() const { return *clock_; }

    // Ignored once the queue is shut down.
    void post(Task task);
    // Returns 0 once the queue is shut down.
    TaskId postAt(Clock::MonoTime deadline, Task task);
    TaskId postAfter(std::chrono::nanoseconds delay, Task task);
    // True when the task had not started and now never will.
    bool cancel(TaskId id);

    // Runs `task` on the queue and waits for it; runs it at once when called from the queue itself.
    // False when the queue was shut down before the task could run.
    bool sync(Task task);

    bool isCurrent() const;

    // Drops every task not yet started, waits for the running one and ends the worker. Must not be
    // called from the queue itself. Idempotent.
    void shutdown();

private:
    struct Entry {
        TaskId id;
        Task task;
    };

    void run();
    void promoteDueLocked();

    const std::string label_;
    const std::shared_ptr<Clock> clock_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> ready_;
    // Equal deadlines keep their posting order.
    std::multimap<Clock::MonoTime, Entry> delayed_;
    TaskId nextId_ = 1;
    bool stopping_ = false;

    Clock::ListenerId clockListener_ = 0;
    std::thread worker_;
    std::thread::id workerId_;
};

}  // namespace nimbra::daemon
