#include "Daemon/SerialQueue.hpp"

#include <future>
#include <vector>

#include <pthread.h>

namespace nimbra::daemon {

namespace {

// Thread names hold 15 characters: keep the label's tail, cut at a dot when one is there
// ("eu.nimbra-vpn.mac.daemon.power" -> "daemon.power").
std::string threadName(const std::string& label) {
    constexpr std::size_t limit = 15;
    if (label.size() <= limit) {
        return label;
    }
    std::string tail = label.substr(label.size() - limit);
    const auto dot = tail.find('.');
    if (dot != std::string::npos && dot + 1 < tail.size()) {
        tail.erase(0, dot + 1);
    }
    return tail;
}

}  // namespace

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Clock> clock)
    : label_(std::move(label)), clock_(clock ? std::move(clock) : Clock::system()) {
    {
        // The id is set before the worker can run a task, so isCurrent() holds inside every task.
        std::lock_guard guard(mutex_);
        worker_ = std::thread([this] { run(); });
        workerId_ = worker_.get_id();
    }
    clockListener_ = clock_->addAdvanceListener([this] {
        std::lock_guard guard(mutex_);
        promoteDueLocked();
        wake_.notify_all();
    });
}

SerialQueue::~SerialQueue() {
    shutdown();
}

void SerialQueue::post(Task task) {
    std::lock_guard guard(mutex_);
    if (stopping_) {
        return;
    }
    // Tasks already due go first, so work posted after the clock moved runs after them.
    promoteDueLocked();
    ready_.push_back(Entry{nextId_++, std::move(task)});
    wake_.notify_all();
}

SerialQueue::TaskId SerialQueue::postAt(Clock::MonoTime deadline, Task task) {
    std::lock_guard guard(mutex_);
    if (stopping_) {
        return 0;
    }
    const TaskId id = nextId_++;
    delayed_.emplace(deadline, Entry{id, std::move(task)});
    promoteDueLocked();
    wake_.notify_all();
    return id;
}

SerialQueue::TaskId SerialQueue::postAfter(std::chrono::nanoseconds delay, Task task) {
    return postAt(clock_->monotonicNow() + delay, std::move(task));
}

bool SerialQueue::cancel(TaskId id) {
    Task dropped;  // destroyed outside the lock: its captures may post to this queue
    std::lock_guard guard(mutex_);
    for (auto it = delayed_.begin(); it != delayed_.end(); ++it) {
        if (it->second.id == id) {
            dropped = std::move(it->second.task);
            delayed_.erase(it);
            return true;
        }
    }
    for (auto it = ready_.begin(); it != ready_.end(); ++it) {
        if (it->id == id) {
            dropped = std::move(it->task);
            ready_.erase(it);
            return true;
        }
    }
    return false;
}

bool SerialQueue::sync(Task task) {
    if (isCurrent()) {
        task();
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([task = std::move(task), done = std::move(done)] {
        try {
            task();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    try {
        finished.get();  // a dropped task breaks the promise; the task's own exception is rethrown
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

bool SerialQueue::isCurrent() const {
    std::lock_guard guard(mutex_);
    return std::this_thread::get_id() == workerId_;
}

void SerialQueue::shutdown() {
    std::deque<Entry> droppedReady;
    std::multimap<Clock::MonoTime, Entry> droppedDelayed;
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        droppedReady.swap(ready_);
        droppedDelayed.swap(delayed_);
        wake_.notify_all();
    }
    if (clockListener_ != 0) {
        clock_->removeAdvanceListener(clockListener_);
        clockListener_ = 0;
    }
    if (worker_.joinable()) {
        worker_.join();
    }
}

void SerialQueue::run() {
    const std::string name = threadName(label_);
    pthread_setname_np(pthread_self(), name.c_str());

    std::unique_lock lock(mutex_);
    while (!stopping_) {
        promoteDueLocked();
        if (!ready_.empty()) {
            Entry next = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            try {
                next.task();
            } catch (...) {
                // A failing task must not take the queue down with it.
            }
            next.task = nullptr;  // release captures before taking the lock again
            lock.lock();
            continue;
        }
        if (delayed_.empty()) {
            wake_.wait(lock);
        } else {
            clock_->waitUntil(wake_, lock, delayed_.begin()->first);
        }
    }
}

void SerialQueue::promoteDueLocked() {
    if (delayed_.empty()) {
        return;
    }
    const auto now = clock_->monotonicNow();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
        ready_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
    }
}

}  // namespace nimbra::daemon
