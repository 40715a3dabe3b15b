/*
 * Turns live state into what the view shows. Static functions hold the rules and work on plain
 * values; the instance methods feed them the current VPN state, version rule, settings and texts
 * at each read. Nothing shown is cached except the web sheet, so the constructor merely forwards
 * the sources' signals as changed(). Support goes either to the browser or through openChat(), a
 * coroutine that prepares the route first and drops its result if the view or the model has gone
 * meanwhile.
 */
#include "App/UI/UpdateRequiredModel.hpp"

#include <QUuid>

#include "App/AppServices.hpp"
#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/Design/Palette.hpp"

namespace nimbra::app {

using State = vpn::Connection::State;

// Without held traffic, a state other than Connected, such as one still connecting, shows no pill.
UpdateRequiredModel::Pill UpdateRequiredModel::pillFor(bool killSwitchHolding, State state) {
    if (killSwitchHolding) return Pill::KillSwitchHolding;
    if (state == State::Connected) return Pill::VpnOn;
    return Pill::None;
}

// The switch has no default, so a compiler can point out a newly added pill that lacks a text.
// pillColorFor() needs the same new case.
QString UpdateRequiredModel::pillTextFor(Pill pill, const data::LocalizationProvider& texts) {
    switch (pill) {
        case Pill::KillSwitchHolding:
            return QString::fromStdString(texts.string("update_ks_holding"));
        case Pill::VpnOn:
            return QString::fromStdString(texts.string("update_vpn_on"));
        case Pill::None:
            break;
    }
    return {};
}

QColor UpdateRequiredModel::pillColorFor(Pill pill) {
    switch (pill) {
        case Pill::KillSwitchHolding:
            return design::Palette::warning;
        case Pill::VpnOn:
            return design::Palette::tint;
        case Pill::None:
            break;
    }
    // Transparent is still a valid QColor, unlike a default-constructed one.
    return QColor(Qt::transparent);
}

QString UpdateRequiredModel::messageFor(const std::optional<data::RemoteContent::VersionRule>& rule,
                                        const data::LocalizationProvider& texts) {
    // The presence of the message decides, not its content.
    if (rule && rule->message) return QString::fromStdString(*rule->message);
    return QString::fromStdString(texts.string("update_text"));
}

QString UpdateRequiredModel::versionsFor(
    const std::string& running, const std::optional<data::RemoteContent::VersionRule>& rule,
    const data::LocalizationProvider& texts) {
    if (!rule || !rule->min) return {};
    // The running version goes first and the minimum second: running 1.2 with a minimum of 1.4
    // passes {"1.2", "1.4"}. The texts' placeholders rely on that order.
    return QString::fromStdString(data::formatLocalized(texts.string("update_versions"),
                                                        texts.fallbackString("update_versions"),
                                                        {running, *rule->min}));
}

// Either one is enough: with the setting already off but traffic still held, the user still gets
// the button.
bool UpdateRequiredModel::showsKillSwitchFor(bool killSwitchSetting, bool killSwitchHolding) {
    return killSwitchSetting || killSwitchHolding;
}

std::optional<QUrl> UpdateRequiredModel::supportLink(
    const std::optional<std::vector<data::RemoteContent::Link>>& links) {
    // Just the first link counts. If it is unusable the result is empty even when a later one
    // would do, and openSupport() then falls back to the chat.
    if (!links || links->empty()) return std::nullopt;
    // Strict mode makes a malformed address invalid, where the default tolerant mode would try to
    // correct it.
    const QUrl url(QString::fromStdString(links->front().url), QUrl::StrictMode);
    // The content keeps only https links with a host; a browser is never handed anything else.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<WebSheetRequest> UpdateRequiredModel::chatSheet(
    const std::string& paymenterBase, std::string id, const data::LocalizationProvider& texts) {
    // chatPath starts with a slash, so the base is expected to end without one.
    const std::string address = paymenterBase + std::string(chatPath);
    if (!QUrl(QString::fromStdString(address), QUrl::StrictMode).isValid() ||
        !data::Endpoints::carriesTokensSafely(address))
        return std::nullopt;
    WebSheetRequest request;
    request.id = std::move(id);
    request.url = address;
    std::string label = paymenterBase;
    for (auto at = label.find("https://"); at != std::string::npos; at = label.find("https://"))
        label.erase(at, 8);
    request.domainLabel = std::move(label);
    request.title = texts.string("settings_chat");
    const QUrl base(QString::fromStdString(paymenterBase), QUrl::StrictMode);
    // Without a host in the base, externalHost keeps its default value.
    if (base.isValid() && !base.host().isEmpty())
        request.externalHost = base.host().toLower().toStdString();
    return request;
}

UpdateRequiredModel::UpdateRequiredModel(Parts parts, AppServices& services,
                                         std::function<std::string()> runningVersion,
                                         QObject* parent)
    : QObject(parent),
      parts_(parts),
      services_(services),
      runningVersion_(runningVersion ? std::move(runningVersion) : &data::Constants::appVersion) {
    auto& vpn = parts_.vpn;
    // The braced list needs signals of one and the same pointer type; one with a different
    // signature has to be connected separately, as those below are. With this model as receiver,
    // Qt drops the connections when it is destroyed.
    for (const auto signal :
         {&vpn::VpnManager::stateChanged, &vpn::VpnManager::killSwitchHoldingChanged,
          &vpn::VpnManager::activityChanged})
        connect(&vpn, signal, this, &UpdateRequiredModel::changed);
    connect(&services.remoteContent, &data::RemoteContent::changed, this,
            &UpdateRequiredModel::changed);
    connect(&services.localization, &data::Localization::codeChanged, this,
            &UpdateRequiredModel::changed);
    connect(&services.appSettings, &AppSettings::killSwitchChanged, this,
            &UpdateRequiredModel::changed);
}

// Destroying alive_ is all the notice openChat() needs: it holds a weak pointer and tests just for
// expiry.
UpdateRequiredModel::~UpdateRequiredModel() = default;

UpdateRequiredModel::Pill UpdateRequiredModel::pill() const {
    auto& vpn = parts_.vpn;
    return pillFor(vpn.killSwitchHolding(), vpn.connectionState());
}

QString UpdateRequiredModel::message() const {
    return messageFor(services_.remoteContent.versionRule(), parts_.texts);
}

QString UpdateRequiredModel::versionsText() const {
    return versionsFor(runningVersion_(), services_.remoteContent.versionRule(), parts_.texts);
}

bool UpdateRequiredModel::showsDisconnect() const {
    return parts_.vpn.isActive();
}

bool UpdateRequiredModel::showsKillSwitch() const {
    return showsKillSwitchFor(services_.appSettings.killSwitch(), parts_.vpn.killSwitchHolding());
}

QVariantMap UpdateRequiredModel::webSheetValue() const {
    return webSheet_ ? webSheet_->toVariant() : QVariantMap();
}

// The setting is changed before the disconnect is requested, so the connection is not taken down
// with the setting still on. Keep this order.
void UpdateRequiredModel::turnOffKillSwitch() {
    services_.log.write(killSwitchLogLine);
    services_.appSettings.setKillSwitch(false);
    parts_.connection.disconnect();
}

void UpdateRequiredModel::openSupport() {
    if (const auto link = supportLink(services_.remoteContent.links("support"))) {
        emit openExternally(*link);
        return;
    }
    // The coroutine gets the generation of this moment by value, to compare with the member after
    // its wait.
    services_.detach(openChat(generation_));
}

QCoro::Task<> UpdateRequiredModel::openChat(std::uint64_t generation) {
    const std::weak_ptr<bool> alive = alive_;
    // A copy, so the route and the chat address belong to the same site even if the session's site
    // changes during the wait.
    const std::string site = parts_.session.site().id;
    auto prepared = services_.tunnelRoute.preparePages(site);
    co_await std::move(prepared);
    // Expiry is tested first, because generation_ is a member and must not be read once the model
    // is gone. If discard() raised it from 3 to 4 during the wait, the call that carries 3 ends
    // here.
    if (alive.expired() || generation != generation_) co_return;
    auto request =
        chatSheet(services_.endpoints.paymenterBase(site),
                  QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), parts_.texts);
    // Without a usable address the sheet stays as it was.
    if (request) setWebSheet(std::move(request));
}

void UpdateRequiredModel::closeWebSheet() {
    setWebSheet(std::nullopt);
}

void UpdateRequiredModel::discard() {
    // A counter rather than a flag lets the model serve again: the next openSupport() simply
    // carries the new number.
    ++generation_;
    setWebSheet(std::nullopt);
}

void UpdateRequiredModel::setWebSheet(std::optional<WebSheetRequest> request) {
    // Closing when no sheet is open therefore emits nothing. The new value is stored before the
    // signal, so a handler that reads webSheet sees it.
    if (webSheet_ == request) return;
    webSheet_ = std::move(request);
    emit webSheetChanged();
}

}  // namespace nimbra::app
