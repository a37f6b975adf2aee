/*
 * Builds a three-page dialog and drives it through one child process at a time. onContinue()
 * settles the question about the backup plans and hands over to runRootUninstaller(), whose
 * QProcess signals feed privilegedOutput() and end in privilegedFinished(). Output bytes gather in
 * m_pending until a newline completes a step line; each parsed step goes into two lists, and the
 * result list also serves as the record of whether a step ran at all. From there the window goes
 * back to the introduction or, after a short delay, on to the last page.
 */
#include "RavloUninstaller/RVUninstallerController.h"

#include "RavloUninstaller/RVInactiveMatrix.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/Utils/RVBundleSettings.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <syslog.h>

namespace {

// A name's position is both the page's index in m_tabs and its cell's tag in the step matrix, so
// the constructor must add the pages in this order.
const QStringList kTabs = {QStringLiteral("introduction"), QStringLiteral("uninstall"), QStringLiteral("finishUp")};

// pkexec's own exit statuses: the dialog was dismissed, or the right was not granted.
constexpr int kAuthorizationDismissed = 126;
// The errorOccurred handler also passes this value when the runner cannot be started, so that case
// takes the same way back to the introduction.
constexpr int kAuthorizationRefused = 127;

const char *const kIntroduction =
    "<h3>Uninstall Ravlo Backup</h3>"
    "<p>This removes Ravlo Backup from this computer: the background service, the application, the agent "
    "and the files they installed.</p>"
    "<p>Your own files and the backups already on your destinations are not touched. You may keep your "
    "backup plans, so that they are found again when Ravlo Backup is installed again.</p>"
    "<p>Administrator rights are needed: you will be asked for a password.</p>";
const char *const kFinishUpOk = "<h3>Ravlo Backup has been removed.</h3><p>Thank you for using Ravlo Backup.</p>";
const char *const kFinishUpError =
    "<h3>Ravlo Backup could not be removed completely.</h3>"
    "<p>The steps below that failed left files behind. You may run the uninstaller again.</p>";

// Answers null for a line that does not parse as a step, so other output of the child is left out
// of the lists. The item has no owner yet: the caller must add it to a list, which then deletes
// it.
QListWidgetItem *itemForLine(const QString &line)
{
    RVUninstaller::Step step;
    if (!RVUninstaller::Step::parse(line, &step))
        return nullptr;
    auto *item = new QListWidgetItem(step.text);
    const QStyle::StandardPixmap icon = step.status == RVUninstaller::StepStatus::Ok ? QStyle::SP_DialogApplyButton
        : step.status == RVUninstaller::StepStatus::Kept                               ? QStyle::SP_MessageBoxInformation
                                                                                       : QStyle::SP_MessageBoxCritical;
    item->setIcon(QApplication::style()->standardIcon(icon));
    item->setToolTip(step.text);
    return item;
}

} // namespace

RVUninstallerController::RVUninstallerController(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Ravlo Backup Uninstaller"));
    // The first entry is the program, the rest are its leading arguments; runRootUninstaller()
    // splits the list that way.
    m_runner = {QStringLiteral("pkexec"), QCoreApplication::applicationFilePath()};

    auto *layout = new QVBoxLayout(this);
    m_uninstallStepMatrix = new RVInactiveMatrix(3, this);
    layout->addWidget(m_uninstallStepMatrix, 0, Qt::AlignHCenter);

    m_tabs = new QStackedWidget(this);
    // introduction
    auto *introduction = new QWidget(m_tabs);
    auto *introLayout = new QVBoxLayout(introduction);
    m_introduction = new QLabel(QString::fromUtf8(kIntroduction), introduction);
    m_introduction->setWordWrap(true);
    m_introduction->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_authorizationNote = new QLabel(introduction);
    m_authorizationNote->setWordWrap(true);
    // Stays hidden until a run ends without authorization; privilegedFinished() then fills and
    // shows it.
    m_authorizationNote->hide();
    introLayout->addWidget(m_introduction, 1);
    introLayout->addWidget(m_authorizationNote);
    m_tabs->addWidget(introduction);
    // uninstall
    auto *uninstall = new QWidget(m_tabs);
    auto *uninstallLayout = new QVBoxLayout(uninstall);
    uninstallLayout->addWidget(new QLabel(QStringLiteral("Removing Ravlo Backup…"), uninstall));
    m_uninstallProgress = new QProgressBar(uninstall);
    // A range of 0 to 0 makes Qt draw a busy indicator, since the number of steps is not known
    // beforehand.
    m_uninstallProgress->setRange(0, 0);
    uninstallLayout->addWidget(m_uninstallProgress);
    m_progressList = new QListWidget(uninstall);
    uninstallLayout->addWidget(m_progressList, 1);
    m_tabs->addWidget(uninstall);
    // finishUp
    auto *finishUp = new QWidget(m_tabs);
    auto *finishLayout = new QVBoxLayout(finishUp);
    m_finishUpText = new QLabel(finishUp);
    m_finishUpText->setWordWrap(true);
    m_resultList = new QListWidget(finishUp);
    m_resultList->setWordWrap(true);
    finishLayout->addWidget(m_finishUpText);
    finishLayout->addWidget(m_resultList, 1);
    m_tabs->addWidget(finishUp);
    layout->addWidget(m_tabs, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_continueButton = new QPushButton(QStringLiteral("Continue"), this);
    m_continueButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_continueButton);
    layout->addLayout(buttons);
    connect(m_continueButton, &QPushButton::clicked, this, &RVUninstallerController::onContinue);
    connect(m_cancelButton, &QPushButton::clicked, this, &RVUninstallerController::onCancel);

    resize(560, 420);
    // Must come after the matrix, the pages and the buttons are built, because selectTab() uses
    // them.
    selectTab(QStringLiteral("introduction"));
}

