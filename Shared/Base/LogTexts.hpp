#pragma once

#include <string>
#include <string_view>

// The only texts of the code that are not English. Each is written word for word as it stands,
// because someone outside this code reads it in that form; everything else the programs log is
// English.
namespace nimbra::logtext {

// The first line of the kill switch's rules file in the daemon's work folder, for whoever opens
// it there (the service's support asks users to), in the wording support knows.
inline constexpr std::string_view killSwitchFileHeader =
    "# Nimbra VPN Kill Switch — файл пишет демон, правки затираются";

// The DNS diagnosis in the application log, read by the service's support in the support log:
// their instructions quote these lines, so they stay exactly as support knows them.
inline constexpr std::string_view dnsContextAfterConnect = "после подключения";
inline constexpr std::string_view dnsContextWatchProbe = "на сторожевой пробе";

inline std::string dnsBrokenLine(std::string_view context, std::string_view label,
                                 std::string_view servers, std::string_view exitAddress) {
    return "dns " + std::string(context) + ": СЛОМАН DNS — резолвер " + std::string(label) + " [" +
           std::string(servers) + "] имена не разрешает, но туннель ВОЗИТ: внешний IP " +
           std::string(exitAddress) +
           " получен по адресу без имени. Смените DNS-сервер в Настройках (другой провайдер или "
           "транспорт: DoH/DoT/DoU).";
}

inline std::string tunnelSilentLine(std::string_view context, std::string_view label) {
    return "dns " + std::string(context) + ": ТУННЕЛЬ НЕ ВОЗИТ — молчат и резолвер " +
           std::string(label) +
           ", и проба по адресу 1.1.1.1 без DNS. Дело НЕ в DNS: смените сервер или "
           "переподключитесь.";
}

}  // namespace nimbra::logtext
