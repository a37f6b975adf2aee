/*
 * Builds the widgets of three assistant pages and hands the decision to leave to hooks. Each
 * widget() makes its view on the first call and returns the same one afterwards, so pointers into
 * the view, such as m_name and m_text, are null until then. The name page gives its check hook the
 * normalized name together with Proceed, and the closing page gives Proceed to its finish hook.
 * The assistant moves on only when the hook calls it.
 */
#include "app/Views/Setup/RVSimpleSetupPages.h"

#include "app/Core/RVAppStrings.h"
#include "app/Views/Setup/RVBackupPlanNameRules.h"
#include "uikit/NSCatImage.h"

#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

QLabel *heading(const QString &text)
{
    auto *label = new QLabel(text);
    QFont f = label->font();
    f.setBold(true);
    // The size follows the label's own font: 10 points become 14.
    f.setPointSizeF(f.pointSizeF() * 1.4);
    label->setFont(f);
    label->setWordWrap(true);
    return label;
}

QLabel *paragraph(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

QWidget *RVWelcomePage::widget()
{
    // m_view is a QPointer, since the assistant's stack takes the widget over and deletes it; the
    // pointer then reads null instead of dangling.
    if (m_view)
        return m_view;
    m_view = new QWidget;
    auto *picture = new QLabel;
    picture->setPixmap(NSCatImage::themeIcon(QStringLiteral("drive-harddisk")).pixmap(96, 96));
    auto *layout = new QVBoxLayout(m_view);
    layout->addWidget(heading(RVAppStrings::text("Welcome to Ravlo Backup")));
    layout->addWidget(picture);
    layout->addWidget(paragraph(RVAppStrings::text(
        "This assistant sets up a backup plan in three steps: where your backups go, what is backed up, and the "
        "plan's name. Once the plan is set up, Ravlo backs your files up whenever they change.")));
    layout->addStretch(1);
    return m_view;
}

RVBackupPlanNamePage::RVBackupPlanNamePage(QString defaultName, Check check)
    : m_default(std::move(defaultName))
    , m_check(std::move(check))
{
}

RVBackupPlanNamePage::~RVBackupPlanNamePage() = default;

QWidget *RVBackupPlanNamePage::widget()
{
    if (m_view)
        return m_view;
    m_view = new QWidget;
    m_name = new QLineEdit(m_default);
    m_name->setObjectName(QStringLiteral("backupPlanNameField"));
    // QLineEdit also shortens text it already holds, so a default name over the limit is cut here.
    m_name->setMaxLength(RVBackupPlanNameRules::maximumLength());
    auto *layout = new QVBoxLayout(m_view);
    layout->addWidget(heading(RVAppStrings::text("Name your Backup Plan")));
    layout->addWidget(paragraph(RVAppStrings::text(
        "The name is shown in the list of your backup plans and names the plan's folder on the destination.")));
    layout->addWidget(m_name);
    layout->addStretch(1);
    return m_view;
}

// Needs the field to exist, which holds once the page has been added, as addPage() calls widget().
// With the whole name selected, typing replaces the suggestion.
void RVBackupPlanNamePage::didEnter()
{
    m_name->setFocus();
    m_name->selectAll();
}

QString RVBackupPlanNamePage::backupPlanName() const
{
    // Callers get the normalized form, not the raw text of the field, and an empty string before
    // the view is built.
    return m_name ? RVBackupPlanNameRules::normalized(m_name->text()) : QString();
}

void RVBackupPlanNamePage::leaveForward(Proceed proceed)
{
    // The hook owns Proceed from here and may call it later; while it does not, the name page
    // stays shown. Without a hook any name is accepted and the next page follows.
    if (m_check)
        m_check(backupPlanName(), std::move(proceed));
    else
        proceed(QString());
}

RVCongratulationsPage::RVCongratulationsPage(std::function<QString()> planName, Finish finish)
    : m_planName(std::move(planName))
    , m_finish(std::move(finish))
{
}

RVCongratulationsPage::~RVCongratulationsPage() = default;

QWidget *RVCongratulationsPage::widget()
{
    if (m_view)
        return m_view;
    m_view = new QWidget;
    m_text = paragraph(QString());
    m_text->setObjectName(QStringLiteral("setupYourBackupJobText"));
    auto *picture = new QLabel;
    picture->setPixmap(NSCatImage::themeIcon(QStringLiteral("emblem-default")).pixmap(64, 64));
    auto *layout = new QVBoxLayout(m_view);
    layout->addWidget(heading(RVAppStrings::text("Congratulations!")));
    layout->addWidget(picture);
    layout->addWidget(m_text);
    layout->addStretch(1);
    m_sendConfigInfo = new QCheckBox(RVAppStrings::text("Send the configuration of this plan to help improve Ravlo"));
    m_sendConfigInfo->setObjectName(QStringLiteral("sendConfigInfoCheckBox"));
    m_sendConfigInfo->setToolTip(
        RVAppStrings::text("Passwords, account names and e-mail addresses are left out; nothing is sent unless a report address is set."));
    m_sendConfigInfo->setChecked(false); // nothing leaves the machine unless the user asks
    layout->addWidget(m_sendConfigInfo);
    return m_view;
}

// Builds the view first if needed, so the check box can be used before the page is added to an
// assistant.
QCheckBox *RVCongratulationsPage::sendConfigInfoCheckBox()
{
    widget();
    return m_sendConfigInfo;
}

bool RVCongratulationsPage::sendConfigInfo() const
{
    // Counts as not agreed when the box was never built or is already deleted.
    return m_sendConfigInfo && m_sendConfigInfo->isChecked();
}

QString RVCongratulationsPage::continueTitle() const
{
    return RVAppStrings::text("Done");
}

// The sentence is filled in on each entry, not in widget(), because the page is built before the
// user has settled the name. For a plan named Home it reads: You have set up your "Home" backup
// job.
void RVCongratulationsPage::willEnter(const QString &)
{
    widget();
    m_text->setText(RVAppStrings::text("You have set up your \"%1\" backup job. Ravlo will take care of the rest.")
                        .arg(m_planName ? m_planName() : QString()));
}

void RVCongratulationsPage::leaveForward(Proceed proceed)
{
    // Without a finish hook Proceed is not called and the page stays shown.
    if (m_finish)
        m_finish(std::move(proceed));
}
