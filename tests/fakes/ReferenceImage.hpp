#pragma once

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QString>

namespace nimbra::test {

// A rendered screen against its reviewed reference, tests/fixtures/screens/<name>.png. References
// change only on purpose: with NIMBRA_UPDATE_REFERENCES=1 the picture is written as the new
// reference (look at it before committing). A pixel differs when a channel is off by more than
// `channelTolerance`; the screen matches while at most `maxDifferentShare` of its pixels differ,
// so anti-aliasing and font hinting may move, a changed colour, layout or text may not. On a
// mismatch the picture and a map of the differing pixels are kept beside the test program.
inline ::testing::AssertionResult matchesReference(const QImage& picture, const QString& name,
                                                   double maxDifferentShare = 0.005,
                                                   int channelTolerance = 48) {
    const QString path = QStringLiteral(NIMBRA_FIXTURES_DIR "/screens/") + name + ".png";
    const QImage actual = picture.convertToFormat(QImage::Format_ARGB32);
    if (qEnvironmentVariableIntValue("NIMBRA_UPDATE_REFERENCES") == 1) {
        if (!actual.save(path))
            return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
        return ::testing::AssertionSuccess();
    }
    const QImage expected = QImage(path).convertToFormat(QImage::Format_ARGB32);
    if (expected.isNull())
        return ::testing::AssertionFailure() << "no reference " << path.toStdString()
                                             << " (NIMBRA_UPDATE_REFERENCES=1 writes it)";
    const QString kept = QCoreApplication::applicationDirPath() + "/mismatch-" + name;
    if (expected.size() != actual.size()) {
        actual.save(kept + ".png");
        return ::testing::AssertionFailure()
               << name.toStdString() << ": size " << actual.width() << "x" << actual.height()
               << ", reference " << expected.width() << "x" << expected.height();
    }
    QImage differences(actual.size(), QImage::Format_ARGB32);
    differences.fill(Qt::black);
    qsizetype differing = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            const int off = std::max(
                {std::abs(qRed(a[x]) - qRed(e[x])), std::abs(qGreen(a[x]) - qGreen(e[x])),
                 std::abs(qBlue(a[x]) - qBlue(e[x])), std::abs(qAlpha(a[x]) - qAlpha(e[x]))});
            if (off > channelTolerance) {
                ++differing;
                differences.setPixel(x, y, qRgb(255, 0, 0));
            }
        }
    }
    const double share = double(differing) / double(actual.width() * actual.height());
    if (share <= maxDifferentShare) return ::testing::AssertionSuccess();
    actual.save(kept + ".png");
    differences.save(kept + "-diff.png");
    return ::testing::AssertionFailure()
           << name.toStdString() << ": " << share * 100
           << "% of the pixels differ from the reference (kept " << kept.toStdString() << ".png)";
}

}  // namespace nimbra::test
