/*
 * Tests how a country flag gets from an address to a stored picture. The raster functions scale a
 * source into a square and trim the clear margins, FlagImageStore keeps images by key in memory
 * and on disk, and FlagPipeline downloads what the store lacks, checks it, normalises it and hands
 * it over. The pipeline tests run against a local service that counts requests, so sharing,
 * retrying and refusing show up as request counts. Work is asynchronous: a test starts a warm,
 * pumps until it has finished, and calls waitForWrites before looking at the disk.
 */
#include "App/Design/FlagImages.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoroTask>

#include "App/Data/Net/BodyFetch.hpp"
#include "App/Design/FlagQml.hpp"
#include "App/Design/IconProvider.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::design {
namespace {

using namespace std::chrono_literals;
using devservice::Rule;
using test::pumpUntil;

// fill() covers every pixel, so the image has no uninitialised memory and one known alpha
// throughout.
QImage filled(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

std::string pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Copies by length, so the zero bytes inside a PNG survive in the std::string.
    return bytes.toStdString();
}

// A real PNG whose header claims another size (the checksum mended to match).
std::string pngClaiming(int width, int height) {
    std::string png = pngOf(filled({1, 1}, Qt::red));
    // PNG stores its integers with the highest byte first.
    const auto put32 = [&](std::size_t at, quint32 value) {
        for (int i = 0; i < 4; ++i) png[at + i] = char((value >> (24 - 8 * i)) & 0xff);
    };
    // The 8-byte signature, the chunk's length and its type come before this, so the width is at
    // 16 and the height at 20.
    put32(16, quint32(width));
    put32(20, quint32(height));
    quint32 crc = 0xffffffff;
    // The checksum covers the chunk's type and its 13 data bytes, 12 to 28, and is stored right
    // after them at 29. Without mending it a decoder could refuse the file as corrupt, and the
    // claimed size would never be put to the test.
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= quint8(png[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    put32(29, ~crc);
    return png;
}

int opaqueRows(const QImage& image, int column) {
    int rows = 0;
    // Only fully opaque pixels count, so a half-blended edge row makes the total fall short.
    for (int y = 0; y < image.height(); ++y) rows += qAlpha(image.pixel(column, y)) == 255;
    return rows;
}

TEST(FlagRasterTest, ASourceIsCentredAspectKeptAndTrimmedToItsBand) {
    const struct {
        QSize source;
        QSize trimmed;
    } cases[] = {
        {{200, 100}, {120, 60}}, {{100, 200}, {60, 120}}, {{40, 40}, {120, 120}},
        {{1, 1}, {120, 120}},    {{300, 30}, {120, 12}},
    };
    for (const auto& c : cases) {
        const QImage raster = rasterized(filled(c.source, Qt::red), 120);
        ASSERT_EQ(raster.size(), QSize(120, 120)) << c.source.width();
        const QImage trimmed = trimmedTransparentPixels(raster);
        EXPECT_EQ(trimmed.size(), c.trimmed) << c.source.width() << "x" << c.source.height();
        // The middle column must be opaque over the full trimmed height, which rules out a soft or
        // clear row left at the edges.
        EXPECT_EQ(opaqueRows(trimmed, trimmed.width() / 2), c.trimmed.height());
    }
    // The 200 × 100 band lies in the middle: rows 30 to 89.
    const QImage band = rasterized(filled({200, 100}, Qt::red), 120);
    // The band is 60 rows high, so (120 - 60) / 2 = 30 clear rows lie above it. The four probes
    // sit on both sides of each edge.
    EXPECT_EQ(qAlpha(band.pixel(60, 29)), 0);
    EXPECT_EQ(qAlpha(band.pixel(60, 30)), 255);
    EXPECT_EQ(qAlpha(band.pixel(60, 89)), 255);
    EXPECT_EQ(qAlpha(band.pixel(60, 90)), 0);
}

TEST(FlagRasterTest, OnlyAlphaAbove16CountsWhenTrimming) {
    // With no pixel above the limit there is no box to crop to, and the image keeps its size.
    EXPECT_EQ(trimmedTransparentPixels(rasterized(filled({50, 50}, Qt::transparent), 120)).size(),
              QSize(120, 120));

    QImage faint = filled({10, 10}, QColor(0, 0, 0, 16));
    EXPECT_EQ(trimmedTransparentPixels(faint).size(), QSize(10, 10));
    // Two pixels just over the limit span columns 3 to 6 and rows 4 to 7. Both ends count, so the
    // crop is 4 x 4 with the two pixels in opposite corners.
    faint.setPixelColor(3, 4, QColor(0, 0, 0, 17));
    faint.setPixelColor(6, 7, QColor(0, 0, 0, 17));
    const QImage cropped = trimmedTransparentPixels(faint);
    EXPECT_EQ(cropped.size(), QSize(4, 4));
    EXPECT_EQ(qAlpha(cropped.pixel(0, 0)), 17);
    EXPECT_EQ(qAlpha(cropped.pixel(3, 3)), 17);
}

// Six countries have a flag of their own, whatever the code's case; every other code, "de"
// among them, has the globe.
TEST(FlagFallbackTest, OnlySixCountriesHaveABuiltInFlagAndEachOneExists) {
    for (const char* code : {"pl", "PT", "us", "Fi", "ru", "fr"}) {
        const QString icon = builtinFlagIcon(QString::fromLatin1(code));
        EXPECT_EQ(icon, QStringLiteral("flag-") + QString::fromLatin1(code).toLower()) << code;
        // The name alone is not enough: an icon must be registered under it, or the flag would be
        // blank.
        EXPECT_TRUE(hasIcon(icon)) << code;
    }
    for (const char* code : {"de", "DE", "", "p", "pol", "xx"})
        EXPECT_EQ(builtinFlagIcon(QString::fromLatin1(code)), QString()) << code;
}

TEST(FlagStoreTest, FileNamesAreTheKeysSha256InLowerCaseHex) {
    EXPECT_EQ(FlagImageStore::fileName("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.png");
    // The key holds a non-ASCII character as UTF-8 bytes, yet its name is still 64 hex digits plus
    // ".png". One more character in the key gives another name.
    const std::string key = "https://cdn.example/flags/\xC3\xBC.png";
    EXPECT_EQ(FlagImageStore::fileName(key), FlagImageStore::fileName(key));
    EXPECT_EQ(FlagImageStore::fileName(key).size(), 64u + 4u);
    EXPECT_NE(FlagImageStore::fileName(key), FlagImageStore::fileName(key + "?"));
}

TEST(FlagStoreTest, AStoredImageOutlivesItsStoreOnDiskAndABrokenFileCountsAsNone) {
    test::TempDir dir;
    const auto folder = dir.path / "Flags";
    {
        FlagImageStore store(folder);
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask drops the file type bits; the folder must be open to its owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(store.image("k").isNull());
        store.store(filled({12, 8}, Qt::blue), "k");
        EXPECT_EQ(store.image("k").size(), QSize(12, 8));
    }
    // The first store went out of scope without a call to waitForWrites, so this also requires
    // that destroying a store does not lose an image still being written.
    FlagImageStore again(folder);
    const QImage found = again.image("k");
    ASSERT_EQ(found.size(), QSize(12, 8));
    EXPECT_EQ(found.pixelColor(5, 5), QColor(Qt::blue));

    // Written straight into the folder under the name the store will look for, so the bad bytes
    // are met on reading.
    dir.put("Flags/" + FlagImageStore::fileName("broken"), "not a png");
    EXPECT_TRUE(again.image("broken").isNull());
}

// Gives each test a pipeline wired to the local service and a temporary folder. The tests start
// downloads through warm, script the replies with serve and count the requests with asked.
class FlagPipelineTest : public test::LocalServiceTest {
protected:
    std::string address(std::string_view path, std::string_view role = "backend") const {
        return service->roleBase(role) + std::string(path);
    }
    static std::size_t asked(std::string_view path, std::string_view role = "backend") {
        std::size_t count = 0;
        for (const auto& request : service->requests(role)) count += request.path == path;
        return count;
    }
    static void serve(std::string path, std::optional<int> status, std::string body) {
        Rule rule;
        rule.role = "backend";
        rule.path = std::move(path);
        rule.status = status;
        rule.body = std::move(body);
        // The type is always image/png, even for bodies that are not images, so a refusal has to
        // come from the status or the body itself.
        rule.contentType = "image/png";
        service->setRules({rule}, true);
    }

    // Runs warms of every key at once until all returned.
    void warm(FlagPipeline& pipeline, std::vector<std::string> keys) {
        int running = 0;
        for (auto& key : keys) {
            // Counted before the coroutine starts, because a warm that need not wait can finish,
            // and count itself down, inside the call.
            ++running;
            // The lambda captures nothing: the closure is gone at the end of the statement, while
            // parameters live on in the coroutine's frame. left refers to running, which the
            // pumping below keeps in scope until the count is back at zero.
            [](FlagPipeline& flags, std::string k, int& left) -> QCoro::Task<> {
                auto warming = flags.warm(std::move(k));
                co_await warming;
                --left;
            }(pipeline, std::move(key), running);
        }
        ASSERT_TRUE(pumpUntil([&] { return running == 0; }));
    }
    void warm(std::vector<std::string> keys) { warm(pipeline, std::move(keys)); }

    // Members are built in this order, and the order matters: the store needs the folder's path,
    // and the pipeline needs the clock and the store. They are destroyed in reverse, the pipeline
    // before its store.
    test::TempDir dir;
    core::ManualClock clock;
    FlagImageStore store{dir.path / "Flags"};
    FlagPipeline pipeline{net::directBodyFetch(clock, FlagPipeline::requestLimit), store,
                          service->roleBase("backend")};
};

TEST_F(FlagPipelineTest, ASeededFlagIsDownloadedNormalisedStoredAndLoggedByItsFileName) {
    // Static because a Qt message handler is a plain function pointer, so the lambda cannot
    // capture a local. It is cleared first in case the test runs more than once in a process.
    static QStringList lines;
    lines.clear();
    const auto previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.startsWith(QLatin1String("[NimbraFlag]"))) lines << text;
        });
    const std::string key = address("/flags/de.png");
    warm({key});
    // The old handler goes back before any check, so a failing assertion cannot leave this one
    // installed.
    qInstallMessageHandler(previous);

    const QImage stored = store.image(key);
    ASSERT_EQ(stored.size(), QSize(120, 80));
    EXPECT_EQ(stored.pixelColor(60, 5), QColor(0, 0, 0));
    // The line names the hashed file and the final size, not the address that was fetched.
    EXPECT_EQ(lines, QStringList{QString::fromStdString(
                         "[NimbraFlag] " + FlagImageStore::fileName(key) + " -> 120x80")});
    // The image can be served from the store before its file is written, so the disk is checked
    // only after the writes are done.
    store.waitForWrites();
    EXPECT_TRUE(std::filesystem::exists(dir.path / "Flags" / FlagImageStore::fileName(key)));
}

TEST_F(FlagPipelineTest, WarmsOfOneKeyShareOneDownload) {
    const std::string key = address("/flags/nl.png");
    // The three warms overlap, so the later two have to join the download under way instead of
    // finding a stored image.
    warm({key, key, key});
    EXPECT_EQ(asked("/flags/nl.png"), 1u);
    EXPECT_FALSE(store.image(key).isNull());
    // Held now: no request at all.
    warm({key});
    EXPECT_EQ(asked("/flags/nl.png"), 1u);
}

TEST_F(FlagPipelineTest, AFailedDownloadStoresNothingAndTheNextWarmAsksAgain) {
    const struct {
        const char* what;
        std::optional<int> status;
        std::string body;
    } cases[] = {
        {"404", 404, pngOf(filled({20, 10}, Qt::red))},
        {"empty body", 200, ""},
        {"not an image", 200, "hello"},
        {"body over 512 KiB", 200, std::string(512 * 1024 + 1, 'x')},
        {"image over 512 KiB", 200, pngOf(filled({20, 10}, Qt::red)) + std::string(600000, '\0')},
        {"claims 60000 x 60000", 200, pngClaiming(60000, 60000)},
        {"truncated", 200, pngOf(filled({200, 100}, Qt::red)).substr(0, 60)},
    };
    for (const auto& c : cases) {
        // Each case gets a path of its own, numbered by its place in the array, so that its
        // request count starts at zero.
        const std::string path = std::string("/flags/case-") + std::to_string(&c - cases) + ".png";
        serve(path, c.status, c.body);
        const std::string key = address(path);
        warm({key});
        EXPECT_TRUE(store.image(key).isNull()) << c.what;
        warm({key});
        // Two requests for two warms: a failure is not remembered, and the flag can still arrive
        // later.
        EXPECT_EQ(asked(path), 2u) << c.what;
    }
    // A body at the limit is fine.
    const std::string png = pngOf(filled({20, 10}, Qt::red));
    // Padded to exactly 524288 bytes, one fewer than the "body over 512 KiB" case.
    serve("/flags/limit.png", 200, png + std::string(512 * 1024 - png.size(), '\0'));
    warm({address("/flags/limit.png")});
    EXPECT_EQ(store.image(address("/flags/limit.png")).size(), QSize(120, 60));
}

TEST_F(FlagPipelineTest, PlainHttpGoesOnlyToTheBackendBaseItWasGiven) {
    const std::string backend = service->roleBase("backend");
    const std::string refused[] = {
        address("/flags/de.png", "site-eu"),
        address("/flags/de.png", "backend-proxy-1"),
        // The backend's address as a user name in front of another host.
        "http://" + backend.substr(std::string("http://").size()) + "@" +
            service->roleBase("site-eu").substr(std::string("http://").size()) + "/flags/de.png",
        "ftp://127.0.0.1/flags/de.png",
        "not an address",
        "",
    };
    warm({std::begin(refused), std::end(refused)});
    EXPECT_TRUE(service->requests("site-eu").empty());
    EXPECT_TRUE(service->requests("backend-proxy-1").empty());
    // The backend must see nothing either, since the address that carries its name before the @
    // leads to another host.
    EXPECT_TRUE(service->requests("backend").empty());
    for (const auto& key : refused) EXPECT_TRUE(store.image(key).isNull()) << key;

    EXPECT_TRUE(pipeline.mayDownload(QUrl("https://cdn.example/flags/de.png")));
    EXPECT_TRUE(pipeline.mayDownload(QUrl(QString::fromStdString(backend + "/flags/de.png"))));
    // The added 0 makes an address that begins with the base's text but is not under it, so
    // comparing prefixes of the strings is not enough.
    EXPECT_FALSE(pipeline.mayDownload(QUrl(QString::fromStdString(backend + "0/flags/de.png"))));
}

TEST_F(FlagPipelineTest, DestroyingThePipelineEndsItsDownloadsAndStoresNothing) {
    Rule late;
    late.role = "backend";
    late.path = "/flags/late.png";
    // The delay leaves time to destroy the pipeline after the request has arrived but before the
    // reply does.
    late.delayMs = 300;
    late.status = 200;
    late.body = pngOf(filled({20, 10}, Qt::red));
    late.contentType = "image/png";
    service->setRules({late}, true);
    auto doomed =
        std::make_unique<FlagPipeline>(net::directBodyFetch(clock, FlagPipeline::requestLimit),
                                       store, service->roleBase("backend"));
    const std::string key = address("/flags/late.png");
    bool done = false;
    auto warming = [](FlagPipeline& flags, std::string k, bool& finished) -> QCoro::Task<> {
        auto inner = flags.warm(std::move(k));
        co_await inner;
        // By now the pipeline is gone, so after the await this coroutine may touch only the flag
        // passed to it.
        finished = true;
    }(*doomed, key, done);
    ASSERT_TRUE(pumpUntil([] { return asked("/flags/late.png") == 1; }));
    doomed.reset();
    // Whoever was waiting must still be resumed; a download dropped without that would leave the
    // coroutine suspended for good.
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_TRUE(store.image(key).isNull());
}

TEST_F(FlagPipelineTest, ADownloadThatHangsEndsAfterTenSeconds) {
    Rule hang;
    hang.role = "backend";
    hang.path = "/flags/slow.png";
    hang.action = Rule::Action::hang;
    service->setRules({hang}, true);
    bool done = false;
    auto warming = [](FlagPipeline& flags, std::string key, bool& finished) -> QCoro::Task<> {
        auto inner = flags.warm(std::move(key));
        co_await inner;
        finished = true;
    }(pipeline, address("/flags/slow.png"), done);
    // The clock moves only once the request is out, so that the wait being timed has begun.
    ASSERT_TRUE(pumpUntil([] { return asked("/flags/slow.png") == 1; }));
    // The manual clock makes the limit exact without a real wait: still pending at 9.9 s, over at
    // 10 s.
    clock.advance(9900ms);
    EXPECT_FALSE(done);
    clock.advance(100ms);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_TRUE(store.image(address("/flags/slow.png")).isNull());
}

TEST_F(FlagPipelineTest, AFlagStoredBeforeIsFoundOnDiskWithoutARequest) {
    const std::string key = address("/flags/fi.png");
    warm({key});
    ASSERT_EQ(asked("/flags/fi.png"), 1u);
    store.waitForWrites();

    // A second store and pipeline on the same folder stand for a restart: their memory is empty,
    // so the image can only come from disk. The count staying at 1 shows that the disk is tried
    // before the network.
    FlagImageStore relaunched(dir.path / "Flags");
    FlagPipeline again(net::directBodyFetch(clock, FlagPipeline::requestLimit), relaunched,
                       service->roleBase("backend"));
    warm(again, {key});
    EXPECT_EQ(asked("/flags/fi.png"), 1u);
    EXPECT_EQ(relaunched.image(key).size(), QSize(120, 80));
}

}  // namespace
}  // namespace nimbra::design
