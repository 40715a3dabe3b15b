#pragma once

#include <QCoroTask>
#include <QString>

namespace nimbra::update {

// Hands a verified package to the system's package manager. Tests put a recording fake in its
// place: nothing privileged ever runs under a test.
class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;
    // True when the package manager installed it.
    virtual QCoro::Task<bool> install(QString verifiedPackage) = 0;
};

// "pkexec apt-get install <path>" as an argument vector, no shell: polkit asks the user for the
// administrator's approval.
class PkexecInstaller final : public PackageInstaller {
public:
    QCoro::Task<bool> install(QString verifiedPackage) override;
};

}  // namespace nimbra::update
