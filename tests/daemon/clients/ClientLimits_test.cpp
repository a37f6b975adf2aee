// What an ordinary account can make the root daemon spend: a few plans, each holding no thread
// while it has nothing to do; keys made at a bounded cost, one at a time for an account, and a
// clear answer before the client gives up waiting. The service unit's limits are above what
// this use reaches, and stopping fits its time.
#include "kit/Utils/RVPlanKeys.h"
#include "platform/plist/PropertyList.h"
#include "tests/daemon/endtoend/BackupEndToEndFixture.h"
#include "tests/support/DaemonClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QScopeGuard>

#include <atomic>
#include <thread>

using namespace EndToEnd;
using Client = TestSupport::DaemonClient;

namespace {

const char kOtherUser[] = "ravlotest2";
constexpr int kMostPlans = 8;
const QString kRefused = QStringLiteral("com.ravlo.KXRavlod.Error.Refused");
const QByteArray kKey = QByteArray::fromHex("8c1f4be0a5d27e6913ce0b4f7a6d52e1c09f3b8a7d6e5f4031a2b3c4d5e6f708");

// A figure of /proc/<pid>/status ("Threads", "VmHWM" in kB); -1 when not there.
qint64 statusFigure(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^%1:\\s*(\\d+)").arg(QLatin1String(name)), QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromLatin1(file.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// A setting of the service unit as the package installs it.
QString unitSetting(const QString &name)
{
    QFile unit(QStringLiteral(RAVLO_SOURCE_DIR "/packaging/KXRavlod.service.in"));
    if (!unit.open(QIODevice::ReadOnly))
        return {};
    const QRegularExpression line(QStringLiteral("^%1=(\\S+)$").arg(name), QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(unit.readAll())).captured(1);
}

qint64 bytesOf(const QString &size)
{
    static const QString units = QStringLiteral("KMGT");
    const qsizetype unit = size.isEmpty() ? -1 : units.indexOf(size.back());
    return unit < 0 ? size.toLongLong() : size.chopped(1).toLongLong() << (10 * (unit + 1));
}

class ClientLimits : public BackupEndToEnd {
protected:
    void beforeDaemonStarts() override
    {
        const QString config = m_session.root() + QStringLiteral("/etc/ravlo/RavlodConfig.plist");
        QDir().mkpath(QFileInfo(config).path());
        ASSERT_TRUE(PropertyList::writeFileAtomically(config, RVDictionary{{QStringLiteral("maxPlansPerUser"), kMostPlans}}));
    }

    void SetUp() override
    {
        BackupEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const auto bob = TestSupport::testAccount(kOtherUser);
        ASSERT_TRUE(bob);
        m_bob = *bob;
    }

    QJsonObject planDefinition(const QString &id, const QString &from) const
    {
        QJsonObject plan = QJsonDocument::fromJson(planJson(id).toUtf8()).object();
        plan.insert(QStringLiteral("InclusionFilters"),
                    QJsonArray{toJson(RVDirectoryFilter::directoryFilterWithDirectory(from)->toDictionary(false))});
        return plan;
    }

    qint64 threads() const { return statusFigure(m_session.daemonPid(), "Threads"); }
    // The daemon's threads by name, as "rv-transfer x3, rv-timer x2, …".
    QString threadNames() const
    {
        QMap<QString, int> names;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(m_session.daemonPid());
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly))
                ++names[QString::fromUtf8(comm.readAll()).trimmed()];
        }
        QStringList parts;
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            parts << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
        return parts.join(QStringLiteral(", "));
    }

    // A folder holding a secure plan "Plan" whose key derivation costs `cost`: keys made at that
    // cost when it is one this version makes, else the entry alone (no keys can be made for it).
    QJsonObject secureDestination(const QString &name, RVPlanKeys::Cost cost, const QString &owner)
    {
        const QString folder = m_folder.filePath(name);
        QDir().mkpath(folder + QStringLiteral("/Plan"));
        auto keys = RVPlanKeys::create(kKey, cost);
        RVDictionary derivation;
        if (keys) {
            derivation = keys->derivation();
        } else {
            keys = RVPlanKeys::create(kKey, RVPlanKeys::Cost{uint64_t(1) << 10, 8, 1});
            EXPECT_TRUE(keys);
            derivation = keys->derivation();
            derivation.insert(QStringLiteral("N"), PlistValue::fromUInt64(cost.n));
            derivation.insert(QStringLiteral("r"), PlistValue::fromUInt64(cost.r));
            derivation.insert(QStringLiteral("p"), PlistValue::fromUInt64(cost.p));
        }
        EXPECT_TRUE(PropertyList::writeFileAtomically(folder + QStringLiteral("/Plan/.RavloBackupPlanSettings.plist"),
                                                      RVDictionary{{QStringLiteral("Name"), QStringLiteral("Plan")},
                                                                   {QStringLiteral("Password"), keys->checkValue()},
                                                                   {QStringLiteral("KeyDerivation"), derivation}}));
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), owner, folder});
        return {{QStringLiteral("classId"), kInternalDisk},
                {QStringLiteral("mountPath"), QStringLiteral("/")},
                {QStringLiteral("destinationDirectory"), folder},
                {QStringLiteral("doNotUseRavloPathComponent"), true},
                {QStringLiteral("isSecure"), true}};
    }

    TestSupport::Account m_bob;
};

} // namespace

