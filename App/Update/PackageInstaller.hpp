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

// "/usr/bin/pkexec /usr/bin/apt-get install -y --no-remove <path>" as an argument vector, no shell
// and no PATH: polkit asks the user for the administrator's approval. -y lets apt-get bring in new
// dependencies of the package from the system's sources without a question nobody could answer;
// --no-remove makes it give up rather than remove any package to make room.
class PkexecInstaller final : public PackageInstaller {
public:
    // `pkexec`: another program in its place, for tests.
    explicit PkexecInstaller(QString pkexec = QStringLiteral("/usr/bin/pkexec"))
        : pkexec_(std::move(pkexec)) {}
    QCoro::Task<bool> install(QString verifiedPackage) override;

private:
    QString pkexec_;
};

}  // namespace nimbra::update
