#include "App/UI/PortHoppingSheetModel.hpp"

#include "App/AppServices.hpp"
#include "App/Data/Models/TextUtil.hpp"
#include "App/UI/HomeRules.hpp"

namespace nimbra::app {

std::optional<std::string> obfsType(const std::optional<std::string>& selectedId,
                                    const std::optional<data::SubscriptionResponse>& subscription) {
    if (!selectedId || !subscription) return std::nullopt;
    for (const auto& server : subscription->servers) {
        // The first server with the selected id decides: if its outbound has no usable type, the
        // result is empty and no later server is tried.
        if (server.id != *selectedId) continue;
        const auto outbound = server.outbound.parsed();
        if (!outbound || !outbound->is_object()) return std::nullopt;
        const auto obfs = outbound->find("obfs");
        if (obfs == outbound->end() || !obfs->is_object()) return std::nullopt;
        const auto type = obfs->find("type");
        // The string check must come before get_ref, which throws on another JSON type. An empty
        // string counts as no type.
        if (type == obfs->end() || !type->is_string() ||
            type->get_ref<const std::string&>().empty())
            return std::nullopt;
        return data::capitalizedWords(type->get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::string readablePortRanges(std::string_view ranges) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string out;
    // An en dash takes three bytes in UTF-8 where the colon took one, so eight spare bytes cover
    // four ranges without growing the string.
    out.reserve(ranges.size() + 8);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // Only a colon between two digits is a range: "20000:30000" gets an en dash, while ":443"
        // and "443:" stay as they are. The bounds tests come first so that neither neighbour is
        // read outside the text.
        if (ranges[i] == ':' && i > 0 && i + 1 < ranges.size() && digit(ranges[i - 1]) &&
            digit(ranges[i + 1]))
            out += "\u2013";
        else
            out += ranges[i];
    }
    return out;
}

PortHoppingSheetModel::PortHoppingSheetModel(Parts parts, AppServices& services, QObject* parent)
    : QObject(parent), parts_(parts), services_(services) {
    // These connections join signal to signal and do not read the stored setting again, so
    // hopping_ keeps its value through them.
    connect(&parts_.account, &AccountStore::changed, this, &PortHoppingSheetModel::changed);
    connect(&parts_.account, &AccountStore::accountChanged, this, &PortHoppingSheetModel::changed);
    connect(&parts_.connection, &ConnectionController::changed, this,
            &PortHoppingSheetModel::changed);
    connect(&services.localization, &data::Localization::codeChanged, this,
            &PortHoppingSheetModel::changed);
    shown();
}

void PortHoppingSheetModel::shown() {
    hopping_ = services_.appSettings.portHopping();
    emit changed();
}

bool PortHoppingSheetModel::showsObfs() const {
    return obfsType(parts_.account.selectedServerId(), parts_.account.subscriptionData())
        .has_value();
}

// Uses the same lookup as showsObfs(), so the text is empty whenever that is false.
QString PortHoppingSheetModel::obfsTypeText() const {
    return QString::fromStdString(
        obfsType(parts_.account.selectedServerId(), parts_.account.subscriptionData())
            .value_or(""));
}

void PortHoppingSheetModel::setHopping(bool on) {
    if (on == hopping_) return;
    // Set before the controller is called, because its change signal is passed on by this model
    // and a reader must then find the new value.
    hopping_ = on;
    parts_.connection.setPortHopping(on);
    emit changed();
}

QString PortHoppingSheetModel::note() const {
    return QString::fromStdString(
        home::formatted(services_.localization, "hy2_hopping_note",
                        {readablePortRanges(parts_.account.selectedServerHopPorts())}));
}

}  // namespace nimbra::app
