#include "App/Data/Net/Session.hpp"

#include <algorithm>
#include <coroutine>
#include <cstring>
#include <functional>

#include <QIODevice>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <zlib.h>

namespace nimbra::net {

namespace {

bool isHttpScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

Result refusal(ErrorCode code, const char* detail) {
    return Error{code, Reached::no, std::nullopt, QString::fromLatin1(detail)};
}

// A header whose name is not a plain token, or whose value holds a line break or NUL, would end
// its line early and start one the caller never set.
bool headerIsSound(const Header& header) {
    if (header.first.isEmpty()) return false;
    for (const char c : header.first) {
        if (c <= ' ' || c == ':' || c == '\x7f') return false;
    }
    for (const char c : header.second) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request sent on after a redirect answer: 307 and 308 keep the method and body; the others
// turn anything but a HEAD into a GET without a body.
Request redirected(Request request, int status, QUrl target) {
    request.url = std::move(target);
    if (status != 307 && status != 308 && request.method != "HEAD") {
        request.method = "GET";
        request.body.reset();
        std::erase_if(request.headers, [](const Header& header) {
            return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        });
    }
    return request;
}

// A request body that can be read once only. Qt's HTTP layer silently sends a request again
// when a kept-alive connection drops before the answer; with a body it cannot rewind, it gives
// up with ContentReSendError instead, so a POST or DELETE that may have been acted on never goes
// out twice.
class OnceDevice final : public QIODevice {
public:
    explicit OnceDevice(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    // Without the base's warning: failing is the point.
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    qint64 bytesAvailable() const override {
        return data_.size() - offset_ + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = std::min(max, data_.size() - offset_);
        std::memcpy(out, data_.constData() + offset_, static_cast<std::size_t>(n));
        offset_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 offset_ = 0;
};

bool mayBeRepeated(const QByteArray& method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

struct DeleteLater {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Inflates a gzip or zlib body a piece at a time, so that what it grows to is counted before
// it is held. The loader's own decompression would inflate ahead of any count.
class BodyInflater {
public:
    BodyInflater() { ready_ = inflateInit2(&stream_, 15 + 32) == Z_OK; }
    ~BodyInflater() {
        if (ready_) inflateEnd(&stream_);
    }
    BodyInflater(const BodyInflater&) = delete;
    BodyInflater& operator=(const BodyInflater&) = delete;

    // Hands each inflated piece to `keep`, which returns false to stop; false for a body that is
    // no gzip or zlib stream.
    template <class Keep>
    bool feed(const QByteArray& in, Keep&& keep) {
        if (!ready_) return false;
        fed_ = true;
        if (ended_) return true;
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        stream_.avail_in = static_cast<uInt>(in.size());
        for (;;) {
            stream_.next_out = reinterpret_cast<Bytef*>(piece_.data());
            stream_.avail_out = static_cast<uInt>(piece_.size());
            const int code = inflate(&stream_, Z_NO_FLUSH);
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) return false;
            const auto produced = piece_.size() - static_cast<qsizetype>(stream_.avail_out);
            if (produced > 0 && !keep(QByteArray(piece_.constData(), produced))) return true;
            if (code == Z_STREAM_END) {
                ended_ = true;
                return true;
            }
            // All taken and nothing more pending, or no progress without more input.
            if ((stream_.avail_in == 0 && stream_.avail_out != 0) || code == Z_BUF_ERROR) {
                return true;
            }
        }
    }
    // Some of the body came but its stream never ended.
    bool cutShort() const { return fed_ && !ended_; }

private:
    z_stream stream_{};
    QByteArray piece_ = QByteArray(65536, Qt::Uninitialized);
    bool ready_ = false;
    bool fed_ = false;
    bool ended_ = false;
};

// Watches one running reply: the idle and total time-outs on the clock, the caller's token, how
// far the exchange got, and the body, taken as it arrives and held to its cap.
class Watch {
public:
    enum class Stop { none, idle, total, cancelled, tooLarge, sinkFailed, undecodable };

    Watch(core::Clock& clock, QNetworkReply* reply, Timeouts limits, const Request& request)
        : clock_(clock),
          reply_(reply),
          limits_(limits),
          maxBody_(request.maxBodyBytes),
          sink_(request.sink),
          head_(request.method == "HEAD") {}

    ~Watch() {
        if (idleTimer_) clock_.stopTimer(idleTimer_);
        if (totalTimer_) clock_.stopTimer(totalTimer_);
    }

    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    void begin(const core::CancelToken& cancel) {
        lastActivity_ = clock_.now();
        armIdle(limits_.idle);
        totalTimer_ = clock_.startTimer(limits_.total, [this] {
            totalTimer_ = 0;
            halt(Stop::total);
        });
        QObject::connect(reply_, &QNetworkReply::requestSent, &alive_, [this] {
            requestSent_ = true;
            touch();
        });
        QObject::connect(reply_, &QNetworkReply::uploadProgress, &alive_,
                         [this](qint64, qint64) { touch(); });
        QObject::connect(reply_, &QNetworkReply::encrypted, &alive_, [this] { touch(); });
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, &alive_, [this] {
            answerStarted_ = true;
            touch();
            refuseAnnouncedLength();
        });
        QObject::connect(reply_, &QNetworkReply::downloadProgress, &alive_,
                         [this](qint64 received, qint64) {
                             if (received > 0) answerStarted_ = true;
                             touch();
                         });
        QObject::connect(reply_, &QNetworkReply::readyRead, &alive_, [this] { take(); });
        registration_ = cancel.onCancel([this] { halt(Stop::cancelled); });
    }

    // Moves what the reply holds into the body or the sink, inflated and counted; past the cap
    // it stops the exchange and keeps nothing more.
    void take() {
        while (reply_->bytesAvailable() > 0) {
            if (overflowed_ || sinkFailed_ || undecodable_) {
                reply_->skip(reply_->bytesAvailable());
                return;
            }
            const QByteArray chunk =
                reply_->read(std::min<qint64>(reply_->bytesAvailable(), 65536));
            if (chunk.isEmpty()) return;
            if (!routed_) route();
            if (undecodable_) continue;
            if (!inflater_) {
                keep(chunk);
            } else if (!inflater_->feed(chunk, [this](const QByteArray& piece) {
                           keep(piece);
                           return !overflowed_ && !sinkFailed_;
                       })) {
                undecodable_ = true;
                halt(Stop::undecodable);
            }
        }
    }

    // Ends the exchange inside the caller's call, for Session::abort; a reply that has already
    // finished keeps its result.
    void haltNow() {
        if (reply_->isFinished()) return;
        if (stop_ == Stop::none) stop_ = Stop::cancelled;
        reply_->abort();
    }

    Stop stop() const { return stop_; }
    // The cap a body passed, when one did.
    std::optional<qint64> overflowed() const {
        return overflowed_ ? std::optional<qint64>(overflowCap_) : std::nullopt;
    }
    bool sinkFailed() const { return sinkFailed_; }
    // An encoding not offered, or a stream that broke.
    bool undecodable() const { return undecodable_; }
    bool cutShort() const { return inflater_ && inflater_->cutShort(); }
    QByteArray takeBody() { return std::move(body_); }
    bool requestSent() const { return requestSent_; }
    bool answerStarted() const { return answerStarted_; }
    void noteAnswer() { answerStarted_ = true; }

    // For an exchange we ended ourselves. Qt tells that the request left only after the fact,
    // from its own thread, so a time-out can fire while bytes are already on their way; only an
    // answer settles it, and without one it stays unknown.
    Reached reached() const { return answerStarted_ ? Reached::yes : Reached::unknown; }

private:
    void touch() { lastActivity_ = clock_.now(); }

    // Where the body goes, and how it is encoded: only what the request offered to take.
    void route() {
        routed_ = true;
        toSink_ = sinkTakes(status());
        const QByteArray encoding = reply_->rawHeader("Content-Encoding").trimmed().toLower();
        if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate") {
            inflater_.emplace();
        } else if (!encoding.isEmpty() && encoding != "identity") {
            undecodable_ = true;
            halt(Stop::undecodable);
        }
    }

    void keep(const QByteArray& piece) {
        received_ += piece.size();
        if (received_ > capFor(toSink_)) {
            overflow(capFor(toSink_));
        } else if (!toSink_) {
            body_ += piece;
        } else if (sink_->write(piece) != piece.size()) {
            sinkFailed_ = true;
            halt(Stop::sinkFailed);
        }
    }

    int status() const {
        return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    bool sinkTakes(int status) const { return sink_ && status >= 200 && status <= 299; }
    // The sink's body may be as long as the request allows; any other answer of a request with
    // a sink stays in memory and is held to the JSON cap.
    qint64 capFor(bool toSink) const {
        return sink_ && !toSink ? std::min(maxBody_, bodyCaps::json) : maxBody_;
    }

    // A length announced past the cap is refused before a byte of the body is read. It counts
    // the bytes on the wire, which a compressed body only grows from. A HEAD announces what a GET
    // would bring.
    void refuseAnnouncedLength() {
        if (head_) return;
        bool known = false;
        const qint64 announced = reply_->rawHeader("Content-Length").trimmed().toLongLong(&known);
        const qint64 cap = capFor(sinkTakes(status()));
        if (known && announced > cap) overflow(cap);
    }

    void overflow(qint64 cap) {
        if (overflowed_) return;
        overflowed_ = true;
        overflowCap_ = cap;
        body_.clear();
        halt(Stop::tooLarge);
    }

    // One timer per quiet stretch rather than one per byte: when it fires early it re-arms for
    // what is left.
    void armIdle(core::Clock::Duration after) {
        idleTimer_ = clock_.startTimer(after, [this] {
            idleTimer_ = 0;
            const auto quiet =
                std::chrono::duration_cast<core::Clock::Duration>(clock_.now() - lastActivity_);
            if (quiet >= limits_.idle) {
                halt(Stop::idle);
            } else {
                armIdle(limits_.idle - quiet);
            }
        });
    }

    void halt(Stop why) {
        if (stop_ != Stop::none || reply_->isFinished()) return;
        stop_ = why;
        // Aborting finishes the reply and resumes the exchange; never inside the timer's or the
        // canceller's own call.
        QNetworkReply* reply = reply_;
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (reply->isRunning()) reply->abort();
            },
            Qt::QueuedConnection);
    }

    core::Clock& clock_;
    QNetworkReply* reply_;
    // The context of the reply's connections: the reply outlives the watch until its deferred
    // delete, and signals the loader's thread queued before an abort still arrive after it.
    QObject alive_;
    Timeouts limits_;
    qint64 maxBody_;
    QIODevice* sink_;
    bool head_;
    QByteArray body_;
    qint64 received_ = 0;
    bool routed_ = false;
    bool toSink_ = false;
    std::optional<BodyInflater> inflater_;
    bool undecodable_ = false;
    bool overflowed_ = false;
    qint64 overflowCap_ = 0;
    bool sinkFailed_ = false;
    core::Clock::TimePoint lastActivity_{};
    core::Clock::TimerId idleTimer_ = 0;
    core::Clock::TimerId totalTimer_ = 0;
    core::CancelToken::Registration registration_;
    Stop stop_ = Stop::none;
    bool requestSent_ = false;
    bool answerStarted_ = false;
};

Result finish(QNetworkReply* reply, Watch& watch) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) watch.noteAnswer();
    // What came after the last signal.
    watch.take();
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError) {
        switch (watch.stop()) {
            case Watch::Stop::idle:
                return Error{ErrorCode::timedOut, watch.reached(), std::nullopt,
                             QStringLiteral("idle time-out")};
            case Watch::Stop::total:
                return Error{ErrorCode::timedOut, watch.reached(), std::nullopt,
                             QStringLiteral("total time-out")};
            case Watch::Stop::cancelled:
                return Error{ErrorCode::cancelled, watch.reached(), std::nullopt,
                             QStringLiteral("cancelled")};
            case Watch::Stop::tooLarge:
            case Watch::Stop::sinkFailed:
            case Watch::Stop::undecodable:
            case Watch::Stop::none:
                break;
        }
    }
    if (const auto cap = watch.overflowed()) {
        return Error{ErrorCode::dataLengthExceedsMaximum, Reached::yes, std::nullopt,
                     QStringLiteral("a body of more than %1 bytes").arg(*cap)};
    }
    if (watch.sinkFailed()) {
        return Error{ErrorCode::cannotWriteToFile, Reached::yes, std::nullopt,
                     QStringLiteral("the body could not be written")};
    }
    if (watch.undecodable() ||
        (status.isValid() && error == QNetworkReply::NoError && watch.cutShort())) {
        return Error{ErrorCode::badServerResponse, Reached::yes, std::nullopt,
                     QStringLiteral("a body that does not decode")};
    }
    // Loader errors below 200 are the network's and the proxy's; above, Qt's names for
    // HTTP statuses, which are answers.
    const bool transportFailed = error != QNetworkReply::NoError &&
                                 (error < 200 || error == QNetworkReply::ContentReSendError);
    if (status.isValid() && !transportFailed) {
        Response response;
        response.status = status.toInt();
        response.headers.reserve(static_cast<std::size_t>(reply->rawHeaderPairs().size()));
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
            response.headers.emplace_back(name, value);
        }
        response.body = watch.takeBody();
        response.url = reply->url();
        return response;
    }
    if (!transportFailed && error == QNetworkReply::NoError) {
        return Error{ErrorCode::badServerResponse, Reached::yes, std::nullopt,
                     QStringLiteral("not an HTTP answer")};
    }
    return errorFromReply(error, reply->errorString(), watch.requestSent(), watch.answerStarted());
}

}  // namespace

