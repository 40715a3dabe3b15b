#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace nimbra::data {

// One replaceable process-wide instance of a service (the defaults, the site catalogue, ...).
// Readers take a reference-counted copy, so a replacement never pulls an instance from under them.
template <class T>
class ProcessWide {
public:
    using Factory = std::shared_ptr<T> (*)();

    explicit ProcessWide(Factory makeDefault) : makeDefault_(makeDefault) {}

    std::shared_ptr<T> get() {
        std::lock_guard lock(mutex_);
        if (!instance_) {
            instance_ = makeDefault_();
        }
        return instance_;
    }

    // nullptr goes back to a fresh default instance.
    void set(std::shared_ptr<T> instance) {
        std::lock_guard lock(mutex_);
        instance_ = std::move(instance);
    }

private:
    Factory makeDefault_;
    std::mutex mutex_;
    std::shared_ptr<T> instance_;
};

}  // namespace nimbra::data
