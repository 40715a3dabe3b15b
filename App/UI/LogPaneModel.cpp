/*
 * Feeds the log pane from a private copy of the journal, replaced whole at each change notice and
 * turned into day groups whenever QML reads them. Clearing and opening the privacy page each start
 * a coroutine detached on the services, so both can still be running when the pane is destroyed.
 * Each coroutine therefore guards the object it needs after its await: the window's state for the
 * toast, the model itself for the page.
 */
#include "App/UI/LogPaneModel.hpp"

#include <QPointer>
#include <QUuid>

#include "App/AppServices.hpp"
#include "App/State/RootState.hpp"
#include "App/State/Session.hpp"
#include "App/UI/EventLogDays.hpp"
#include "App/UI/WebSheetRequest.hpp"
#include "App/VPN/VpnManager.hpp"

namespace nimbra::app {
namespace {

QString logPaneToneName(EventLogDays::Tone tone) {
    switch (tone) {
        case EventLogDays::Tone::tint:
            return QStringLiteral("tint");
        case EventLogDays::Tone::error:
            return QStringLiteral("error");
        case EventLogDays::Tone::warning:
            return QStringLiteral("warning");
        case EventLogDays::Tone::secondary:
            break;
    }
    return QStringLiteral("secondary");
}

}  // namespace

LogPaneModel::LogPaneModel(Parts parts, AppServices& services, QObject* parent)
    : QObject(parent), parts_(parts), services_(services), events_(services.events.entries()) {
    connect(&services_.events, &data::EventLog::didChange, this, &LogPaneModel::reload);
}

void LogPaneModel::reload() {
    events_ = services_.events.entries();
    emit eventsChanged();
}

QVariantList LogPaneModel::days() const {
    QVariantList out;
    // Grouping is done at every read against the present time, so day titles are not stored and
    // cannot go stale in the model.
    for (const auto& day : EventLogDays::group(events_, services_.clock.now())) {
        QVariantList items;
        for (const auto& entry : day.items) {
            const auto time = QString::fromStdString(EventLogDays::rowTime(entry.date));
            const auto text =
                QString::fromStdString(data::EventLog::text(entry, services_.localization));
            items.push_back(QVariantMap{
                {QStringLiteral("id"), QString::fromStdString(entry.id)},
                {QStringLiteral("time"), time},
                {QStringLiteral("text"), text},
                {QStringLiteral("tone"), logPaneToneName(EventLogDays::tone(entry.kind))},
                {QStringLiteral("label"), time + QStringLiteral(", ") + text},
            });
        }
        out.push_back(QVariantMap{{QStringLiteral("id"), QString::fromStdString(day.id)},
                                  {QStringLiteral("title"), QString::fromStdString(day.title)},
                                  {QStringLiteral("items"), items}});
    }
    return out;
}

void LogPaneModel::clear() {
    services_.events.clear();
    services_.log.clear();
    services_.errors.clear();
    // The copy is emptied here as well, so the pane is blank when this returns whether or not the
    // journal sent a notice. The daemon's part comes last because it has to be awaited.
    events_.clear();
    emit eventsChanged();
    services_.detach(clearDaemonLogs());
}

QCoro::Task<> LogPaneModel::clearDaemonLogs() {
    // The toast is the window's: it shows even when the pane has gone meanwhile.
    QPointer<RootState> root(&parts_.root);
    // Taken into a local before the await: reading the member afterwards would go through `this`,
    // which may be gone by then. The services themselves must outlive the coroutine.
    auto& services = services_;
    auto clearing = parts_.vpn.clearSingboxLog();
    const bool confirmed = co_await clearing;
    if (!confirmed && root)
        root->showToast(
            ToastMessage::Kind::Warning,
            QString::fromStdString(services.localization.string("log_clear_unconfirmed")));
}

void LogPaneModel::openPrivacy() {
    services_.detach(showPrivacy(parts_.session.site().id));
}

QCoro::Task<> LogPaneModel::showPrivacy(std::string site) {
    QPointer<LogPaneModel> self(this);
    auto preparing = services_.tunnelRoute.preparePages(site);
    co_await preparing;
    // No member may be touched between the await and this check. The base address is read after
    // it, so the page uses the address in force once preparation has ended.
    if (!self) co_return;
    const std::string base = services_.endpoints.paymenterBase(site);
    WebSheetRequest request;
    // A fresh id makes each request a different value, even when the same page is opened twice.
    request.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    request.url = base + "/privacy";
    // Only the scheme prefix is taken off, so a port or path in the base would stay in the label.
    request.domainLabel =
        QString::fromStdString(base).remove(QStringLiteral("https://")).toStdString();
    webPage_ = request.toVariant();
    emit webPageChanged();
}

void LogPaneModel::closeWebPage() {
    // Closing twice is harmless: the second call finds an empty map and sends no signal.
    if (webPage_.isEmpty()) return;
    webPage_.clear();
    emit webPageChanged();
}

}  // namespace nimbra::app
