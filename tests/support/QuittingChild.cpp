/*
 * Runs one test of this same executable in a child process and measures how it ends after its
 * input closes. The constructor does all the blocking work and stores what it saw;
 * expectEndedPromptlyAndCleanly only judges those stored results.
 */
#include "tests/support/QuittingChild.h"

#include "tests/support/BusTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace TestSupport {

namespace {

// Longer than any work a child holds on to: a child still running then is killed.
constexpr int kLongestQuitMs = 60000;

} // namespace

QuittingChild::QuittingChild(const QString &testName, const QProcessEnvironment &environment,
                             const std::function<bool()> &held, int heldMs)
{
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + testName});
    // A child that did not start leaves m_held false, so the first assertion reports it.
    if (!m_process.waitForStarted())
        return;
    // The wait also ends when the child dies, so an early crash does not use up heldMs. Either
    // reason can end it, hence held is asked again afterwards.
    BusTestSupport::waitUntil([&] { return held() || m_process.state() == QProcess::NotRunning; }, heldMs);
    m_held = held();
    // The child quits once its input closes.
    m_process.closeWriteChannel();
    QElapsedTimer quitting;
    quitting.start();
    m_ended = m_process.waitForFinished(kLongestQuitMs);
    m_tookMs = quitting.elapsed();
    if (!m_ended) {
        m_process.kill();
        m_process.waitForFinished();
    }
    m_output = QString::fromLocal8Bit(m_process.readAll());
}

QuittingChild::~QuittingChild() = default;

void QuittingChild::expectEndedPromptlyAndCleanly(int promptMs) const
{
    const std::string out = m_output.toStdString();
    // These two are fatal because the time and exit code say nothing about a child that never held
    // work or had to be killed.
    ASSERT_TRUE(m_held) << "the work never got under way\n" << out;
    ASSERT_TRUE(m_ended) << out;
    EXPECT_LT(m_tookMs, promptMs) << "quitting waited for the work\n" << out;
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit) << out;
    EXPECT_EQ(m_process.exitCode(), 0) << out;
    // A filter that matches no test also exits with 0; this line proves that one test really ran.
    EXPECT_TRUE(m_output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out;
    for (const char *fault : {"destroying locked mutex", "Sanitizer", "runtime error"})
        EXPECT_FALSE(m_output.contains(QLatin1String(fault))) << out;
}

} // namespace TestSupport
