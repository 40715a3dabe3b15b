#include "App/UI/Billing/TopupAmount.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include <QChar>
#include <QString>

namespace nimbra::billing::TopupAmount {

namespace {

// Spaces of every kind (no-break ones too) and tabs; a line break is not one of them.
bool isBlank(QChar ch) {
    return ch == QLatin1Char('\t') || ch.category() == QChar::Separator_Space;
}

bool isDigit(QChar ch) {
    return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
}

}  // namespace

std::optional<double> parse(std::string_view text) {
    QString typed = QString::fromUtf8(text.data(), qsizetype(text.size()));
    typed.replace(QLatin1Char(','), QLatin1Char('.'));
    qsizetype first = 0;
    qsizetype last = typed.size();
    while (first < last && isBlank(typed[first])) ++first;
    while (last > first && isBlank(typed[last - 1])) --last;
    const QString amount = typed.mid(first, last - first);

    // Whole digits, then optionally a point and one or two digits: nothing the number parser
    // would also take (exponents, hex, "inf", signs) gets through.
    qsizetype whole = 0;
    while (whole < amount.size() && isDigit(amount[whole])) ++whole;
    if (whole == 0) return std::nullopt;
    if (whole < amount.size()) {
        if (amount[whole] != QLatin1Char('.')) return std::nullopt;
        const qsizetype fraction = amount.size() - whole - 1;
        if (fraction < 1 || fraction > 2) return std::nullopt;
        for (qsizetype i = whole + 1; i < amount.size(); ++i) {
            if (!isDigit(amount[i])) return std::nullopt;
        }
    }
    const std::string ascii = amount.toStdString();
    double value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (error != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
    if (!accepts(value)) return std::nullopt;
    return value;
}

bool accepts(double amount) {
    // Below a cent the check of the cents would round the amount to nothing and pass it.
    if (!std::isfinite(amount) || amount < 0.01 || amount >= maximum) return false;
    // Below the maximum a cent is far above the number's rounding error.
    const double cents = amount * 100;
    return std::abs(cents - std::round(cents)) < 1e-6;
}

}  // namespace nimbra::billing::TopupAmount
