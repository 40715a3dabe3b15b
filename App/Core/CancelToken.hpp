#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace nimbra::core {

namespace detail {
struct CancelState {
    bool cancelled = false;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
};
}  // namespace detail

// A flag that long operations watch: once cancelled it stays cancelled, and sleeps and waits that
// watch it end early. Copies share one flag. Main thread only.
class CancelToken {
public:
    // Removes its callback when destroyed; movable, not copyable.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        ~Registration();
        void reset();

    private:
        friend class CancelToken;
        Registration(std::weak_ptr<detail::CancelState> state, std::uint64_t id);
        std::weak_ptr<detail::CancelState> state_;
        std::uint64_t id_ = 0;
    };

    CancelToken();

    void cancel();
    bool isCancelled() const;
    // Copies of one token are equal.
    bool operator==(const CancelToken&) const = default;
    // Calls `onCancel` once when the token is cancelled, unless the registration is gone by then.
    // A token that is already cancelled calls it at once.
    [[nodiscard]] Registration onCancel(std::function<void()> onCancel) const;

private:
    std::shared_ptr<detail::CancelState> state_;
};

}  // namespace nimbra::core
