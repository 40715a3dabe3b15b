#pragma once

#include <functional>
#include <string>

#include <QObject>

#include "App/Data/RemoteContent.hpp"

namespace nimbra::data {

// Whether the running version must be updated (`required`) or should be (`recommended`), from
// the server's version rule and the backend's refusals. The development version "0.0.1" is never
// gated. Main thread only.
class UpdateGate : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool required READ required NOTIFY requiredChanged)
    Q_PROPERTY(bool recommended READ recommended NOTIFY recommendedChanged)

public:
    // Evaluates once, so a stored version rule applies at once. `runningVersion` is
    // Constants::appVersion unless a test gives another.
    explicit UpdateGate(const RemoteContent& content,
                        std::function<std::string()> runningVersion = {},
                        QObject* parent = nullptr);

    bool required() const { return required_; }
    // Never true together with required().
    bool recommended() const { return recommended_; }
    // The backend refused a request as too old (426); stays for the rest of the run.
    bool demandedByServer() const { return demandedByServer_; }

    // The backend answered 426.
    void demandUpdate();
    void evaluate();

signals:
    void requiredChanged();
    void recommendedChanged();

private:
    const RemoteContent& content_;
    std::function<std::string()> runningVersion_;
    bool required_ = false;
    bool recommended_ = false;
    bool demandedByServer_ = false;
};

}  // namespace nimbra::data
