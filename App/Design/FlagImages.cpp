/*
 * Downloads flags, brings them to a common form and keeps them in memory and as files. warm() asks
 * the store first, then waits for a running download of the same key or starts one; download()
 * checks the address, fetches, decodes, scales, trims, stores and signals. The store guards its
 * map with a mutex and writes files on one background thread, while the pipeline's own map has no
 * lock and relies on being used from one thread.
 */
#include "App/Design/FlagImages.hpp"

#include <sys/stat.h>

#include <cstdio>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>

#include "App/Core/SystemLog.hpp"

namespace nimbra::design {

QImage rasterized(const QImage& image, int side) {
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    const QSizeF points = image.deviceIndependentSize();
    // The smaller factor fits the whole image in: 60×40 on a side of 120 gives min(2, 3) = 2,
    // drawn 120×80 with 20 free rows above and below. The lower bound of 1 avoids dividing by zero
    // for an empty image.
    const double factor =
        std::min(side / std::max(points.width(), 1.0), side / std::max(points.height(), 1.0));
    const QSizeF drawn = points * factor;
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(
        QRectF(QPointF((side - drawn.width()) / 2, (side - drawn.height()) / 2), drawn), image);
    return canvas;
}

QImage trimmedTransparentPixels(const QImage& image) {
    if (image.isNull()) return image;
    const QImage bitmap = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull()) return image;
    // The bounds start inside out, so `right` is still -1 after the loop when no pixel passed.
    int left = bitmap.width(), right = -1, top = bitmap.height(), bottom = -1;
    for (int y = 0; y < bitmap.height(); ++y) {
        const uchar* row = bitmap.constScanLine(y);
        for (int x = 0; x < bitmap.width(); ++x) {
            // In RGBA8888 the alpha is the fourth byte of each pixel, whatever the machine's byte
            // order.
            if (row[x * 4 + 3] <= 16) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return image;
    QImage cropped = bitmap.copy(left, top, right - left + 1, bottom - top + 1);
    if (cropped.isNull()) return image;
    cropped.setDevicePixelRatio(1);
    return cropped;
}

FlagImageStore::FlagImageStore(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    ::chmod(folder_.c_str(), 0700);
    // One thread runs the writes in the order of the store() calls, so the last image stored for a
    // key is also the last one written.
    writer_.setMaxThreadCount(1);
}

FlagImageStore::~FlagImageStore() {
    waitForWrites();
}

std::filesystem::path FlagImageStore::defaultFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return std::filesystem::path(base.toStdString()) / "eu.nimbra-vpn.mac" / "Flags";
}

// Hashing gives any key, whatever its length or characters, a valid file name of 68 characters.
std::string FlagImageStore::fileName(const std::string& key) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256);
    return digest.toHex().toStdString() + ".png";
}

