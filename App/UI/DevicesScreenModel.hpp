#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "App/Data/Models/DeviceEntry.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"

namespace nimbra::app {

class AppServices;
class AppState;

struct DeviceRow {
    std::string deviceId;
    std::string name;
    // The last sign-in and the start of the id.
    std::string lastLogin;
    // This computer: marked, and never offered for unlinking.
    bool current = false;
    bool operator==(const DeviceRow&) const = default;
};

// What the devices screen shows, worked out from the account's devices.
struct DevicesView {
    std::vector<DeviceRow> rows;

    // `ownDeviceId`: the identity this application sends as its device id.
    static DevicesView of(const std::vector<data::DeviceEntry>& devices,
                          const std::string& ownDeviceId, const data::LocalizationProvider& texts);
    // The backend's flag may be missing or stale: this computer is also known by its own id.
    static bool isCurrent(const data::DeviceEntry& device, const std::string& ownDeviceId);
    static std::string lastLoginLine(const data::DeviceEntry& device,
                                     const data::LocalizationProvider& texts);
    // The unlink confirmation's message for a device of that name.
    static std::string confirmMessage(const std::string& name,
                                      const data::LocalizationProvider& texts);
    bool operator==(const DevicesView&) const = default;
};

// The devices screen's model, made for each showing: the list, and the unlink of another device
// after its confirmation. The unlink itself is the account's and outlives the screen. Main thread
// only.
class DevicesScreenModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY changed)
    // Each {deviceId, name, lastLogin, current}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool confirmShown READ confirmShown NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmMessage READ confirmMessage NOTIFY confirmChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    DevicesScreenModel(AppServices& services, AppState& app, QObject* parent = nullptr);

    const DevicesView& view() const { return view_; }
    // The device waiting for the confirmation.
    const std::optional<data::DeviceEntry>& pendingUnlink() const { return confirmKick_; }

    bool showsEmpty() const { return view_.rows.empty(); }
    QVariantList rows() const;
    bool confirmShown() const { return confirmKick_.has_value(); }
    QString confirmMessage() const;
    bool refreshing() const;

    // The screen came up: the devices are loaded afresh.
    Q_INVOKABLE void appear();
    // Asks to confirm the unlink of a listed device; this computer is never asked for.
    Q_INVOKABLE void askUnlink(const QString& deviceId);
    // The confirmation closed without the unlink.
    Q_INVOKABLE void cancelUnlink();
    // The confirmation's unlink: the device is removed from the account, the list reloads.
    Q_INVOKABLE void confirmUnlink();
    // The pull-to-refresh: the whole account.
    Q_INVOKABLE void refresh();

signals:
    void changed();
    void confirmChanged();
    void refreshingChanged();

private:
    void update();
    void setConfirmKick(std::optional<data::DeviceEntry> device);

    AppServices& services_;
    const data::LocalizationProvider& texts_;
    QPointer<AppState> app_;
    std::string ownDeviceId_;
    std::optional<data::DeviceEntry> confirmKick_;
    DevicesView view_;
};

}  // namespace nimbra::app
