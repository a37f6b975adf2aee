#pragma once
// The settings view of the volume set-up plug-ins: the destination folder (with a button to
// choose it where the controller offers one), whether and how many older versions to keep
// (1 to RVMaximumAllowedVersions), and whether to encrypt the backup.

#include "uikit/RVStringsTable.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class RVVolumeSettingsView : public QWidget {
    Q_OBJECT
public:
    // `folderLabel` names the folder row; without `withPlanOptions` the versions and encryption
    // rows are left out (a folder that already holds backups brings its own).
    RVVolumeSettingsView(const RVStringsTable &strings, const QString &explanation, const QString &folderLabel,
                         bool withFolderButton, bool withPlanOptions = true, QWidget *parent = nullptr);

    QLineEdit *destinationFolder() const { return m_destinationFolder; }
    QPushButton *chooseButton() const { return m_choose; }   // null without a folder button
    QCheckBox *keepUpVersions() const { return m_keepUpVersions; }
    QSpinBox *numberOfVersions() const { return m_numberOfVersions; }
    QCheckBox *isSecure() const { return m_isSecure; }
    // While the destination is checked: progress shown, nothing to edit.
    void setChecking(bool checking);
    QWidget *checkingIndicator() const { return m_checking; }

private:
    QLineEdit *m_destinationFolder = nullptr;
    QPushButton *m_choose = nullptr;
    QCheckBox *m_keepUpVersions = nullptr;
    QSpinBox *m_numberOfVersions = nullptr;
    QCheckBox *m_isSecure = nullptr;
    QWidget *m_form = nullptr;
    QWidget *m_checking = nullptr;
};