// One exchange waiting for its reply. The finished signal resumes it on a later turn of the loop,
// once the reply's own emission has returned; Session::abort resumes it at once instead.
struct Session::Running {
    Running(std::list<Running*>& list, core::CancelToken token, std::function<void()> stop)
        : cancel(std::move(token)), halt(std::move(stop)), in(list) {
        in.push_back(this);
    }
    ~Running() { in.remove(this); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    core::CancelToken cancel;
    std::function<void()> halt;
    std::list<Running*>& in;
    std::coroutine_handle<> waiting;
    // The queued resume's receiver: it goes with the exchange, and a resume not yet delivered
    // goes with it.
    QObject context;

    void resume() {
        if (const auto handle = std::exchange(waiting, {})) handle.resume();
    }

    struct Finished {
        Running& running;
        QNetworkReply* reply;

        bool await_ready() const { return reply->isFinished(); }
        void await_suspend(std::coroutine_handle<> handle) {
            running.waiting = handle;
            QObject::connect(
                reply, &QNetworkReply::finished, &running.context,
                [&running = running] { running.resume(); }, Qt::QueuedConnection);
        }
        void await_resume() const {}
    };
};

Session::Session(core::Clock& clock, std::optional<LocalProxy> proxy, Timeouts timeouts)
    : clock_(clock),
      proxy_(std::move(proxy)),
      timeouts_(timeouts),
      manager_(std::make_unique<QNetworkAccessManager>()) {
    // An explicit proxy on the manager: neither the application's nor the system's proxy
    // settings apply, and a proxied session has no direct way to fall back to.
    if (proxy_) {
        manager_->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                         static_cast<quint16>(proxy_->port), proxy_->username,
                                         proxy_->password));
    } else {
        manager_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
}

