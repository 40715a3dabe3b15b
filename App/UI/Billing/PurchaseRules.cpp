/*
 * Turns raw billing values into the texts, addresses and amounts that the billing screens show.
 * The web addresses are built as plain text: StartNowTerms::url adds the path prefix that
 * sitePrefix finds for the language, then lets QUrl judge the result. PurchaseDiscount::from picks
 * a localized label by what the preview says was applied, and fills it through `filled` and
 * percentText. ICU does the Unicode and number work, and where it fails a simpler result is given
 * instead of an error. Results depend on the arguments alone, so the functions can be called in
 * any order.
 */
#include "App/UI/Billing/PurchaseRules.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/Data/RemoteContent.hpp"

namespace nimbra::billing {

namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Passes the key's text and its fallback text together with the single argument, so a template
// with one placeholder is filled in one call.
std::string filled(const data::LocalizationProvider& texts, std::string_view key,
                   std::string argument) {
    return data::formatLocalized(texts.string(key), texts.fallbackString(key),
                                 {std::move(argument)});
}

}  // namespace

std::string CouponText::normalized(std::string_view code) {
    // Malformed UTF-8 does not fail here: ICU puts U+FFFD in place of the bad bytes, and those
    // stay in the result.
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(code.data(), std::int32_t(code.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString kept;
    if (U_FAILURE(status) || !characters) {
        // Without the break rules every code point is judged on its own.
        for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            // moveIndex32 steps over a surrogate pair as one, so a character outside the basic
            // plane is kept whole. A combining mark after a space survives here, unlike in the
            // branch below.
            if (!u_isUWhiteSpace(text.char32At(i))) kept.append(text.char32At(i));
        }
    } else {
        characters->setText(text);
        // Each [start, end) is one user-perceived character: "a b" has the boundaries 0, 1, 2 and
        // 3, and the middle piece is dropped. For empty text next() is DONE at once and nothing is
        // kept.
        for (std::int32_t start = characters->first(), end = characters->next();
             end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
            if (!u_isUWhiteSpace(text.char32At(start))) kept.append(text, start, end - start);
        }
    }
    // The root locale keeps the result the same in every interface language; Turkish rules would
    // turn "i" into a dotted capital that no longer matches "I".
    return utf8(kept.toUpper(icu::Locale::getRoot()));
}

// Codes whose site prefix differs from the code are mapped one by one, as "pt-BR" to "pt_BR";
// sameCodes holds those that serve as their own prefix. The comparison is exact, so "PT" finds
// nothing and the caller adds no path segment.
std::optional<std::string> StartNowTerms::sitePrefix(std::string_view language) {
    static const std::set<std::string_view, std::less<>> sameCodes{
        "ar", "bn", "cs", "da", "de", "el", "es", "et", "fi", "fr", "he",
        "hi", "hr", "hu", "id", "it", "ja", "ka", "ko", "lt", "lv", "nl",
        "pl", "ro", "ru", "sk", "sl", "sv", "th", "tr", "uk", "vi"};
    if (language == "pt-PT" || language == "pt") return "pt";
    if (language == "pt-BR") return "pt_BR";
    if (language == "sr-Latn" || language == "sr") return "sr";
    if (language == "zh-Hans" || language == "zh-CN" || language == "zh") return "zh";
    if (language == "zh-Hant" || language == "zh-TW") return "zh_TW";
    if (language == "nb" || language == "no") return "no";
    if (sameCodes.contains(language)) return std::string(language);
    return std::nullopt;
}

// For "pt-BR" the path ends in "/pt_BR/terms#section-4", for "en" in "/terms#section-4". The slash
// is dropped first because each appended part brings its own.
std::optional<std::string> StartNowTerms::url(std::string_view base, std::string_view appLanguage) {
    std::string text(base);
    if (text.ends_with('/')) text.pop_back();
    if (const auto prefix = sitePrefix(appLanguage)) text += "/" + *prefix;
    text += "/terms#section-4";
    const QUrl parsed(QString::fromStdString(text), QUrl::StrictMode);
    // The text itself is returned, not QUrl's form of it. QUrl lower-cases the scheme, so the test
    // on the text is what refuses "HTTPS:"; the host test refuses an address with a scheme and a
    // path only.
    if (!text.starts_with("https:") || !parsed.isValid() || parsed.scheme() != "https" ||
        parsed.host().isEmpty()) {
        return std::nullopt;
    }
    return text;
}

const std::string& AppStoreSubscriptions::url() {
    static const std::string page = "https://apps.apple.com/account/subscriptions";
    return page;
}

// The id is percent-encoded so that a "&" or "#" in it cannot end the parameter: "a&b" becomes
// "a%26b". The package goes along only together with a product.
std::string GooglePlaySubscriptions::url(const std::optional<std::string>& productId) {
    std::string page = "https://play.google.com/store/account/subscriptions";
    if (productId && !productId->empty()) {
        const auto encoded = [](std::string_view value) {
            return QUrl::toPercentEncoding(QString::fromUtf8(value.data(), qsizetype(value.size())))
                .toStdString();
        };
        page += "?sku=" + encoded(*productId) + "&package=" + encoded(androidPackage);
    }
    return page;
}

std::string SiteBilling::currency(std::string_view siteId) {
    return data::Constants::siteCurrency(siteId);
}

// A currency other than exactly "RUB", an empty one included, gets the second list. The order
// matters, since the top-up screen picks a preset by its index.
std::array<double, 4> SiteBilling::topupPresets(std::string_view currency) {
    if (currency == "RUB") return {300, 500, 1000, 2000};
    return {5, 10, 25, 50};
}

std::optional<PurchaseDiscount> PurchaseDiscount::from(const data::TaxPreview& preview,
                                                       const data::LocalizationProvider& texts) {
    // Also false for a value that is not a number.
    if (!(preview.discount > 0.009)) return std::nullopt;
    PurchaseDiscount discount{preview.discount, {}};
    // `applied` decides before the coupon code does, so a code that comes with a sale or friend
    // discount is not shown. A sale of 20 percent reads as the sale text, a space and the badge
    // text filled with "20".
    if (preview.applied == "sale") {
        discount.label = texts.string("discount_sale");
        if (preview.discountPercent) {
            discount.label += " " + filled(texts, "discount_badge",
                                           percentText(*preview.discountPercent, texts.code()));
        }
    } else if (preview.applied == "friend") {
        discount.label = texts.string("discount_friend");
    } else if (const auto code = data::RemoteContent::safe(preview.couponCode)) {
        discount.label = filled(texts, "discount_coupon_code", *code);
    } else {
        // Also the label for an unknown `applied` value when RemoteContent::safe yields no code.
        discount.label = texts.string("discount_coupon");
    }
    return discount;
}

std::string fmtTaxRate(double rate) {
    // Exactly 1 still counts as a fraction and reads "100%", while 1.5 reads "1.5%".
    const double percent = rate > 1 ? rate : rate * 100;
    // 0.07 * 100 is 7.000000000000001: rounded first, it reads "7%", not "7.0%".
    const double rounded = std::round(percent * 10) / 10;
    char text[64];
    if (rounded == std::floor(rounded)) {
        std::snprintf(text, sizeof text, "%.0f%%", rounded);
    } else {
        std::snprintf(text, sizeof text, "%.1f%%", rounded);
    }
    return text;
}

std::string percentText(double value, std::string_view language) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(std::string(language), status);
    if (U_FAILURE(status)) {
        // ICU calls do nothing when handed a failed status, so it is reset before the formatter
        // uses it.
        status = U_ZERO_ERROR;
        locale = icu::Locale::getRoot();
    }
    // At most one decimal and none when it would be zero: 20 gives "20", and 12.5 gives "12.5" in
    // English but "12,5" in German.
    const icu::UnicodeString text = icu::number::NumberFormatter::withLocale(locale)
                                        .precision(icu::number::Precision::minMaxFraction(0, 1))
                                        .formatDouble(value, status)
                                        .toString(status);
    if (U_FAILURE(status)) {
        char fallback[64];
        // Always one decimal and no regard for the language: 20 gives "20.0" here.
        std::snprintf(fallback, sizeof fallback, "%.1f", value);
        return fallback;
    }
    return utf8(text);
}

}  // namespace nimbra::billing