// An ordinary account has a limited number of plans; idle, they hold (almost) no thread of the
// daemon, come back to life when their files change, and the daemon stops quickly with them.
TEST_F(ClientLimits, PlansPerAccountAreCappedAndIdlePlansHoldNoThreads)
{
    const qint64 threadsAlone = threads();
    const QString namesAlone = threadNames();
    ASSERT_GT(threadsAlone, 0);
    // Threads and memory at their highest while the plans make their first backups.
    std::atomic<bool> sampling{true};
    std::atomic<qint64> mostThreads{0};
    std::thread sampler([&] {
        while (sampling.load()) {
            mostThreads = std::max(mostThreads.load(), threads());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto stopSampling = qScopeGuard([&] {
        sampling = false;
        sampler.join();
    });

    Client ann(m_session, m_owner);
    ASSERT_TRUE(ann.isReady());
    QStringList sources;
    for (int i = 0; i < kMostPlans; ++i) {
        const QString id = QStringLiteral("P%1").arg(i);
        sources << source() + QLatin1Char('/') + id;
        write(sources.last() + QStringLiteral("/first.txt"), id.toUtf8());
        const QJsonObject added = ann.call({QStringLiteral("AddBackupPlan"), planDefinition(id, sources.last())});
        ASSERT_TRUE(added.contains(QStringLiteral("$reply"))) << QJsonDocument(added).toJson().toStdString();
    }
    // One more is refused, and says why.
    const Result tooMany = call(QStringLiteral("AddBackupPlan"), {QString::fromUtf8(QJsonDocument(planDefinition(
        QStringLiteral("Extra"), source())).toJson(QJsonDocument::Compact))});
    EXPECT_EQ(tooMany.status, 2);
    EXPECT_TRUE(tooMany.err.contains(kRefused) && tooMany.err.contains(QLatin1String("maxPlansPerUser"))) << tooMany.err.toStdString();
    // Another account's plans are counted apart.
    Client bob(m_session, m_bob);
    ASSERT_TRUE(bob.isReady());
    const QString bobSource = m_folder.filePath(QStringLiteral("bob-src"));
    const QString bobDestination = m_folder.filePath(QStringLiteral("bob-dest"));
    for (const QString &folder : {bobSource, bobDestination}) {
        QDir().mkpath(folder);
        ::chown(QFile::encodeName(folder).constData(), m_bob.uid, m_bob.gid);
    }
    QJsonObject bobPlan = planDefinition(QStringLiteral("Bob"), bobSource);
    QJsonObject bobDevice = bobPlan.value(QStringLiteral("DeviceInfo")).toObject();
    bobDevice.insert(QStringLiteral("destinationDirectory"), bobDestination);
    bobPlan.insert(QStringLiteral("DeviceInfo"), bobDevice);
    EXPECT_TRUE(bob.call({QStringLiteral("AddBackupPlan"), bobPlan}).contains(QStringLiteral("$reply")));

    for (int i = 0; i < kMostPlans; ++i) {
        m_planName = QStringLiteral("P%1").arg(i);
        const QString first = sources.at(i) + QStringLiteral("/first.txt");
        ASSERT_TRUE(poll([&] { return QFileInfo::exists(copyOf(first)); })) << m_planName.toStdString();
    }
    for (int i = 0; i < kMostPlans; ++i) {
        m_planId = QStringLiteral("P%1").arg(i);
        ASSERT_TRUE(poll([&] { return upToDate(); })) << m_planId.toStdString();
    }

    // Bob's plan too: one still at its first backup holds its threads.
    ASSERT_TRUE(m_session.waitForPlanUpToDate(QStringLiteral("Bob"), 60000)) << m_session.planProperties(QStringLiteral("Bob")).size();

    // Idle, the plans give their threads up: a few shared ones are left, not several a plan.
    const qint64 allowed = threadsAlone + 8;
    EXPECT_TRUE(poll([&] { return threads() <= allowed; }, 60000))
        << threads() << " threads for " << kMostPlans + 1 << " idle plans, " << threadsAlone << " before any ("
        << namesAlone.toStdString() << "); now: " << threadNames().toStdString();

    // A change brings its plan back to work.
    m_planName = QStringLiteral("P3");
    const QString later = sources.at(3) + QStringLiteral("/later.txt");
    write(later, "written when the plan was idle");
    ASSERT_TRUE(poll([&] { return readAll(copyOf(later)) == QByteArray("written when the plan was idle"); }));

    // The service's limits are above all this, and it stops well within its time.
    sampling = false;
    const qint64 tasksMax = unitSetting(QStringLiteral("TasksMax")).toLongLong();
    const qint64 memoryMax = bytesOf(unitSetting(QStringLiteral("MemoryMax")));
    const qint64 stopSeconds = unitSetting(QStringLiteral("TimeoutStopSec")).toLongLong();
    ASSERT_GT(tasksMax, 0);
    ASSERT_GT(memoryMax, 0);
    ASSERT_GT(stopSeconds, 0);
    EXPECT_LT(mostThreads.load() * 4, tasksMax) << "at most " << mostThreads.load() << " threads";
    const qint64 peakBytes = statusFigure(m_session.daemonPid(), "VmHWM") * 1024;
    EXPECT_LT(peakBytes * 2, memoryMax) << "at most " << peakBytes << " bytes";
    std::printf("[ figures ] %d plans: at most %lld threads (%lld alone), %lld MiB resident at most\n", kMostPlans + 1,
                qlonglong(mostThreads.load()), qlonglong(threadsAlone), qlonglong(peakBytes >> 20));
    QElapsedTimer stopping;
    stopping.start();
    EXPECT_TRUE(m_session.stopDaemon(int(stopSeconds) * 1000));
    EXPECT_LT(stopping.elapsed(), stopSeconds * 1000 / 4) << "stopping took " << stopping.elapsed() << " ms";
}

// Keys are made at a bounded cost: a destination that asks for more is refused at once, and
// clients that ask together are each answered well before their call times out (30 s), with
// keys or with "busy", never left waiting.
TEST_F(ClientLimits, KeyDerivationsAreBoundedAndEveryClientIsAnswered)
{
    const QString ann = QString::number(m_uid);
    const QJsonObject hostile = secureDestination(QStringLiteral("hostile"), RVPlanKeys::Cost{uint64_t(1) << 20, 7, 16}, ann);
    const QJsonObject plan{{QStringLiteral("id"), QStringLiteral("ELSEWHERE")},
                           {QStringLiteral("Name"), QStringLiteral("Plan")},
                           {QStringLiteral("Password"), toJson(kKey)}};
    const auto json = [](const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); };
    QElapsedTimer clock;
    clock.start();
    const Result refused = call(QStringLiteral("RegisterDeviceForBackupPlan"), {json(hostile), json(plan)});
    EXPECT_LT(clock.elapsed(), 10000) << "the hostile derivation was tried";
    EXPECT_EQ(refused.status, 0) << refused.err.toStdString();
    EXPECT_EQ(refused.out.trimmed(), QStringLiteral("null"));
    EXPECT_TRUE(daemonLog().contains(QLatin1String("does not accept"))) << daemonLog().toStdString();

    // At the most a destination may ask (four times the default's work), from two accounts at
    // once, three calls each (the folder is open to both).
    const QJsonObject atCap = secureDestination(QStringLiteral("cap"), RVPlanKeys::Cost{uint64_t(1) << 16, 8, 4}, ann);
    struct Asker {
        std::optional<TestSupport::Account> account;
        QJsonObject device;
        std::unique_ptr<QProcess> process;
        qint64 answeredMs = -1;
    };
    std::vector<Asker> askers;
    for (int i = 0; i < 3; ++i) {
        askers.push_back({m_owner, atCap, nullptr});
        askers.push_back({m_bob, atCap, nullptr});
    }
    clock.restart();
    for (Asker &a : askers) {
        const QStringList command = TestSupport::DaemonSession::asAccount(
            a.account, QStringLiteral(RAVLO_BINARY_DIR "/bin/ravloctl"),
            {QStringLiteral("--daemon-uid"), QString::number(::getuid()), QStringLiteral("call"),
             QStringLiteral("RegisterDeviceForBackupPlan"), json(a.device), json(plan)});
        a.process = std::make_unique<QProcess>();
        a.process->setProcessEnvironment(m_session.environment());
        a.process->start(command.first(), command.mid(1));
    }
    int opened = 0, busy = 0;
    for (Asker &a : askers) {
        ASSERT_TRUE(a.process->waitForFinished(60000));
        a.answeredMs = clock.elapsed();
        const QString out = QString::fromUtf8(a.process->readAllStandardOutput()).trimmed();
        const QString err = QString::fromUtf8(a.process->readAllStandardError());
        if (a.process->exitCode() == 0 && out.startsWith(QLatin1Char('"')))
            ++opened;
        else if (err.contains(QLatin1String("com.ravlo.KXRavlod.Error.Busy")))
            ++busy;
        else
            ADD_FAILURE() << "neither keys nor busy: " << out.toStdString() << " " << err.toStdString();
        EXPECT_LT(a.answeredMs, 25000) << "answered after " << a.answeredMs << " ms";
    }
    EXPECT_GE(opened, 2); // each account's first at least
    std::printf("[ figures ] six registrations at the cap: %d opened, %d busy, the last answered after %lld ms\n", opened,
                busy, qlonglong(clock.elapsed()));
}
