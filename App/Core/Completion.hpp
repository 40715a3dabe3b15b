#pragma once

#include <coroutine>
#include <list>
#include <memory>
#include <optional>
#include <utility>

#include <QCoroTask>

#include "Shared/Qt/Clock.hpp"

namespace nimbra::core {

namespace detail {
// Resumes the coroutine on a later turn of the main event loop, never inside the caller's call.
void resumeLater(std::coroutine_handle<> handle);
}  // namespace detail

// QCoro's task moves from any lvalue handed to co_return that is not a local of the function
// (a member, a dereferenced pointer): hand such values out as copies, `co_return T(member_)`.
//
// A result that any number of coroutines wait for: set once, and every waiter, present or later,
// gets the same value. Waiters resume on a later turn of the event loop, so whoever sets the
// value finishes its own step first. A waiter may give up after a time limit on the clock; the
// result still arrives for the others. Copies share one result. Main thread only.
template <class T>
class Completion {
public:
    Completion() : state_(std::make_shared<State>()) {}

    bool done() const { return state_->value.has_value(); }
    // Only once done.
    const T& value() const { return *state_->value; }

    // The first call wins; later ones change nothing.
    void set(T value) {
        if (state_->value) return;
        state_->value.emplace(std::move(value));
        auto waiters = std::move(state_->waiters);
        state_->waiters.clear();
        for (const auto& waiter : waiters) waiter->finish(true);
    }

    QCoro::Task<T> wait() const {
        auto state = state_;
        if (!state->value) {
            Awaiter awaiter{state, nullptr, {}};
            co_await std::move(awaiter);
        }
        co_return T(*state->value);
    }

    // The value, or nothing when `limit` passed on `clock` first.
    QCoro::Task<std::optional<T>> wait(Clock& clock, Clock::Duration limit) const {
        auto state = state_;
        if (!state->value) {
            Awaiter awaiter{state, &clock, limit};
            const bool arrived = co_await std::move(awaiter);
            if (!arrived) co_return std::nullopt;
        }
        co_return T(*state->value);
    }

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        Clock* clock = nullptr;
        Clock::TimerId timer = 0;
        bool finished = false;
        bool arrived = false;

        void finish(bool withValue) {
            if (finished) return;
            finished = true;
            arrived = withValue;
            if (withValue && clock) clock->stopTimer(timer);
            detail::resumeLater(handle);
        }
    };

    struct State {
        std::optional<T> value;
        std::list<std::shared_ptr<Waiter>> waiters;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        Clock* clock;
        Clock::Duration limit;
        std::shared_ptr<Waiter> waiter{};

        bool await_ready() const { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) {
            waiter = std::make_shared<Waiter>();
            waiter->handle = handle;
            waiter->clock = clock;
            state->waiters.push_back(waiter);
            if (clock) {
                std::weak_ptr<Waiter> weak = waiter;
                std::weak_ptr<State> weakState = state;
                waiter->timer = clock->startTimer(limit, [weak, weakState] {
                    const auto found = weak.lock();
                    if (!found) return;
                    if (const auto owner = weakState.lock()) owner->waiters.remove(found);
                    found->finish(false);
                });
            }
        }
        bool await_resume() const { return !waiter || waiter->arrived; }
    };

    std::shared_ptr<State> state_;
};

}  // namespace nimbra::core
