#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <QObject>
#include <QVariantList>

#include "Shared/Qt/Clock.hpp"

namespace nimbra::app {

// Where the main window stands: the selected section and the one account screen pushed over it.
// One instance lives as long as the application, so the home screen, the menu commands and the
// tray menu move the same window; a sign-out resets nothing. Main thread only.
class MainNavigation : public QObject {
    Q_OBJECT
    // Both enumerations name Subscription, History and Devices: QML reads them by their scope
    // (MainNavigation.SidebarItem.History).
    Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")
    Q_PROPERTY(SidebarItem selection READ selection WRITE select NOTIFY selectionChanged)
    // The pushed screens (ProfileScreen values), at most one.
    Q_PROPERTY(QVariantList path READ pathValue NOTIFY pathChanged)
    // The sidebar's rows in order, each {item, name, titleKey, icon, digit, group, groupTitleKey}.
    Q_PROPERTY(QVariantList sections READ sectionsValue CONSTANT)

public:
    // The sections of the main window, in sidebar order. QML reads only enumerators that begin
    // with a capital letter; name() gives the lower-case names stored and passed around.
    enum class SidebarItem { Home, Settings, Profile, Subscription, Devices, History, Support };
    Q_ENUM(SidebarItem)

    // The account screens that can be pushed over a section.
    enum class ProfileScreen { Subscription, Upgrade, History, Devices, Cancel, Topup, Log };
    Q_ENUM(ProfileScreen)

    struct Section {
        SidebarItem item;
        std::string_view name;
        std::string_view titleKey;
        std::string_view icon;
        // The shortcut's digit (Ctrl+1 … Ctrl+7): the position plus one.
        int digit;
        // The sidebar group: 0 without a header, 1 the account group, 2 help.
        int group;
    };
    static const std::array<Section, 7>& sectionTable();
    static const Section& section(SidebarItem item);
    // Exactly the seven names; nothing for any other text.
    static std::optional<SidebarItem> sidebarItemNamed(std::string_view name);
    // The header key of a sidebar group; empty for the first.
    static std::string_view groupTitleKey(int group);

    // The push after show() waits this long, so the section's own screen is built first.
    static constexpr core::Clock::Duration pushDelay = std::chrono::milliseconds(50);

    explicit MainNavigation(core::Clock& clock, QObject* parent = nullptr);
    ~MainNavigation() override;

    SidebarItem selection() const { return selection_; }
    const std::vector<ProfileScreen>& path() const { return path_; }
    // A pushed screen is waiting for its delay.
    bool pushPending() const { return pendingPush_.has_value(); }

    // A sidebar row or a command: empties the path (the section's own screen shows, also when
    // it was already selected) and selects the item.
    Q_INVOKABLE void select(nimbra::app::MainNavigation::SidebarItem item);
    // Opens an account screen from anywhere (the home screen's links).
    Q_INVOKABLE void show(nimbra::app::MainNavigation::ProfileScreen screen);
    // The pushed screen's back action.
    Q_INVOKABLE void pop();

signals:
    void selectionChanged();
    void pathChanged();

private:
    void push(ProfileScreen screen, SidebarItem over);
    void setSelection(SidebarItem item);
    void setPath(std::vector<ProfileScreen> path);
    void cancelPendingPush();
    QVariantList pathValue() const;
    QVariantList sectionsValue() const;

    core::Clock& clock_;
    SidebarItem selection_ = SidebarItem::Home;
    std::vector<ProfileScreen> path_;
    std::optional<core::Clock::TimerId> pendingPush_;
};

using SidebarItem = MainNavigation::SidebarItem;
using ProfileScreen = MainNavigation::ProfileScreen;

}  // namespace nimbra::app
