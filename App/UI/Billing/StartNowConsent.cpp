/*
 * Builds the consent sentence in two steps: make() cuts the localized text around its terms phrase
 * and settles the terms address, and richText() turns the pieces into links. toVariant() bundles
 * both results for the interface.
 */
#include "App/UI/Billing/StartNowConsent.hpp"

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/UI/Billing/PurchaseRules.hpp"

namespace nimbra::billing {

// The macro has to be a string literal, as it is joined to its neighbours at compile time.
std::string StartNowConsent::fallbackTerms() {
    return "https://" NIMBRA_WEBSITE_HOST "/terms#section-4";
}

StartNowConsent StartNowConsent::make(bool upgrade, std::string_view siteBase,
                                      const data::LocalizationProvider& texts) {
    StartNowConsent consent;
    consent.sentence = texts.string(upgrade ? "start_now_upgrade" : "start_now");
    const std::string phrase = texts.string(upgrade ? "start_now_upgrade_link" : "start_now_link");
    // An empty phrase would be found at position 0 and make an empty link, hence the test before
    // the search.
    const auto at = phrase.empty() ? std::string::npos : consent.sentence.find(phrase);
    if (at == std::string::npos) {
        // `phrase` and `after` stay empty, so the whole sentence flips the box.
        consent.before = consent.sentence;
    } else {
        consent.linked = true;
        consent.before = consent.sentence.substr(0, at);
        consent.phrase = phrase;
        consent.after = consent.sentence.substr(at + phrase.size());
    }
    consent.termsAddress = StartNowTerms::url(siteBase, texts.code()).value_or(fallbackTerms());
    return consent;
}

QString StartNowConsent::richText(const QString& color) const {
    const QString look = QStringLiteral("color:%1;text-decoration:").arg(color.toHtmlEscaped());
    const auto toggle = [&look](const std::string& text) {
        if (text.empty()) return QString();
        // The three-argument arg() fills all places in one pass, so a "%1" inside the translated
        // text is left as it is. An empty piece, as when the phrase opens the sentence, gets no
        // link at all.
        return QStringLiteral("<a href=\"%1\" style=\"%2none\">%3</a>")
            .arg(QString::fromLatin1(toggleAddress.data(), static_cast<int>(toggleAddress.size())),
                 look, QString::fromStdString(text).toHtmlEscaped());
    };
    QString html = toggle(before);
    if (linked) {
        html += QStringLiteral("<a href=\"%1\" style=\"%2underline\">%3</a>")
                    .arg(QString::fromStdString(termsAddress).toHtmlEscaped(), look,
                         QString::fromStdString(phrase).toHtmlEscaped());
    }
    return html + toggle(after);
}

QVariantMap StartNowConsent::toVariant(const QString& color) const {
    return {{QStringLiteral("sentence"), QString::fromStdString(sentence)},
            {QStringLiteral("phrase"), QString::fromStdString(phrase)},
            {QStringLiteral("linked"), linked},
            {QStringLiteral("terms"), QString::fromStdString(termsAddress)},
            {QStringLiteral("richText"), richText(color)}};
}

}  // namespace nimbra::billing
