// nimbra-widget-cmd: leaves one command for the application in the group folder, as a widget does.
//   nimbra-widget-cmd [--folder DIR] connect [--location ID|auto] [--kill-switch on|off]
//                                            [--dns ID] [--port-hopping on|off]
//   nimbra-widget-cmd [--folder DIR] disconnect
//   nimbra-widget-cmd [--folder DIR] switch-location ID|auto
// The folder defaults to the user's group folder. A command not yet taken is replaced.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Qt/WidgetShare.hpp"

namespace {

using nimbra::shared::GroupFolder;
using nimbra::shared::WidgetShare;
using Action = WidgetShare::Command::Action;

int usage() {
    std::cerr << "usage: nimbra-widget-cmd [--folder DIR] connect [--location ID|auto] "
                 "[--kill-switch on|off] [--dns ID] [--port-hopping on|off]\n"
                 "       nimbra-widget-cmd [--folder DIR] disconnect\n"
                 "       nimbra-widget-cmd [--folder DIR] switch-location ID|auto\n"
                 "  The folder defaults to $XDG_DATA_HOME/"
              << nimbra::shared::groupId << ".\n";
    return 2;
}

// Only the exact words "on" and "off" are accepted; anything else gives nullopt, which callers use
// as the sign of a bad value.
std::optional<bool> onOff(std::string_view text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::string> folder;
    std::size_t i = 0;
    // --folder is recognised only in front of the verb. When present it moves i to 2, the position
    // of the verb; otherwise the verb is at 0.
    if (i + 1 < args.size() && args[i] == "--folder") {
        folder = args[i + 1];
        i += 2;
    }
    if (i >= args.size()) return usage();
    // Leaves i at the first argument after the verb, where each branch below goes on.
    const std::string verb = args[i++];

    // Every verb starts from this command and the others overwrite its action, so the id made here
    // is the one printed at the end.
    auto command = WidgetShare::Command::make(Action::connect);
    if (verb == "connect") {
        for (; i < args.size(); i += 2) {
            if (i + 1 >= args.size()) return usage();
            const std::string& option = args[i];
            const std::string& value = args[i + 1];
            if (option == "--location") {
                command.location = value;
            } else if (option == "--dns") {
                command.dnsId = value;
            } else if (option == "--kill-switch" && onOff(value)) {
                command.killSwitch = onOff(value);
            } else if (option == "--port-hopping" && onOff(value)) {
                command.portHopping = onOff(value);
            } else {
                return usage();
            }
        }
    } else if (verb == "disconnect") {
        if (i != args.size()) return usage();
        command.action = Action::disconnect;
    } else if (verb == "switch-location") {
        // Exactly one argument must follow. For "switch-location auto" there are 2 arguments and i
        // is 1, so i + 1 equals the size.
        if (i + 1 != args.size()) return usage();
        command.action = Action::switchLocation;
        command.location = args[i];
    } else {
        return usage();
    }

    const WidgetShare share(folder ? GroupFolder(*folder) : GroupFolder::standard());
    if (!share.send(command)) {
        std::cerr << "nimbra-widget-cmd: the group folder is missing, not private or not ours\n";
        return 1;
    }
    // The id is printed only after the command was left successfully, so a caller reading standard
    // output gets no id for a failed send.
    std::cout << command.id << "\n";
    return 0;
}
