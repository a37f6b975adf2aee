/*
 * Builds a small prompt whose Create button checks the typed name before the dialog may be
 * accepted. A refused name shows the reason and keeps the panel open; Cancel rejects it. Code
 * connected to accepted() can therefore read folderName() without checking it again.
 */
#include "RVNewFolderPanelController.h"

#include "kit/filemanagers/RViDiskFileManager.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

RVNewFolderPanelController::RVNewFolderPanelController(const RVStringsTable &strings, QWidget *parent)
    : QDialog(parent)
    , m_strings(strings)
{
    setObjectName(QStringLiteral("RVNewFolderPanel"));
    setWindowTitle(strings(QStringLiteral("New Folder...")));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(strings(QStringLiteral("Name of the new folder:")), this));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("folderName"));
    layout->addWidget(m_name);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("folderNameProblem"));
    m_problem->setWordWrap(true);
    m_problem->hide();
    layout->addWidget(m_problem);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(strings(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    QPushButton *create = buttons->addButton(strings(QStringLiteral("Create")), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("createFolder"));
    create->setDefault(true);
    // The button box's accepted signal is left unconnected: tied to accept(), it would close the
    // panel without the name check.
    connect(create, &QPushButton::clicked, this, &RVNewFolderPanelController::onCreate);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString RVNewFolderPanelController::folderName() const
{
    return m_name->text();
}

void RVNewFolderPanelController::onCreate()
{
    // Tested exactly as typed, without trimming, because folderName() returns the same untrimmed
    // text.
    if (!RViDiskFileManager::isValidName(m_name->text())) {
        m_problem->setText(m_strings(QStringLiteral("A folder name cannot be empty, \".\" or \"..\", nor contain \"/\".")));
        m_problem->show();
        return;
    }
    accept();
}