RVUninstallerController::~RVUninstallerController()
{
    if (m_process) {
        // The signals are cut first: waiting can deliver finished(), which would otherwise call
        // into a dialog that is being destroyed.
        m_process->disconnect(this);
        m_process->waitForFinished(100);
    }
}

// value() gives an empty string for an index outside the list, such as the -1 of a stack without
// pages.
QString RVUninstallerController::currentTab() const { return kTabs.value(m_tabs->currentIndex()); }

// Reads the texts back from the list on the last page, in the order the steps were reported; empty
// before a run.
QStringList RVUninstallerController::resultLines() const
{
    QStringList lines;
    for (int i = 0; i < m_resultList->count(); ++i)
        lines.append(m_resultList->item(i)->text());
    return lines;
}

QString RVUninstallerController::finishText() const { return m_finishUpText->text(); }

QString RVUninstallerController::landingUrl()
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(NSCommonRavloLocations::ravloWebHost());
    url.setPath(QStringLiteral("/landing.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("pg"), QStringLiteral("uninstall"));
    query.addQueryItem(QStringLiteral("lang"), NSRavloStringUtils::langCode());
    query.addQueryItem(QStringLiteral("vers"), RVBundleSettings::version());
    query.addQueryItem(QStringLiteral("os"), QStringLiteral("Linux"));
    query.addQueryItem(QStringLiteral("buildtype"), RVBundleSettings::buildType());
    url.setQuery(query);
    // Fully encoded, so that spaces or non-ASCII letters in a query value come out
    // percent-encoded.
    return url.toString(QUrl::FullyEncoded);
}

void RVUninstallerController::selectTab(const QString &name)
{
    const int index = int(kTabs.indexOf(name));
    if (index < 0)
        return;
    // Marks the current step and those before it: "uninstall" has index 1, so cells 0 and 1 are
    // set and cell 2 is cleared. Going back to the introduction clears the later cells the same
    // way.
    for (int tag = 0; tag < 3; ++tag)
        m_uninstallStepMatrix->setCellState(tag, tag <= index);
    if (name == QLatin1String("finishUp")) {
        // The text depends on m_wasUninstallOk, so privilegedFinished() must set that before this
        // page is selected.
        m_finishUpText->setText(QString::fromUtf8(m_wasUninstallOk ? kFinishUpOk : kFinishUpError));
        m_continueButton->setText(QStringLiteral("Close"));
        m_continueButton->setEnabled(true);
        if (m_wasUninstallOk)
            QDesktopServices::openUrl(QUrl(landingUrl()));
    }
    m_tabs->setCurrentIndex(index);
}

void RVUninstallerController::onContinue()
{
    const QString tab = currentTab();
    if (tab == QLatin1String("finishUp")) {
        accept();
        return;
    }
    // The button is disabled during a run, but this slot is public and can be called directly; a
    // second run must not start over the first.
    if (tab != QLatin1String("introduction") || m_running)
        return;
    // A negative answer means that the user is asked; 1 keeps the plans and 0 removes them.
    int keep = m_keepAnswer;
    if (keep < 0) {
        QMessageBox box(this);
        box.setWindowTitle(windowTitle()); // the uninstaller's name, never the program's file name
        box.setIcon(QMessageBox::Question);
        box.setText(QStringLiteral("Do you want to keep your backup plans?"));
        box.setInformativeText(QStringLiteral("Kept backup plans are found again when Ravlo Backup is installed again. "
                                              "Otherwise their databases and passwords are removed; the backups on "
                                              "your destinations stay in any case."));
        QPushButton *yes = box.addButton(QStringLiteral("Yes"), QMessageBox::YesRole);
        box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.exec();
        keep = box.clickedButton() == yes ? 1 : 0;
    }
    m_keepExistingBackupPlans = keep == 1;
    syslog(LOG_INFO, "The backup plans %s be kept", m_keepExistingBackupPlans ? "will" : "will not");
    runRootUninstaller();
}

void RVUninstallerController::onCancel()
{
    // The slot is public, so it checks for a run itself although the button is hidden meanwhile.
    if (m_running)
        return;
    reject();
}

// Only starts the child and returns; everything after that happens in the slots connected here.
void RVUninstallerController::runRootUninstaller()
{
    m_running = true;
    // Leftovers of an earlier attempt must go: half a line in m_pending would be glued to the
    // first new one, and privilegedFinished() takes an empty m_resultList to mean that no step
    // ran.
    m_pending.clear();
    m_progressList->clear();
    m_resultList->clear();
    m_authorizationNote->hide();
    m_cancelButton->hide();
    m_continueButton->setEnabled(false);
    selectTab(QStringLiteral("uninstall"));

    m_process = new QProcess(this);
    // Keeps error text out of the step lines; it is read at the end, to explain a failure without
    // steps.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &RVUninstallerController::privilegedOutput);
    connect(m_process, &QProcess::finished, this, &RVUninstallerController::privilegedFinished);
    // QProcess sends no finished() when the program could not be started, so the run is ended
    // here. Other errors, such as a crash, are followed by finished() and need nothing here.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            privilegedFinished(kAuthorizationRefused, QProcess::CrashExit);
    });
    QStringList arguments = m_runner.mid(1);
    arguments.append(QStringLiteral("-uninstall"));
    if (m_keepExistingBackupPlans)
        arguments.append(QStringLiteral("-keepExistingBackupPlans"));
    m_process->start(m_runner.value(0), arguments);
}

