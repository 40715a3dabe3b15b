#pragma once

#include <QCoroTask>

#include "App/Core/CancelToken.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::core {

// Resumes once `duration` has passed on `clock`, or early, on a later turn of the event loop,
// when the token is cancelled. True when the whole time passed. The clock and the token must
// outlive the wait.
QCoro::Task<bool> sleep(Clock& clock, Clock::Duration duration, const CancelToken& token);
QCoro::Task<bool> sleep(Clock& clock, Clock::Duration duration);

}  // namespace nimbra::core
