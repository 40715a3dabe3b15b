#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>
#include <QString>

namespace nimbra::update {

// What the engine asks of the system's own Debian tools about a downloaded package, each run by
// absolute path and argument vector (no shell, no PATH).

// The "Version" field of the package at `file` (dpkg-deb -f); nothing when dpkg-deb cannot read
// it or the field is not a Debian version (an epoch, digits first, then [A-Za-z0-9.+~:-]).
QCoro::Task<std::optional<std::string>> debianPackageVersion(QString file);

// Whether `version` `relation` `than` holds in Debian's version ordering (dpkg --compare-versions,
// relation one of "lt", "le", "eq", "ge", "gt"); nothing when either side is not a Debian version
// or dpkg gives no answer.
QCoro::Task<std::optional<bool>> debianVersionHolds(std::string version, std::string relation,
                                                    std::string than);

// A Debian version as dpkg-deb and dpkg take it: starting with a digit, so that it never reads
// as an option.
bool isDebianVersionText(std::string_view text);

}  // namespace nimbra::update
