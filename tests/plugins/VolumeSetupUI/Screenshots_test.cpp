// Pictures of the volume set-up views and of the preview window, saved as PNG files into the
// folder named by RAVLO_SHOTS_DIR (tests/screenshots/volume-setup.sh runs this under a real X
// server); skipped when that variable is not set.
#include "kit/devices/RVDevicesFactory.h"
#include "tests/support/ScreenShots.h"
#include "tests/support/TestSupport.h"
#include "uikit/RVDeviceUIProtocol.h"
#include "uikit/RVPreviewPanel.h"
#include "uikit/RVQuickLookPanelController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

using TestSupport::TemporaryFolder;

namespace {

// A failed ASSERT returns from this helper only: the test is marked as failed, but the caller goes
// on and the remaining pictures are still taken.
void save(QWidget *window, const QString &name)
{
    ASSERT_TRUE(ScreenShots::saveWindow(window, name, 0)) << qPrintable(name);
}

// The factory is made on the first call and is not deleted, so it outlives the devices it hands
// out.
std::shared_ptr<RVGenericDevice> device(const char *classId)
{
    static RVDevicesFactory *factory = new RVDevicesFactory(QStringLiteral(BUILT_PLUGINS_DIR));
    return factory->instanceForDeviceClassId(QString::fromLatin1(classId));
}

// A window like the application's destination step: the kind's picture, name and description
// over its settings view, with a Continue button that asks the controller to check.
class HostWindow : public QWidget {
public:
    HostWindow(RVDeviceUIProtocol *ui, RVDeviceSettingsProtocol *controller) : m_controller(controller)
    {
        setWindowTitle(ui->name());
        auto *layout = new QVBoxLayout(this);
        auto *head = new QHBoxLayout;
        auto *picture = new QLabel(this);
        picture->setPixmap(ui->deviceImage().pixmap(64, 64));
        auto *text = new QLabel(QStringLiteral("<b>%1</b><br>%2").arg(ui->name().toHtmlEscaped(), ui->deviceDescription().toHtmlEscaped()), this);
        text->setWordWrap(true);
        head->addWidget(picture);
        head->addWidget(text, 1);
        layout->addLayout(head);
        layout->addWidget(controller->settingsView());
        auto *buttons = new QDialogButtonBox(this);
        buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
        m_continue = buttons->addButton(QStringLiteral("Continue"), QDialogButtonBox::AcceptRole);
        // The result of the check is not used here: the window stays open either way, and a
        // refusal is seen through the alert that it raises.
        QObject::connect(m_continue, &QPushButton::clicked, this, [this] { m_controller->validateSettings(); });
        layout->addWidget(buttons);
        resize(620, 330);
    }
    // The layout made the settings view a child of this window, and a QWidget deletes its children
    // when it is destroyed. Taking the view out first keeps it alive for the controller.
    ~HostWindow() override { m_controller->settingsView()->setParent(nullptr); }
    QPushButton *continueButton() const { return m_continue; }

private:
    // Not owned. The destructor still calls it, so the controller has to outlive the window.
    RVDeviceSettingsProtocol *m_controller;
    QPushButton *m_continue = nullptr;
};

} // namespace

