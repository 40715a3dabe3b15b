// The devices screen's model: each row's texts and which device is this computer, the unlink
// confirmation, and the unlink request it sends, against the local service.
#include "App/UI/DevicesScreenModel.hpp"
#include "tests/billing/PriceConfirmFixture.hpp"

namespace nimbra::app {
// Readable failures.
void PrintTo(const DeviceRow& row, std::ostream* out) {
    *out << "{" << row.deviceId << ", " << row.name << ", " << row.lastLogin << ", "
         << (row.current ? "current" : "other") << "}";
}
}  // namespace nimbra::app

namespace nimbra::app::test {
namespace {

using billing::test::Kind;
using billing::test::PriceConfirmTest;
using billing::test::ShownToast;

// The templates are fixed here, so the expected rows don't change with the wording of the app's
// own texts. The value replaces %@.
const data::TableLocalization deviceTexts("en",
                                          {{"devices_last_login", "Last sign-in %@"},
                                           {"devices_kick_confirm_text", "Sign out %@?"}},
                                          {});

// isCurrent has three states: flagged as current, flagged as other, and no flag at all. The
// default time gives the date 19.03.2025 in the rows, and a nullopt time gives the dash.
data::DeviceEntry listedDevice(std::string id, std::optional<bool> isCurrent = std::nullopt,
                               std::optional<std::string> lastSeenAt = "2025-03-19T07:02:10Z") {
    data::DeviceEntry out;
    out.deviceId = std::move(id);
    out.name = "Pixel 8";
    out.lastSeenAt = std::move(lastSeenAt);
    out.isCurrent = isCurrent;
    return out;
}

// A row shows the first eight characters of the id: "764229dd-1ed9" becomes "764229dd", while
// "ab-12" has five and stays whole. The Cyrillic id is cut to "устройст", which is eight
// characters but sixteen bytes in UTF-8. An empty own id must not match a device whose id is empty
// as well, or that device would be marked as this computer.
TEST(DevicesView, RowsAndThisComputer) {
    const std::string own = "5f3c9a2e-0000-4000-8000-000000000001";
    const struct {
        const char* name;
        data::DeviceEntry device;
        std::string ownId;
        std::string lastLogin;
        bool current;
    } cases[] = {
        {"flagged current", listedDevice("764229dd-1ed9", true), own,
         "Last sign-in 19.03.2025 · ID 764229dd", true},
        {"flagged other", listedDevice("764229dd-1ed9", false), own,
         "Last sign-in 19.03.2025 · ID 764229dd", false},
        {"no flag", listedDevice("764229dd-1ed9"), own, "Last sign-in 19.03.2025 · ID 764229dd",
         false},
        // The backend's flag missing or wrong: this computer is still known by its own id.
        {"own id, no flag", listedDevice(own), own, "Last sign-in 19.03.2025 · ID 5f3c9a2e", true},
        {"own id, flagged other", listedDevice(own, false), own,
         "Last sign-in 19.03.2025 · ID 5f3c9a2e", true},
        {"no own id known", listedDevice(""), "", "Last sign-in 19.03.2025 · ID ", false},
        {"short id whole", listedDevice("ab-12"), own, "Last sign-in 19.03.2025 · ID ab-12", false},
        {"never seen", listedDevice("764229dd", false, std::nullopt), own,
         "Last sign-in — · ID 764229dd", false},
        {"characters, not bytes", listedDevice("устройство-1"), own,
         "Last sign-in 19.03.2025 · ID устройст", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One device per view, so that a failure names the case through the trace and prints the
        // whole row through PrintTo.
        const auto view = DevicesView::of({c.device}, c.ownId, deviceTexts);
        ASSERT_EQ(view.rows.size(), 1u);
        EXPECT_EQ(view.rows[0],
                  (DeviceRow{c.device.deviceId, c.device.name, c.lastLogin, c.current}));
    }
    EXPECT_EQ(DevicesView::confirmMessage("Pixel 8", deviceTexts), "Sign out Pixel 8?");
}

// Drives the real model against the local service: screen() prepares the service and loads the
// list, the test then asks, cancels or confirms, and deletes() tells from the service's log what
// was really sent.
class DevicesScreenModelTest : public PriceConfirmTest {
protected:
    static constexpr const char* ownId = "5f3c9a2e-0000-4000-8000-000000000001";
    static constexpr const char* pixel = "764229dd-1ed9-4d26-a419-4ecdee0a3b42";

    // The model was built over the base fixture's services and state object, so it goes before
    // them.
    ~DevicesScreenModelTest() override { screen_.reset(); }

    // This computer's id is fixed, and the service leaves it unflagged: only the id tells.
    DevicesScreenModel& screen(std::vector<Json> devices) {
        // The id is stored before start() and before the model is built, so that the stored value
        // is there for whichever of them reads it.
        settings->setString(data::DeviceIdentity::storeKey, ownId);
        start();
        service->setRules({answer("GET", "/v1/devices", 200, {{"devices", devices}})}, true);
        screen_ = std::make_unique<DevicesScreenModel>(services, *model);
        screen_->appear();
        // Returns once rows are there, so a test must pass at least one device; with an empty list
        // the wait runs out and the expectation fails.
        EXPECT_TRUE(pumpUntil([&] { return !screen_->view().rows.empty(); }));
        return *screen_;
    }

    std::size_t deletes() const {
        std::size_t n = 0;
        // The comparison adds 1 or 0. The path is not looked at, so a DELETE for the wrong device
        // is counted too.
        for (const auto& request : service->requests("backend")) n += request.method == "DELETE";
        return n;
    }

    std::unique_ptr<DevicesScreenModel> screen_;
};

// This computer cannot be unlinked from here, flag or no flag; another device only through the
// confirmation, whose cancel sends nothing.
TEST_F(DevicesScreenModelTest, UnlinkAsksFirstAndNeverForThisComputer) {
    auto& devices = screen({{{"device_id", ownId}, {"name", "This laptop"}},
                            {{"device_id", pixel}, {"name", "Pixel 8"}, {"is_current", false}}});

    devices.askUnlink(QString::fromLatin1(ownId));
    EXPECT_FALSE(devices.confirmShown());
    // With no question open, confirming has to do nothing; the count of deletes further down
    // covers this call as well.
    devices.confirmUnlink();

    devices.askUnlink(QString::fromLatin1(pixel));
    ASSERT_TRUE(devices.confirmShown());
    EXPECT_EQ(devices.confirmMessage().toStdString(),
              filled("devices_kick_confirm_text", "Pixel 8"));
    devices.cancelUnlink();
    EXPECT_FALSE(devices.confirmShown());
    devices.confirmUnlink();
    // The condition never holds, so the event loop runs for the whole 200 ms and a request sent by
    // mistake has time to reach the log.
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(deletes(), 0u);

    devices.askUnlink(QString::fromLatin1(pixel));
    devices.confirmUnlink();
    // The question closes at the confirmation itself, before the service has answered.
    EXPECT_FALSE(devices.confirmShown());
    ASSERT_TRUE(pumpUntil([&] { return deletes() == 1; }));
    // The request names the device to unlink in its path and this computer in its query.
    EXPECT_EQ(requestsOf("DELETE", std::string("/v1/devices/") + pixel)[0].query,
              std::string("self_device_id=") + ownId);
}

// An id with path and query delimiters in it reaches the service as one path segment.
TEST_F(DevicesScreenModelTest, AnIdGoesIntoThePathAsOneSegment) {
    // Put into a URL unescaped, this id would break apart: the slash would start a new segment,
    // "?x=1" a query and "#y" a fragment, and "%z" is no valid escape.
    const std::string odd = "ph/one?x=1#y%z w";
    auto& devices = screen({{{"device_id", odd}, {"name", "Odd"}}});
    // The success answer is needed for the toast checked at the end. Rule and log are both matched
    // against the plain id, not its escaped form.
    service->setRules({answer("DELETE", "/v1/devices/" + odd, 200, {{"ok", true}})}, true);

    devices.askUnlink(QString::fromStdString(odd));
    devices.confirmUnlink();

    ASSERT_TRUE(pumpUntil([&] { return deletes() == 1; }));
    const auto sent = requestsOf("DELETE", "/v1/devices/" + odd);
    ASSERT_EQ(sent.size(), 1u);
    // The query holds this computer's id and nothing more, so the "x=1" inside the odd id did not
    // leak into it.
    EXPECT_EQ(sent[0].query, std::string("self_device_id=") + ownId);
    // The request is logged before its answer has been handled, so the toast needs a wait of its
    // own.
    EXPECT_TRUE(pumpUntil([&] { return toasts.size() == 1; }));
    EXPECT_EQ(toasts, (std::vector<ShownToast>{{Kind::Success, text("toast_device_unlinked")}}));
}

}  // namespace
}  // namespace nimbra::app::test
