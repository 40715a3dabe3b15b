/*
 * Backs the devices screen: it turns the account's device list into display rows and runs the
 * unlink of another device in two steps. Changes to the list or the language rebuild the view, and
 * `changed` is emitted only when the result differs. askUnlink stores a copy of the chosen device,
 * which confirmUnlink takes and hands to the account, or cancelUnlink drops. Loading and unlinking
 * run as detached tasks that hold the AppState weakly.
 */
#include "App/UI/DevicesScreenModel.hpp"

#include <QVariantMap>

#include "App/AppServices.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/State/AppState.hpp"

namespace nimbra::app {

namespace {

// The first `count` characters of a UTF-8 text (all of it when shorter).
std::string deviceIdLead(const std::string& text, std::size_t count) {
    std::size_t end = 0;
    std::size_t taken = 0;
    // The break comes at the first byte of the character after the last one taken, so no character
    // is cut. For "aéb" and a count of 2, it stops at "b" and gives "aé", three bytes.
    while (end < text.size()) {
        // Continuation bytes belong to the character before them.
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && taken++ == count) break;
        ++end;
    }
    return text.substr(0, end);
}

std::string deviceScreenText(const data::LocalizationProvider& texts, std::string_view key,
                             const std::string& argument) {
    return data::formatLocalized(texts.string(key), texts.fallbackString(key), {argument});
}

}  // namespace

bool DevicesView::isCurrent(const data::DeviceEntry& device, const std::string& ownDeviceId) {
    // Without the emptiness check, an unknown own id would match a device listed with an empty id.
    return device.isCurrent.value_or(false) ||
           (!ownDeviceId.empty() && device.deviceId == ownDeviceId);
}

std::string DevicesView::lastLoginLine(const data::DeviceEntry& device,
                                       const data::LocalizationProvider& texts) {
    // Only the first 8 characters of the id are shown: "a1b2c3d4-e5f6" ends the line as "ID
    // a1b2c3d4".
    return deviceScreenText(texts, "devices_last_login", data::shortDate(device.lastSeenAt)) +
           " \u00b7 ID " + deviceIdLead(device.deviceId, 8);
}

std::string DevicesView::confirmMessage(const std::string& name,
                                        const data::LocalizationProvider& texts) {
    return deviceScreenText(texts, "devices_kick_confirm_text", name);
}

DevicesView DevicesView::of(const std::vector<data::DeviceEntry>& devices,
                            const std::string& ownDeviceId,
                            const data::LocalizationProvider& texts) {
    DevicesView out;
    // Rows keep the order of the account's list.
    for (const auto& device : devices) {
        out.rows.push_back({device.deviceId, device.name, lastLoginLine(device, texts),
                            isCurrent(device, ownDeviceId)});
    }
    return out;
}

// The services and the texts are held by reference and must outlive the model; the AppState is
// watched through a QPointer and may go first.
DevicesScreenModel::DevicesScreenModel(AppServices& services, AppState& app, QObject* parent)
    : QObject(parent),
      services_(services),
      texts_(app.texts()),
      app_(&app),
      ownDeviceId_(services.identity.id()) {
    connect(&app.account, &AccountStore::deviceListChanged, this, &DevicesScreenModel::update);
    connect(&services.localization, &data::Localization::codeChanged, this, [this] {
        // The confirmation's message is built when read, so after a language change it needs its
        // own signal besides the rows.
        update();
        emit confirmChanged();
    });
    connect(&app.refresh, &AccountRefresh::refreshingChanged, this,
            &DevicesScreenModel::refreshingChanged);
    // The first view is set without a signal, as nothing can be connected to the new model yet.
    view_ = DevicesView::of(app.account.deviceList(), ownDeviceId_, texts_);
}

void DevicesScreenModel::update() {
    if (!app_) return;
    auto view = DevicesView::of(app_->account.deviceList(), ownDeviceId_, texts_);
    // An unchanged list emits nothing, so bound views don't rebuild their rows.
    if (view == view_) return;
    view_ = std::move(view);
    emit changed();
}

QVariantList DevicesScreenModel::rows() const {
    QVariantList out;
    for (const auto& row : view_.rows) {
        // The keys are the role names promised at the `rows` property; screens read them by name.
        out.append(QVariantMap{
            {QStringLiteral("deviceId"), QString::fromStdString(row.deviceId)},
            {QStringLiteral("name"), QString::fromStdString(row.name)},
            {QStringLiteral("lastLogin"), QString::fromStdString(row.lastLogin)},
            {QStringLiteral("current"), row.current},
        });
    }
    return out;
}

QString DevicesScreenModel::confirmMessage() const {
    return QString::fromStdString(
        DevicesView::confirmMessage(confirmKick_ ? confirmKick_->name : std::string(), texts_));
}

bool DevicesScreenModel::refreshing() const {
    return app_ && app_->refresh.refreshing();
}

void DevicesScreenModel::setConfirmKick(std::optional<data::DeviceEntry> device) {
    // Asking again for the same unchanged device emits nothing.
    if (device == confirmKick_) return;
    confirmKick_ = std::move(device);
    emit confirmChanged();
}

void DevicesScreenModel::appear() {
    // The pointer is passed as a parameter, not captured: parameters are copied into the
    // coroutine's frame, while captures would die with the temporary lambda.
    services_.detach([](QPointer<AppState> app) -> QCoro::Task<> {
        if (!app) co_return;
        co_await app->account.loadDevices();
    }(app_));
}

void DevicesScreenModel::askUnlink(const QString& deviceId) {
    if (!app_) return;
    const std::string id = deviceId.toStdString();
    // The id is looked up in the account's live list, not in the shown rows. An id no longer
    // listed, or this computer's, leaves any pending device as it was.
    for (const auto& device : app_->account.deviceList()) {
        if (device.deviceId != id) continue;
        if (DevicesView::isCurrent(device, ownDeviceId_)) return;
        setConfirmKick(device);
        return;
    }
}

void DevicesScreenModel::cancelUnlink() {
    setConfirmKick(std::nullopt);
}

void DevicesScreenModel::confirmUnlink() {
    // Copied before the reset below, which empties `confirmKick_`. Since the pending device is
    // cleared first, the confirmation closes in every case and a second call finds nothing to
    // unlink.
    const auto device = confirmKick_;
    setConfirmKick(std::nullopt);
    if (!device || !app_ || DevicesView::isCurrent(*device, ownDeviceId_)) return;
    // Not tied to the screen: the unlink and the reload after it finish wherever the user goes.
    services_.detach([](QPointer<AppState> app, std::string id) -> QCoro::Task<> {
        if (!app) co_return;
        co_await app->account.kickDevice(std::move(id));
    }(app_, device->deviceId));
}

void DevicesScreenModel::refresh() {
    if (app_) app_->refresh.startRefreshAllInteractive();
}

}  // namespace nimbra::app
