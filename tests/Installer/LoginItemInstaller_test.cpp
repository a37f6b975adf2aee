/*
 * Runs the installed login-item tool as a process of its own and judges it by exit status, printed
 * text and the desktop entry it leaves below a private root. The product is installed once for the
 * suite; SetUp then gives every test a fresh folder with a copy of the tool and an agent script
 * beside it. A test spoils the agent, the entry's path or the account, calls run() and looks at
 * the files afterwards. Some agents are given to other owners with chown, so the test process has
 * to run as root.
 */
#include "tests/support/DaemonSession.h"
#include "tests/support/PrivateInstall.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// The installed login-item tool, copied with stand-in agents into a folder of its own (it starts
// the agent installed beside it) and writing below a private machine root.
class LoginItemInstaller : public ::testing::Test {
protected:
    // The installation is made once and shared; tests copy from it and do not change it. A failed
    // installation is kept as text, and SetUp stops each test with it.
    static void SetUpTestSuite()
    {
        s_folder = new TestSupport::TemporaryFolder;
        ::chmod(s_folder->path().toLocal8Bit().constData(), 0755); // the installed programs run as test accounts too
        const QString machine = s_folder->filePath(QStringLiteral("machine"));
        s_installError = TestSupport::installInto(machine);
        s_prefix = TestSupport::installedPrefix(machine);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_installError.isEmpty()) << qPrintable(s_installError);
        m_bin = m_folder.filePath(QStringLiteral("bin"));
        m_root = m_folder.filePath(QStringLiteral("root"));
        ASSERT_TRUE(QDir().mkpath(m_bin));
        ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/etc/xdg/autostart")));
        ASSERT_TRUE(QFile::copy(s_prefix + QStringLiteral("/bin/RavloLoginItemInstaller"), tool()));
        QFile::setPermissions(tool(), QFile::permissions(tool()) | QFile::ExeOwner);
        plantAgent(QStringLiteral("KXRavloAgent"), 0755);
    }

    QString tool() const { return m_bin + QStringLiteral("/RavloLoginItemInstaller"); }
    QString entry(const QString &id) const { return m_root + QStringLiteral("/etc/xdg/autostart/") + id + QStringLiteral(".desktop"); }

    // Planting an existing name again truncates and rewrites the script. The mode goes through
    // chmod after creation, so the umask takes no bits from it. A failed ASSERT leaves this
    // helper, not the calling test, which goes on with the failure recorded.
    void plantAgent(const QString &name, mode_t mode)
    {
        const QString path = m_bin + QLatin1Char('/') + name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
        ::chmod(path.toLocal8Bit().constData(), mode);
    }

    struct Run {
        // Exit code of the tool, or -1 when it crashed. Exit codes lie between 0 and 255, so a
        // crash cannot pass for the expected 0 or 255.
        int status = -1;
        QString out;
    };
    // Starts the copy in m_bin, not the installed original, but with the environment of the shared
    // installation.
    Run run(const QStringList &args, const std::optional<TestSupport::Account> &account = std::nullopt)
    {
        QProcessEnvironment env = TestSupport::installedEnvironment(s_prefix);
        env.insert(QStringLiteral("RAVLO_ROOT"), m_root);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command = TestSupport::DaemonSession::asAccount(account, tool(), args);
        process.start(command.first(), command.mid(1));
        process.waitForFinished(60000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromLocal8Bit(process.readAll())};
    }

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static TestSupport::TemporaryFolder *s_folder;
    static QString s_prefix;
    static QString s_installError;
    TestSupport::TemporaryFolder m_folder;
    QString m_bin;
    QString m_root;
};

TestSupport::TemporaryFolder *LoginItemInstaller::s_folder = nullptr;
QString LoginItemInstaller::s_prefix;
QString LoginItemInstaller::s_installError;

