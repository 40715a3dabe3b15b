#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>

#include "App/Data/Models/Subscription.hpp"
#include "App/State/AccountStore.hpp"
#include "App/State/ConnectionController.hpp"

namespace nimbra::app {

class AppServices;

// The selected server's obfuscation type, capitalised ("Salamander"); absent for the automatic
// choice, a server not in the list, or an outbound without an "obfs" object naming a type.
std::optional<std::string> obfsType(const std::optional<std::string>& selectedId,
                                    const std::optional<data::SubscriptionResponse>& subscription);

// Port ranges as people read them: the engine's "20000:50000" becomes "20000–50000" (an en
// dash); anything that is not a colon between two digits is kept.
std::string readablePortRanges(std::string_view ranges);

// The port-hopping sheet of Hysteria2 servers: the obfuscation row, the switch and its note.
// The switch starts from the stored setting each time the sheet is shown (shown()), and each
// flip hands the new value to the state object, which stores it and rebuilds a running tunnel.
// Main thread only.
class PortHoppingSheetModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showsObfs READ showsObfs NOTIFY changed)
    Q_PROPERTY(QString obfsType READ obfsTypeText NOTIFY changed)
    Q_PROPERTY(bool hopping READ hopping WRITE setHopping NOTIFY changed)
    // "hy2_hopping_note" naming the selected server's port ranges.
    Q_PROPERTY(QString note READ note NOTIFY changed)

public:
    // The parts of the application state this model reads and drives.
    struct Parts {
        AccountStore& account;
        ConnectionController& connection;

        // Taken by name from whatever holds them (the application state).
        template <class State>
        static Parts from(State& s) {
            return {s.account, s.connection};
        }
    };

    PortHoppingSheetModel(Parts parts, AppServices& services, QObject* parent = nullptr);

    bool showsObfs() const;
    QString obfsTypeText() const;
    bool hopping() const { return hopping_; }
    // Only a change reaches the state object.
    void setHopping(bool on);
    QString note() const;

    // The sheet came on screen: the switch shows the stored setting.
    Q_INVOKABLE void shown();

signals:
    void changed();

private:
    Parts parts_;
    AppServices& services_;
    bool hopping_ = false;
};

}  // namespace nimbra::app
