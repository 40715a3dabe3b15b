/*
 * Checks the icon artwork first by calling the drawing functions directly, then through the image
 * providers that a QML engine uses. A fixture list of names drives the broad tests, so a listed
 * name must draw something both with and without a tint. Two pixel helpers reduce a picture to a
 * count or a bounding box that can be compared. The provider tests reuse the same application
 * setup and get an engine with the icons installed before each test. The contact sheet at the end
 * is written for people to look at.
 */
#include "App/Design/IconProvider.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QStringList>

#include "App/Design/FlagImages.hpp"
#include "tests/fakes/QuickScene.hpp"

namespace nimbra::design {
namespace {

// One name per line, trimmed of surrounding white space. A file that can't be opened gives an
// empty list, which the minimum of 50 names in EveryListedNameIsDrawn turns into a failure.
QStringList listedNames() {
    QFile file(QStringLiteral(NIMBRA_FIXTURES_DIR "/icon-names.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QStringList names;
    // Splitting text that ends in a newline leaves an empty last piece, so blank pieces must be
    // dropped or they would be tested as icon names.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) names << QString::fromUtf8(line.trimmed());
    return names;
}

// Drawn as they are: the brand, the tray and the flags. Everything else is a template.
bool fullColour(const QString& name) {
    return name.startsWith(QStringLiteral("flag-")) || name.startsWith(QStringLiteral("logo")) ||
           name == QStringLiteral("LogoIcon") || name.startsWith(QStringLiteral("MenuBarIcon"));
}

// Counts pixels more than half opaque: alpha 129 counts, 128 does not, so faint anti-aliased edges
// add nothing.
int opaquePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 128) ++count;
    return count;
}

// Grows a box around each pixel that isn't fully transparent, however faint. Uniting with a null
// rectangle gives the other one, so the first hit sets the box, and a blank image returns QRect().
QRect opaqueBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

class IconsTest : public ::testing::Test {
protected:
    // Runs once per suite, and IconProviderTest inherits it, so the application exists before that
    // fixture builds its engine.
    static void SetUpTestSuite() { test::ensureGuiApp(); }
};

TEST_F(IconsTest, EveryListedNameIsDrawn) {
    const QStringList names = listedNames();
    ASSERT_GE(names.size(), 50);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(hasIcon(name));
        // No tint here, so this covers the artwork as stored. The limit below is 2304 / 25 = 92 in
        // whole numbers, so at least 93 solid pixels are needed.
        const QImage image = renderIcon(name, QSize(48, 48), std::nullopt);
        ASSERT_EQ(image.size(), QSize(48, 48));
        // A glyph covers a fair share of its box; an empty or broken file covers nothing.
        EXPECT_GT(opaquePixels(image), 48 * 48 / 25);
    }
}

TEST_F(IconsTest, TintedRenderKeepsOnlyTheTint) {
    const QColor tint(179, 230, 60);
    for (const QString& name : listedNames()) {
        SCOPED_TRACE(name.toStdString());
        const QImage image =
            renderIcon(name, QSize(96, 96), tint).convertToFormat(QImage::Format_ARGB32);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only solid pixels can be compared exactly; on partly covered ones, rounding
                // against alpha may shift the colour by a step or two.
                if (pixel.alpha() < 255) continue;
                ++opaque;
                ASSERT_EQ(pixel.rgb(), tint.rgb()) << x << "," << y;
            }
        }
        // Without a solid pixel the loop above would have compared nothing and passed.
        EXPECT_GT(opaque, 0);
    }
}

TEST_F(IconsTest, TintAlphaScalesCoverage) {
    const QImage image =
        renderIcon(QStringLiteral("flag-fr"), QSize(20, 20), QColor(255, 0, 0, 128))
            .convertToFormat(QImage::Format_ARGB32);
    // The flag is solid at its centre, so full coverage times the tint's alpha, 255 × 128 / 255,
    // leaves 128.
    EXPECT_NEAR(image.pixelColor(10, 10).alpha(), 128, 1);
    EXPECT_NEAR(image.pixelColor(10, 10).red(), 255, 2);
}

