#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickImageProvider>
#include <QString>

class QJSEngine;

namespace nimbra::design {

class FlagPipeline;
class FlagImageStore;

// The icon of the built-in flag of a country code (any case), or empty when there is none.
QString builtinFlagIcon(const QString& country);

// A flag ready to draw: `content` scaled to fill a `side` × `side` square, cropping its longer
// side, and everything outside the inscribed circle transparent.
QImage flagCircle(const QImage& content, int side);
// The stand-in for a flag not downloaded: the country's built-in flag, else the globe disc.
QImage fallbackFlagCircle(const QString& country, int side);

// Serves image://flag/<key in base64url> (the store's image) and image://flag/fallback/<country>,
// both as circles at the requested size.
class FlagImageProvider final : public QQuickImageProvider {
public:
    explicit FlagImageProvider(FlagImageStore* store);
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    FlagImageStore* store_;
};

// QML's view of the flag pipeline: whether a key is stored, asking for a download, and the image
// addresses. Without a pipeline only fallbacks are ever shown.
class FlagHub final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Flags)
    QML_SINGLETON

public:
    explicit FlagHub(FlagPipeline* pipeline, QObject* parent = nullptr);
    static FlagHub* create(QQmlEngine* qml, QJSEngine* js);

    // The cache key of a flag address: the parsed address's full text, empty when it does not
    // parse.
    Q_INVOKABLE QString keyOf(const QString& address) const;
    Q_INVOKABLE bool has(const QString& key) const;
    // Starts the download of a key not yet stored; stored() tells when it arrives.
    Q_INVOKABLE void warm(const QString& key);
    Q_INVOKABLE QString source(const QString& key) const;
    Q_INVOKABLE QString fallbackSource(const QString& country) const;

signals:
    void stored(const QString& key);

private:
    QPointer<FlagPipeline> pipeline_;
};

}  // namespace nimbra::design
