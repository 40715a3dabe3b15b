#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include "App/Core/CancelToken.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::net {

// One GET for a part of the application that must not know the HTTP layer (the design module's
// flag images): the body of a 2xx answer, or nothing for any failure, another status or an empty
// body. `maxBodyBytes` caps the body; a redirect is followed only when asked.
using BodyFetch = std::function<QCoro::Task<std::optional<QByteArray>>(
    QUrl url, bool followRedirects, qint64 maxBodyBytes, core::CancelToken cancel)>;

// A fetch over a direct session of its own whose idle and total time-outs are both `limit`.
BodyFetch directBodyFetch(core::Clock& clock, std::chrono::milliseconds limit);

}  // namespace nimbra::net
