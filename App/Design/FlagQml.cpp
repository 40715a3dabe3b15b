/*
 * Serves flags to QML as round images, through an image provider named "flag" and a hub object.
 * The hub turns an address into a key, starts its download and builds the image address;
 * requestImage() undoes that encoding and draws the stored flag, or a built-in one in its place.
 * installFlags() has to run before the engine creates the hub, because create() picks up the
 * pipeline from a property set there.
 */
#include "App/Design/FlagQml.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

#include "App/Design/FlagImages.hpp"
#include "App/Design/IconProvider.hpp"
#include "App/Design/Theme.hpp"

namespace nimbra::design {

namespace {

constexpr const char* kPipelineProperty = "_nimbraFlagPipeline";
// The slash is not in the URL-safe Base64 alphabet, so an encoded key can never be taken for a
// fallback.
constexpr QLatin1String kFallbackPrefix("fallback/");
// The globe's share of the circle.
constexpr double kGlobeScale = 0.68;

QImage transparentSquare(int side) {
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    return canvas;
}

// Keeps only what lies inside the inscribed circle, with a soft edge. The mask covers the whole
// canvas: composition touches only the pixels a drawing covers.
void cutToCircle(QImage& canvas) {
    QImage mask = transparentSquare(canvas.width());
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Only the mask's alpha counts, so any opaque colour would do.
        painter.setBrush(Qt::black);
        painter.drawEllipse(QRectF(0, 0, mask.width(), mask.height()));
    }
    QPainter painter(&canvas);
    // Keeps each canvas pixel in proportion to the mask's alpha: whole inside the circle, nothing
    // outside, partly on the antialiased edge.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, mask);
}

}  // namespace

QString builtinFlagIcon(const QString& country) {
    static const QStringList available{QStringLiteral("pl"), QStringLiteral("pt"),
                                       QStringLiteral("us"), QStringLiteral("fi"),
                                       QStringLiteral("ru"), QStringLiteral("fr")};
    const QString code = country.toLower();
    // An empty result means that there is no built-in flag, and the callers test for just that.
    return available.contains(code) ? QStringLiteral("flag-") + code : QString();
}

QImage flagCircle(const QImage& content, int side) {
    QImage canvas = transparentSquare(side);
    if (!content.isNull()) {
        const QSizeF source = content.size();
        // The larger factor covers the whole square, unlike the fit in rasterized(): 120×80 on a
        // side of 64 gives max(0.53, 0.8) = 0.8, drawn 96×64 with 16 pixels lost left and right.
        const double factor =
            std::max(side / std::max(source.width(), 1.0), side / std::max(source.height(), 1.0));
        const QSizeF drawn = source * factor;
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(
            QRectF(QPointF((side - drawn.width()) / 2, (side - drawn.height()) / 2), drawn),
            content);
    }
    cutToCircle(canvas);
    return canvas;
}

QImage fallbackFlagCircle(const QString& country, int side) {
    if (const QString icon = builtinFlagIcon(country); !icon.isEmpty()) {
        // Drawn large, then cut to the artwork, so a flag of any shape fills the circle.
        const QImage flag = renderIcon(icon, QSize(side * 2, side * 2), std::nullopt);
        return flagCircle(trimmedTransparentPixels(flag), side);
    }
    QImage canvas = transparentSquare(side);
    canvas.fill(Palette::neutralAlt);
    // A side of 64 gives 43.52, rounded to 44, which leaves a margin of 10 around the globe.
    const int globe = static_cast<int>(std::lround(side * kGlobeScale));
    if (globe > 0) {
        const QImage icon =
            renderIcon(QStringLiteral("solar-global"), QSize(globe, globe), Palette::lighter);
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF((side - globe) / 2.0, (side - globe) / 2.0, globe, globe), icon);
    }
    cutToCircle(canvas);
    return canvas;
}

FlagImageProvider::FlagImageProvider(FlagImageStore* store)
    : QQuickImageProvider(QQuickImageProvider::Image), store_(store) {}

