#pragma once

// The state's billing flow over the signed-in demo account of "eu" against the local service, on
// the virtual clock, for the actions that may wait for a price confirmation.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "tests/app/AppStateFixture.hpp"

namespace nimbra::billing::test {

using app::test::await;
using data::Json;
using devservice::Rule;
using nimbra::test::pumpUntil;
using Kind = app::ToastMessage::Kind;
using Rows = std::vector<std::pair<std::string, std::string>>;

struct ShownToast {
    Kind kind;
    std::string text;
    bool operator==(const ShownToast&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ShownToast& toast) {
    return out << static_cast<int>(toast.kind) << " " << toast.text;
}

class PriceConfirmTest : public app::test::AppStateTest {
protected:
    ~PriceConfirmTest() override {
        // The flow goes with the state; a poll still sleeping wakes, finds it gone and ends.
        model.reset();
        clock.advance(BillingFlow::pollInterval);
        pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    // Every toast is recorded.
    BillingFlow& start() {
        auto& vm = signedIn();
        auto& flow = BillingFlow::of(services, vm);
        QObject::connect(&vm.root, &app::RootState::toastChanged, &flow, [this, &vm] {
            if (vm.root.toast())
                toasts.push_back({vm.root.toast()->kind, vm.root.toast()->text.toStdString()});
        });
        return flow;
    }

    static Rule answer(std::string method, std::string path, int status, const Json& body) {
        auto out = app::test::answering("backend", std::move(method), std::move(path), status);
        out.body = body.dump();
        out.contentType = "application/json";
        return out;
    }

    // The backend's requests to a path, oldest first.
    std::vector<devservice::LoggedRequest> requestsOf(std::string_view method,
                                                      std::string_view path) const {
        std::vector<devservice::LoggedRequest> out;
        for (const auto& request : service->requests("backend"))
            if (request.method == method && request.path == path) out.push_back(request);
        return out;
    }
    std::vector<Json> bodiesOf(std::string_view path) const {
        std::vector<Json> out;
        for (const auto& request : requestsOf("POST", path))
            out.push_back(Json::parse(request.body));
        return out;
    }

    static data::PaymentMethod method(std::string id, std::string kind) {
        data::PaymentMethod out;
        out.id = std::move(id);
        out.kind = std::move(kind);
        return out;
    }

    // An interface text with its one text argument.
    std::string filled(std::string_view key, const std::string& argument) const {
        return data::formatLocalized(text(key), services.localization.fallbackString(key),
                                     {argument});
    }

    std::string siteBase() const { return service->roleBase("site-eu"); }

    std::vector<ShownToast> toasts;
};

}  // namespace nimbra::billing::test
