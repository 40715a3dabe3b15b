#pragma once

#include <type_traits>

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace nimbra::core {

// The pool that blocking calls (socket exchanges, name look-ups, child processes) wait on, apart
// from Qt's global pool so that long waits never starve it.
QThreadPool& blockingPool();

// Runs a blocking call on the pool and resumes the awaiting coroutine on its own thread with the
// result. The call gets its own copy of everything it captures.
template <class Call>
auto runBlocking(Call call) -> QCoro::Task<std::invoke_result_t<Call>> {
    auto future = QtConcurrent::run(&blockingPool(), std::move(call));
    co_return co_await future;
}

}  // namespace nimbra::core
