#pragma once

// The interface texts the state objects show, read through the provider they were handed.

#include <initializer_list>
#include <string>
#include <string_view>

#include <QString>

#include "App/Data/Models/LocalizationProvider.hpp"

namespace nimbra::app {

inline QString qText(const data::LocalizationProvider& texts, std::string_view key) {
    return QString::fromStdString(texts.string(key));
}

// The message of an error code: "err_" and the code, "err_unknown" without one.
inline QString errorMessage(const data::LocalizationProvider& texts, const std::string& code) {
    return qText(texts, code.empty() ? "err_unknown" : "err_" + code);
}

// The title and text keys that name why a connect failed. Every code the connection layer and
// the daemon produce has its own pair; any other gets the generic one ("cancelled" ends in
// disconnected, never in failed).
struct FailureKeys {
    std::string_view title;
    std::string_view text;
    bool operator==(const FailureKeys&) const = default;
};

inline FailureKeys connectFailureKeys(std::string_view code) {
    struct Row {
        std::initializer_list<std::string_view> codes;
        FailureKeys keys;
    };
    static const Row rows[] = {
        {{"bad_config"}, {"banner_bad_config_title", "banner_bad_config_text"}},
        {{"no_servers"}, {"banner_no_servers_title", "banner_no_servers_text"}},
        {{"vpn_start_failed", "start_failed"}, {"banner_vpn_start_title", "banner_vpn_start_text"}},
        {{"daemon_approval_required"},
         {"banner_daemon_approval_title", "banner_daemon_approval_text"}},
        {{"daemon_register_failed", "daemon_unreachable", "singbox_missing", "config_write_failed",
          "bad_request"},
         {"banner_daemon_error_title", "banner_daemon_error_text"}},
        {{"forbidden"}, {"banner_forbidden_title", "banner_forbidden_text"}},
        {{"killswitch_no_servers", "killswitch_failed"},
         {"banner_ks_failed_title", "banner_ks_failed_text"}},
        {{"tunnel_crashed"}, {"banner_tunnel_crashed_title", "banner_tunnel_crashed_text"}},
    };
    for (const auto& row : rows)
        for (const auto known : row.codes)
            if (known == code) return row.keys;
    return {"banner_conn_error_title", "banner_conn_error_text"};
}

// The toast of a failed connect: the failure banner's title, so the two never name different
// causes for one failure.
inline QString connectFailureMessage(const data::LocalizationProvider& texts,
                                     std::string_view code) {
    return qText(texts, connectFailureKeys(code).title);
}

}  // namespace nimbra::app
