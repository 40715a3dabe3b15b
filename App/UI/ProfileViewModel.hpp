#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "App/Data/Models/AccountRecords.hpp"
#include "App/Data/Models/Balance.hpp"

namespace nimbra::app {

class AppServices;
class AppState;

struct ProfileInputs {
    std::optional<data::Profile> profile;
    std::vector<data::Balance> balances;
    // Positive balances, euro first.
    std::vector<data::Balance> shownBalances;
    std::string zeroBalanceCurrency;
    bool hasTopupMethods = false;
};

// What the account screen shows of the user and the balance.
struct ProfileText {
    std::string initials;
    std::string name;
    std::string email;
    bool showsBalanceCard = false;
    std::string mainBalance;
    // The further balances after the first; none with fewer than two.
    std::optional<std::string> otherBalances;
    bool showsTopup = false;

    static ProfileText of(const ProfileInputs& in);
    bool operator==(const ProfileText&) const = default;
};

// The first letters of the first two words of the name, else the first two characters of the
// e-mail, upper-cased; "–" without a profile.
std::string profileInitials(const std::optional<data::Profile>& profile);

// The account screen's model: who is signed in, the balance with its top-up, and sign-out.
// Made per showing; follows the account and the billing flow. Main thread only.
class ProfileViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString initials READ initials NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(bool showsBalanceCard READ showsBalanceCard NOTIFY changed)
    Q_PROPERTY(QString mainBalance READ mainBalance NOTIFY changed)
    // Empty when there is only one balance.
    Q_PROPERTY(QString otherBalances READ otherBalances NOTIFY changed)
    Q_PROPERTY(bool showsTopup READ showsTopup NOTIFY changed)
    Q_PROPERTY(bool offline READ offline NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)

public:
    ProfileViewModel(AppServices& services, AppState& app, QObject* parent = nullptr);

    const ProfileText& text() const { return text_; }
    QString initials() const { return QString::fromStdString(text_.initials); }
    QString name() const { return QString::fromStdString(text_.name); }
    QString email() const { return QString::fromStdString(text_.email); }
    bool showsBalanceCard() const { return text_.showsBalanceCard; }
    QString mainBalance() const { return QString::fromStdString(text_.mainBalance); }
    QString otherBalances() const {
        return QString::fromStdString(text_.otherBalances.value_or(""));
    }
    bool showsTopup() const { return text_.showsTopup; }
    bool offline() const { return offline_; }
    bool refreshing() const { return refreshing_; }

    // The screen came up: the balance, the services and the site's payment methods, in turn.
    Q_INVOKABLE void appear();
    // The user's refresh of the whole account.
    Q_INVOKABLE void refresh();
    // The confirmed sign-out, with this device removed from the account; returns at once.
    Q_INVOKABLE void logout();

signals:
    void changed();

private:
    void update();

    AppServices& services_;
    QPointer<AppState> app_;
    ProfileText text_;
    bool offline_ = false;
    bool refreshing_ = false;
};

}  // namespace nimbra::app
