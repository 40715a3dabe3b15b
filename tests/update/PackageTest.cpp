/*
 * Takes an update from the feed to the installer and checks each gate on the way: the address
 * rule, the version comparison, the length, the signature and the package's own version. The
 * fixture builds an engine whose delegate supplies the feed address and records how cycles end,
 * while a recording installer shows which files were handed on. Tests script the service, build an
 * engine, run a check and answer its offer with install, then compare the end code with the
 * recorded paths and requests. The delegate and the installer keep their records across engines,
 * so loops clear what an earlier case may have left. The last two tests work without the engine,
 * on Debian version comparison and on the installer's command line.
 */
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <QSignalSpy>

#include "App/Update/DebianPackage.hpp"
#include "App/Update/UpdateEngine.hpp"
#include "Shared/Base/PrivatePath.hpp"
#include "tests/update/UpdateFixture.hpp"

namespace nimbra::update::test {
namespace {

using Code = UpdateEngine::Code;
using Item = devservice::Updates::Item;
using nimbra::test::pumpUntil;

// Answers the engine with a fixed feed address and records what it reports.
class RecordingDelegate final : public UpdateEngine::Delegate {
public:
    // Returned unchecked from the field, so a test can point the engine at any address, even a
    // malformed one, before it starts a check.
    std::string feedUrl(UpdateEngine&) override { return feed; }
    void cycleEnded(UpdateEngine&, UpdateEngine::CheckKind,
                    const std::optional<UpdateEngine::Error>& error) override {
        // One entry for each ended cycle. Comparing the whole vector therefore also shows that a
        // cycle ended exactly once.
        ends.push_back(error ? error->code : 0);
    }
    void foundUpdate(const AppcastItem& item) override { found.push_back(item.version); }
    void foundNoUpdate() override { found.push_back("none"); }
    void userChose(UpdateEngine::Choice, const AppcastItem&) override {}
    bool showsScheduledUpdate(const AppcastItem&) override { return true; }
    void willHandleUpdate(const AppcastItem&, bool) override {}

    std::string feed;
    std::vector<int> ends;  // 0: no error
    // The version of an update found, or "none" after a check that found nothing newer.
    std::vector<std::string> found;
};

class PackageTest : public UpdateTest {
protected:
    void SetUp() override {
        // The base runs first, because the next line already needs the service.
        UpdateTest::SetUp();
        delegate.feed = service->roleBase("site-eu") + feedPath;
    }
    const devservice::Updates& updates() const { return service->updates(); }
    Item offered() const { return updates().item(service->roleBase("site-eu")); }

    // The defaults describe an engine that should accept the service's offer: a version below
    // 1.0.0, the compiled-in keys, and plain http allowed on loopback. The engine logs through
    // this fixture and uses its delegate, so it must not outlive the test.
    std::unique_ptr<UpdateEngine> engine(std::string running = "0.1.18",
                                         std::vector<PublicKey> keys = compiledInKeys(),
                                         bool loopbackHttp = true) {
        auto made = std::make_unique<UpdateEngine>(UpdateEngine::Services{
            .clock = clock,
            .settings = settings,
            .preferences = preferences,
            .delegate = delegate,
            .installer = installer,
            .appVersion = [running] { return running; },
            .keys = std::move(keys),
            .allowLoopbackHttp = loopbackHttp,
            .downloads = temp.path / "downloads",
            .log = [this](const std::string& line) { log.write(line); },
        });
        // Started before it is returned, so callers can check at once.
        made->start();
        return made;
    }
    // A user's check answered with "install"; the cycle's end code (0: installed).
    int checkAndInstall(UpdateEngine& engine) {
        engine.checkForUpdates();
        EXPECT_TRUE(pumpUntil([&] { return !engine.busy(); }));
        // A check that failed, or found nothing newer, shows no offer. Its cycle has already
        // ended, and the code returned below is that of the check itself.
        if (engine.shownOffer()) {
            engine.choose(UpdateEngine::Choice::install);
            EXPECT_TRUE(pumpUntil([&] { return !engine.busy(); }));
        }
        // -1 means that no cycle ended at all, which keeps it apart from 0 for success. Only the
        // last code is read, so a loop must clear the list or an old code could pass for a new
        // one.
        return delegate.ends.empty() ? -1 : delegate.ends.back();
    }
    void serveFeed(const Item& item) {
        script({answer("site-eu", feedPath, 200, devservice::Updates::appcast({item}))});
    }

