#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace nimbra::daemon {

// A serial queue on one worker thread: jobs run one at a time, in the order they were queued.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Queues the job and returns at once.
    void async(std::function<void()> job);
    // Queues the job and waits until it has run; never call it from the queue's own thread.
    void sync(const std::function<void()>& job);

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace nimbra::daemon
