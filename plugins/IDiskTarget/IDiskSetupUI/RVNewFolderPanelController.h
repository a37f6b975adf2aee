#pragma once
// The small panel that asks for the name of a new folder on the online disk. Only a plain name
// is accepted (not empty, not "." or "..", no "/"): anything else keeps the panel open with a
// line that says why.

#include "uikit/RVStringsTable.h"

#include <QDialog>

class QLabel;
class QLineEdit;

class RVNewFolderPanelController : public QDialog {
    Q_OBJECT
public:
    RVNewFolderPanelController(const RVStringsTable &strings, QWidget *parent = nullptr);

    // The name entered (valid once the panel was accepted).
    QString folderName() const;
    void onCreate();

private:
    const RVStringsTable &m_strings;
    QLineEdit *m_name;
    QLabel *m_problem;
};
