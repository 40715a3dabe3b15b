#include "App/Data/UpdateGate.hpp"

#include <utility>

#include "App/Data/Models/Constants.hpp"

namespace nimbra::data {

UpdateGate::UpdateGate(const RemoteContent& content, std::function<std::string()> runningVersion,
                       QObject* parent)
    : QObject(parent),
      content_(content),
      runningVersion_(runningVersion ? std::move(runningVersion) : &Constants::appVersion) {
    evaluate();
}

void UpdateGate::demandUpdate() {
    demandedByServer_ = true;
    evaluate();
}

void UpdateGate::evaluate() {
    const std::string running = runningVersion_();
    bool required = false;
    bool recommended = false;
    if (running != "0.0.1") {
        const auto rule = content_.versionRule();
        required = demandedByServer_ ||
                   (rule && rule->min && RemoteContent::isVersion(running, *rule->min));
        recommended = !required && rule && rule->recommended &&
                      RemoteContent::isVersion(running, *rule->recommended);
    }
    // Both are in place before either is announced: they are never seen true together.
    const bool requiredMoved = std::exchange(required_, required) != required;
    const bool recommendedMoved = std::exchange(recommended_, recommended) != recommended;
    if (requiredMoved) emit requiredChanged();
    if (recommendedMoved) emit recommendedChanged();
}

}  // namespace nimbra::data