Session::~Session() = default;

void Session::abort(const core::CancelToken& cancel) {
    const auto keep = shared_from_this();
    // A resumed exchange may end others or start new ones: look again after each.
    for (;;) {
        const auto found = std::find_if(running_.begin(), running_.end(), [&](Running* running) {
            return running->waiting && running->cancel == cancel;
        });
        if (found == running_.end()) return;
        Running& running = **found;
        running.halt();
        running.resume();
    }
}

std::shared_ptr<Session> Session::direct(core::Clock& clock, Timeouts timeouts) {
    return std::shared_ptr<Session>(new Session(clock, std::nullopt, timeouts));
}

std::shared_ptr<Session> Session::throughProxy(core::Clock& clock, LocalProxy proxy,
                                               Timeouts timeouts) {
    return std::shared_ptr<Session>(new Session(clock, std::move(proxy), timeouts));
}

QCoro::Task<Result> Session::send(Request request, core::CancelToken cancel) {
    const auto keep = shared_from_this();
    if (!request.url.isValid() || request.url.host().isEmpty()) {
        co_return refusal(ErrorCode::badURL, "not a valid address");
    }
    if (!isHttpScheme(request.url)) {
        co_return refusal(ErrorCode::unsupportedURL, "not an http or https address");
    }
    if (!std::all_of(request.headers.begin(), request.headers.end(), headerIsSound)) {
        co_return refusal(ErrorCode::badURL, "a header name or value that cannot be sent");
    }
    const bool carriesCredentials = request.carriesCredentials();
    if (carriesCredentials && !mayCarryCredentials(request.url)) {
        co_return refusal(ErrorCode::insecureRequestRefused,
                          "credentials go only to https or to loopback");
    }
    if (cancel.isCancelled()) co_return refusal(ErrorCode::cancelled, "cancelled");

    // Redirects are followed here rather than by the loader, whose user-verified policy ends a
    // chain of two or more with the answer of a redirect; each hop is checked before it leaves.
    // The total time-out spans every hop.
    const Timeouts limits = timeouts_.narrowedBy(request.idleTimeout, request.totalTimeout);
    const auto deadline = clock_.now() + limits.total;
    const int maxRedirects = QNetworkRequest().maximumRedirectsAllowed();
    for (int hop = 0;; ++hop) {
        const auto left =
            std::chrono::duration_cast<core::Clock::Duration>(deadline - clock_.now());
        Result result;
        if (hop > 0 && cancel.isCancelled()) {
            result = Error{ErrorCode::cancelled, Reached::yes, std::nullopt,
                           QStringLiteral("cancelled")};
        } else if (hop > 0 && left <= core::Clock::Duration::zero()) {
            result = Error{ErrorCode::timedOut, Reached::yes, std::nullopt,
                           QStringLiteral("total time-out")};
        } else {
            auto exchanging = exchange(request, Timeouts{limits.idle, left}, cancel);
            result = co_await exchanging;
        }
        // An earlier hop was answered: the service saw the request.
        if (!result && hop > 0) {
            Error error = result.error();
            error.reachedServer = Reached::yes;
            co_return error;
        }
        if (!result || !request.followRedirects || !isRedirect(result.response().status)) {
            co_return result;
        }
        const auto location = result.response().header("Location");
        if (!location) co_return result;

        const QUrl from = result.response().url;
        const QUrl to = from.resolved(QUrl::fromEncoded(*location));
        if (!to.isValid() || to.host().isEmpty()) {
            co_return Error{ErrorCode::badServerResponse, Reached::yes, std::nullopt,
                            QStringLiteral("a redirect to no valid address")};
        }
        if (!isHttpScheme(to)) {
            co_return Error{ErrorCode::unsupportedURL, Reached::yes, std::nullopt,
                            QStringLiteral("a redirect to neither http nor https")};
        }
        const bool downgrade =
            from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
            to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
        if (downgrade || (carriesCredentials && !mayCarryCredentials(to))) {
            co_return Error{ErrorCode::insecureRequestRefused, Reached::yes, std::nullopt,
                            QStringLiteral("redirect refused")};
        }
        // Without its credentials the other origin's answer would be taken for the one asked
        // (a 401 from anyone would sign the user out); with them it would hand them over.
        if (carriesCredentials && !sameOrigin(from, to)) {
            co_return Error{ErrorCode::insecureRequestRefused, Reached::yes, std::nullopt,
                            QStringLiteral("a redirect to another origin with credentials")};
        }
        if (hop == maxRedirects) {
            co_return Error{ErrorCode::httpTooManyRedirects, Reached::yes, std::nullopt,
                            QStringLiteral("too many redirects")};
        }
        request = redirected(std::move(request), result.response().status, to);
    }
}