TEST_F(IconsTest, UnknownNamesGiveATransparentImageOfTheAskedSize) {
    // Besides a plain unknown name, these try a bare prefix, paths, a file extension and a doubled
    // prefix: at most one "sf:" is taken off, and the rest must be an exact icon name.
    for (const char* name : {"no-such-icon", "", "sf:", "../icons/xmark", "icons/xmark", ".svg",
                             "xmark.svg", "sf:sf:xmark"}) {
        SCOPED_TRACE(name);
        const QString qname = QString::fromUtf8(name);
        EXPECT_FALSE(hasIcon(qname));
        // A tint is passed on purpose: it must colour artwork only, never fill the empty box.
        const QImage image = renderIcon(qname, QSize(30, 20), QColor(Qt::white));
        ASSERT_EQ(image.size(), QSize(30, 20));
        EXPECT_EQ(opaqueBounds(image), QRect());
    }
}

TEST_F(IconsTest, SystemPrefixNamesTheSameArtwork) {
    EXPECT_TRUE(hasIcon(QStringLiteral("sf:exclamationmark.triangle")));
    EXPECT_TRUE(hasIcon(QStringLiteral("sf:lock.shield.fill")));
    EXPECT_EQ(renderIcon(QStringLiteral("sf:xmark"), QSize(32, 32), QColor(Qt::red)),
              renderIcon(QStringLiteral("xmark"), QSize(32, 32), QColor(Qt::red)));
}

TEST_F(IconsTest, WideArtworkKeepsItsAspectAndIsCentred) {
    const QImage image = renderIcon(QStringLiteral("logo-full"), QSize(142, 142), std::nullopt);
    const QRect bounds = opaqueBounds(image);
    ASSERT_FALSE(bounds.isEmpty());
    // 142 × 32 fitted into a square: 32 rows tall, halfway down.
    EXPECT_LE(bounds.height(), 33);
    // At full width the 32 rows run from (142 - 32) / 2 = 55 to 86, whose centre is 70 in whole
    // numbers, well within the margin.
    EXPECT_NEAR(bounds.center().y(), 71, 3);
    EXPECT_GT(bounds.width(), 120);
}

class IconProviderTest : public IconsTest {
protected:
    // Asks the provider directly, with no QML scene. The reported pointer may be null, as several
    // tests pass it. If nothing is registered under "icon", the result is a null image, so the
    // size checks fail instead of crashing.
    QImage request(const QString& id, QSize requested, QSize* reported) {
        auto* provider = static_cast<QQuickImageProvider*>(engine_.imageProvider("icon"));
        if (!provider) return {};
        return provider->requestImage(id, reported, requested);
    }
    void SetUp() override { installIcons(engine_); }

    QQmlEngine engine_;
};

