/*
 * Checks the words of a billing command, then carries it out on the billing flow passed in and
 * turns the flow's final state into an exit status. The argument checks touch neither account nor
 * network; the runners then load the account data they lack and call the flow to open, pay,
 * confirm or dismiss. Most output comes from handlers on changed signals, which compare the state
 * with what was last printed, so they are connected before the action starts. The invoice, top-up
 * and upgrade runners read arguments by position without testing them again, so
 * billingArgumentsError must have accepted them first.
 */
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
#include "App/UI/Billing/PurchaseCheckout.hpp"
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
    // Reached only for a value outside the enumerators. With no default case in the switch, the
    // compiler can warn when a new enumerator is not handled.
    return "other";
}

// The flow's state as named lines; a line is printed when its text changes.
std::map<std::string, std::string> billingLines(const billing::BillingFlow& flow) {
    // Each name is set on every path, with a dash for "nothing", so a value that goes away shows
    // up as a changed line instead of a missing one.
    std::map<std::string, std::string> lines;
    lines["busy"] = flow.busy() ? "yes" : "no";
    const auto& context = flow.payContext();
    lines["invoice"] =
        context ? context->invoiceId + " " + data::money(context->amount, context->currency) : "—";
    // The whole list is one value: a change in a single method prints the complete block again.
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
        // The dash stands both for no open invoice and for an answer that is not in yet; only a
        // reported error reads "failed".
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

// False without an open invoice, so a wait ends at once when the flow closes the payment. The
// error test matters as much: without it a failed load would be waited for until the user stops
// the program.
bool waitingForMethods(const billing::BillingFlow& flow) {
    return flow.payContext() && !flow.invoiceMethods() && !flow.invoiceMethodsError();
}

}  // namespace

// An empty result means the arguments fit. The top-up, upgrade and purchase families have their
// own checks; what remains are the three commands whose first word is an invoice id.
std::string billingArgumentsError(const std::string& command,
                                  const std::vector<std::string>& args) {
    if (isTopUpUpgradeCommand(command)) return topUpUpgradeArgumentsError(command, args);
    if (command == "purchase-preview" || command == "purchase")
        return purchaseArgumentsError(command, args);
    // This guarantees the first element that runBillingCommand takes as the invoice id, and lets
    // the tests below assume one.
    if (args.empty()) return command + " takes an invoice id";
    if (command == "invoice-methods" && args.size() != 1) return "invoice-methods takes one id";
    // The size is tested before args[1] is read. "12 --partial" passes, "12 half" and "12
    // --partial x" do not.
    if (command == "pay-balance" &&
        (args.size() > 2 || (args.size() == 2 && args[1] != "--partial")))
        return "pay-balance takes an invoice id and optionally --partial";
    if (command == "pay-page" && args.size() > 2)
        return "pay-page takes an invoice id and optionally a method id";
    return {};
}

void printBillingChanges(billing::BillingFlow& flow) {
    // The first snapshot is taken here, so state that already exists is not printed, only what
    // differs later. The flow is also the context object: the connection ends with it, which keeps
    // the captured reference valid.
    QObject::connect(&flow, &billing::BillingFlow::changed, &flow,
                     [&flow, shown = billingLines(flow)]() mutable {
                         // The signal does not say what changed, so all lines are built again and
                         // compared; a signal that alters no text prints nothing.
                         auto now = billingLines(flow);
                         for (const auto& [name, text] : now)
                             if (shown[name] != text)
                                 std::cout << "billing " << name << ": " << text << "\n";
                         std::cout.flush();
                         shown = std::move(now);
                     });
}

