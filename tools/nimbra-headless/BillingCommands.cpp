#include "tools/nimbra-headless/BillingCommands.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include <QObject>

#include "App/AppServices.hpp"
#include "App/Core/Sleep.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/TopupAmount.hpp"

namespace nimbra::headless {

namespace {

std::string storeName(data::StoreKind kind) {
    switch (kind) {
        case data::StoreKind::appStore:
            return "app store";
        case data::StoreKind::googlePlay:
            return "google play";
        case data::StoreKind::other:
            return "other";
    }
    return "other";
}

// The flow's state as named lines; a line is printed when its text changes.
std::map<std::string, std::string> billingLines(const billing::BillingFlow& flow) {
    std::map<std::string, std::string> lines;
    lines["busy"] = flow.busy() ? "yes" : "no";
    const auto& context = flow.payContext();
    lines["invoice"] =
        context ? context->invoiceId + " " + data::money(context->amount, context->currency) : "—";
    if (const auto& methods = flow.invoiceMethods()) {
        std::ostringstream text;
        text << methods->methods.size() << " methods, balance "
             << (methods->balanceCovers ? "covers it" : "does not cover it");
        if (methods->balanceAvailable)
            text << " (" << data::money(*methods->balanceAvailable, methods->currency.value_or(""))
                 << " available)";
        for (const auto& method : methods->methods)
            text << "\n  method " << method.id << " (" << method.kind << "): " << method.title();
        lines["methods"] = text.str();
    } else {
        lines["methods"] =
            flow.invoiceMethodsError() ? "failed: " + *flow.invoiceMethodsError() : "—";
    }
    const auto& partial = flow.partialResult();
    lines["part payment"] = partial
                                ? data::money(partial->applied, partial->currency) + " applied, " +
                                      data::money(partial->remaining, partial->currency) + " left"
                                : "—";
    lines["error"] = flow.actionError().value_or("—");
    const auto& window = flow.paymentWindow();
    lines["window"] =
        window ? window->url + " (invoice " + window->invoiceId + ", " + window->domainLabel + ")"
               : "—";
    lines["store notice"] = flow.storeNotice() ? storeName(*flow.storeNotice()) : "—";
    return lines;
}

bool waitingForMethods(const billing::BillingFlow& flow) {
    return flow.payContext() && !flow.invoiceMethods() && !flow.invoiceMethodsError();
}

}  // namespace

std::string billingArgumentsError(const std::string& command,
                                  const std::vector<std::string>& args) {
    if (isTopUpUpgradeCommand(command)) return topUpUpgradeArgumentsError(command, args);
    if (args.empty()) return command + " takes an invoice id";
    if (command == "invoice-methods" && args.size() != 1) return "invoice-methods takes one id";
    if (command == "pay-balance" &&
        (args.size() > 2 || (args.size() == 2 && args[1] != "--partial")))
        return "pay-balance takes an invoice id and optionally --partial";
    if (command == "pay-page" && args.size() > 2)
        return "pay-page takes an invoice id and optionally a method id";
    return {};
}

void printBillingChanges(billing::BillingFlow& flow) {
    QObject::connect(&flow, &billing::BillingFlow::changed, &flow,
                     [&flow, shown = billingLines(flow)]() mutable {
                         auto now = billingLines(flow);
                         for (const auto& [name, text] : now)
                             if (shown[name] != text)
                                 std::cout << "billing " << name << ": " << text << "\n";
                         std::cout.flush();
                         shown = std::move(now);
                     });
}

QCoro::Task<int> runBillingCommand(app::AppState& model, app::AppServices& services,
                                   billing::BillingFlow& flow, std::string command,
                                   std::vector<std::string> args,
                                   const volatile std::sig_atomic_t* interrupted) {
    if (isTopUpUpgradeCommand(command)) {
        auto running = runTopUpUpgradeCommand(model, services, flow, command, args, interrupted);
        co_return co_await std::move(running);
    }
    auto& clock = services.clock;
    const auto pause = [&clock] { return core::sleep(clock, std::chrono::milliseconds(50)); };
    const std::string invoiceId = args.front();
    // The amount and currency of the account's own record of the invoice, when it has one.
    if (model.account.purchases().empty()) {
        auto loading = model.account.loadPurchases();
        co_await std::move(loading);
    }
    const auto& purchases = model.account.purchases();
    const auto found = std::find_if(purchases.begin(), purchases.end(),
                                    [&](const data::Purchase& p) { return p.id == invoiceId; });
    if (found != purchases.end())
        flow.openPayment(invoiceId, found->remaining.value_or(found->total), found->currency);
    else
        flow.openPayment(invoiceId, 0, "");
    while (waitingForMethods(flow) && !*interrupted) co_await pause();
    if (command == "invoice-methods") co_return flow.invoiceMethods() ? 0 : 1;

    if (command == "pay-balance") {
        // Coroutine arguments are made before the co_await.
        auto paying = args.size() == 2 ? flow.payPartialFromBalance() : flow.payFromBalance();
        co_await std::move(paying);
        // The sheet's methods are loaded again after a payment that left the invoice open.
        while (waitingForMethods(flow) && !*interrupted) co_await pause();
        co_return flow.actionError() ? 1 : 0;
    }

    // pay-page
    if (!flow.payContext()) co_return 1;
    if (args.size() == 2) {
        std::optional<data::PaymentMethod> chosen;
        if (const auto& methods = flow.invoiceMethods()) {
            for (const auto& method : methods->methods)
                if (method.id == args[1]) chosen = method;
        }
        if (!chosen) {
            std::cerr << "nimbra-headless: invoice " << invoiceId << " offers no method " << args[1]
                      << "\n";
            co_return 1;
        }
        auto paying = flow.payWithMethod(*chosen);
        co_await std::move(paying);
    } else {
        auto opening = flow.payOnInvoicePage();
        co_await std::move(opening);
    }
    if (!flow.paymentWindow()) co_return 1;
    std::cout << "open the payment page; the invoice is checked every "
              << std::chrono::duration_cast<std::chrono::seconds>(
                     billing::BillingFlow::pollInterval)
                     .count()
              << " s; Ctrl-C ends" << std::endl;
    while (flow.paymentWindow() && !*interrupted) co_await pause();
    if (!flow.paymentWindow()) co_return 0;
    // Stopped before the payment came in: the poll ends with the window.
    flow.dismissPaymentWindow();
    co_return 1;
}

// ---- top-up and upgrade ----------------------------------------------------------------------

namespace {

// Prints the price confirmation as it comes and goes, rows and all.
void printPriceConfirmChanges(billing::BillingFlow& flow) {
    QObject::connect(&flow, &billing::BillingFlow::changed, &flow,
                     [&flow, shown = std::optional<std::string>()]() mutable {
                         const auto& confirm = flow.priceConfirm();
                         const auto now =
                             confirm ? std::optional<std::string>(confirm->id) : std::nullopt;
                         if (now == shown) return;
                         shown = now;
                         if (!confirm) {
                             std::cout << "billing price: —" << std::endl;
                             return;
                         }
                         std::cout << "billing price: " << confirm->title << "\n";
                         for (const auto& [label, value] : confirm->rows)
                             std::cout << "  " << label << ": " << value << "\n";
                         std::cout << "  total: " << confirm->total << "\n"
                                   << "  button: " << confirm->buttonTitle << std::endl;
                     });
}

// Waits until the payment window closes (paid) or the user stops; closes it when stopped.
QCoro::Task<int> awaitPaid(billing::BillingFlow& flow, core::Clock& clock,
                           const volatile std::sig_atomic_t* interrupted) {
    std::cout << "open the payment page; the invoice is checked every "
              << std::chrono::duration_cast<std::chrono::seconds>(
                     billing::BillingFlow::pollInterval)
                     .count()
              << " s; Ctrl-C ends" << std::endl;
    while (flow.paymentWindow() && !*interrupted)
        co_await core::sleep(clock, std::chrono::milliseconds(50));
    if (!flow.paymentWindow()) co_return 0;
    flow.dismissPaymentWindow();
    co_return 1;
}

}  // namespace

bool isTopUpUpgradeCommand(const std::string& command) {
    return command == "topup-preview" || command == "topup" || command == "upgrade";
}

std::string topUpUpgradeArgumentsError(const std::string& command,
                                       const std::vector<std::string>& args) {
    if (command == "upgrade") {
        const auto flags = std::count(args.begin(), args.end(), "--start-now");
        const auto ids = args.size() - std::size_t(flags);
        if (flags > 1 || ids < 2 || ids > 3 || (flags == 1 && args.back() != "--start-now"))
            return "upgrade takes a service id, a product id, optionally a plan id and "
                   "optionally --start-now";
        return {};
    }
    if (args.empty() || args.size() > 2)
        return command + " takes an amount and optionally a method id";
    if (!billing::TopupAmount::parse(args.front()))
        return "the amount is plain digits with at most two after the point, above 0 and below " +
               std::to_string(static_cast<long long>(billing::TopupAmount::maximum));
    return {};
}

QCoro::Task<int> runTopUpUpgradeCommand(app::AppState& model, app::AppServices& services,
                                        billing::BillingFlow& flow, std::string command,
                                        std::vector<std::string> args,
                                        const volatile std::sig_atomic_t* interrupted) {
    auto& clock = services.clock;
    printPriceConfirmChanges(flow);
    if (command == "upgrade") {
        const bool consent = args.back() == "--start-now";
        if (consent) args.pop_back();
        if (model.account.services().empty()) {
            auto loading = model.account.refreshServices();
            co_await std::move(loading);
        }
        const auto& held = model.account.services();
        const auto found = std::find_if(held.begin(), held.end(),
                                        [&](const data::Service& s) { return s.id == args[0]; });
        if (found == held.end()) {
            std::cerr << "nimbra-headless: the account has no service " << args[0] << "\n";
            co_return 1;
        }
        const std::optional<std::string> plan =
            args.size() == 3 ? std::optional<std::string>(args[2]) : std::nullopt;
        auto upgrading = flow.upgrade(*found, args[1], plan, consent);
        co_await std::move(upgrading);
        if (flow.priceConfirm()) {
            auto confirming = flow.confirmPrice();
            co_await std::move(confirming);
        }
        // An upgrade to pay first: its invoice's methods are listed once they are in.
        while (waitingForMethods(flow) && !*interrupted)
            co_await core::sleep(clock, std::chrono::milliseconds(50));
        co_return flow.actionError() ? 1 : 0;
    }

    const double amount = *billing::TopupAmount::parse(args[0]);
    auto refreshing = flow.refreshSiteMethods();
    co_await std::move(refreshing);
    const auto methods = flow.topupMethods();
    const auto method = std::find_if(methods.begin(), methods.end(), [&](const auto& m) {
        return args.size() == 1 || m.id == args[1];
    });
    if (method == methods.end()) {
        std::cerr << "nimbra-headless: the site offers "
                  << (args.size() == 1 ? "no top-up method" : "no top-up method " + args[1])
                  << "\n";
        co_return 1;
    }
    auto submitting = flow.submitTopup(amount, flow.siteCurrency(), *method);
    co_await std::move(submitting);
    if (command == "topup-preview") {
        if (flow.priceConfirm()) {
            flow.dismissPriceConfirm();
        } else if (flow.paymentWindow()) {
            flow.dismissPaymentWindow();
        }
        co_return flow.actionError() ? 1 : 0;
    }
    if (flow.priceConfirm()) {
        auto confirming = flow.confirmPrice();
        co_await std::move(confirming);
    }
    if (!flow.paymentWindow()) co_return 1;
    auto waiting = awaitPaid(flow, clock, interrupted);
    co_return co_await std::move(waiting);
}

}  // namespace nimbra::headless
