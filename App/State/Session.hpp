#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>
#include <QObject>

#include "App/Core/Completion.hpp"
#include "App/Data/ApiResult.hpp"
#include "App/Data/Models/AccountRecords.hpp"
#include "App/Data/Models/SiteConfig.hpp"
#include "App/State/RootState.hpp"

namespace nimbra::app {

class AppServices;

// The signed-in session: its site, its tokens and its generation. Every reply is checked against
// the generation it was asked in: one for an earlier session (a sign-out or a new sign-in came
// between) or outside the main phase writes nothing.
class Session : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool keptInMemoryOnly READ keptInMemoryOnly NOTIFY keptInMemoryOnlyChanged)

public:
    // The session a reply belongs to: raised at every sign-out and every completed sign-in.
    using Generation = std::uint64_t;

    Session(AppServices& services, const RootState& root, QObject* parent = nullptr);
    ~Session() override;

    const data::SiteConfig& site() const { return site_; }
    // Remembers a catalogue site's snapshot.
    void setSite(data::SiteConfig site);
    const std::optional<data::Tokens>& tokens() const { return tokens_; }
    void setTokens(std::optional<data::Tokens> value);
    bool signedIn() const { return tokens_.has_value(); }
    // Writes the current tokens and site to the keyring; false when it could not (none is
    // running, or it stays locked). They are never written anywhere else.
    bool storeTokens();
    // The last write of this session's tokens failed: the session lasts until the application
    // quits, and the next start is signed out. Cleared when a write succeeds or the session ends.
    bool keptInMemoryOnly() const { return keptInMemoryOnly_; }
    bool authStartAtLogin() const { return authStartAtLogin_; }
    void setAuthStartAtLogin(bool value);

    Generation generation() const { return generation_; }
    // A new session begins, or the current one ends: its replies still on their way are dropped.
    void nextGeneration() { ++generation_; }
    // Whether a reply that the caller awaited since `generation` may still be written.
    bool current(Generation generation) const { return generation == generation_; }
    bool currentInMain(Generation generation) const;

    // The current access token, refreshed when it expires within 60 s; callers that overlap
    // share one refresh. "not_logged_in" without a session.
    QCoro::Task<data::ApiResult<std::string>> validAccessToken();

signals:
    void siteChanged();
    void tokensChanged();
    void authStartAtLoginChanged();
    void keptInMemoryOnlyChanged();

private:
    void setKeptInMemoryOnly(bool value);
    QCoro::Task<data::ApiResult<data::Tokens>> refreshTokensOnce(data::SiteConfig site,
                                                                 std::string refreshToken,
                                                                 Generation generation);

    AppServices& app_;
    const RootState& root_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    data::SiteConfig site_;
    std::optional<data::Tokens> tokens_;
    bool authStartAtLogin_ = false;
    bool keptInMemoryOnly_ = false;
    Generation generation_ = 0;
    // The token refresh in flight, which every caller holding its refresh token awaits.
    struct TokenRefresh {
        std::string refreshToken;
        core::Completion<data::ApiResult<data::Tokens>> done;
    };
    std::optional<TokenRefresh> tokenRefresh_;
};

}  // namespace nimbra::app
