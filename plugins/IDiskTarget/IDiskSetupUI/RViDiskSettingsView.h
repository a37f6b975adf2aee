#pragma once
// The settings view of the online-disk set-up: server, account, destination folder (with the
// button that checks the account and opens the folder browser), versions, encryption, and a
// status line that shows the account check.

#include "uikit/RVStringsTable.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QFormLayout;
class QHBoxLayout;
class QSpinBox;

class RViDiskSettingsView : public QWidget {
    Q_OBJECT
public:
    RViDiskSettingsView(const RVStringsTable &strings, bool withChooseButton, QWidget *parent = nullptr);

    QLineEdit *serverAddress() const { return m_serverAddress; }
    QLineEdit *memberName() const { return m_memberName; }
    QLineEdit *password() const { return m_password; }
    QLineEdit *destinationFolder() const { return m_destinationFolder; }
    QPushButton *chooseButton() const { return m_choose; }
    QCheckBox *keepUpVersions() const { return m_keepUpVersions; }
    QSpinBox *numberOfVersions() const { return m_numberOfVersions; }
    QCheckBox *isSecure() const { return m_isSecure; }
    // "validating" (turning indicator) or "destination" (the last result, if any).
    void showValidating(bool validating, const QString &status = QString());
    // For a folder that already holds backups: the folder row named `folderLabel`, and no
    // versions or encryption to choose (the backups found bring their own).
    void showFindingBackups(const QString &folderLabel);

private:
    QLineEdit *m_serverAddress;
    QLineEdit *m_memberName;
    QLineEdit *m_password;
    QLineEdit *m_destinationFolder;
    QPushButton *m_choose = nullptr;
    QCheckBox *m_keepUpVersions;
    QSpinBox *m_numberOfVersions;
    QCheckBox *m_isSecure;
    QProgressBar *m_progress;
    QLabel *m_status;
    QFormLayout *m_form;
    QHBoxLayout *m_folderRow;
    QHBoxLayout *m_versionsRow;
};
