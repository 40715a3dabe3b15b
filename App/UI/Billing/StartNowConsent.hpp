#pragma once

#include <string>
#include <string_view>

#include <QString>
#include <QVariantMap>

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::billing {

// The start-now consent's sentence: a click anywhere in it flips the box, except on its terms
// phrase, which opens the terms section of the account site in the interface language.
struct StartNowConsent {
    // The in-text address that flips the box; handled inside the application.
    static constexpr std::string_view toggleAddress = "nimbra-consent:toggle";
    // The terms page on the service's web site (its host a setting of the build) when the
    // site's address gives none.
    static std::string fallbackTerms();

    std::string sentence;
    // The sentence cut around the first occurrence of the terms phrase; all in `before` when the
    // phrase is empty or absent.
    std::string before;
    std::string phrase;
    std::string after;
    // The phrase was found: it links to the terms and is an element of its own for assistive
    // technology.
    bool linked = false;
    std::string termsAddress;

    // `siteBase`: the payment base of the built-in "eu" site, whatever the user's site.
    static StartNowConsent make(bool upgrade, std::string_view siteBase,
                                const data::LocalizationProvider& texts);
    // The sentence as rich text in `color`: the toggle link round it, the terms link on the
    // phrase (underlined), every text escaped.
    QString richText(const QString& color) const;
    QVariantMap toVariant(const QString& color) const;
};

}  // namespace nimbra::billing