TEST_F(LoginItemInstaller, AddingIsIdempotentAndRemovingIsExplicit)
{
    const QString id = QStringLiteral("com.Ravlo.SorvaneAgent");
    // The second round meets the entry the first one left and has to give the same status, text,
    // content and mode.
    for (int round = 0; round < 2; ++round) {
        const Run added = run({QStringLiteral("-vendor"), QStringLiteral("KXHE")});
        EXPECT_EQ(added.status, 0) << qPrintable(added.out);
        EXPECT_TRUE(added.out.contains(QStringLiteral("Global login item installed for RavloAgent")));
        const QByteArray content = read(entry(id));
        EXPECT_TRUE(content.contains("Exec=\"" + m_bin.toUtf8() + "/KXRavloAgent\"\n")) << content.constData();
        EXPECT_TRUE(content.contains("X-Ravlo-AgentId=com.Ravlo.SorvaneAgent\n"));
        // lstat looks at the entry itself: a link in its place would show its own mode, 0777 on
        // Linux, and fail the check even if it led to a 0644 file.
        struct stat st {};
        ASSERT_EQ(::lstat(entry(id).toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    // Hidden files are counted, so a leftover temporary file with a leading dot would make the
    // count 2.
    EXPECT_EQ(QDir(m_root + QStringLiteral("/etc/xdg/autostart")).entryList(QDir::Files | QDir::Hidden).size(), 1);

    EXPECT_EQ(run({QStringLiteral("-vendor"), QStringLiteral("KXHE"), QStringLiteral("-remove")}).status, 0);
    EXPECT_FALSE(QFile::exists(entry(id)));
    EXPECT_EQ(run({QStringLiteral("-vendor"), QStringLiteral("KXHE"), QStringLiteral("-remove")}).status, 0);
}

TEST_F(LoginItemInstaller, EditionsPickTheirAgentAndAMissingAgentIsRefused)
{
    // Now both agents stand in the folder, so the entry shows which one was chosen. The slash
    // before the name below matters: KXRavloAgent ends in RavloAgent too, but not in /RavloAgent.
    plantAgent(QStringLiteral("RavloAgent"), 0755);
    // PX and PXSC share one entry, so the second run finds the first one's. Codes are compared
    // with case: kxhe is not KXHE and falls to com.Ravlo.RavloAgent, the same entry as ZB.
    const struct {
        const char *code;
        const char *id;
    } present[] = {{"PX", "com.Ravlo.RavloAgentPX"}, {"PXSC", "com.Ravlo.RavloAgentPX"}, {"ZB", "com.Ravlo.RavloAgent"},
                   {"kxhe", "com.Ravlo.RavloAgent"}};
    for (const auto &c : present) {
        EXPECT_EQ(run({QStringLiteral("-vendor"), QString::fromLatin1(c.code)}).status, 0) << c.code;
        EXPECT_TRUE(read(entry(QString::fromLatin1(c.id))).contains("/RavloAgent\"\n")) << c.code;
    }

    // No agent of that edition, an agent that cannot run, an agent that is a folder.
    const Run missing = run({QStringLiteral("-vendor"), QStringLiteral("DVNAS")});
    EXPECT_EQ(missing.status, 255);
    EXPECT_TRUE(missing.out.contains(QStringLiteral("Unable to install a global login item for RavloAgent")));
    EXPECT_FALSE(QFile::exists(entry(QStringLiteral("com.Ravlo.RavloAgentDV"))));
    plantAgent(QStringLiteral("KXRavloAgent"), 0644);
    EXPECT_EQ(run({QStringLiteral("-vendor"), QStringLiteral("KXHE")}).status, 255);
    // The file has to go first, as mkpath cannot make a folder over it. A folder normally carries
    // execute bits, so testing for those bits alone would take it for a program.
    QFile::remove(m_bin + QStringLiteral("/KXRavloAgent"));
    QDir().mkpath(m_bin + QStringLiteral("/KXRavloAgent"));
    EXPECT_EQ(run({QStringLiteral("-vendor"), QStringLiteral("KXHE")}).status, 255);
    EXPECT_FALSE(QFile::exists(entry(QStringLiteral("com.Ravlo.SorvaneAgent"))));

    // In turn: no arguments, an option without its value, a misspelt option with the right count,
    // and an unknown third word where -remove may stand.
    for (const QStringList &args : {QStringList{}, QStringList{QStringLiteral("-vendor")},
                                    QStringList{QStringLiteral("-vendr"), QStringLiteral("KXHE")},
                                    QStringList{QStringLiteral("-vendor"), QStringLiteral("KXHE"), QStringLiteral("-add")}}) {
        const Run syntax = run(args);
        EXPECT_EQ(syntax.status, 255) << qPrintable(args.join(QLatin1Char(' ')));
        EXPECT_TRUE(syntax.out.contains(QStringLiteral("Syntax: RavloLoginItemInstaller -vendor vendor")));
    }
}

TEST_F(LoginItemInstaller, PlantedLinksAreNeverFollowed)
{
    const QString victim = m_folder.filePath(QStringLiteral("victim"));
    QDir().mkpath(victim);
    QFile file(victim + QStringLiteral("/precious"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("mine");
    file.close();

    // A link at the entry's own name: refused, the link and its target left as they are.
    const QString id = QStringLiteral("com.Ravlo.SorvaneAgent");
    // QFile::link takes the target first and the link's name second. A tool that opened the entry
    // for writing would truncate precious through it.
    ASSERT_TRUE(QFile::link(victim + QStringLiteral("/precious"), entry(id)));
    EXPECT_EQ(run({QStringLiteral("-vendor"), QStringLiteral("KXHE")}).status, 255);
    EXPECT_EQ(read(victim + QStringLiteral("/precious")), QByteArray("mine"));
    EXPECT_TRUE(QFileInfo(entry(id)).isSymLink());
    // Removing takes the link away, never its target.
    EXPECT_EQ(run({QStringLiteral("-vendor"), QStringLiteral("KXHE"), QStringLiteral("-remove")}).status, 0);
    // exists() follows links and is false for a dangling one, so the link itself is asked for as
    // well.
    EXPECT_FALSE(QFileInfo::exists(entry(id)) || QFileInfo(entry(id)).isSymLink());
    EXPECT_EQ(read(victim + QStringLiteral("/precious")), QByteArray("mine"));

    // A link in place of a folder on the way.
    QDir(m_root + QStringLiteral("/etc/xdg")).removeRecursively();
    // The link now covers etc/xdg, and victim holds no autostart folder: a tool creating missing
    // folders through it would leave one there, which the listing below would show.
    ASSERT_TRUE(QFile::link(victim, m_root + QStringLiteral("/etc/xdg")));
    EXPECT_EQ(run({QStringLiteral("-vendor"), QStringLiteral("KXHE")}).status, 255);
    EXPECT_EQ(QDir(victim).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("precious")});
}

TEST_F(LoginItemInstaller, AnOrdinaryAccountCannotWriteTheEntry)
{
    const auto account = TestSupport::testAccount("ravlo-loginitem");
    ASSERT_TRUE(account);
    ::chmod(m_folder.path().toLocal8Bit().constData(), 0755);
    const Run run1 = run({QStringLiteral("-vendor"), QStringLiteral("KXHE")}, account);
    EXPECT_EQ(run1.status, 255) << qPrintable(run1.out);
    EXPECT_FALSE(QFile::exists(entry(QStringLiteral("com.Ravlo.SorvaneAgent"))));
}

// Every user's session runs the agent, so an agent that anyone but root could change, by its
// own rights or those of a folder above it, is refused and no entry is written.
TEST_F(LoginItemInstaller, AnAgentThatOthersCouldChangeIsRefused)
{
    const auto account = TestSupport::testAccount("ravlo-loginitem");
    ASSERT_TRUE(account);
    const QByteArray bin = m_bin.toLocal8Bit();
    const QByteArray agent = (m_bin + QStringLiteral("/KXRavloAgent")).toLocal8Bit();
    const QString elsewhere = m_folder.filePath(QStringLiteral("elsewhere"));
    // Each case spoils one thing in an otherwise accepted setup, so a refusal has a single cause.
    // mend must undo it completely, or the next case would be refused for the wrong reason.
    const struct {
        const char *what;
        std::function<void()> spoil;
        std::function<void()> mend;
    } cases[] = {
        {"the agent's folder belongs to an ordinary account", [&] { ASSERT_EQ(::chown(bin.constData(), account->uid, account->gid), 0); },
         [&] { ASSERT_EQ(::chown(bin.constData(), 0, 0), 0); }},
        {"every account may write in the agent's folder", [&] { ::chmod(bin.constData(), 0777); }, [&] { ::chmod(bin.constData(), 0755); }},
        {"the folder above belongs to an ordinary account",
         [&] { ASSERT_EQ(::chown(m_folder.path().toLocal8Bit().constData(), account->uid, account->gid), 0); },
         [&] { ASSERT_EQ(::chown(m_folder.path().toLocal8Bit().constData(), 0, 0), 0); }},
        {"the agent belongs to an ordinary account", [&] { ASSERT_EQ(::chown(agent.constData(), account->uid, account->gid), 0); },
         [&] { ASSERT_EQ(::chown(agent.constData(), 0, 0), 0); }},
        {"the agent's group may write it", [&] { ::chmod(agent.constData(), 0775); }, [&] { ::chmod(agent.constData(), 0755); }},
        {"the agent is a link into an ordinary account's folder",
         [&] {
             // The agent keeps its owner and mode, and so does bin; only the folder the link leads
             // to belongs to the account. A check of the link's own folders would miss that, so
             // the target's path counts too.
             QDir().mkpath(elsewhere);
             ASSERT_TRUE(QFile::rename(QString::fromLocal8Bit(agent), elsewhere + QStringLiteral("/KXRavloAgent")));
             ASSERT_EQ(::chown(elsewhere.toLocal8Bit().constData(), account->uid, account->gid), 0);
             ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/KXRavloAgent"), QString::fromLocal8Bit(agent)));
         },
         [&] {
             // The link has to be removed first: QFile::rename does not replace an existing name.
             ASSERT_TRUE(QFile::remove(QString::fromLocal8Bit(agent)));
             ASSERT_TRUE(QFile::rename(elsewhere + QStringLiteral("/KXRavloAgent"), QString::fromLocal8Bit(agent)));
         }},
    };
    const QString id = QStringLiteral("com.Ravlo.SorvaneAgent");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A failed ASSERT inside the lambda ends the lambda alone; the macro carries it on and
        // ends the test before a wrong setup is judged.
        ASSERT_NO_FATAL_FAILURE(c.spoil());
        const Run refused = run({QStringLiteral("-vendor"), QStringLiteral("KXHE")});
        EXPECT_EQ(refused.status, 255) << qPrintable(refused.out);
        EXPECT_TRUE(refused.out.contains(QStringLiteral("Unable to install a global login item for RavloAgent")));
        EXPECT_FALSE(QFile::exists(entry(id)));
        ASSERT_NO_FATAL_FAILURE(c.mend());
    }
    // Mended, the same agent is taken.
    const Run added = run({QStringLiteral("-vendor"), QStringLiteral("KXHE")});
    EXPECT_EQ(added.status, 0) << qPrintable(added.out);
    EXPECT_TRUE(QFile::exists(entry(id)));
}