QImage FlagImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // The larger of the two sides counts, so a request that sets just one of them and leaves the
    // other 0 still gets its size. The clamp below keeps the canvas from being empty or larger
    // than kMaxImageSide.
    const int asked =
        requestedSize.isValid() ? std::max(requestedSize.width(), requestedSize.height()) : 64;
    const int side = std::clamp(asked, 1, kMaxImageSide);
    QImage image;
    if (id.startsWith(kFallbackPrefix)) {
        image = fallbackFlagCircle(id.mid(kFallbackPrefix.size()), side);
    } else {
        const QByteArray key = QByteArray::fromBase64(
            id.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        const QImage stored = store_ ? store_->image(key.toStdString()) : QImage();
        // A key that is unknown, or any key when there is no store, gets the globe, so QML always
        // receives an image.
        image = stored.isNull() ? fallbackFlagCircle(QString(), side) : flagCircle(stored, side);
    }
    if (size) *size = image.size();
    return image;
}

FlagHub::FlagHub(FlagPipeline* pipeline, QObject* parent) : QObject(parent), pipeline_(pipeline) {
    if (pipeline) connect(pipeline, &FlagPipeline::stored, this, &FlagHub::stored);
}

FlagHub* FlagHub::create(QQmlEngine* qml, QJSEngine*) {
    // A property that is missing or null gives a null pipeline, and the hub then has no images and
    // downloads nothing.
    auto* pipeline =
        qobject_cast<FlagPipeline*>(qml->property(kPipelineProperty).value<QObject*>());
    return new FlagHub(pipeline);
}

// Equal addresses have to give equal keys, so the parsed address is written out fully encoded.
// Empty or invalid ones give an empty key, which has() and warm() treat as no flag.
QString FlagHub::keyOf(const QString& address) const {
    if (address.isEmpty()) return {};
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() ? url.toString(QUrl::FullyEncoded) : QString();
}

bool FlagHub::has(const QString& key) const {
    // The first question about a key may read and decode its file; once found, it is answered from
    // memory.
    return pipeline_ && !key.isEmpty() && !pipeline_->store().image(key.toStdString()).isNull();
}

void FlagHub::warm(const QString& key) {
    if (!pipeline_ || key.isEmpty()) return;
    // Runs on its own: the download goes on even when the asking circle is gone.
    [](QPointer<FlagPipeline> pipeline, std::string key) -> QCoro::Task<> {
        // Pipeline and key come in as parameters, not captures: parameters live in the coroutine's
        // frame, while the lambda object is gone at the end of the statement.
        auto warming = pipeline->warm(std::move(key));
        co_await warming;
    }(pipeline_, key.toStdString());
}

QString FlagHub::source(const QString& key) const {
    // The options must match those in requestImage(). This alphabet without padding lets a key
    // with slashes or question marks pass through the image address unchanged.
    return QStringLiteral("image://flag/") +
           QString::fromLatin1(key.toUtf8().toBase64(QByteArray::Base64UrlEncoding |
                                                     QByteArray::OmitTrailingEquals));
}

QString FlagHub::fallbackSource(const QString& country) const {
    // Countries without a built-in flag all get the same address, and "PL" the same one as "pl".
    const QString code = builtinFlagIcon(country).isEmpty() ? QString() : country.toLower();
    return QStringLiteral("image://flag/fallback/") + code;
}

void installFlags(QQmlEngine& engine, FlagPipeline* flags) {
    // Stored as a plain QObject pointer, the type create() reads back.
    engine.setProperty(kPipelineProperty, QVariant::fromValue(static_cast<QObject*>(flags)));
    // The engine takes ownership of the provider but not of the store behind it, which must
    // outlive the image requests.
    engine.addImageProvider(QStringLiteral("flag"),
                            new FlagImageProvider(flags ? &flags->store() : nullptr));
}

}  // namespace nimbra::design
