#pragma once

#include <utility>

namespace nimbra::daemon {

// Runs `undo` when it goes out of scope unless `dismiss` was called: the one rollback path of
// an operation with several ways to fail.
template <typename Undo>
class ScopeGuard {
public:
    explicit ScopeGuard(Undo undo) : undo_(std::move(undo)) {}
    ~ScopeGuard() {
        if (armed_) undo_();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    void dismiss() { armed_ = false; }

private:
    Undo undo_;
    bool armed_ = true;
};

}  // namespace nimbra::daemon
