#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <QUrl>

#include "App/Core/CancelToken.hpp"
#include "App/Core/Completion.hpp"

class QQmlEngine;

namespace nimbra::design {

// `image` drawn whole, centred and aspect kept, on a transparent `side` × `side` canvas.
QImage rasterized(const QImage& image, int side);
// `image` cropped to the pixels whose alpha is above 16; unchanged when none is.
QImage trimmedTransparentPixels(const QImage& image);

// Flag images by key (the flag's address), in memory for the life of the process and as PNG files
// in one folder. Any thread.
class FlagImageStore {
public:
    // Creates the folder (0700) when missing; a failure only means files are not kept.
    explicit FlagImageStore(std::filesystem::path folder);
    // Waits for the files still being written.
    ~FlagImageStore();
    FlagImageStore(const FlagImageStore&) = delete;
    FlagImageStore& operator=(const FlagImageStore&) = delete;

    // The application's folder: $XDG_DATA_HOME/eu.nimbra-vpn.mac/Flags.
    static std::filesystem::path defaultFolder();
    // Lower-case hex SHA-256 of the key's UTF-8 bytes, and ".png".
    static std::string fileName(const std::string& key);

    // Null when neither memory nor the folder has the key; an unreadable file counts as none.
    QImage image(const std::string& key);
    // Keeps the image at once and writes its file in the background; a failed write is ignored.
    void store(const QImage& image, const std::string& key);
    // Blocks until the background writes so far are done.
    void waitForWrites();

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::mutex lock_;
    std::map<std::string, QImage> images_;
    QThreadPool writer_;
};

// Downloads flags into a store: one download per key at a time, whoever asks. Main thread only.
// Destroying it ends the downloads it started: their warms return and nothing more is stored.
class FlagPipeline final : public QObject {
    Q_OBJECT

public:
    static constexpr int side = 120;
    static constexpr std::chrono::milliseconds requestLimit{10000};
    static constexpr qint64 maxBodyBytes = 512 * 1024;
    // What decoding one body may allocate, in MiB.
    static constexpr int decodeLimitMiB = 8;

    // Whoever makes the pipeline hands it the one request it makes: a GET of `url` that gives
    // the body of a 2xx answer or nothing, ends within `requestLimit`, follows redirects only
    // when asked and reads at most `maxBodyBytes`.
    using Fetch = std::function<QCoro::Task<std::optional<QByteArray>>(
        QUrl url, bool followRedirects, qint64 maxBodyBytes, core::CancelToken cancel)>;

    // `backendBase`: the backend base the application was given; addresses below it may be plain
    // http (the local service), every other address must be https.
    FlagPipeline(Fetch fetch, FlagImageStore& store, std::string backendBase);
    ~FlagPipeline() override;

    // Returns once the key's image is in the store or its download failed; never throws. A failed
    // download leaves nothing, so the next call tries again.
    QCoro::Task<> warm(std::string key);

    FlagImageStore& store() { return store_; }
    // Whether an address may be downloaded at all.
    bool mayDownload(const QUrl& url) const;

signals:
    // A downloaded image of `key` is in the store.
    void stored(const QString& key);

private:
    QCoro::Task<> download(std::string key);

    FlagImageStore& store_;
    QUrl backendBase_;
    Fetch fetch_;
    std::map<std::string, core::Completion<bool>> inFlight_;
    // False once destroyed: a download resuming afterwards must not touch it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    core::CancelToken cancel_;
};

// Adds the "flag" image provider to the engine and hands `flags` (may be null: only the built-in
// fallbacks then) to the engine's `Flags` object.
void installFlags(QQmlEngine& engine, FlagPipeline* flags);

}  // namespace nimbra::design
