#pragma once
// One row of the exclusion rules: its kind (size, extension, hidden files) and the entries of
// that kind. filter() builds a new filter from the entries, or none when they are not valid.

#include "app/Views/Setup/RVExclusionRules.h"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QStackedWidget;
class QToolButton;

class RVExclusionViewController : public QWidget {
    Q_OBJECT
public:
    explicit RVExclusionViewController(QWidget *parent = nullptr);

    // Shows a filter of a kind a row can show; others are ignored.
    void setFilter(const RVBackupFilterPtr &filter);
    RVBackupFilterPtr filter();
    RVExclusionRules::Kind kind() const;
    void setKind(RVExclusionRules::Kind kind);
    // Whether the hidden kind may be chosen in this row.
    void setHiddenEnabled(bool enabled);
    bool isHiddenEnabled() const;

    QComboBox *exclusionTypePopupButton() const { return m_kind; }
    QComboBox *sizeTypePopupButton() const { return m_comparison; }
    QLineEdit *sizeTextField() const { return m_size; }
    QComboBox *sizeUnitPopupButton() const { return m_unit; }
    QLineEdit *excludedExtensionTextField() const { return m_extensions; }
    QToolButton *removeButton() const { return m_remove; }
    // "size", "extension" or "hidden".
    QString currentTab() const;

Q_SIGNALS:
    void kindChanged();
    void removeRequested();

private:
    QComboBox *m_kind;
    QStackedWidget *m_tabs;
    QComboBox *m_comparison;
    QLineEdit *m_size;
    QComboBox *m_unit;
    QLineEdit *m_extensions;
    QToolButton *m_remove;
    RVBackupFilterPtr m_filter;
};
