#pragma once

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>

namespace nimbra::app {
class AppServices;
class AppState;
}  // namespace nimbra::app

namespace nimbra::billing {
class BillingFlow;
}

namespace nimbra::headless {

// The billing commands, each run after start-up on the signed-in account:
//   invoice-methods ID          open invoice ID for payment and list how it can be paid
//   pay-balance ID [--partial]  pay invoice ID from the balance, in full or in part
//   pay-page ID [METHOD]        open the payment page of invoice ID (the method's, else the
//                               invoice page) and wait until its status is paid (Ctrl-C ends)
//   topup-preview AMOUNT [METHOD]  submit a top-up in the site's currency (the first top-up
//                               method unless one is named) and decline its price confirmation;
//                               with no tax due the top-up is made at once and its page closed
//   topup AMOUNT [METHOD]       the same, confirmed, then wait until its invoice is paid
//   upgrade SERVICE PRODUCT [PLAN] [--start-now]  upgrade a service, confirming its price; an
//                               upgrade to pay first opens its invoice for payment
//   purchase-preview PRODUCT PLAN [--code C]
//                               open the checkout of a plan and show its price, with code C
//   purchase PRODUCT PLAN [--code C] [--consent]
//                               the same, then place the order (and open its invoice)
inline const std::set<std::string> billingCommands = {
    "invoice-methods", "pay-balance", "pay-page",         "topup-preview",
    "topup",           "upgrade",     "purchase-preview", "purchase",
};

// The message for the user when the arguments do not fit the command; empty when they do.
std::string billingArgumentsError(const std::string& command, const std::vector<std::string>& args);

// Prints each change of the flow's state as one "billing ..." line from now on.
void printBillingChanges(billing::BillingFlow& flow);

// The checkout commands' arguments; empty when they fit.
std::string purchaseArgumentsError(const std::string& command,
                                   const std::vector<std::string>& args);

// Runs one billing command; the exit status. `interrupted` tells when the user asked to stop.
QCoro::Task<int> runBillingCommand(app::AppState& model, app::AppServices& services,
                                   billing::BillingFlow& flow, std::string command,
                                   std::vector<std::string> args,
                                   const volatile std::sig_atomic_t* interrupted);
QCoro::Task<int> runPurchaseCommand(app::AppState& model, app::AppServices& services,
                                    billing::BillingFlow& flow, std::string command,
                                    std::vector<std::string> args);

// The top-up and upgrade commands' share of billingArgumentsError and runBillingCommand.
bool isTopUpUpgradeCommand(const std::string& command);
std::string topUpUpgradeArgumentsError(const std::string& command,
                                       const std::vector<std::string>& args);
QCoro::Task<int> runTopUpUpgradeCommand(app::AppState& model, app::AppServices& services,
                                        billing::BillingFlow& flow, std::string command,
                                        std::vector<std::string> args,
                                        const volatile std::sig_atomic_t* interrupted);

}  // namespace nimbra::headless