QImage FlagImageStore::image(const std::string& key) {
    {
        std::lock_guard guard(lock_);
        if (const auto found = images_.find(key); found != images_.end()) return found->second;
    }
    // Read and decoded without the lock, so a slow disk does not hold up other threads.
    QFile file(QString::fromStdString((folder_ / fileName(key)).string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QImage decoded;
    if (!decoded.loadFromData(file.readAll(), "PNG")) return {};
    std::lock_guard guard(lock_);
    // Another thread may have filled the key meanwhile: its image is kept and returned, and this
    // one is dropped.
    return images_.try_emplace(key, decoded).first->second;
}

void FlagImageStore::store(const QImage& image, const std::string& key) {
    {
        std::lock_guard guard(lock_);
        // In memory before the file is written, so image() finds it at once.
        images_[key] = image;
    }
    const QString path = QString::fromStdString((folder_ / fileName(key)).string());
    writer_.start([image, path] {
        // QSaveFile writes to a temporary file that replaces the real one on commit, so a reader
        // never meets half a PNG and a failed write leaves the earlier file.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return;
        if (!image.save(&file, "PNG")) {
            file.cancelWriting();
            return;
        }
        file.commit();
    });
}

void FlagImageStore::waitForWrites() {
    writer_.waitForDone();
}

namespace {

QImage decoded(const QByteArray& body) {
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A small file may claim a huge size: its header is judged before anything is allocated.
    // (Qt's own allocation limit is process-wide, so it is not the tool here.)
    const QSize size = reader.size();
    constexpr qint64 limit = qint64(FlagPipeline::decodeLimitMiB) * 1024 * 1024;
    // Counts four bytes a pixel: 8 MiB allows 2,097,152 pixels, so 1448×1448 passes and 1449×1449
    // does not. The 64-bit product cannot overflow for sizes that would overflow an int. A header
    // that yields no size is refused too.
    if (!size.isValid() || qint64(size.width()) * size.height() * 4 > limit) return {};
    return reader.read();
}

}  // namespace

FlagPipeline::FlagPipeline(Fetch fetch, FlagImageStore& store, std::string backendBase)
    : store_(store), backendBase_(QString::fromStdString(backendBase)), fetch_(std::move(fetch)) {}

FlagPipeline::~FlagPipeline() {
    *alive_ = false;
    // Comes after alive_ is cleared, so a download resumed by the cancel already sees that the
    // pipeline is going.
    cancel_.cancel();
}

// Any https address with a host and no user info passes. Otherwise scheme, host, port and the
// start of the path must match the backend base; a port left out counts as the scheme's default,
// so http without a port matches a base that spells out 80.
bool FlagPipeline::mayDownload(const QUrl& url) const {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) return true;
    // Plain http only to the very host and port the backend was given as.
    return backendBase_.isValid() && !backendBase_.host().isEmpty() &&
           url.scheme().compare(backendBase_.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(backendBase_.host(), Qt::CaseInsensitive) == 0 &&
           url.port(url.scheme() == QLatin1String("http") ? 80 : 443) ==
               backendBase_.port(backendBase_.scheme() == QLatin1String("http") ? 80 : 443) &&
           url.path().startsWith(backendBase_.path());
}

QCoro::Task<> FlagPipeline::warm(std::string key) {
    if (!store_.image(key).isNull()) co_return;
    if (const auto running = inFlight_.find(key); running != inFlight_.end()) {
        // Copied out of the map, as the download's owner erases the entry before it wakes those
        // waiting.
        const core::Completion<bool> done = running->second;
        auto waiting = done.wait();
        co_await waiting;
        co_return;
    }
    core::Completion<bool> done;
    // Entered before the download starts, so a second call for the key waits instead of fetching
    // again.
    inFlight_.emplace(key, done);
    const auto alive = alive_;
    auto downloading = download(key);
    co_await downloading;
    // The pipeline may be gone by now, hence the check through the local copy of the shared flag.
    // `done` is local as well and is set in either case, so those waiting always return.
    if (*alive) inFlight_.erase(key);
    done.set(true);
}

QCoro::Task<> FlagPipeline::download(std::string key) {
    const QUrl url(QString::fromStdString(key), QUrl::StrictMode);
    if (!mayDownload(url)) co_return;
    // A plain http address stays on the backend: no redirect takes it elsewhere.
    const bool followRedirects =
        url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // Local copies, because the pipeline may be destroyed while the fetch is awaited.
    const Fetch fetch = fetch_;
    const auto alive = alive_;
    auto fetching = fetch(url, followRedirects, maxBodyBytes, cancel_);
    const std::optional<QByteArray> body = co_await fetching;
    // The flag is tested first: after destruction no member may be touched.
    if (!*alive || !body || body->isEmpty()) co_return;
    const QImage image = decoded(*body);
    if (image.isNull()) co_return;
    // Scaling comes first, so the trimmed flag is at most 120 pixels either way: an opaque 60×40
    // image ends as 120×80.
    const QImage flag = trimmedTransparentPixels(rasterized(image, side));

    // The file name stands for the address, which may carry whatever the server put in it.
    char line[160];
    std::snprintf(line, sizeof line, "[NimbraFlag] %s -> %.0fx%.0f",
                  FlagImageStore::fileName(key).c_str(), flag.deviceIndependentSize().width(),
                  flag.deviceIndependentSize().height());
    core::systemLog(line);
    // Stored before the signal, so a receiver that asks the store finds the image.
    store_.store(flag, key);
    emit stored(QString::fromStdString(key));
}

}  // namespace nimbra::design
