/*
 * Clears the cookies of a web engine profile that arrives as a plain QObject, and returns false
 * for null or another type.
 */
#include "App/UI/WebSheets/Engine/ProfileCookies.hpp"

#include <QQuickWebEngineProfile>
#include <QWebEngineCookieStore>

namespace nimbra::web {

bool ProfileCookies::deleteAll(QObject* profile) {
    auto* engineProfile = qobject_cast<QQuickWebEngineProfile*>(profile);
    if (!engineProfile || !engineProfile->cookieStore()) return false;
    engineProfile->cookieStore()->deleteAllCookies();
    return true;
}

}  // namespace nimbra::web
