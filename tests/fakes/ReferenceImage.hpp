#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QString>

namespace nimbra::test {

// How closely a rendered screen must match its reference.
struct ReferenceTolerance {
    // A pixel differs when a channel is off by more than this; the palette's closest distinct
    // roles are 9 apart in some channel.
    int channel = 8;
    // The share of differing pixels allowed: anti-aliasing and font hinting move a few edges.
    double differentShare = 0.005;
    // Per 32 x 32 tile, the mean signed difference of each channel allowed. Edges that move within
    // a tile (anti-aliasing, the bell's swing) add and remove ink, which cancels; a region drawn in
    // another colour shifts its pixels one way, and the closest distinct roles are 9 apart. The
    // tiles overlap by half, so that a small region is whole in one of them wherever it lies.
    double tileMean = 6.0;
};

// `actual` against `expected` by the rules of ReferenceTolerance; `name` names the kept pictures
// (mismatch-<name>.png and its -diff map beside the test program) on a mismatch.
inline ::testing::AssertionResult matchesImage(const QImage& picture, const QImage& reference,
                                               const QString& name,
                                               ReferenceTolerance tolerance = {}) {
    const QImage actual = picture.convertToFormat(QImage::Format_ARGB32);
    const QImage expected = reference.convertToFormat(QImage::Format_ARGB32);
    const QString kept = QCoreApplication::applicationDirPath() + "/mismatch-" + name;
    if (expected.size() != actual.size()) {
        actual.save(kept + ".png");
        return ::testing::AssertionFailure()
               << name.toStdString() << ": size " << actual.width() << "x" << actual.height()
               << ", reference " << expected.width() << "x" << expected.height();
    }
    // Sums are kept per cell of half a tile; a tile is 2 x 2 cells, one starting at every cell.
    constexpr int cell = 16;
    const int columns = (actual.width() + cell - 1) / cell;
    const int rows = (actual.height() + cell - 1) / cell;
    // Per cell and channel (red, green, blue, alpha): the sum of signed differences.
    std::vector<std::array<qint64, 4>> sums(std::size_t(columns) * std::size_t(rows));
    QImage differences(actual.size(), QImage::Format_ARGB32);
    differences.fill(Qt::black);
    qsizetype differing = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            const std::array<int, 4> off = {qRed(a[x]) - qRed(e[x]), qGreen(a[x]) - qGreen(e[x]),
                                            qBlue(a[x]) - qBlue(e[x]), qAlpha(a[x]) - qAlpha(e[x])};
            auto& sum = sums[std::size_t(y / cell) * std::size_t(columns) + std::size_t(x / cell)];
            int largest = 0;
            for (std::size_t c = 0; c < 4; ++c) {
                sum[c] += off[c];
                largest = std::max(largest, std::abs(off[c]));
            }
            if (largest > tolerance.channel) {
                ++differing;
                differences.setPixel(x, y, qRgb(255, 0, 0));
            }
        }
    }
    // The tile whose mean is furthest off, by its worst channel.
    double worstMean = 0;
    QPoint worstTile;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int width = std::min(2 * cell, actual.width() - column * cell);
            const int height = std::min(2 * cell, actual.height() - row * cell);
            std::array<qint64, 4> sum{};
            for (int r = row; r < std::min(row + 2, rows); ++r)
                for (int c = column; c < std::min(column + 2, columns); ++c)
                    for (std::size_t k = 0; k < 4; ++k)
                        sum[k] += sums[std::size_t(r) * std::size_t(columns) + std::size_t(c)][k];
            qint64 furthest = 0;
            for (const qint64 channel : sum) furthest = std::max(furthest, std::abs(channel));
            const double mean = double(furthest) / double(width * height);
            if (mean > worstMean) {
                worstMean = mean;
                worstTile = QPoint(column * cell, row * cell);
            }
        }
    }
    const double share = double(differing) / double(actual.width() * actual.height());
    if (share <= tolerance.differentShare && worstMean <= tolerance.tileMean)
        return ::testing::AssertionSuccess();
    actual.save(kept + ".png");
    differences.save(kept + "-diff.png");
    return ::testing::AssertionFailure()
           << name.toStdString() << ": " << share * 100
           << "% of the pixels differ from the reference; the tile at " << worstTile.x() << ","
           << worstTile.y() << " is off by " << worstMean << " on average (kept "
           << kept.toStdString() << ".png)";
}

// A rendered screen against its reviewed reference, tests/fixtures/screens/<name>.png. References
// change only on purpose: with NIMBRA_UPDATE_REFERENCES=1 the picture is written as the new
// reference (look at it before committing). The screen matches while few pixels differ (see
// ReferenceTolerance) and no tile differs on average, so anti-aliasing may move but a changed
// colour, layout or text may not. On a mismatch the picture and a map of the differing pixels are
// kept beside the test program.
inline ::testing::AssertionResult matchesReference(const QImage& picture, const QString& name,
                                                   ReferenceTolerance tolerance = {}) {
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
    return matchesImage(actual, expected, name, tolerance);
}

}  // namespace nimbra::test
