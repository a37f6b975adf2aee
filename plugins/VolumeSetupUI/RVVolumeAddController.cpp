/*
 * Lets the user pick the folder for a new plan and passes it to the base class's chooseFolder,
 * which looks up its volume in the background. Where the kind has a default folder, it is chosen
 * at construction and created by prepareFolder during validation.
 */
#include "RVVolumeAddController.h"

#include "kit/devices/RVDeviceSettingsKeys.h"
#include "platform/logging/RVLogger.h"

#include <QDir>
#include <QFileDialog>


RVVolumeAddController::RVVolumeAddController(const RVVolumeKind &kind, std::shared_ptr<const RVStringsTable> strings,
                                             QObject *parent)
    : RVVolumeBaseController(kind, std::move(strings), parent)
{
    // A new plan keeps older versions unless the user turns them off.
    setInitialVersions(true, RVDefaultNumberOfVersions);
    // The internal disk offers its default folder; it is made only when the user goes on with it.
    const QString folder = defaultLocation();
    if (!folder.isEmpty())
        chooseFolder(folder);
}

// True only when the folder was made just now, which makes the base class look up the volume and
// start the check again; by then the folder exists, so the second pass gets false and goes on. A
// failed mkdir also gives false, and the check then reports the missing folder to the user.
bool RVVolumeAddController::prepareFolder()
{
    const QString folder = defaultLocation();
    if (folder.isEmpty() || destinationFolder() != folder || QFileInfo::exists(folder))
        return false;
    if (!QDir().mkdir(folder)) {
        RVLOG_WARN(QStringLiteral("Unable to create the folder %1").arg(folder));
        return false;
    }
    return true;
}

RVDictionary RVVolumeAddController::deviceSettings()
{
    RVDictionary dict = RVVolumeBaseController::deviceSettings();
    dict.insert(QLatin1String(RVDeviceDoNotUseRavloPathComponent), PlistValue::fromBool(true));
    return dict;
}

void RVVolumeAddController::onBackupFilesTo()
{
    runOpenPanel();
}

void RVVolumeAddController::runOpenPanel()
{
    // One panel at a time; the pointer clears itself once the closed panel is deleted.
    if (m_openPanel)
        return;
    QWidget *view = settingsView();
    auto *panel = new QFileDialog(view->window());
    panel->setObjectName(QStringLiteral("RVOpenPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setLabelText(QFileDialog::Accept, text("Select"));
    // A view not placed in a window is its own window(), so there is no other window to block and
    // the panel blocks the whole application.
    panel->setWindowModality(view->window() == view ? Qt::ApplicationModal : Qt::WindowModal);
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        openPanelDidEnd(result, panel->selectedFiles());
    });
    m_openPanel = panel;
    panel->open();
}

void RVVolumeAddController::openPanelDidEnd(int returnCode, const QStringList &paths)
{
    if (returnCode != QDialog::Accepted || paths.isEmpty())
        return;
    chooseFolder(paths.first());
}
