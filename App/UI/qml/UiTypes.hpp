#pragma once

// The state objects as QML types of Nimbra.UI: the screens read their enumerations by name
// (RootViewState.Main, MainNavigation.Settings …). Only the bell is made in QML; the others come
// from the shell.

#include <QtQml/qqml.h>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "App/State/AppState.hpp"
#include "App/UI/AuthCountryPicker.hpp"
#include "App/UI/AuthViewModel.hpp"
#include "App/UI/BellRinger.hpp"
#include "App/UI/HomeBannerModel.hpp"
#include "App/UI/HomeViewModel.hpp"
#include "App/UI/MainNavigation.hpp"
#include "App/UI/RootViewState.hpp"
#include "App/UI/ShellCommands.hpp"
#include "App/UI/SubscriptionScreenModel.hpp"
#include "App/UI/UpdateRequiredModel.hpp"

namespace nimbra::ui {

// The application's phases, as RootState.Phase.
struct RootStateType {
    Q_GADGET
    QML_FOREIGN(nimbra::app::RootState)
    QML_NAMED_ELEMENT(RootState)
    QML_UNCREATABLE("made by the shell")
};

struct AuthViewModelType {
    Q_GADGET
    QML_FOREIGN(nimbra::app::AuthViewModel)
    QML_NAMED_ELEMENT(AuthViewModel)
    QML_UNCREATABLE("made by the root view state")
};

struct AuthCountryPickerType {
    Q_GADGET
    QML_FOREIGN(nimbra::app::AuthCountryPicker)
    QML_NAMED_ELEMENT(AuthCountryPicker)
    QML_UNCREATABLE("made by the sign-in screen")
};

struct RootViewStateType {
    Q_GADGET
    QML_FOREIGN(nimbra::app::RootViewState)
    QML_NAMED_ELEMENT(RootViewState)
    QML_UNCREATABLE("made by the shell")
};

struct MainNavigationType {
    Q_GADGET
    QML_FOREIGN(nimbra::app::MainNavigation)
    QML_NAMED_ELEMENT(MainNavigation)
    QML_UNCREATABLE("made by the shell")
};

struct ShellCommandsType {
    Q_GADGET
    QML_FOREIGN(nimbra::app::ShellCommands)
    QML_NAMED_ELEMENT(ShellCommands)
    QML_UNCREATABLE("made by the shell")
};

struct UpdateRequiredModelType {
    Q_GADGET
    QML_FOREIGN(nimbra::app::UpdateRequiredModel)
    QML_NAMED_ELEMENT(UpdateRequiredModel)
    QML_UNCREATABLE("made by the root view's state")
};

// The home banners' rows, buttons and footer.
struct HomeBannerModelType {
    Q_GADGET
    QML_FOREIGN(nimbra::app::HomeBannerModel)
    QML_NAMED_ELEMENT(HomeBannerModel)
    QML_UNCREATABLE("made by the shell")
};

// The home screen's arc motions, as HomeViewModel.EaseIn ….
struct HomeViewModelType {
    Q_GADGET
    QML_FOREIGN(nimbra::app::HomeViewModel)
    QML_NAMED_ELEMENT(HomeViewModel)
    QML_UNCREATABLE("made by the shell")
};

// The subscription screen's views and store sections, as SubscriptionScreenModel.Shows.Active ….
struct SubscriptionScreenModelType {
    Q_GADGET
    QML_FOREIGN(nimbra::app::SubscriptionScreenModel)
    QML_NAMED_ELEMENT(SubscriptionScreenModel)
    QML_UNCREATABLE("made by the home models")
};

class EngineLocalization;

// Each main window view makes its own, so the counters start again with it. Its texts are its
// engine's localization, followed through changes of language. Not final: QML derives from it.
class BellRingerItem : public nimbra::app::BellRinger, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(BellRinger)

public:
    explicit BellRingerItem(QObject* parent = nullptr);

    void classBegin() override;
    void componentComplete() override {}
};

// The screens' rules that are numbers or texts for QML, as `UiRules`.
class UiRules final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // Texts in the engine's localization of the moment they are asked for.
    static UiRules* create(QQmlEngine* qml, QJSEngine* js);
    explicit UiRules(EngineLocalization& localization, QObject* parent = nullptr);

    // The fade under the toolbar for a top inset: {height, solidStop}.
    Q_INVOKABLE QVariantMap headerFade(double topInset) const;
    // A text with placeholders filled from texts, in the interface language (English when the
    // translation does not fit the arguments).
    Q_INVOKABLE QString format(const QString& key, const QStringList& arguments) const;

private:
    EngineLocalization& localization_;
};

}  // namespace nimbra::ui
