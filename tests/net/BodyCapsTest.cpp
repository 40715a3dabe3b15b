/*
 * Checks the limit on response body size by sending real requests to servers on the loopback
 * address. The cases cover bodies that stream without a length, lengths announced in the head,
 * compressed bodies, and bodies written to a sink. Client and servers share one thread: waiting
 * for a reply runs the event loop, which also lets the servers answer. The fixture supplies the
 * session, the request helper and the common check for a refused body.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoroTask>
#include <QTemporaryFile>

#include "App/Data/Net/Session.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/net/LoopbackServers.hpp"

namespace nimbra::net {
namespace {

using test::ScriptedServer;
using test::StreamingServer;

// The refusal text checked in expectRefused spells this number out as 1048576, so the two must
// change together.
constexpr qint64 kCap = 1024 * 1024;

QByteArray gzipped(const QByteArray& plain) {
    z_stream stream{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY),
              Z_OK);
    // The bound is large enough for the whole result, so a single deflate call with Z_FINISH must
    // reach the stream end.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(plain.size()))),
                   Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// The extra headers must each end in a line break, since Content-Length follows directly. The
// length is that of the bytes sent, so for a gzip body it is the compressed size.
QByteArray answerWith(const QByteArray& body, const QByteArray& extraHeaders = {}) {
    return "HTTP/1.1 200 OK\r\n" + extraHeaders +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

class BodyCapsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureApp(); }

    Result fetch(const QByteArray& address, qint64 cap = kCap, QIODevice* sink = nullptr,
                 QByteArray method = "GET") {
        Request request;
        request.method = std::move(method);
        request.url = QUrl(address);
        request.maxBodyBytes = cap;
        request.sink = sink;
        return QCoro::waitFor(session->send(std::move(request)));
    }
    // Fits only requests made with the default cap, because the detail names that number. The
    // first assertion leaves just this helper, and it comes first because error() is read after
    // it.
    static void expectRefused(const Result& result) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ErrorCode::dataLengthExceedsMaximum);
        EXPECT_EQ(result.error().detail, QStringLiteral("a body of more than 1048576 bytes"));
        EXPECT_EQ(result.error().reachedServer, Reached::yes);
    }

    // Declared before the session, whose initializer takes it; members are set up in this order.
    core::ManualClock clock;
    std::shared_ptr<Session> session = Session::direct(clock, timeouts::api);
};

TEST_F(BodyCapsTest, EveryRequestIsCappedEvenWhenItNamesNoCap) {
    EXPECT_EQ(Request().maxBodyBytes, bodyCaps::json);
    StreamingServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                           8 * bodyCaps::json, true);
    Request request;
    request.url = QUrl(server.base() + "/big");
    const Result result = QCoro::waitFor(session->send(std::move(request)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::dataLengthExceedsMaximum);
    // The server stops writing while 256 KiB or more wait unsent, so an incomplete body shows that
    // the client quit early.
    EXPECT_FALSE(server.complete());
}

// The server would send far more than the cap; the client must stop taking it, not wait for it.
TEST_F(BodyCapsTest, ABodyPastTheCapIsRefusedAndNoLongerRead) {
    constexpr qint64 total = 64 * kCap;
    const struct {
        const char* name;
        QByteArray head;
        bool chunked;
    } cases[] = {
        {"chunked, no length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true},
        {"no length, ended by closing", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false},
        {"an error status", "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, since it starts its answer only once and its count of
        // written bytes is never reset.
        StreamingServer server(c.head, total, c.chunked);
        expectRefused(fetch(server.base() + "/big"));
        // The count includes bytes still sitting in socket buffers, so it may pass the cap of 1
        // MiB; the limit of 32 MiB leaves room for that.
        EXPECT_LT(server.written, total / 2);
    }
}

// Refused on the head: no time passes on the clock and no body byte is sent, so only the
// announced length can end it.
TEST_F(BodyCapsTest, AnAnnouncedLengthPastTheCapIsRefusedBeforeTheBody) {
    StreamingServer server("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n", 0, false);
    expectRefused(fetch(server.base() + "/big"));

    // A HEAD announces what a GET would bring.
    ScriptedServer heads([](const QByteArray&) {
        return QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n");
    });
    // The same announced length of 100 MiB is accepted here because no body follows the answer to
    // a HEAD.
    const Result head = fetch(heads.base() + "/", kCap, nullptr, "HEAD");
    ASSERT_TRUE(head) << head.error().describe().toStdString();
    EXPECT_EQ(head.response().status, 200);
}

// Counted as it inflates: a small compressed body may not grow past the cap. Only what was
// offered is taken, and a stream that breaks off is no body.
TEST_F(BodyCapsTest, ACompressedBodyIsCappedByWhatItInflatesTo) {
    // Exactly the cap, which must still pass: only a body of more than 1048576 bytes is refused.
    const QByteArray fits(kCap, 'a');
    const QByteArray bomb = gzipped(QByteArray(64 * kCap, '\0'));
    // Keeps the case honest: the announced compressed length is under a quarter of the cap, so
    // only the inflated size can cause the refusal.
    ASSERT_LT(bomb.size(), kCap / 4);
    const QByteArray gzip = "Content-Encoding: gzip\r\n";
    ScriptedServer server([&](const QByteArray& target) {
        if (target == "/fits") return answerWith(gzipped(fits), gzip);
        if (target == "/bomb") return answerWith(bomb, gzip);
        // The length header matches the shortened body, so the HTTP message is whole and only the
        // gzip stream ends early. Sixteen bytes take the 8-byte trailer and the end of the
        // compressed data.
        if (target == "/cut") return answerWith(gzipped(fits).chopped(16), gzip);
        return answerWith("not brotli", "Content-Encoding: br\r\n");
    });
    const Result inflated = fetch(server.base() + "/fits");
    ASSERT_TRUE(inflated) << inflated.error().describe().toStdString();
    EXPECT_EQ(inflated.response().body, fits);
    EXPECT_TRUE(server.heads.back().contains("Accept-Encoding: gzip, deflate\r\n"));

    expectRefused(fetch(server.base() + "/bomb"));

    for (const char* target : {"/cut", "/brotli"}) {
        const Result broken = fetch(server.base() + target);
        ASSERT_FALSE(broken) << target;
        EXPECT_EQ(broken.error().code, ErrorCode::badServerResponse) << target;
    }
}

TEST_F(BodyCapsTest, ASinkTakesASuccessfulBodyAndOnlyThat) {
    const QByteArray large(3 * kCap, 'p');
    ScriptedServer server([&](const QByteArray& target) {
        if (target == "/package") return answerWith(large);
        return QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing");
    });
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    // The body is three times the default cap, so this request raises its own cap to 4 MiB.
    const Result stored = fetch(server.base() + "/package", 4 * kCap, &sink);
    ASSERT_TRUE(stored) << stored.error().describe().toStdString();
    EXPECT_TRUE(stored.response().body.isEmpty());
    EXPECT_EQ(sink.data(), large);

    QBuffer untouched;
    untouched.open(QIODevice::WriteOnly);
    const Result missing = fetch(server.base() + "/gone", 4 * kCap, &untouched);
    // A 404 is still a completed exchange: its body goes into the response, and the sink stays
    // empty.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing.response().body, "missing");
    EXPECT_TRUE(untouched.data().isEmpty());

    // A sink that cannot take the bytes ends the exchange.
    QBuffer closed;
    const Result unwritten = fetch(server.base() + "/package", 4 * kCap, &closed);
    ASSERT_FALSE(unwritten);
    EXPECT_EQ(unwritten.error().code, ErrorCode::cannotWriteToFile);
}

}  // namespace
}  // namespace nimbra::net
