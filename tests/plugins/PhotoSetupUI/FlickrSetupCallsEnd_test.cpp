// What happens to a call of the first photo service's set-up when the user does not wait for
// it: the sheet closed, or the application quitting, while the service holds the request.
// Nothing may crash, wait for the service, or run on while the application is torn down.
#include "PhotoSetupFixture.h"

#include "RVFlickrBackgroundCalls.h"
#include "RVFlickrChangeController.h"

#include "kit/devices/RVDeviceSettingsKeys.h"
#include "tests/support/QuittingChild.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>

#include <iostream>
#include <string>

using namespace PhotoSetupTest;

namespace {

// The stand-in holds a stalled request this long; each bound below is well under it.
constexpr int kStallSeconds = 30;
constexpr int kPromptMs = 10000;

const char kExitChildVariable[] = "RAVLO_FLICKR_EXIT_CHILD";

class FlickrSetupCalls : public PhotoSetupFixture {
protected:
    void SetUp() override
    {
        PhotoSetupFixture::SetUp();
        // No stalled-transfer rule of our own that would end a held request early.
        ASSERT_TRUE(m_peer->writeSettings(NSCommonRavloLocations::ravloBrevaneConfigurationsFolder(), 10 * kStallSeconds));
    }

    bool peerSaw(const QString &method) const
    {
        return m_peer->state().value(QStringLiteral("calls")).toArray().contains(method);
    }
};

TEST_F(FlickrSetupCalls, ASheetClosedWhileTheServiceHoldsItsCallStopsTheCallAndHearsNothingMore)
{
    struct Case {
        const char *name;
        const char *method;
        std::function<void(RVFlickrChangeController &)> start;
    } cases[] = {
        {"starting a sign-in", "flickr.auth.getFrob", [](RVFlickrChangeController &c) { c.onAuthorize(); }},
        {"checking the plan's token", "flickr.auth.checkToken",
         [](RVFlickrChangeController &c) {
             c.setDeviceSettings({{QLatin1String(RVDeviceFlickrToken), QLatin1String(PhotoPeer::kToken)}});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitFor([] { return RVFlickrBackgroundCalls::running() == 0; }));   // earlier tests' calls
        ASSERT_TRUE(m_peer->fault(QLatin1String(c.method), QStringLiteral("stall")));
        auto change = std::make_unique<RVFlickrChangeController>(flickrStrings());
        change->setAccountsFilePath(accountsFile());
        change->settingsView()->setParent(&m_window);
        int heard = 0;
        QObject::connect(change.get(), &RVFlickrBaseController::busyChanged, [&] { ++heard; });
        QObject::connect(change.get(), &RVFlickrChangeController::tokenChecked, [&] { ++heard; });
        c.start(*change);
        const int heardBefore = heard;
        ASSERT_TRUE(waitFor([&] { return peerSaw(QLatin1String(c.method)); }));
        ASSERT_EQ(RVFlickrBackgroundCalls::running(), 1);

        // The window does not wait for the service, and the call's thread ends though the
        // service still holds the request.
        QElapsedTimer closing;
        closing.start();
        change.reset();
        EXPECT_LT(closing.elapsed(), kPromptMs);
        EXPECT_TRUE(waitFor([] { return RVFlickrBackgroundCalls::running() == 0; }, kPromptMs))
            << "the call went on after its sheet was closed";
        QTest::qWait(50);   // anything queued for the closed sheet would run here
        EXPECT_EQ(heard, heardBefore);
        ASSERT_TRUE(m_peer->clearFaults());
    }
}

// The application quitting while a sign-in waits for the service: run in a process of its own.
TEST_F(FlickrSetupCalls, TheApplicationQuittingWhileTheServiceHoldsASignInEndsAtOnceAndCleanly)
{
    ASSERT_TRUE(m_peer->fault(QStringLiteral("flickr.auth.getFrob"), QStringLiteral("stall")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();   // the private root and home
    env.insert(QLatin1String(kExitChildVariable), QStringLiteral("1"));
    const TestSupport::QuittingChild child(QStringLiteral("FlickrSetupAtExit.DISABLED_ASignInIsUnderWayAsTheApplicationEnds"), env,
                                           [&] { return peerSaw(QStringLiteral("flickr.auth.getFrob")); });
    child.expectEndedPromptlyAndCleanly(kPromptMs);
}

// The child: a change sheet owned, as in the application, by an object that lives to the end,
// starts a sign-in and the test returns while the service holds it.
TEST(FlickrSetupAtExit, DISABLED_ASignInIsUnderWayAsTheApplicationEnds)
{
    if (qEnvironmentVariableIsEmpty(kExitChildVariable))
        GTEST_SKIP() << "runs in the process started by the test above";
    auto *change = new RVFlickrChangeController(flickrStrings(), QCoreApplication::instance());
    change->onAuthorize();
    ASSERT_TRUE(change->isBusy());
    std::string line;
    std::getline(std::cin, line);   // until the parent closes our input
}

} // namespace
