/*
 * Drives a purchase from sign-in to the requests it leaves behind. start() comes first: it builds
 * the flow, connects the recorders and loads the catalogue in which checkoutOf() looks up its
 * plan. Tests shape the backend's replies with rules and then read back the previews and orders
 * that the local service received. Toasts and announcements pile up over a whole test, so a test
 * with several cases compares sizes or the last entry.
 */
#pragma once

// The billing flow over the signed-in demo account of "eu" with its checkout, against the local
// service on the virtual clock; toasts and the checkout's announcements are recorded.

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "App/Data/Models/TextFormat.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/PurchaseCheckout.hpp"
#include "tests/app/AppStateFixture.hpp"

namespace nimbra::billing::checkout_test {

using app::ToastMessage;
using app::test::await;
using data::Json;
using devservice::Rule;
using Kind = ToastMessage::Kind;
using CodeState = PurchaseCheckout::CodeState;
using nimbra::test::pumpUntil;

// A copy of the parts that are compared, so an entry stays valid after the state replaces or
// clears its toast.
struct ShownToast {
    Kind kind;
    std::string text;
    bool operator==(const ShownToast&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ShownToast& toast) {
    return out << static_cast<int>(toast.kind) << " " << toast.text;
}

inline std::ostream& operator<<(std::ostream& out, const CodeState& state) {
    return out << static_cast<int>(state.kind) << (state.personal ? " personal " : " ")
               << state.message;
}

class CheckoutTest : public app::test::AppStateTest {
protected:
    // The flow goes first, while the vectors its connected lambdas write to still exist. Left to
    // member order, it would be destroyed after them.
    ~CheckoutTest() override { flow_.reset(); }

    BillingFlow& start() {
        auto& vm = signedIn();
        flow_ = std::make_unique<BillingFlow>(services);
        flow_->setApp(&vm);
        QObject::connect(&vm.root, &app::RootState::toastChanged, flow_.get(), [this, &vm] {
            if (vm.root.toast())
                toasts.push_back({vm.root.toast()->kind, vm.root.toast()->text.toStdString()});
        });
        // Every checkout the flow opens reports what it announces.
        QObject::connect(flow_.get(), &BillingFlow::changed, flow_.get(), [this] {
            auto* checkout = flow_->checkout().get();
            // The flow signals many kinds of change while one checkout is open. Connecting again
            // on each would record every announcement several times.
            if (!checkout || checkout == watched_) return;
            watched_ = checkout;
            QObject::connect(
                checkout, &PurchaseCheckout::announced, checkout,
                [this](const QString& text) { announcements.push_back(text.toStdString()); });
        });
        // offer() searches the loaded products, so the catalogue must be there before start()
        // returns.
        await(vm.account.loadProducts());
        return *flow_;
    }

    // A plan of the demo catalogue.
    std::pair<data::Product, data::Plan> offer(const std::string& product,
                                               const std::string& plan) const {
        for (const auto& p : model->account.products())
            for (const auto& candidate : p.plans)
                if (p.id == product && candidate.id == plan) return {p, candidate};
        // Marks the test as failed and returns an empty pair, so the message names the wrong ids.
        ADD_FAILURE() << "no plan " << product << "/" << plan;
        return {};
    }

    // Opens the checkout of a catalogue plan and waits for its start.
    PurchaseCheckout& checkoutOf(const std::string& product, const std::string& plan,
                                 std::string currency = "EUR", bool consent = false) {
        // Meant for plans with a positive price, since others are ordered without a checkout. The
        // reference holds only while the flow keeps this checkout; a successful order closes it.
        auto [p, pl] = offer(product, plan);
        await(flow_->purchase(std::move(p), std::move(pl), std::move(currency), consent));
        EXPECT_TRUE(flow_->checkout());
        return *flow_->checkout();
    }

    static Rule answer(std::string method, std::string path, int status, const Json& body) {
        auto out = app::test::answering("backend", std::move(method), std::move(path), status);
        out.body = body.dump();
        out.contentType = "application/json";
        return out;
    }
    static Json error(const std::string& code, std::optional<std::string> message = {}) {
        Json inner{{"code", code}};
        // Without a message the key is left out rather than set to null, which lets a test see the
        // app's own text for the code.
        if (message) inner["message"] = *message;
        return Json{{"error", inner}};
    }

    // The "coupon" of each price preview asked, oldest first ("" for none).
    std::vector<std::string> previewCoupons() const {
        std::vector<std::string> out;
        for (const auto& request : service->requests("backend")) {
            if (request.path != "/v1/purchase-preview") continue;
            const QUrlQuery query(QString::fromStdString(request.query));
            // A missing item reads as an empty string, and a present one is fully decoded, so
            // codes compare as typed.
            out.push_back(query.queryItemValue("coupon", QUrl::FullyDecoded).toStdString());
        }
        return out;
    }

    // Bodies of checkout orders and direct orders alike, in the order they arrived, so back() is
    // the latest.
    std::vector<Json> orders() const {
        std::vector<Json> out;
        for (const auto& request : service->requests("backend"))
            if (request.path == "/v1/purchase-tariff") out.push_back(Json::parse(request.body));
        return out;
    }

    std::unique_ptr<BillingFlow> flow_;
    std::vector<ShownToast> toasts;
    std::vector<std::string> announcements;

private:
    // Used only to recognise the checkout that is already connected; it owns nothing.
    PurchaseCheckout* watched_ = nullptr;
};

}  // namespace nimbra::billing::checkout_test
