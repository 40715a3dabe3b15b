/*
 * Renders FlagCircle on a magenta backdrop and checks which picture it shows: the neutral globe, a
 * built-in flag, a stored one or one downloaded from a local server. The first two cases need only
 * the QML. The other two pass the scene a FlagPipeline built over a FlagImageStore in a temporary
 * folder, so the picture travels from the store or the server through the pipeline to the circle.
 * The tests then compare single pixels inside the circle and at its corners.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>

#include "App/Data/Net/BodyFetch.hpp"
#include "App/Design/FlagImages.hpp"
#include "App/Design/Theme.hpp"
#include "tests/fakes/QuickScene.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::design {
namespace {

// Opaque magenta in the alpha, red, green, blue order of QRgb; it must match the #ff00ff written
// in the QML.
constexpr QRgb kBackdrop = 0xffff00ff;

// One FlagCircle of side 40 at the origin of a magenta backdrop, so what it leaves transparent
// shows magenta.
QByteArray circleQml(const QString& properties) {
    return QStringLiteral(
               "import QtQuick\nimport Nimbra.Design\n"
               "Rectangle { color: \"#ff00ff\"\n"
               "  FlagCircle { objectName: \"flag\"; size: 40; %1 }\n}\n")
        .arg(properties)
        .toUtf8();
}

// Gives an empty string when the circle has no flagImage below it. The scene must hold an item
// named flag.
QString sourceOf(test::QuickScene& scene) {
    auto* image = scene.find<QQuickItem>("flag")->findChild<QQuickItem*>("flagImage");
    return image ? image->property("source").toUrl().toString() : QString();
}

void keep(const QImage& image, const char* name) {
    test::keepPicture(image, QLatin1String(name));
}

// Fits a circle of side 40 at the origin: the middle of each of these pixels is about 26 from the
// centre, well past the radius of 20.
void expectCornersTransparent(const QImage& frame) {
    for (const QPoint corner : {QPoint(1, 1), QPoint(38, 1), QPoint(1, 38), QPoint(38, 38)}) {
        EXPECT_EQ(frame.pixel(corner), kBackdrop) << corner.x() << "," << corner.y();
    }
}

QImage filled(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

TEST(FlagCircleRenderTest, WithoutABuiltInFlagItIsTheNeutralGlobeDisc) {
    test::ensureGuiApp();
    for (const char* properties : {"country: \"de\"", "", "country: \"DE\"; flagUrl: \"\""}) {
        test::QuickScene scene(circleQml(QString::fromLatin1(properties)), QSize(40, 40));
        ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
        const QImage frame = scene.grab();
        keep(frame, "flag-circle-globe.png");
        // Inside the circle, beside the globe.
        EXPECT_EQ(frame.pixelColor(20, 4), Palette::neutralAlt) << properties;
        EXPECT_EQ(frame.pixelColor(4, 20), Palette::neutralAlt) << properties;
        expectCornersTransparent(frame);
    }
}

TEST(FlagCircleRenderTest, ABuiltInFlagIsChosenWhateverTheCodesCase) {
    test::ensureGuiApp();
    for (const char* properties :
         {"country: \"PL\"", "country: \"pl\"; flagUrl: \"not a url\"", "country: \"Fr\""}) {
        test::QuickScene scene(circleQml(QString::fromLatin1(properties)), QSize(40, 40));
        ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
        // The code starts right after the 10 characters of the country property's name, colon,
        // space and quote, so each case above has to begin that way. For "PL" this gives pl, the
        // lower-case form the image address uses.
        const QString code = QString::fromLatin1(properties).mid(10, 2).toLower();
        EXPECT_EQ(sourceOf(scene), QStringLiteral("image://flag/fallback/") + code);
        const QImage frame = scene.grab();
        keep(frame, "flag-circle-builtin.png");
        // The globe's disc would show its neutral colour at this point, so another colour means a
        // flag is drawn.
        EXPECT_NE(frame.pixelColor(20, 4), Palette::neutralAlt) << properties;
        expectCornersTransparent(frame);
    }
}

TEST(FlagCircleRenderTest, AStoredFlagFillsTheCircle) {
    test::ensureGuiApp();
    test::TempDir dir;
    // The folder, store, pipeline and scene are declared in this order so that they are destroyed
    // in reverse, each before what it was given.
    FlagImageStore store(dir.path);
    FlagPipeline pipeline(net::directBodyFetch(core::Clock::system(), FlagPipeline::requestLimit),
                          store, "http://127.0.0.1:1");
    // Wide: filling the circle crops the sides, so the green ends never show.
    QImage flag = filled({120, 60}, Qt::red);
    // Scaled to a height of 40 the flag is 80 wide, so the circle shows the middle 60 of its 120
    // columns, 30 to 89, and the green ones fall outside.
    for (int y = 0; y < 60; ++y) {
        for (int x : {0, 1, 118, 119}) flag.setPixelColor(x, y, Qt::green);
    }
    // Stored before the scene exists and under the very address the circle asks for.
    store.store(flag, "https://cdn.example/flags/xx.png");

    test::QuickScene scene(
        circleQml("country: \"de\"; flagUrl: \"https://cdn.example/flags/xx.png\""), QSize(40, 40),
        &pipeline);
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    const QImage frame = scene.grab();
    keep(frame, "flag-circle-stored.png");
    // A flag fitted in whole would be 40 by 20 and leave the point (20, 2) uncovered; filling the
    // circle turns it red.
    for (const QPoint inside : {QPoint(20, 20), QPoint(20, 2), QPoint(2, 20), QPoint(37, 20)}) {
        EXPECT_EQ(frame.pixelColor(inside), QColor(Qt::red)) << inside.x() << "," << inside.y();
    }
    expectCornersTransparent(frame);
}

// Answers every request with one PNG and closes.
class PngServer {
public:
    // The picture is encoded once and the bytes are kept for all replies. Port 0 lets the system
    // pick a free port, which base() reads back.
    explicit PngServer(const QImage& image) {
        QBuffer buffer(&png_);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // No reply is sent until a read holds the blank line that ends a request's
                    // head, so a part of a head is not counted as a request.
                    if (!socket->readAll().contains("\r\n\r\n")) return;
                    ++requests;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                  QByteArray::number(png_.size()) +
                                  "\r\nConnection: close\r\n\r\n" + png_);
                    // Closes after the pending bytes are written, so the reply is not cut short.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
    int requests = 0;

private:
    QByteArray png_;
    QTcpServer server_;
};

TEST(FlagCircleRenderTest, TwoCirclesOfOneAddressShowItOnceItsOneDownloadIsStored) {
    test::ensureGuiApp();
    PngServer server(filled({60, 40}, Qt::blue));
    test::TempDir dir;
    FlagImageStore store(dir.path);
    FlagPipeline pipeline(net::directBodyFetch(core::Clock::system(), FlagPipeline::requestLimit),
                          store, server.base());
    const QString address = QString::fromStdString(server.base() + "/flags/zz.png");
    // Both circles get the same address, as one arg() call replaces both places. The first also
    // has a country with a built-in flag, which the download must replace.
    const QByteArray qml = QStringLiteral(
                               "import QtQuick\nimport Nimbra.Design\n"
                               "Rectangle { color: \"#ff00ff\"\n"
                               "  FlagCircle { size: 40; country: \"pl\"; flagUrl: \"%1\" }\n"
                               "  FlagCircle { x: 50; size: 40; flagUrl: \"%1\" }\n}\n")
                               .arg(address)
                               .toUtf8();
    test::QuickScene scene(qml, QSize(90, 40), &pipeline);
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    // The server lives in this thread and answers while events are pumped, so the wait also lets
    // it work.
    ASSERT_TRUE(test::pumpUntil([&] { return !store.image(address.toStdString()).isNull(); }));
    const QImage frame = scene.grab();
    keep(frame, "flag-circle-downloaded.png");
    EXPECT_EQ(frame.pixelColor(20, 20), QColor(Qt::blue));
    EXPECT_EQ(frame.pixelColor(70, 20), QColor(Qt::blue));
    EXPECT_EQ(server.requests, 1);
}

}  // namespace
}  // namespace nimbra::design
