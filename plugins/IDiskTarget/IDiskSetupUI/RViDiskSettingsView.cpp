/*
 * Builds the form once in the constructor; after that the two show methods only change what is
 * visible, enabled or written in it. The constructor keeps the form and two of its row layouts,
 * because showFindingBackups looks its rows up by those layouts. showValidating switches one row
 * between a running check and its result.
 */
#include "RViDiskSettingsView.h"

#include "uikit/RVDeviceSettingsProtocol.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

RViDiskSettingsView::RViDiskSettingsView(const RVStringsTable &strings, bool withChooseButton, QWidget *parent)
    : QWidget(parent)
{
    auto *form = new QFormLayout(this);
    m_form = form;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_serverAddress = new QLineEdit(this);
    m_serverAddress->setObjectName(QStringLiteral("serverAddress"));
    m_serverAddress->setPlaceholderText(QStringLiteral("dav.example.org"));
    form->addRow(strings(QStringLiteral("Server:")), m_serverAddress);
    m_memberName = new QLineEdit(this);
    m_memberName->setObjectName(QStringLiteral("memberName"));
    form->addRow(strings(QStringLiteral("Account name:")), m_memberName);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(strings(QStringLiteral("Password:")), m_password);

    auto *folderRow = new QHBoxLayout;
    m_folderRow = folderRow;
    m_destinationFolder = new QLineEdit(this);
    m_destinationFolder->setObjectName(QStringLiteral("destinationFolder"));
    folderRow->addWidget(m_destinationFolder, 1);
    // Without the button m_choose stays null, so chooseButton() returns null and showValidating
    // has to test the pointer.
    if (withChooseButton) {
        m_choose = new QPushButton(strings(QStringLiteral("Choose...")), this);
        m_choose->setObjectName(QStringLiteral("chooseFolder"));
        folderRow->addWidget(m_choose);
    }
    form->addRow(strings(QStringLiteral("Back up files to:")), folderRow);

    auto *versionsRow = new QHBoxLayout;
    m_versionsRow = versionsRow;
    m_keepUpVersions = new QCheckBox(strings(QStringLiteral("Keep older versions of each file:")), this);
    m_keepUpVersions->setObjectName(QStringLiteral("keepUpVersions"));
    m_numberOfVersions = new QSpinBox(this);
    m_numberOfVersions->setObjectName(QStringLiteral("numberOfVersions"));
    // QSpinBox clamps to this range: setting 0 leaves 1, so the number alone cannot say that no
    // versions are kept.
    m_numberOfVersions->setRange(1, RVMaximumAllowedVersions);
    versionsRow->addWidget(m_keepUpVersions);
    versionsRow->addWidget(m_numberOfVersions);
    versionsRow->addStretch(1);
    form->addRow(versionsRow);
    m_isSecure = new QCheckBox(strings(QStringLiteral("Encrypt the backup")), this);
    m_isSecure->setObjectName(QStringLiteral("isSecure"));
    form->addRow(m_isSecure);

    auto *statusRow = new QHBoxLayout;
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("validationProgress"));
    // An equal minimum and maximum makes QProgressBar show a busy indicator instead of a
    // percentage, as the check has no measurable progress.
    m_progress->setRange(0, 0);
    m_progress->setMaximumWidth(120);
    m_progress->hide();
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_status->setWordWrap(true);
    statusRow->addWidget(m_progress);
    statusRow->addWidget(m_status, 1);
    form->addRow(statusRow);
}

void RViDiskSettingsView::showFindingBackups(const QString &folderLabel)
{
    // The form made this label itself from the row's text, so it is found through the row's
    // layout.
    if (auto *label = qobject_cast<QLabel *>(m_form->labelForField(m_folderRow)))
        label->setText(folderLabel);
    // Hiding a row keeps its widgets and their values, so the accessors for versions and
    // encryption still work.
    m_form->setRowVisible(m_versionsRow, false);
    m_form->setRowVisible(m_isSecure, false);
}

// The status text is replaced on each call, so leaving it out clears an earlier result. The button
// is disabled while a check runs, which keeps a second one from being started with it.
void RViDiskSettingsView::showValidating(bool validating, const QString &status)
{
    m_progress->setVisible(validating);
    m_status->setText(status);
    if (m_choose)
        m_choose->setEnabled(!validating);
}
