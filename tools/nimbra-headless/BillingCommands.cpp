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

}  // namespace nimbra::headless