TEST(Screenshots, VolumeSetupViewsAndPreview)
{
    if (ScreenShots::folder().isEmpty())
        GTEST_SKIP() << "RAVLO_SHOTS_DIR not set";
    QDir().mkpath(ScreenShots::folder());
    TemporaryFolder temp;
    const QByteArray home = qgetenv("HOME");
    // Set before any device is made, so that a folder derived from HOME lies in the temporary
    // folder and not in that of the user running the test.
    qputenv("HOME", QFile::encodeName(temp.filePath(QStringLiteral("alice"))));
    QDir().mkpath(temp.filePath(QStringLiteral("alice/Documents")));

    // Each row gives one picture named after shot. A row with pressContinue gives a second one:
    // "volume-setup-network-refused" is joined by "volume-setup-network-refused-alert".
    const struct {
        const char *classId, *shot;
        const char *folder;   // chosen folder; null: the view's default
        bool pressContinue;
    } views[] = {
        {"98462C7D-6E7D-4F8A-BE00-99EA3971A980", "volume-setup-network-refused", "alice/Documents", true},
        {"B83DFF32-C663-4C3D-B81F-55072E2F4745", "volume-setup-external", "alice/Documents", false},
        {"4F6FC943-1279-4D3B-A11C-846958998D0B", "volume-setup-internal", nullptr, false},
    };
    std::vector<std::shared_ptr<RVGenericDevice>> keep;
    for (const auto &v : views) {
        auto dev = device(v.classId);
        ASSERT_TRUE(dev);
        // The interface and the controller are raw pointers reached through the device, so the
        // device is held until the test ends, beyond the pass of the loop that made it.
        keep.push_back(dev);
        RVDeviceUIProtocol *ui = RVDeviceUIProtocol::fromObject(dev->deviceUI().get());
        ASSERT_NE(ui, nullptr);
        RVDeviceSettingsProtocol *controller = ui->newDeviceController();
        if (v.folder)
            controller->setDeviceSettings({{QStringLiteral("destinationDirectory"), temp.filePath(QString::fromLatin1(v.folder))},
                                           {QStringLiteral("keepUpVersions"), 1},
                                           {QStringLiteral("numberOfVersions"), 5}});
        HostWindow window(ui, controller);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (v.pressContinue) {
            // click() runs the connected lambda before it returns, so the alert can be looked up
            // right away as a child of the window. This relies on an alert that does not block;
            // one run with exec() would hold the test here.
            window.continueButton()->click();
            QMessageBox *box = window.findChild<QMessageBox *>(QStringLiteral("RVAlertSheet"));
            ASSERT_NE(box, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
            // Puts the middle of the alert on the middle of the window. With the window's centre
            // at (400, 300) and an alert of 300 by 120, its top left corner goes to (250, 240).
            box->move(window.frameGeometry().center() - QPoint(box->width() / 2, box->height() / 2));
            // Lets the event loop run so that the move and the repainting it causes can be handled
            // before the pictures are taken.
            QTest::qWait(50);
            save(&window, QString::fromLatin1(v.shot));
            save(box, QString::fromLatin1(v.shot) + QStringLiteral("-alert"));
            // Closes the alert while its parent window still exists; the window goes at the end of
            // this pass.
            box->done(0);
        } else {
            save(&window, QString::fromLatin1(v.shot));
        }
    }

    // The preview window on a picture, then on a text.
    QImage picture(800, 500, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, 500);
    sky.setColorAt(0, QColor(90, 150, 230));
    sky.setColorAt(1, QColor(250, 220, 160));
    painter.fillRect(picture.rect(), sky);
    painter.setBrush(QColor(60, 120, 60));
    // Only the top of the ellipse is in the picture. Its centre is at y 620 with a vertical radius
    // of 260, so it starts at y 360 of 500, and the horizontal radius of 600 carries it past both
    // sides.
    painter.drawEllipse(QPointF(400, 620), 600, 260);
    // Painting has to be finished before the image is saved.
    painter.end();
    const QString image = temp.filePath(QStringLiteral("Holiday.png"));
    ASSERT_TRUE(picture.save(image));
    const QString text = temp.filePath(QStringLiteral("Notes.txt"));
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("Things to take along:\n- the external disk\n- the charger\n");
    // QFile buffers what is written; closing it puts the text on disk before the preview reads the
    // file.
    notes.close();
    RVQuickLookPanelController preview;
    // The order decides which picture shows what: the image is at index 0, the first showNext()
    // moves to the text and the second to the folder, which is saved as "preview-info".
    preview.setSourceURLs({QUrl::fromLocalFile(image), QUrl::fromLocalFile(text), QUrl::fromLocalFile(temp.path())});
    preview.displayPanelWithFadeEffect();
    RVPreviewPanel *panel = RVPreviewPanel::existingPreviewPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    panel->setURLs(preview.URLs(), 0);   // laid out: the picture fills the window
    save(panel, QStringLiteral("preview-image"));
    panel->showNext();
    save(panel, QStringLiteral("preview-text"));
    panel->showNext();
    save(panel, QStringLiteral("preview-info"));
    preview.closePanel();
    qputenv("HOME", home);
}
