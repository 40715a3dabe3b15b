#pragma once

#include <string_view>

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace nimbra::design {

// The rules of the shared components that a test reads; QML only draws what they say.
namespace rules {

enum class BadgeKind { Active, Pending, Muted, Cancelled };
// A known status word shows the text of `textKey`; any other shows `verbatim`.
struct Badge {
    QString textKey;
    QString verbatim;
    BadgeKind kind = BadgeKind::Muted;
    bool operator==(const Badge&) const = default;
};
// A subscription service's status word (exact, case-sensitive); any other word shows as itself.
Badge forServiceStatus(std::string_view status);
// An invoice's or purchase's status word, likewise.
Badge forInvoiceStatus(std::string_view status);
QColor badgeColor(BadgeKind kind);

// In the order of the application state's toast kinds.
enum class ToastKind { Success, Info, Warning, Error };
QColor toastColor(ToastKind kind);

// The share of the available width a shimmer bar takes; the whole width for none or a share
// outside (0, 1].
double shimmerWidth(double available, double fraction);
// The first bar's share in a skeleton row (the row with index 1 is shorter).
double skeletonFirstBar(int row);

}  // namespace rules

// The rules above for QML, as `Rules`.
class ComponentRules final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Rules)
    QML_SINGLETON

public:
    // QML names the kinds (`Rules.Pending`, `Rules.Warning`), never their numbers.
    enum BadgeKind {
        Active = int(rules::BadgeKind::Active),
        Pending = int(rules::BadgeKind::Pending),
        Muted = int(rules::BadgeKind::Muted),
        Cancelled = int(rules::BadgeKind::Cancelled),
    };
    Q_ENUM(BadgeKind)
    enum ToastKind {
        Success = int(rules::ToastKind::Success),
        Info = int(rules::ToastKind::Info),
        Warning = int(rules::ToastKind::Warning),
        Error = int(rules::ToastKind::Error),
    };
    Q_ENUM(ToastKind)

    explicit ComponentRules(QObject* parent = nullptr);

    // {textKey, verbatim, color} of a status badge.
    Q_INVOKABLE QVariantMap serviceBadge(const QString& status) const;
    Q_INVOKABLE QVariantMap invoiceBadge(const QString& status) const;
    Q_INVOKABLE QColor badgeColor(nimbra::design::ComponentRules::BadgeKind kind) const;
    Q_INVOKABLE QColor toastColor(nimbra::design::ComponentRules::ToastKind kind) const;
    Q_INVOKABLE double skeletonFirstBar(int row) const;
    Q_INVOKABLE double shimmerWidth(double available, double fraction) const;
};

}  // namespace nimbra::design