QCoro::Task<Result> Session::exchange(const Request& request, Timeouts limits,
                                      const core::CancelToken& cancel) {
    QNetworkRequest outgoing(request.url);
    for (const auto& [name, value] : request.headers) outgoing.setRawHeader(name, value);
    // Named here, the loader leaves bodies as they come, for the watch to inflate and count.
    if (!request.hasHeader("Accept-Encoding"))
        outgoing.setRawHeader("Accept-Encoding", "gzip, deflate");
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::ManualRedirectPolicy);
    outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                          QNetworkRequest::AlwaysNetwork);
    outgoing.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    outgoing.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    outgoing.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        outgoing.setSslConfiguration(tls);
    }

    QNetworkReply* started = nullptr;
    if (request.method == "GET" && !request.body) {
        started = manager_->get(outgoing);
    } else if (request.method == "HEAD" && !request.body) {
        started = manager_->head(outgoing);
    } else if (!mayBeRepeated(request.method)) {
        // Qt answers a proxy's 407 by sending the request again, which a body read once cannot
        // be: the credentials go with the first try. Only plain http: over https the header
        // would travel inside the tunnel to the service.
        if (proxy_ && !proxy_->username.isEmpty() &&
            request.url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
            outgoing.setRawHeader(
                "Proxy-Authorization",
                "Basic " +
                    (proxy_->username + QLatin1Char(':') + proxy_->password).toUtf8().toBase64());
        }
        const QByteArray body = request.body.value_or(QByteArray());
        auto* device = new OnceDevice(body);
        outgoing.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        outgoing.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        started = manager_->sendCustomRequest(outgoing, request.method, device);
        device->setParent(started);
    } else if (request.body) {
        started = manager_->sendCustomRequest(outgoing, request.method, *request.body);
    } else {
        started = manager_->sendCustomRequest(outgoing, request.method);
    }
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(started);

    Watch watch(clock_, reply.get(), limits, request);
    watch.begin(cancel);
    {
        Running running(running_, cancel, [&watch] { watch.haltNow(); });
        co_await Running::Finished{running, reply.get()};
    }
    co_return finish(reply.get(), watch);
}

}  // namespace nimbra::net
