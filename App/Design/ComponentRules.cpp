#include "App/Design/ComponentRules.hpp"

#include <algorithm>

#include "App/Design/Theme.hpp"

namespace nimbra::design {

namespace rules {

namespace {

struct StatusRow {
    std::string_view status;
    std::string_view key;
    BadgeKind kind;
};

template <std::size_t N>
Badge lookup(const StatusRow (&table)[N], std::string_view status) {
    for (const auto& row : table) {
        if (row.status == status) {
            return {QString::fromUtf8(row.key.data(), static_cast<qsizetype>(row.key.size())),
                    {},
                    row.kind};
        }
    }
    return {{},
            QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size())),
            BadgeKind::Muted};
}

}  // namespace

Badge forServiceStatus(std::string_view status) {
    static constexpr StatusRow table[] = {
        {"active", "svc_status_active", BadgeKind::Active},
        {"pending", "svc_status_pending", BadgeKind::Pending},
        {"cancelled", "svc_status_cancelled", BadgeKind::Cancelled},
        {"suspended", "svc_status_suspended", BadgeKind::Pending},
    };
    return lookup(table, status);
}

Badge forInvoiceStatus(std::string_view status) {
    static constexpr StatusRow table[] = {
        {"paid", "inv_status_paid", BadgeKind::Active},
        {"pending", "inv_status_pending", BadgeKind::Pending},
        {"cancelled", "inv_status_cancelled", BadgeKind::Muted},
        {"refunded", "inv_status_refunded", BadgeKind::Muted},
    };
    return lookup(table, status);
}

QColor badgeColor(BadgeKind kind) {
    switch (kind) {
        case BadgeKind::Active:
            return Palette::tint;
        case BadgeKind::Pending:
            return Palette::warning;
        case BadgeKind::Cancelled:
            return Palette::error;
        case BadgeKind::Muted:
            break;
    }
    return Palette::secondary;
}

QColor toastColor(ToastKind kind) {
    switch (kind) {
        case ToastKind::Success:
            return Palette::tint;
        case ToastKind::Info:
            return Palette::gradientEnd;
        case ToastKind::Warning:
            return Palette::warning;
        case ToastKind::Error:
            break;
    }
    return Palette::error;
}

double shimmerWidth(double available, double fraction) {
    if (!(fraction > 0.0 && fraction <= 1.0)) return std::max(available, 0.0);
    return std::max(available, 0.0) * fraction;
}

double skeletonFirstBar(int row) {
    return row == 1 ? 0.58 : 0.72;
}

}  // namespace rules

namespace {

QVariantMap badgeMap(const rules::Badge& badge) {
    return {{QStringLiteral("textKey"), badge.textKey},
            {QStringLiteral("verbatim"), badge.verbatim},
            {QStringLiteral("color"), rules::badgeColor(badge.kind)}};
}

}  // namespace

ComponentRules::ComponentRules(QObject* parent) : QObject(parent) {}

QVariantMap ComponentRules::serviceBadge(const QString& status) const {
    return badgeMap(rules::forServiceStatus(status.toStdString()));
}

QVariantMap ComponentRules::invoiceBadge(const QString& status) const {
    return badgeMap(rules::forInvoiceStatus(status.toStdString()));
}

QColor ComponentRules::badgeColor(BadgeKind kind) const {
    return rules::badgeColor(static_cast<rules::BadgeKind>(kind));
}

QColor ComponentRules::toastColor(ToastKind kind) const {
    return rules::toastColor(static_cast<rules::ToastKind>(kind));
}

double ComponentRules::skeletonFirstBar(int row) const {
    return rules::skeletonFirstBar(row);
}

double ComponentRules::shimmerWidth(double available, double fraction) const {
    return rules::shimmerWidth(available, fraction);
}

}  // namespace nimbra::design
