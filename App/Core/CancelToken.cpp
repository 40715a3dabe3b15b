/*
 * Keeps a shared cancelled flag and a map of callbacks that cancel() runs once. Tokens own this
 * state, while registrations refer to it weakly and erase their callback by id.
 */
#include "App/Core/CancelToken.hpp"

#include <utility>
#include <vector>

namespace nimbra::core {

CancelToken::Registration::Registration(std::weak_ptr<detail::CancelState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

// The source is left with id 0, which is never handed out since ids start at 1, so its destructor
// removes nothing.
CancelToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancelToken::Registration::~Registration() {
    reset();
}

void CancelToken::Registration::reset() {
    if (auto state = state_.lock()) state->callbacks.erase(id_);
    state_.reset();
    id_ = 0;
}

CancelToken::CancelToken() : state_(std::make_shared<detail::CancelState>()) {}

void CancelToken::cancel() {
    if (state_->cancelled) return;
    // Set before the callbacks run: a nested cancel() then returns at once, and a callback
    // registered meanwhile is called immediately.
    state_->cancelled = true;
    // A callback may drop other registrations; take them all out first.
    std::vector<std::function<void()>> callbacks;
    for (auto& [id, callback] : state_->callbacks) callbacks.push_back(std::move(callback));
    state_->callbacks.clear();
    for (auto& callback : callbacks) callback();
}

bool CancelToken::isCancelled() const {
    return state_->cancelled;
}

CancelToken::Registration CancelToken::onCancel(std::function<void()> onCancel) const {
    if (state_->cancelled) {
        onCancel();
        return {};
    }
    const auto id = state_->nextId++;
    state_->callbacks.emplace(id, std::move(onCancel));
    return Registration(state_, id);
}

}  // namespace nimbra::core