TEST_F(IconProviderTest, HonoursTheRequestedSize) {
    struct Case {
        const char* id;
        QSize requested;
        QSize expected;
    };
    // With both sides given the box is used as asked, even if its shape differs from the
    // artwork's. A missing side follows the artwork: logo-full is 142 × 32, so height 16 gives
    // width 71 and width 284 gives height 64. With neither side, 24 × 24 is used, for an unknown
    // name too.
    const Case cases[] = {
        {"xmark", QSize(16, 16), QSize(16, 16)},
        {"xmark", QSize(), QSize(24, 24)},
        {"xmark", QSize(40, 0), QSize(40, 40)},
        {"logo-full", QSize(0, 16), QSize(71, 16)},
        {"logo-full", QSize(284, 0), QSize(284, 64)},
        {"sf:checkmark?color=b3e63c", QSize(20, 30), QSize(20, 30)},
        {"no-such-icon?color=ffffff", QSize(12, 12), QSize(12, 12)},
        {"no-such-icon", QSize(), QSize(24, 24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QSize reported;
        const QImage image = request(QString::fromUtf8(c.id), c.requested, &reported);
        EXPECT_EQ(image.size(), c.expected);
        EXPECT_EQ(reported, c.expected);
    }
}

TEST_F(IconProviderTest, AHugeRequestedSizeIsDrawnNoLargerThanTheLimit) {
    QSize reported;
    const QImage square = request(QStringLiteral("xmark"), QSize(100000, 100000), &reported);
    EXPECT_EQ(square.size(), QSize(kMaxImageSide, kMaxImageSide));
    EXPECT_EQ(reported, square.size());
    // Only one side asked for: the other follows the artwork, and both stay in bounds.
    const QImage wide = request(QStringLiteral("logo-full"), QSize(100000, 0), nullptr);
    // The height follows from the capped width, not from the requested one: with a limit of 1024,
    // 1024 × 32 / 142 = 230.8, rounded to 231. Changing kMaxImageSide means changing this number
    // as well.
    EXPECT_EQ(wide.size(), QSize(kMaxImageSide, 231));

    // SetUp installs only the icons, so the flag provider is added here to check that it keeps the
    // same limit.
    installFlags(engine_, nullptr);
    auto* flags = static_cast<QQuickImageProvider*>(engine_.imageProvider("flag"));
    ASSERT_NE(flags, nullptr);
    for (const QString& id : {QStringLiteral("fallback/pl"), QStringLiteral("fallback/de"),
                              QStringLiteral("aHR0cHM6Ly9jZG4uZXhhbXBsZS9mLnBuZw")}) {
        SCOPED_TRACE(id.toStdString());
        const QImage flag = flags->requestImage(id, &reported, QSize(100000, 100000));
        EXPECT_EQ(flag.size(), QSize(kMaxImageSide, kMaxImageSide));
    }
}

TEST_F(IconProviderTest, ColourQueryTintsTheIcon) {
    struct Case {
        const char* id;
        QColor expected;  // inside the filled disc, above the minus
    };
    const QImage plain = request(QStringLiteral("minus.circle.fill"), QSize(24, 24), nullptr)
                             .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(plain.pixelColor(12, 6), QColor(Qt::black));

    // The colour is hex with or without an escaped #, and two extra leading digits are the alpha:
    // 80e5484d is e5484d at alpha 128.
    const Case cases[] = {
        {"minus.circle.fill?color=e5484d", QColor(229, 72, 77)},
        {"minus.circle.fill?color=%23e5484d", QColor(229, 72, 77)},
        {"minus.circle.fill?color=80e5484d", QColor(229, 72, 77, 128)},
        // An unreadable colour draws the icon as it is.
        {"minus.circle.fill?color=nonsense", QColor(Qt::black)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const QImage image = request(QString::fromUtf8(c.id), QSize(24, 24), nullptr)
                                 .convertToFormat(QImage::Format_ARGB32);
        const QColor pixel = image.pixelColor(12, 6);
        // The margins allow for rounding with alpha: in a premultiplied image, blue 77 at alpha
        // 128 is stored as 39 and reads back as 78.
        EXPECT_NEAR(pixel.alpha(), c.expected.alpha(), 1);
        EXPECT_NEAR(pixel.red(), c.expected.red(), 2);
        EXPECT_NEAR(pixel.green(), c.expected.green(), 2);
        EXPECT_NEAR(pixel.blue(), c.expected.blue(), 2);
    }
}

// Every icon on one sheet in the build folder, to look at: templates tinted on the window's
// background, the rest as drawn.
TEST_F(IconsTest, ContactSheet) {
    const QStringList names = listedNames();
    constexpr int cell = 72;
    constexpr int columns = 10;
    // Rounds up so that a part-filled last row gets its space: 50 names need 5 rows, 51 need 6.
    const int rows = (static_cast<int>(names.size()) + columns - 1) / columns;
    // Double height: the upper half is the dark background, the lower half repeats the same grid
    // on a light one.
    QImage sheet(columns * cell, rows * cell * 2, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x0F, 0x14, 0x20));
    QPainter painter(&sheet);
    painter.fillRect(0, rows * cell, sheet.width(), rows * cell, QColor(0xF2, 0xF2, 0xF2));
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        // The 40-pixel box sits 16 in from each side of its 72-pixel cell; the label starts at 50,
        // just below the box's end at 48.
        const QPoint at((i % columns) * cell + 16, (i / columns) * cell + 8);
        const QSize box(40, 40);
        painter.drawImage(
            at,
            renderIcon(name, box,
                       fullColour(name) ? std::nullopt : std::optional(QColor(0xC7, 0xCE, 0xDD))));
        painter.drawImage(
            at + QPoint(0, rows * cell),
            renderIcon(name, box,
                       fullColour(name) ? std::nullopt : std::optional(QColor(Qt::black))));
        painter.setPen(QColor(0x8B, 0x93, 0xA7));
        QFont font = painter.font();
        font.setPixelSize(9);
        painter.setFont(font);
        painter.drawText(QRect((i % columns) * cell, (i / columns) * cell + 50, cell, 20),
                         Qt::AlignCenter, name);
    }
    // Painting has to be finished before the image is saved.
    painter.end();
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/icon-sheet.png");
    EXPECT_TRUE(sheet.save(path)) << path.toStdString();
}

}  // namespace
}  // namespace nimbra::design
