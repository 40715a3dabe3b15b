/*
 * Draws named SVG icons from one resource folder into images of an exact pixel size, optionally
 * recoloured, and keeps the results in a cache shared by the whole process. A QML request arrives
 * at the image provider, which splits the id into name and colour, settles and bounds the size,
 * then calls renderIcon; C++ callers may call renderIcon directly. There the name is checked, the
 * cache is tried, and the SVG is drawn only on a miss. One mutex guards the cache and the set of
 * names already warned about, and it is not held while drawing.
 */
#include "App/Design/IconProvider.hpp"

#include <algorithm>
#include <cmath>

#include <QCache>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QSet>
#include <QSvgRenderer>
#include <QUrlQuery>
#include <QtDebug>

namespace nimbra::design {
namespace {

const QString kPrefix = QStringLiteral("sf:");
const QString kFolder = QStringLiteral(":/qt/qml/Nimbra/Design/icons/");
// Used when a caller asks for no particular size.
constexpr int kDefaultSide = 24;

QString bareName(const QString& name) {
    return name.startsWith(kPrefix) ? name.mid(kPrefix.size()) : name;
}

// Names are file names in one resource folder: nothing that could step out of it.
bool plausible(const QString& bare) {
    // A slash fails the character test below, so a name cannot reach another folder; a leading dot
    // is refused separately because dots are otherwise allowed.
    if (bare.isEmpty() || bare.startsWith(QLatin1Char('.'))) return false;
    return std::all_of(bare.begin(), bare.end(), [](QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') ||
               c == QLatin1Char('_');
    });
}

QString pathOf(const QString& bare) {
    return kFolder + bare + QStringLiteral(".svg");
}

bool drawn(const QString& bare) {
    return plausible(bare) && QFile::exists(pathOf(bare));
}

// Rendered images, shared by every engine; the provider may run on loader threads.
struct Store {
    QMutex mutex;
    // Costs are byte counts, so this holds up to 8 MiB of pixels before the least recently used
    // images are dropped.
    QCache<QString, QImage> images{8 * 1024 * 1024};
    QSet<QString> warned;
};

Store& store() {
    static Store instance;
    return instance;
}

void warnOnce(const QString& name) {
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    if (s.warned.contains(name)) return;
    s.warned.insert(name);
    qWarning().noquote() << "icon: no icon named" << name;
}

QImage transparent(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it must be cleared before anything is blended onto
    // it.
    image.fill(Qt::transparent);
    return image;
}

QImage draw(const QString& bare, QSize pixelSize, const std::optional<QColor>& tint) {
    QImage image = transparent(pixelSize);
    if (image.isNull()) return image;
    QSvgRenderer renderer(pathOf(bare));
    if (!renderer.isValid()) return image;

    QSizeF box = renderer.viewBoxF().size();
    if (box.isEmpty()) box = QSizeF(renderer.defaultSize());
    // A 24 × 12 drawing in a 48 × 48 image is fitted to 48 × 24 and starts 12 pixels down, leaving
    // clear bands above and below.
    const QSizeF fitted = box.scaled(QSizeF(pixelSize), Qt::KeepAspectRatio);
    const QRectF target((pixelSize.width() - fitted.width()) / 2.0,
                        (pixelSize.height() - fitted.height()) / 2.0, fitted.width(),
                        fitted.height());

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, target);
    if (tint) {
        // Keeps the drawing's coverage and replaces its colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), *tint);
    }
    return image;
}

// Built from the bare name, so a name with and without the prefix shares an entry. The tint
// includes its alpha; an untinted icon leaves the last part empty.
QString cacheKey(const QString& bare, QSize size, const std::optional<QColor>& tint) {
    return bare + QLatin1Char('|') + QString::number(size.width()) + QLatin1Char('x') +
           QString::number(size.height()) + QLatin1Char('|') +
           (tint ? tint->name(QColor::HexArgb) : QString());
}

// Width and height for a request: missing sides follow the icon's own proportions.
QSize sizeFor(const QString& bare, QSize requested) {
    if (requested.width() > 0 && requested.height() > 0) return requested;
    QSizeF natural(kDefaultSide, kDefaultSide);
    if (drawn(bare)) {
        QSvgRenderer renderer(pathOf(bare));
        const QSizeF box = renderer.viewBoxF().size();
        if (!box.isEmpty()) natural = box;
    }
    // With width 48, no height and a 24 × 12 view box, the height becomes 48 × 12 / 24 = 24. An
    // unknown name counts as square.
    if (requested.width() > 0)
        return QSize(requested.width(),
                     qMax(1, qRound(requested.width() * natural.height() / natural.width())));
    if (requested.height() > 0)
        return QSize(qMax(1, qRound(requested.height() * natural.width() / natural.height())),
                     requested.height());
    return natural.toSize();
}

class IconImageProvider : public QQuickImageProvider {
public:
    IconImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    // id: "<name>" or "<name>?color=<rrggbb|aarrggbb>".
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override {
        const qsizetype mark = id.indexOf(QLatin1Char('?'));
        const QString name = mark < 0 ? id : id.left(mark);
        std::optional<QColor> tint;
        if (mark >= 0) {
            const QUrlQuery query(id.mid(mark + 1));
            if (query.hasQueryItem(QStringLiteral("color"))) {
                QString hex = query.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded);
                // QColor reads hex digits only after a '#', so one is added when the id left it
                // out. An unreadable colour leaves the icon untinted.
                if (!hex.startsWith(QLatin1Char('#'))) hex.prepend(QLatin1Char('#'));
                const QColor color(hex);
                if (color.isValid())
                    tint = color;
                else
                    qWarning().noquote() << "icon: unreadable colour in" << id;
            }
        }
        const QImage image =
            renderIcon(name, boundedImageSize(sizeFor(bareName(name), requestedSize)), tint);
        if (size) *size = image.size();
        return image;
    }
};

}  // namespace

