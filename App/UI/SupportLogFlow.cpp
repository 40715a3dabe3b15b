/*
 * Runs the export as a chain of presenter callbacks. start() shows an alert, whose answer leads to
 * perform() or to the information page and back. perform() awaits the file text, then hands it to
 * the clipboard or to save(), which waits for a path from the dialog. These continuations can run
 * after the object has gone, so they carry a weak pointer to alive_ and test it before touching a
 * member. fileOf() builds the text from the application's state and needs no flow object.
 */
#include "App/UI/SupportLogFlow.hpp"

#include <QStandardPaths>

#include "App/AppServices.hpp"
#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Support/SupportExport.hpp"
#include "App/Data/Support/SupportLogCipher.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/HomeRules.hpp"
#include "App/VPN/SupportGather.hpp"

namespace nimbra::app {

namespace {

QString flowText(const data::LocalizationProvider& texts, const char* key) {
    return QString::fromStdString(texts.string(key));
}

}  // namespace

SupportLogFlow::SupportLogFlow(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // Fills in the two optional services, so save() can use the folder and call now() without
    // testing them.
    if (services_.folder.isEmpty()) {
        services_.folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    }
    if (!services_.now) services_.now = [] { return std::chrono::system_clock::now(); };
}

// The lambdas capture app and state by reference, so both must outlive the flow.
SupportLogFlow::SupportLogFlow(AppServices& app, AppState& state,
                               std::shared_ptr<Presenter> presenter, QObject* parent)
    : SupportLogFlow(Services{[&app, &state] { return fileOf(app, state); },
                              [&state](ToastMessage::Kind kind, QString text) {
                                  state.root.showToast(kind, std::move(text));
                              },
                              state.texts(), std::move(presenter)},
                     parent) {}

// The flag drops before any member is destroyed. Once alive_ is released the weak pointers expire
// as well, and the callbacks test for both.
SupportLogFlow::~SupportLogFlow() {
    *alive_ = false;
}

void SupportLogFlow::start(int action) {
    // The action arrives as a plain int, so values outside the enum are turned away before the
    // cast.
    if (busy_ || (action != Copy && action != Download)) return;
    presentAlert(static_cast<Action>(action));
}

// The action travels through the callbacks instead of being stored, so the alert can be rebuilt
// for it after the information page. A Cancel answer matches neither branch and ends the flow with
// nothing to undo, as busy is not set yet.
void SupportLogFlow::presentAlert(Action action) {
    const auto& texts = services_.texts;
    const QString message = flowText(texts, "log_dlg_line1") + "\n\n" +
                            flowText(texts, "log_dlg_line2") + "\n\n" +
                            flowText(texts, "log_dlg_line3");
    const std::weak_ptr<bool> alive = alive_;
    services_.presenter->alert(
        action, flowText(texts, action == Copy ? "log_dlg_copy_title" : "log_dlg_download_title"),
        message, flowText(texts, action == Copy ? "log_btn_copy" : "log_dlg_download_ok"),
        flowText(texts, "btn_cancel"), flowText(texts, "log_note_more") + QStringLiteral("…"),
        [this, alive, action](AlertAnswer answer) {
            // Testing expired() first keeps the dereference from meeting a null pointer. On the
            // one thread nothing can release the flag between the two tests.
            if (alive.expired() || !*alive.lock()) return;
            if (answer == AlertAnswer::Perform) {
                perform(action);
            } else if (answer == AlertAnswer::More) {
                presentInfo(action);
            }
        });
}

void SupportLogFlow::presentInfo(Action action) {
    const std::weak_ptr<bool> alive = alive_;
    // The closure holds a weak copy, so a presenter that keeps these callbacks does not keep the
    // flag alive.
    const auto living = [alive] { return !alive.expired() && *alive.lock(); };
    services_.presenter->info(
        [this, living, action] {
            if (living()) presentAlert(action);
        },
        [this, living] {
            if (living()) emit privacyRequested();
        });
}

QCoro::Task<> SupportLogFlow::perform(Action action) {
    // Taken before the wait, because afterwards the flow may be gone and alive_ could no longer be
    // read from it.
    const std::weak_ptr<bool> alive = alive_;
    setBusy(true);
    const std::optional<std::string> file = co_await services_.file();
    if (alive.expired() || !*alive.lock()) co_return;
    // Cleared before the result is looked at, so failure and success alike let start() work again,
    // even while the save dialog is still open.
    setBusy(false);
    if (!file) {
        toast(ToastMessage::Kind::Error, "log_save_failed");
        co_return;
    }
    const QString text = QString::fromStdString(*file);
    if (action == Download) {
        save(text);
        co_return;
    }
    services_.presenter->copy(text);
    // The size counts UTF-16 units, not bytes: 4096 still gets the plain toast, 4097 the warning.
    // The clipboard holds the whole text either way.
    if (text.size() <= copyLimit) {
        toast(ToastMessage::Kind::Success, "log_copied");
    } else {
        services_.toast(ToastMessage::Kind::Warning,
                        flowText(services_.texts, "log_copied") + "\n" +
                            flowText(services_.texts, "log_copied_long"));
    }
}

void SupportLogFlow::save(QString text) {
    const std::weak_ptr<bool> alive = alive_;
    const QString name = QString::fromStdString(data::SupportExport::fileName(services_.now()));
    // The text is captured by value, since the dialog may answer long after perform() has
    // returned.
    services_.presenter->chooseFile(
        services_.folder, name, [this, alive, text](std::optional<QString> path) {
            // A cancelled dialog ends here silently: no file and no toast.
            if (!path || alive.expired() || !*alive.lock()) return;
            // Must stay a named local, because the string_view below points into it. Its size can
            // exceed the character count: "é" is one unit in the QString but two bytes here.
            const QByteArray bytes = text.toUtf8();
            const std::filesystem::path file = path->toStdString();
            if (!data::SupportExport::writeAtomically(
                    file,
                    std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
                toast(ToastMessage::Kind::Error, "log_save_failed");
                return;
            }
            services_.toast(ToastMessage::Kind::Success,
                            QString::fromStdString(home::formatted(services_.texts, "log_saved",
                                                                   {file.filename().string()})));
        });
}

void SupportLogFlow::setBusy(bool value) {
    if (busy_ == value) return;
    busy_ = value;
    emit busyChanged();
}

void SupportLogFlow::toast(ToastMessage::Kind kind, const std::string& key) {
    services_.toast(kind, QString::fromStdString(services_.texts.string(key)));
}

// The account is read before the wait, so the log names the server selected when the export began.
// The locals live in the coroutine frame and stay valid across it.
QCoro::Task<std::optional<std::string>> SupportLogFlow::fileOf(AppServices& app, AppState& state) {
    // Stays "auto" when no server is selected, there is no subscription data, or the selected id
    // is not in the list.
    std::string server = "auto";
    const auto& selected = state.account.selectedServerId();
    if (const auto& subscription = state.account.subscriptionData(); selected && subscription) {
        for (const auto& entry : subscription->servers) {
            if (entry.id == *selected) server = entry.logName();
        }
    }
    const std::string version = data::Constants::appVersion();
    vpn::SupportGather::Sources sources{vpn::SupportGather::Daemon::of(state.vpn()),
                                        app.log,
                                        app.events,
                                        state.texts(),
                                        &app.errors,
                                        app.appSettings,
                                        app.identity,
                                        state.session.site().id,
                                        server,
                                        version};
    const data::SupportExport::Parts parts = co_await vpn::SupportGather::parts(std::move(sources));
    auto file = data::SupportExport::file(parts, data::SupportLogCipher::production(),
                                          std::chrono::system_clock::now(), version,
                                          data::SupportReport::osText());
    // perform() turns this empty result into the "log_save_failed" toast.
    if (!file) co_return std::nullopt;
    co_return std::optional<std::string>(*file);
}

}  // namespace nimbra::app