// The strings are taken by value because the coroutine suspends and its frame must own them. The
// references and the interrupted pointer are not copied and must outlive the task.
QCoro::Task<int> runBillingCommand(app::AppState& model, app::AppServices& services,
                                   billing::BillingFlow& flow, std::string command,
                                   std::vector<std::string> args,
                                   const volatile std::sig_atomic_t* interrupted) {
    if (isTopUpUpgradeCommand(command)) {
        auto running = runTopUpUpgradeCommand(model, services, flow, command, args, interrupted);
        co_return co_await std::move(running);
    }
    if (command == "purchase-preview" || command == "purchase") {
        auto purchasing = runPurchaseCommand(model, services, flow, command, args);
        co_return co_await std::move(purchasing);
    }
    auto& clock = services.clock;
    // Suspending, rather than blocking the thread, lets the event loop deliver the replies the
    // waits depend on. It also means a stop signal is noticed after about 50 ms.
    const auto pause = [&clock] { return core::sleep(clock, std::chrono::milliseconds(50)); };
    const std::string invoiceId = args.front();
    // The amount and currency of the account's own record of the invoice, when it has one.
    if (model.account.purchases().empty()) {
        // An empty list is taken as not loaded yet, so an account without purchases is asked for
        // them here too.
        auto loading = model.account.loadPurchases();
        co_await std::move(loading);
    }
    // Looked up after the load, and the iterator is used before the next suspension, while the
    // list cannot change under it.
    const auto& purchases = model.account.purchases();
    const auto found = std::find_if(purchases.begin(), purchases.end(),
                                    [&](const data::Purchase& p) { return p.id == invoiceId; });
    // What is still owed goes before the total: a total of 20 with 5 remaining opens at 5. An
    // invoice the account does not list is opened all the same, with amount 0 and no currency.
    if (found != purchases.end())
        flow.openPayment(invoiceId, found->remaining.value_or(found->total), found->currency);
    else
        flow.openPayment(invoiceId, 0, "");
    while (waitingForMethods(flow) && !*interrupted) co_await pause();
    // A failed load and a stop by the user both leave the methods unset and give 1.
    if (command == "invoice-methods") co_return flow.invoiceMethods() ? 0 : 1;

    // The second word needs no comparison here: the argument check accepts nothing but --partial
    // in that place.
    if (command == "pay-balance") {
        // Coroutine arguments are made before the co_await.
        auto paying = args.size() == 2 ? flow.payPartialFromBalance() : flow.payFromBalance();
        co_await std::move(paying);
        // The sheet's methods are loaded again after a payment that left the invoice open.
        while (waitingForMethods(flow) && !*interrupted) co_await pause();
        // Only the flow's action error decides. A part payment that leaves the invoice open is
        // therefore a success as well.
        co_return flow.actionError() ? 1 : 0;
    }

    // pay-page
    if (!flow.payContext()) co_return 1;
    if (args.size() == 2) {
        // Holds a copy, so the payment does not depend on the flow's list staying as it is. It
        // stays empty both for an unknown id and when the methods could not be loaded; if an id
        // occurred twice, the last would be taken.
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
    // No window means there is no page to pay on, so there is nothing to wait for.
    if (!flow.paymentWindow()) co_return 1;
    // The cast drops fractions: an interval of 5500 ms would print as 5 s. The line is flushed
    // because the wait that follows may be long.
    std::cout << "open the payment page; the invoice is checked every "
              << std::chrono::duration_cast<std::chrono::seconds>(
                     billing::BillingFlow::pollInterval)
                     .count()
              << " s; Ctrl-C ends" << std::endl;
    while (flow.paymentWindow() && !*interrupted) co_await pause();
    // The window is tested, not the stop flag: when it closed in the same pause in which Ctrl-C
    // came, the result is still 0.
    if (!flow.paymentWindow()) co_return 0;
    // Stopped before the payment came in: the poll ends with the window.
    flow.dismissPaymentWindow();
    co_return 1;
}

// ---- top-up and upgrade ----------------------------------------------------------------------

namespace {

// Prints the price confirmation as it comes and goes, rows and all.
void printPriceConfirmChanges(billing::BillingFlow& flow) {
    // Only the confirmation's id is remembered, so new rows under the same id are not printed
    // again. It starts empty, which means the dash appears only after a confirmation has been
    // shown.
    QObject::connect(&flow, &billing::BillingFlow::changed, &flow,
                     [&flow, shown = std::optional<std::string>()]() mutable {
                         const auto& confirm = flow.priceConfirm();
                         const auto now =
                             confirm ? std::optional<std::string>(confirm->id) : std::nullopt;
                         // The flow's signal also fires for state that has nothing to do with the
                         // price.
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
    // Without an open window this would return 0, the status for paid, so the caller has to test
    // for the window first.
    std::cout << "open the payment page; the invoice is checked every "
              << std::chrono::duration_cast<std::chrono::seconds>(
                     billing::BillingFlow::pollInterval)
                     .count()
              << " s; Ctrl-C ends" << std::endl;
    while (flow.paymentWindow() && !*interrupted)
        co_await core::sleep(clock, std::chrono::milliseconds(50));
    if (!flow.paymentWindow()) co_return 0;
    // Reached only after a stop with the window still open.
    flow.dismissPaymentWindow();
    co_return 1;
}

}  // namespace

// Both the argument check and the runner choose their path with this. Inside them everything but
// "upgrade" is handled as a top-up, so a name added here needs its own branch there.
bool isTopUpUpgradeCommand(const std::string& command) {
    return command == "topup-preview" || command == "topup" || command == "upgrade";
}

std::string topUpUpgradeArgumentsError(const std::string& command,
                                       const std::vector<std::string>& args) {
    if (command == "upgrade") {
        // The flag is counted apart from the ids: "7 12 --start-now" has 3 words, 1 flag and 2
        // ids, and passes. "--start-now 7 12" fails, since the runner looks for the flag only at
        // the end.
        const auto flags = std::count(args.begin(), args.end(), "--start-now");
        const auto ids = args.size() - std::size_t(flags);
        if (flags > 1 || ids < 2 || ids > 3 || (flags == 1 && args.back() != "--start-now"))
            return "upgrade takes a service id, a product id, optionally a plan id and "
                   "optionally --start-now";
        return {};
    }
    if (args.empty() || args.size() > 2)
        return command + " takes an amount and optionally a method id";
    // The runner dereferences the result of the same parse without a test and relies on this
    // refusal.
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
    // Connected before the action, so a confirmation is printed even though the command accepts or
    // declines it right afterwards.
    printPriceConfirmChanges(flow);
    if (command == "upgrade") {
        // Once the flag is removed the positions are fixed: service, product, plan. "7 12 3
        // --start-now" becomes three words, and the third is the plan.
        const bool consent = args.back() == "--start-now";
        if (consent) args.pop_back();
        if (model.account.services().empty()) {
            auto loading = model.account.refreshServices();
            co_await std::move(loading);
        }
        const auto& held = model.account.services();
        const auto found = std::find_if(held.begin(), held.end(),
                                        [&](const data::Service& s) { return s.id == args[0]; });
        // An unknown service ends the command before the flow has been asked for anything.
        if (found == held.end()) {
            std::cerr << "nimbra-headless: the account has no service " << args[0] << "\n";
            co_return 1;
        }
        const std::optional<std::string> plan =
            args.size() == 3 ? std::optional<std::string>(args[2]) : std::nullopt;
        auto upgrading = flow.upgrade(*found, args[1], plan, consent);
        co_await std::move(upgrading);
        // The price is confirmed without asking the user; running the command counts as the
        // consent to it. When the flow asks for no confirmation, this step is skipped.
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
    // Done before the list of top-up methods is read, so the choice below is made from refreshed
    // data.
    auto refreshing = flow.refreshSiteMethods();
    co_await std::move(refreshing);
    // Kept as a local value because the iterator into it is dereferenced for the submit call.
    const auto methods = flow.topupMethods();
    // With only an amount given the test holds for the first element, so the first method is
    // taken; otherwise the id has to match. An empty list ends in the error below either way.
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
    // The preview leaves nothing open: it declines the confirmation or, if the flow went straight
    // to payment, closes the window. With neither present, the action error tells whether the
    // submit failed.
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
    // awaitPaid would take a missing window for a paid invoice, so a top-up that never reached
    // payment has to end here.
    if (!flow.paymentWindow()) co_return 1;
    auto waiting = awaitPaid(flow, clock, interrupted);
    co_return co_await std::move(waiting);
}

// ---- plan purchase ------------------------------------------------------------------------

namespace {

struct PurchaseArguments {
    std::string product;
    std::string plan;
    // Unset means no --code was given; an empty word after --code still counts as a code.
    std::optional<std::string> code;
    bool consent = false;
};

// Used by the argument check and by the runner, so both accept the same words. Options may stand
// between the ids: "12 --code SAVE 3" gives product 12, plan 3 and code SAVE.
std::optional<PurchaseArguments> readPurchaseArguments(const std::string& command,
                                                       const std::vector<std::string>& args) {
    PurchaseArguments out;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--code") {
            // Refuses a --code at the very end and a second one. The word after it is taken as it
            // stands, even when it begins with two dashes.
            if (i + 1 >= args.size() || out.code) return std::nullopt;
            out.code = args[++i];
        } else if (args[i] == "--consent" && command == "purchase" && !out.consent) {
            out.consent = true;
        } else if (args[i].starts_with("--")) {
            // Also catches a repeated --consent, and one given to purchase-preview, because the
            // branch above does not take them.
            return std::nullopt;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) return std::nullopt;
    out.product = positional[0];
    out.plan = positional[1];
    return out;
}

std::string codeStateText(const billing::PurchaseCheckout& checkout) {
    using Kind = billing::PurchaseCheckout::CodeState::Kind;
    const auto& state = checkout.state();
    switch (state.kind) {
        case Kind::none:
            return "none";
        case Kind::checking:
            return "checking " + checkout.code();
        case Kind::applied:
            return "applied " + checkout.appliedCode().value_or("") +
                   (state.personal ? " (personal)" : "");
        case Kind::rejected:
            return "rejected: " + state.message;
        case Kind::notApplied:
            return "not applied: " + state.message;
    }
    return "none";
}

// The checkout's state as named lines, printed as "checkout NAME: VALUE" when they change.
std::map<std::string, std::string> checkoutLines(const billing::PurchaseCheckout& checkout,
                                                 const app::AppServices& services) {
    std::map<std::string, std::string> lines;
    lines["loading"] = checkout.loading() ? "yes" : "no";
    // An existing preview is shown even if the checkout also reports a failure; "failed" appears
    // only when there is no price to show.
    if (const auto& preview = checkout.preview()) {
        std::ostringstream text;
        text << data::money(preview->gross, preview->currency) << " (net "
             << data::money(preview->net, preview->currency) << ", tax "
             << data::money(preview->tax, preview->currency) << " at "
             << billing::fmtTaxRate(preview->taxRate) << ")";
        if (const auto discount = billing::PurchaseDiscount::from(*preview, services.localization))
            text << ", " << discount->label << " −"
                 << data::money(discount->amount, preview->currency);
        lines["price"] = text.str();
    } else {
        lines["price"] = checkout.failed() ? "failed" : "—";
    }
    lines["code"] = codeStateText(checkout);
    lines["status"] = checkout.statusText().value_or("—");
    lines["payable"] = checkout.payable() ? "yes" : "no";
    return lines;
}

// Prints each checkout the flow opens: its plan once, then its changes and announcements.
void printCheckouts(billing::BillingFlow& flow, const app::AppServices& services) {
    // The handler's lambda is not mutable, so the last checkout seen is kept behind a shared
    // pointer. That address is only compared, never dereferenced, and does not keep the checkout
    // alive.
    auto watched = std::make_shared<billing::PurchaseCheckout*>(nullptr);
    QObject::connect(&flow, &billing::BillingFlow::changed, &flow, [&flow, &services, watched] {
        billing::PurchaseCheckout* checkout = flow.checkout().get();
        if (checkout == *watched) return;
        *watched = checkout;
        // The remembered pointer starts as null, so this is printed only after a checkout had been
        // open.
        if (!checkout) {
            std::cout << "checkout: closed" << std::endl;
            return;
        }
        std::cout << "checkout: " << checkout->product().name << ", " << checkout->plan().name
                  << " in " << checkout->currency();
        if (checkout->fullPrice())
            std::cout << " (full price "
                      << data::money(*checkout->fullPrice(), checkout->currency()) << ")";
        std::cout << std::endl;
        // With all set, each line is printed whatever was shown before; later calls print only the
        // differences.
        auto print = [checkout, &services,
                      shown = std::map<std::string, std::string>()](bool all) mutable {
            auto now = checkoutLines(*checkout, services);
            for (const auto& [name, text] : now)
                if (all || shown[name] != text)
                    std::cout << "checkout " << name << ": " << text << "\n";
            std::cout.flush();
            shown = std::move(now);
        };
        // The first call and the signal handler must work on the same remembered lines. With a
        // copy in the handler, the first change would print everything again.
        auto shared = std::make_shared<decltype(print)>(print);
        (*shared)(true);
        // The checkout is its own context object, so the handler goes away with it and the raw
        // pointer it holds is not used afterwards.
        QObject::connect(checkout, &billing::PurchaseCheckout::changed, checkout,
                         [shared] { (*shared)(false); });
        QObject::connect(checkout, &billing::PurchaseCheckout::announced, checkout,
                         [](const QString& text) {
                             std::cout << "checkout announces: " << text.toStdString() << std::endl;
                         });
    });
}

}  // namespace

std::string purchaseArgumentsError(const std::string& command,
                                   const std::vector<std::string>& args) {
    if (readPurchaseArguments(command, args)) return {};
    if (command == "purchase") return "purchase takes PRODUCT PLAN [--code C] [--consent]";
    return "purchase-preview takes PRODUCT PLAN [--code C]";
}

QCoro::Task<int> runPurchaseCommand(app::AppState& model, app::AppServices& services,
                                    billing::BillingFlow& flow, std::string command,
                                    std::vector<std::string> args) {
    const auto chosen = readPurchaseArguments(command, args);
    // Status 2 is the one for wrong usage, as opposed to 1 for a command that failed.
    if (!chosen) co_return 2;
    if (model.account.products().empty()) {
        auto loading = model.account.loadProducts();
        co_await std::move(loading);
    }
    // Copies, so they stay valid while the purchase is suspended. The plan is searched only within
    // the chosen product; a plan id belonging to another product is not found.
    std::optional<data::Product> product;
    std::optional<data::Plan> plan;
    for (const auto& candidate : model.account.products()) {
        if (candidate.id != chosen->product) continue;
        product = candidate;
        for (const auto& offered : candidate.plans)
            if (offered.id == chosen->plan) plan = offered;
    }
    if (!product || !plan) {
        std::cerr << "nimbra-headless: the catalogue has no plan " << chosen->plan << " of product "
                  << chosen->product << "\n";
        co_return 1;
    }
    // Must come before the purchase, or the opening of the checkout would go unprinted.
    printCheckouts(flow, services);
    auto purchasing = flow.purchase(*product, *plan, flow.siteCurrency(), chosen->consent);
    co_await std::move(purchasing);
    // A plan without a positive price was ordered at once.
    const auto checkout = flow.checkout();
    // A code given with --code is not used on this path, as there is no checkout to apply it to.
    if (!checkout) co_return flow.actionError() ? 1 : 0;
    if (chosen->code) {
        checkout->setCode(*chosen->code);
        auto applying = checkout->apply();
        co_await std::move(applying);
    }
    if (command == "purchase-preview") {
        // A requested code that was not applied makes the preview fail even though a price is
        // shown; with no code requested, the price alone decides.
        const bool codeInForce = !chosen->code || checkout->appliedCode();
        co_return checkout->preview() && codeInForce ? 0 : 1;
    }
    if (!checkout->payable()) {
        std::cerr << "nimbra-headless: the checkout has no price to order at\n";
        co_return 1;
    }
    // The price and code settled above belong to this checkout, so the same object is handed over
    // for the order.
    auto ordering = flow.placeOrder(checkout);
    co_await std::move(ordering);
    // The invoice it asks to be paid shows its methods.
    while (flow.payContext() && !flow.invoiceMethods() && !flow.invoiceMethodsError()) {
        auto pausing = core::sleep(services.clock, std::chrono::milliseconds(50));
        co_await std::move(pausing);
    }
    // A checkout that is still open after ordering counts as failure; success is read from its
    // having closed.
    co_return flow.checkout() ? 1 : 0;
}

}  // namespace nimbra::headless