void RVUninstallerController::addStepLine(const QString &line)
{
    if (QListWidgetItem *item = itemForLine(line))
        m_progressList->addItem(item);
    // Parsed a second time because a QListWidgetItem can belong to one list only.
    if (QListWidgetItem *item = itemForLine(line))
        m_resultList->addItem(item);
}

void RVUninstallerController::privilegedOutput()
{
    if (!m_process)
        return;
    // A read may stop in the middle of a line. After "ok…\nfai" only the first line is added, and
    // "fai" waits for the rest. Decoding whole lines also keeps a UTF-8 character from being cut
    // in two.
    m_pending += m_process->readAllStandardOutput();
    qsizetype newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        addStepLine(QString::fromUtf8(m_pending.left(newline)));
        m_pending.remove(0, newline + 1);
    }
}

void RVUninstallerController::privilegedFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!m_process)
        return;
    // Output may still be unread when the process ends, so it is drained before the steps are
    // counted below.
    privilegedOutput();
    // The last line may have come without its newline.
    if (!m_pending.isEmpty())
        addStepLine(QString::fromUtf8(m_pending));
    m_pending.clear();
    const QByteArray errors = m_process->readAllStandardError();
    // Deleted later, because this slot can be running inside a signal of that very process.
    m_process->deleteLater();
    m_process = nullptr;
    m_running = false;

    const bool noStepRan = m_resultList->count() == 0;
    // Once a step was reported, even status 126 or 127 counts as a failed removal and leads to the
    // last page.
    if (noStepRan && (exitCode == kAuthorizationDismissed || exitCode == kAuthorizationRefused || status != QProcess::NormalExit)) {
        // Authorization dismissed or refused: back to the introduction, to try again or cancel.
        m_authorizationNote->setText(exitCode == kAuthorizationDismissed
                                         ? QStringLiteral("The authorization was cancelled. Nothing was removed.")
                                         : QStringLiteral("The authorization was refused. Nothing was removed."));
        m_authorizationNote->show();
        m_cancelButton->show();
        m_continueButton->setEnabled(true);
        selectTab(QStringLiteral("introduction"));
        Q_EMIT privilegedRunFinished();
        return;
    }
    m_wasUninstallOk = status == QProcess::NormalExit && exitCode == 0;
    if (!m_wasUninstallOk && noStepRan) {
        // 255 is what the removal returns when it is not root. For other statuses the error output
        // is shown, or a fixed sentence when that is empty.
        const QString why = exitCode == 255 ? QStringLiteral("The uninstaller did not run as root.")
                                            : QString::fromLocal8Bit(errors).trimmed();
        auto *item = new QListWidgetItem(why.isEmpty() ? QStringLiteral("The uninstaller ended without removing anything.") : why);
        item->setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical));
        m_resultList->addItem(item);
    }
    // Leaves the progress page up for half a second. The signal comes after the page change, so a
    // listener already finds the final text.
    QTimer::singleShot(500, this, [this] {
        selectTab(QStringLiteral("finishUp"));
        Q_EMIT privilegedRunFinished();
    });
}