QImage renderIcon(const QString& name, QSize pixelSize, std::optional<QColor> tint) {
    const QString bare = bareName(name);
    if (pixelSize.isEmpty()) return {};
    if (!drawn(bare)) {
        warnOnce(name);
        return transparent(pixelSize);
    }
    const QString key = cacheKey(bare, pixelSize, tint);
    Store& s = store();
    {
        QMutexLocker lock(&s.mutex);
        // The copy is made under the lock and shares the pixels by reference count, so a later
        // eviction cannot free them under the caller.
        if (const QImage* hit = s.images.object(key)) return *hit;
    }
    // Two threads missing the same key may both draw it; the later insert replaces the earlier.
    QImage image = draw(bare, pixelSize, tint);
    const auto cost = static_cast<qsizetype>(image.sizeInBytes());
    // QCache deletes at once an object costing more than its limit. Sizes bounded to 1024 × 1024
    // take at most 4 MiB and fit; a direct caller may ask for more.
    if (cost <= s.images.maxCost()) {
        QMutexLocker lock(&s.mutex);
        s.images.insert(key, new QImage(image), cost);
    }
    return image;
}

QSize boundedImageSize(QSize size) {
    const int longest = std::max(size.width(), size.height());
    if (longest <= kMaxImageSide) return size;
    // 4096 × 1024 gives a factor of 0.25 and so 1024 × 256; a very thin side that would round to 0
    // stays at 1.
    const double factor = double(kMaxImageSide) / longest;
    return QSize(std::max(1, int(std::lround(size.width() * factor))),
                 std::max(1, int(std::lround(size.height() * factor))));
}

bool hasIcon(const QString& name) {
    return drawn(bareName(name));
}

void installIcons(QQmlEngine& engine) {
    // The engine takes ownership of the provider.
    engine.addImageProvider(QStringLiteral("icon"), new IconImageProvider);
}

}  // namespace nimbra::design
