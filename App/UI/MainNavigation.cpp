/*
 * Keeps the main window's position as a selected section plus a path of pushed screens. Sidebar
 * choices change both at once; an account screen without a section of its own first selects its
 * parent section and is pushed by a timer. At most one such timer is pending, and select(), pop()
 * and the destructor all cancel it, so a late push cannot land on a place the user has already
 * left.
 */
#include "App/UI/MainNavigation.hpp"

#include <QVariantMap>

namespace nimbra::app {

const std::array<MainNavigation::Section, 7>& MainNavigation::sectionTable() {
    static const std::array<Section, 7> table{{
        {SidebarItem::Home, "home", "menu_connection", "solar-shield-check", 1, 0},
        {SidebarItem::Settings, "settings", "tab_settings", "solar-settings", 2, 0},
        {SidebarItem::Profile, "profile", "tab_profile", "solar-user-circle", 3, 1},
        {SidebarItem::Subscription, "subscription", "tab_subs", "solar-verified-check", 4, 1},
        {SidebarItem::Devices, "devices", "tab_devices", "solar-devices", 5, 1},
        {SidebarItem::History, "history", "tab_history", "solar-history", 6, 1},
        {SidebarItem::Support, "support", "settings_support_section", "solar-question-circle", 7,
         2},
    }};
    return table;
}

const MainNavigation::Section& MainNavigation::section(SidebarItem item) {
    // The enumerator's value is the row index, so the table must keep the enumeration's order.
    // History is 5 and yields the sixth row, whose digit is 6.
    return sectionTable()[static_cast<std::size_t>(item)];
}

// The match is exact and case-sensitive: "history" gives History, "History" gives nothing.
std::optional<SidebarItem> MainNavigation::sidebarItemNamed(std::string_view name) {
    for (const auto& row : sectionTable())
        if (row.name == name) return row.item;
    return std::nullopt;
}

std::string_view MainNavigation::groupTitleKey(int group) {
    switch (group) {
        case 1:
            return "nav_account_section";
        case 2:
            return "nav_help_section";
        default:
            return {};
    }
}

MainNavigation::MainNavigation(core::Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock) {}

// The timer's callback holds `this`, so it must not outlive the object. The clock is used here too
// and must therefore still exist.
MainNavigation::~MainNavigation() {
    cancelPendingPush();
}

void MainNavigation::select(SidebarItem item) {
    // Cancelling comes first, or an earlier push would later put its screen over the new section.
    // The path is emptied before the selection changes, so selectionChanged handlers never see the
    // old screen over the new section.
    cancelPendingPush();
    setPath({});
    setSelection(item);
}

// Three screens are sections themselves and are simply selected. The others need a parent:
// show(Topup) selects Profile with an empty path, and 50 ms later the path becomes {Topup}.
void MainNavigation::show(ProfileScreen screen) {
    switch (screen) {
        case ProfileScreen::Subscription:
            select(SidebarItem::Subscription);
            break;
        case ProfileScreen::History:
            select(SidebarItem::History);
            break;
        case ProfileScreen::Devices:
            select(SidebarItem::Devices);
            break;
        case ProfileScreen::Topup:
            push(screen, SidebarItem::Profile);
            break;
        case ProfileScreen::Log:
            push(screen, SidebarItem::Support);
            break;
        case ProfileScreen::Upgrade:
        case ProfileScreen::Cancel:
            push(screen, SidebarItem::Subscription);
            break;
    }
}

void MainNavigation::pop() {
    cancelPendingPush();
    setPath({});
}

void MainNavigation::push(ProfileScreen screen, SidebarItem over) {
    // This also cancels any earlier push, so the assignment below cannot overwrite the id of a
    // timer still running.
    select(over);
    // A click that lands before the delay ends wins: select() and pop() cancel this.
    pendingPush_ = clock_.startTimer(pushDelay, [this, screen] {
        // The id is dropped before the path changes, so pathChanged handlers see no pending push,
        // and a select() made from one has no timer to stop.
        pendingPush_.reset();
        setPath({screen});
    });
}

void MainNavigation::cancelPendingPush() {
    if (!pendingPush_) return;
    clock_.stopTimer(*pendingPush_);
    pendingPush_.reset();
}

void MainNavigation::setSelection(SidebarItem item) {
    // Writing the same value sends no signal, which also keeps a two-way QML binding from looping.
    if (selection_ == item) return;
    selection_ = item;
    emit selectionChanged();
}

void MainNavigation::setPath(std::vector<ProfileScreen> path) {
    if (path_ == path) return;
    path_ = std::move(path);
    emit pathChanged();
}

QVariantList MainNavigation::pathValue() const {
    QVariantList out;
    for (const auto screen : path_) out.push_back(QVariant::fromValue(screen));
    return out;
}

QVariantList MainNavigation::sectionsValue() const {
    QVariantList out;
    for (const auto& row : sectionTable()) {
        out.push_back(QVariantMap{
            {QStringLiteral("item"), QVariant::fromValue(row.item)},
            {QStringLiteral("name"),
             QString::fromUtf8(row.name.data(), qsizetype(row.name.size()))},
            {QStringLiteral("titleKey"),
             QString::fromUtf8(row.titleKey.data(), qsizetype(row.titleKey.size()))},
            {QStringLiteral("icon"),
             QString::fromUtf8(row.icon.data(), qsizetype(row.icon.size()))},
            {QStringLiteral("digit"), row.digit},
            {QStringLiteral("group"), row.group},
            {QStringLiteral("groupTitleKey"),
             QString::fromUtf8(groupTitleKey(row.group).data(),
                               qsizetype(groupTitleKey(row.group).size()))},
        });
    }
    return out;
}

}  // namespace nimbra::app