    RecordingDelegate delegate;
};

TEST_F(PackageTest, ASignedPackageIsWrittenPrivatelyAndHandedOnAsOneArgument) {
    // The service signs its packages with the test key. A build that does not carry this key would
    // refuse them all, so there is nothing to test.
    if (!carriesTestKey()) GTEST_SKIP() << "built without NIMBRA_UPDATE_TEST_KEY";
    auto updater = engine();
    QSignalSpy failed(updater.get(), &UpdateEngine::checkFailed);
    EXPECT_EQ(checkAndInstall(*updater), 0);
    EXPECT_EQ(failed.size(), 0);
    ASSERT_EQ(installer->paths.size(), 1u);
    const std::filesystem::path file = installer->paths[0].toStdString();
    // The name is built from the offered version and the file lies directly in the configured
    // downloads folder.
    EXPECT_EQ(file, temp.path / "downloads" / "nimbra-vpn_1.0.0.deb");
    EXPECT_EQ(data::PrivatePath::readFile(file), updates().package());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode. What remains must be read and write for the
    // owner alone; the folder below also needs the owner's search bit, hence 0700.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(updater->canCheck());
}

TEST_F(PackageTest, APackageFailingACheckIsNeverHandedOn) {
    if (!carriesTestKey()) GTEST_SKIP() << "built without NIMBRA_UPDATE_TEST_KEY";
    const std::string package = updates().package();
    std::string tampered = package;
    // Flips the lowest bit of the middle byte. The length stays the same, so the length check
    // cannot catch it and only the signature can.
    tampered[tampered.size() / 2] ^= 0x01;
    const std::string base = service->roleBase("site-eu");

    struct Case {
        const char* name;
        Item item;
        // None lets the service answer with its own package.
        std::optional<std::string> body;  // served in place of the package
        std::vector<PublicKey> keys;
        Code code;
    };
    Item longer = offered();
    // The feed promises one byte more than the service sends. The download itself completes and
    // the package is refused afterwards.
    longer.length += 1;
    Item shorter = offered();
    // Here the body runs one byte past the promised length, which counts as a failed download and
    // not as a refused package.
    shorter.length -= 1;
    Item plain = offered();
    // Plain http is allowed for loopback only, even though this engine is built with
    // allowLoopbackHttp.
    plain.url = "http://updates.nimbra-vpn.eu" + devservice::Updates::packagePath();
    Item unsigned_ = offered();
    unsigned_.signature.clear();
    // The first compiled-in key alone. It does not match the service's signature, so a well-formed
    // signature by a key outside the list must be refused.
    const std::vector<PublicKey> releaseOnly{compiledInKeys().front()};

    const std::vector<Case> cases{
        {"one byte changed", offered(), tampered, compiledInKeys(), Code::packageRefused},
        {"signed by another key", offered(), std::nullopt, releaseOnly, Code::packageRefused},
        {"no signature", unsigned_, std::nullopt, compiledInKeys(), Code::packageRefused},
        {"length above the bytes", longer, std::nullopt, compiledInKeys(), Code::packageRefused},
        {"bytes beyond the length", shorter, std::nullopt, compiledInKeys(), Code::downloadFailed},
        {"http off loopback", plain, std::nullopt, compiledInKeys(), Code::packageRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        delegate.ends.clear();
        std::vector<devservice::Rule> rules{
            answer("site-eu", feedPath, 200, devservice::Updates::appcast({c.item}))};
        if (c.body)
            rules.push_back(answer("site-eu", devservice::Updates::packagePath(), 200, c.body));
        script(rules);
        auto updater = engine("0.1.18", c.keys);
        QSignalSpy failed(updater.get(), &UpdateEngine::checkFailed);
        EXPECT_EQ(checkAndInstall(*updater), static_cast<int>(c.code));
        // Not cleared between the cases: no case may ever add a path, so the list has to stay
        // empty to the end.
        EXPECT_TRUE(installer->paths.empty());
        ASSERT_EQ(failed.size(), 1);
        // The signal carries the same code as the cycle end, and it is sent once for each failure.
        EXPECT_EQ(failed[0][0].toInt(), static_cast<int>(c.code));
    }
}

// The signature vouches for the bytes; the package's own control fields must name the version
// the feed offered, in Debian's ordering.
TEST_F(PackageTest, ThePackagesOwnVersionMustBeTheOfferedOne) {
    if (!carriesTestKey()) GTEST_SKIP() << "built without NIMBRA_UPDATE_TEST_KEY";
    using devservice::Updates;
    const auto refused = [](const std::string& version) {
        return "update: the package is version " + version +
               ", not the offered 1.0.0 — not installed";
    };
    struct Case {
        const char* name;
        std::string package;
        std::optional<std::string> line;  // none: installed
    };
    // Debian's ordering decides here, not the text: 1.0.0-0 equals 1.0.0 and is installed, while
    // 1.0.0-1 is higher and an epoch of 1 outranks every version without one. Both of those are
    // refused even though they contain the offered number.
    const Case cases[] = {
        {"the offered version", Updates::debianPackage("1.0.0"), std::nullopt},
        {"an empty revision", Updates::debianPackage("1.0.0-0"), std::nullopt},
        {"a lower version", Updates::debianPackage("0.9.0"), refused("0.9.0")},
        {"a higher version", Updates::debianPackage("1.0.1"), refused("1.0.1")},
        {"a revision", Updates::debianPackage("1.0.0-1"), refused("1.0.0-1")},
        {"an epoch", Updates::debianPackage("1:1.0.0"), refused("1:1.0.0")},
        {"an option for a version", Updates::debianPackage("--help"),
         "update: the package's version cannot be read — not installed"},
        {"no Debian package", std::string(4096, 'x'),
         "update: the package's version cannot be read — not installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        delegate.ends.clear();
        installer->paths.clear();
        // The log is not cleared between the cases, so the lines already present are counted and
        // skipped when the new ones are compared.
        const std::size_t linesBefore = updateLines().size();
        Item item = offered();
        // Each package is offered with its true length and a fresh signature, so it passes those
        // checks and only its version can make the install fail.
        item.length = static_cast<std::int64_t>(c.package.size());
        item.signature = updates().sign(c.package);
        script({answer("site-eu", feedPath, 200, Updates::appcast({item})),
                answer("site-eu", Updates::packagePath(), 200, c.package)});
        auto updater = engine();
        EXPECT_EQ(checkAndInstall(*updater), c.line ? static_cast<int>(Code::installFailed) : 0);
        EXPECT_EQ(installer->paths.size(), c.line ? 0u : 1u);
        const auto lines = updateLines();
        const std::vector<std::string> added(lines.begin() + linesBefore, lines.end());
        EXPECT_EQ(added, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    }
}

// A package well past what an answer kept in memory may hold goes to a file as it arrives and
// passes its checks; one offered past the package cap is never asked for.
TEST_F(PackageTest, APackageStreamsToItsFileUpToThePackageCap) {
    if (!carriesTestKey()) GTEST_SKIP() << "built without NIMBRA_UPDATE_TEST_KEY";
    using devservice::Updates;
    // Counts the requests for the package alone; the feed is fetched from the same site and must
    // not be included.
    const auto packageRequests = [] {
        std::size_t count = 0;
        for (const auto& request : service->requests("site-eu"))
            count += request.path == Updates::packagePath();
        return count;
    };

    Item huge = offered();
    // One byte above the cap. The length in the feed is enough to refuse it, which is why the
    // service sees no request for the package.
    huge.length = net::bodyCaps::updatePackage + 1;
    serveFeed(huge);
    auto refusing = engine();
    EXPECT_EQ(checkAndInstall(*refusing), static_cast<int>(Code::packageRefused));
    EXPECT_EQ(packageRequests(), 0u);

    service->reset();
    // Twice the cap for a JSON answer, so a download held to that limit would fail before it
    // reached the checks below.
    const std::string large(static_cast<std::size_t>(2 * net::bodyCaps::json), 'x');
    Item item = offered();
    item.length = static_cast<std::int64_t>(large.size());
    item.signature = updates().sign(large);
    script({answer("site-eu", feedPath, 200, Updates::appcast({item})),
            answer("site-eu", Updates::packagePath(), 200, large)});
    auto updater = engine();
    // Past the download and its signature, the bytes are no Debian package.
    EXPECT_EQ(checkAndInstall(*updater), static_cast<int>(Code::installFailed));
    EXPECT_EQ(updateLines().back(), "update: the package's version cannot be read — not installed");
    const auto file = temp.path / "downloads" / "nimbra-vpn_1.0.0.deb";
    // The file keeps its full content after the refusal, which shows that all the bytes arrived.
    // Nothing is left under the .part name.
    EXPECT_EQ(data::PrivatePath::readFile(file), large);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".part"));
}

TEST_F(PackageTest, OnlyAHigherVersionIsOffered) {
    // Missing parts count as zero, so 1.0 equals the offered 1.0.0 and gets no offer. Equal is not
    // enough; of these versions only 0.9.9 lies below.
    const std::pair<const char*, bool> cases[] = {
        {"0.9.9", true}, {"1.0.0", false}, {"1.0", false}, {"1.0.1", false}, {"2", false}};
    for (const auto& [running, offers] : cases) {
        SCOPED_TRACE(running);
        delegate.found.clear();
        auto updater = engine(running);
        updater->checkForUpdates();
        ASSERT_TRUE(pumpUntil([&] { return !updater->busy(); }));
        EXPECT_EQ(delegate.found, std::vector<std::string>{offers ? "1.0.0" : "none"});
        EXPECT_EQ(updater->shownOffer().has_value(), offers);
    }
}

TEST_F(PackageTest, TheNewestHigherItemIsChosen) {
    Item older = offered();
    // The feed lists 0.9.0, 1.10.0, 1.0.0 and then 1.x. The highest stands in the middle, so
    // taking the first or the last item would give a wrong pick.
    older.version = "0.9.0";
    Item newer = offered();
    newer.version = "1.10.0";
    newer.displayVersion = "1.10";
    Item bogus = offered();
    bogus.version = "1.x";
    const auto items = parseAppcast(
        QByteArray::fromStdString(devservice::Updates::appcast({older, newer, offered(), bogus})));
    ASSERT_TRUE(items);
    // Four items go in and three come out: the one whose version is not numeric is dropped, and
    // the rest of the feed stays usable.
    EXPECT_EQ(items->size(), 3u);
    const auto pick = newestAbove(*items, "0.1.18");
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->version, "1.10.0");
    // The display version is carried separately and plays no part in the comparison.
    EXPECT_EQ(pick->displayVersion, "1.10");
    // Element names are case-sensitive, so an upper-case root is no feed. The next input breaks
    // off before its elements are closed, and it too gives no list at all rather than an empty
    // one.
    EXPECT_FALSE(parseAppcast("<RSS><channel/></RSS>"));
    EXPECT_FALSE(parseAppcast("<rss><channel><item>"));
}

TEST_F(PackageTest, AFeedOffHttpsOrLoopbackIsRefusedAndTheCycleEnds) {
    struct Case {
        std::string feed;
        bool loopbackHttp;
        Code code;
    };
    // The first address is the service's own and works elsewhere in these tests; here it is
    // refused only because loopbackHttp is false. The other three are refused with the flag on:
    // http off loopback, an address with a user name, and text that is no address.
    const Case cases[] = {
        {service->roleBase("site-eu") + feedPath, false, Code::feedRefused},
        {"http://updates.nimbra-vpn.eu/appcast.xml", true, Code::feedRefused},
        {"https://user@127.0.0.1/appcast.xml", true, Code::feedRefused},
        {"not an address", true, Code::feedRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feed);
        delegate.ends.clear();
        delegate.feed = c.feed;
        auto updater = engine("0.1.18", compiledInKeys(), c.loopbackHttp);
        updater->checkForUpdates();
        ASSERT_TRUE(pumpUntil([&] { return !updater->busy(); }));
        EXPECT_EQ(delegate.ends, std::vector<int>{static_cast<int>(c.code)});
    }
    // The service is not reset between the cases, so this covers them all: a refused feed address
    // is turned down before any request is sent.
    EXPECT_TRUE(service->requests().empty());
}

// Redirects met on the way to the feed or the package: every hop is held to the engine's own
// address rule, not only a fall from https to http.
TEST_F(PackageTest, EveryRedirectHopMeetsTheAddressRule) {
    if (!carriesTestKey()) GTEST_SKIP() << "built without NIMBRA_UPDATE_TEST_KEY";
    const std::string base = service->roleBase("site-eu");
    // The cuts below rely on this prefix: 7 characters of scheme, 9 of host and 1 colon make 17,
    // so substr(17) begins at the port and substr(7) at the host. With another base they would
    // build wrong addresses.
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
    // The same service under hosts the rule refuses: 0.0.0.0 is no loopback name but reaches
    // this machine, so a hop that slips through shows in the request log.
    const std::string offLoopback = "http://0.0.0.0:" + base.substr(17);
    const std::string withUser = "http://nimbra:secret@" + base.substr(7);
    // Gives the address of a redirect to the target. The target is percent-encoded so that it
    // stays one query value even when it is itself a redirect with a query; via(via(x)) therefore
    // makes two hops.
    const auto via = [&](const std::string& to) {
        return base + std::string(devservice::Updates::redirectPath) +
               "?to=" + QUrl::toPercentEncoding(QString::fromStdString(to)).toStdString();
    };
    struct Case {
        const char* name;
        // A function and not a fixed string, because each case is run twice, once with the feed's
        // path and once with the package's.
        std::function<std::string(const std::string& path)> address;
        bool allowed;
    };
    const Case cases[] = {
        {"loopback hops", [&](const std::string& p) { return via(via(base + p)); }, true},
        {"to http off loopback", [&](const std::string& p) { return via(offLoopback + p); }, false},
        {"to an address with userinfo", [&](const std::string& p) { return via(withUser + p); },
         false},
        {"second hop off loopback", [&](const std::string& p) { return via(via(offLoopback + p)); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The feed.
        service->reset();
        delegate.ends.clear();
        delegate.feed = c.address(feedPath);
        auto updater = engine();
        updater->checkForUpdates();
        ASSERT_TRUE(pumpUntil([&] { return !updater->busy(); }));
        EXPECT_EQ(updater->shownOffer().has_value(), c.allowed);
        // A hop's own request goes to the redirect path and is not counted here. Allowed cases
        // reach the feed once; refused ones stop before the final address is asked.
        EXPECT_EQ(feedRequests("site-eu"), c.allowed ? 1u : 0u);
        if (!c.allowed) {
            EXPECT_EQ(delegate.ends, std::vector<int>{static_cast<int>(Code::feedRefused)});
        }
        // In the allowed case this engine still holds an open offer. It goes before the service
        // and the records are reset for the second half.
        updater.reset();

        // The package, from a feed served straight.
        service->reset();
        delegate.ends.clear();
        delegate.feed = base + feedPath;
        // The allowed case hands a package on, so the list must be emptied before it is counted
        // again.
        installer->paths.clear();
        Item item = offered();
        item.url = c.address(devservice::Updates::packagePath());
        serveFeed(item);
        updater = engine();
        // The same bad hop ends with packageRefused here and with feedRefused above; the code
        // tells which of the two downloads met it.
        EXPECT_EQ(checkAndInstall(*updater),
                  c.allowed ? 0 : static_cast<int>(Code::packageRefused));
        EXPECT_EQ(installer->paths.size(), c.allowed ? 1u : 0u);
        std::size_t fetched = 0;
        for (const auto& request : service->requests("site-eu")) {
            fetched += request.path == devservice::Updates::packagePath();
        }
        EXPECT_EQ(fetched, c.allowed ? 1u : 0u);
    }
}

TEST(DebianVersionTest, DpkgOrdersTheVersionsAndNoneReadsAsAnOption) {
    nimbra::test::ensureApp();
    struct Case {
        const char* version;
        const char* relation;
        const char* than;
        std::optional<bool> holds;  // none: no answer
    };
    // A tilde sorts before the end of the text, so 1.0~rc1 is below 1.0, and the epoch in 1:0.1
    // puts it above 9.9. A leading dash gives no answer, since dpkg could take it for an option,
    // and neither does the relation "ne". No answer differs from false, which 0.1.18 gt 0.1.18
    // gives.
    const Case cases[] = {
        {"1.0.0", "gt", "0.1.18", true},    {"0.1.18", "gt", "0.1.18", false},
        {"1.0~rc1", "lt", "1.0", true},     {"1:0.1", "gt", "9.9", true},
        {"1.0.0-0", "eq", "1.0.0", true},   {"-1", "eq", "-1", std::nullopt},
        {"1.0", "ne", "1.0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.relation + " " + c.than);
        // The outer optional tells whether the coroutine has finished, the inner one whether there
        // was an answer. With a single optional, waiting for a case without an answer would never
        // end.
        std::optional<std::optional<bool>> answer;
        // The case is passed by value and so lives in the coroutine's own frame. The answer is a
        // reference and has to outlive the task.
        auto task = [](Case c, std::optional<std::optional<bool>>& answer) -> QCoro::Task<> {
            auto asking = debianVersionHolds(c.version, c.relation, c.than);
            answer = co_await std::move(asking);
        }(c, answer);
        ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.holds);
    }
}

// A stand-in in pkexec's place: it records its arguments and, like apt-get at a question -y does
// not answer, asks on its standard input whether to go on.
TEST(PkexecInstallerTest, HandsOnOneArgumentVectorAndNeverWaitsOnAQuestionNobodySees) {
    nimbra::test::ensureApp();
    nimbra::test::TempDir bin;
    const auto fake = bin.path / "pkexec";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable and run.
    std::ofstream(fake) << "#!/bin/sh\n"
                           "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\n"
                           "if read answer; then exit 0; fi\n"
                           "exit 1\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);

    // The space is deliberate. The script prints each argument on its own line, so a path split by
    // a shell or by joined text would appear as two lines.
    const QString package = QStringLiteral("/run/user/1000/updates/nimbra vpn_1.0.0.deb");
    PkexecInstaller installer(QString::fromStdString(fake.string()));
    std::optional<bool> installed;
    // Parameters, not captures: a coroutine lambda's captures die with the lambda object.
    auto task = [](PkexecInstaller& installer, QString package,
                   std::optional<bool>& installed) -> QCoro::Task<> {
        auto installing = installer.install(std::move(package));
        installed = co_await std::move(installing);
    }(installer, package, installed);
    // A limit of its own, so an installer that leaves standard input open fails the test after
    // five seconds. With the input closed, read meets its end at once and the script exits with 1.
    const bool ended = pumpUntil([&] { return installed.has_value(); }, std::chrono::seconds(5));
    ASSERT_TRUE(ended) << "the install waits on standard input";
    // Nobody can answer the package manager's question: the install fails rather than hangs.
    EXPECT_EQ(installed, false);
    // The whole vector is compared: apt-get by its absolute path, then its options, then the
    // package as the single last argument.
    EXPECT_EQ(data::PrivatePath::readFile(bin.path / "argv"),
              "/usr/bin/apt-get\ninstall\n-y\n--no-remove\n" + package.toStdString() + "\n");
}

}  // namespace
}  // namespace nimbra::update::test
