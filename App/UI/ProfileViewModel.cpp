/*
 * Turns the account store's profile and balances and the billing flow's top-up methods into the
 * finished strings and flags of the account screen. The free functions and ProfileText::of() work
 * on plain inputs; update() gathers those inputs at construction and after each signal from the
 * account store, the session or the billing flow. It announces a change only when the outcome
 * differs from what is held. The asynchronous calls hold the application state through a QPointer
 * and test it again after a wait, as it can be destroyed meanwhile.
 */
#include "App/UI/ProfileViewModel.hpp"

#include <QStringList>

#include "App/AppServices.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingFlow.hpp"

namespace nimbra::app {

namespace {

// The first `count` characters, a surrogate pair counting as one.
QString profileLeading(const QString& text, int count) {
    QString out;
    for (auto it = text.begin(); it != text.end() && count > 0; --count) {
        // Read before the iterator moves. A character stored as two QChar units is copied whole
        // for a count of 1, not cut in half; a high surrogate in last place is copied alone.
        const bool pair = it->isHighSurrogate() && it + 1 != text.end();
        out.append(*it++);
        if (pair) out.append(*it++);
    }
    return out;
}

}  // namespace

std::string profileInitials(const std::optional<data::Profile>& profile) {
    const QString name = profile ? QString::fromStdString(profile->name) : QString();
    QString out;
    const auto words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < words.size() && i < 2; ++i) out += profileLeading(words[i], 1);
    // "red blue green" gives "RB". A name that is empty or all spaces yields no words, so the
    // e-mail takes over; if that is empty too, the result is an empty string.
    if (out.isEmpty()) {
        out = profile ? profileLeading(QString::fromStdString(profile->email), 2)
                      : QStringLiteral("\u2013");
    }
    // QString's upper-casing is the same in every locale.
    return out.toUpper().toStdString();
}

ProfileText ProfileText::of(const ProfileInputs& in) {
    ProfileText out;
    out.initials = profileInitials(in.profile);
    out.name = in.profile && !in.profile->name.empty() ? in.profile->name : "\u2014";
    out.email = in.profile ? in.profile->email : "";
    bool positive = false;
    // Looks at all balances, so one positive amount shows the card even when the site offers no
    // top-up.
    for (const auto& balance : in.balances) positive = positive || balance.amount > 0;
    out.showsBalanceCard = in.hasTopupMethods || positive;
    out.mainBalance = in.shownBalances.empty()
                          ? data::money(0, in.zeroBalanceCurrency)
                          : data::money(in.shownBalances[0].amount, in.shownBalances[0].currency);
    if (in.shownBalances.size() >= 2) {
        std::string others;
        // Starts at 1 because the first balance is already in mainBalance; three balances leave
        // two here, joined by one dot.
        for (std::size_t i = 1; i < in.shownBalances.size(); ++i) {
            if (i > 1) others += " \u00b7 ";
            others += data::money(in.shownBalances[i].amount, in.shownBalances[i].currency);
        }
        out.otherBalances = std::move(others);
    }
    out.showsTopup = in.hasTopupMethods;
    return out;
}

ProfileViewModel::ProfileViewModel(AppServices& services, AppState& app, QObject* parent)
    : QObject(parent), services_(services), app_(&app) {
    connect(&app.account, &AccountStore::changed, this, &ProfileViewModel::update);
    connect(&app.session, &Session::siteChanged, this, &ProfileViewModel::update);
    connect(&billing::BillingFlow::of(services, app), &billing::BillingFlow::changed, this,
            &ProfileViewModel::update);
    update();
}

void ProfileViewModel::update() {
    // Null once the application state is gone; the last text then stays on screen.
    if (!app_) return;
    const auto& account = app_->account;
    ProfileInputs in;
    in.profile = account.profile();
    in.balances = account.balances();
    in.shownBalances = account.shownBalances();
    in.zeroBalanceCurrency = account.zeroBalanceCurrency();
    in.hasTopupMethods = !billing::BillingFlow::of(services_, *app_).topupMethods().empty();
    auto text = ProfileText::of(in);
    // The offline flag is not part of ProfileText, so it is compared on its own.
    if (text == text_ && account.offline() == offline_) return;
    text_ = std::move(text);
    offline_ = account.offline();
    emit changed();
}

void ProfileViewModel::appear() {
    // The lambda captures nothing: its parameters live in the coroutine's frame, while captures
    // would die with the temporary lambda at the first suspension.
    services_.detach([](QPointer<AppState> app, AppServices& services) -> QCoro::Task<> {
        if (!app) co_return;
        co_await app->account.refreshBalance();
        if (!app) co_return;
        co_await app->account.refreshServices();
        if (!app) co_return;
        co_await billing::BillingFlow::of(services, *app).refreshSiteMethods();
    }(app_, services_));
}

void ProfileViewModel::refresh() {
    // A second request during a running refresh is dropped.
    if (refreshing_ || !app_) return;
    refreshing_ = true;
    emit changed();
    services_.detach([](QPointer<ProfileViewModel> self, QPointer<AppState> app) -> QCoro::Task<> {
        if (app) co_await app->refresh.refreshAllInteractive();
        // The model may have been destroyed during the wait, so its members are touched only after
        // this test.
        if (!self) co_return;
        self->refreshing_ = false;
        emit self->changed();
    }(this, app_));
}

void ProfileViewModel::logout() {
    if (app_) app_->sessionController.logout(true);
}

}  // namespace nimbra::app
