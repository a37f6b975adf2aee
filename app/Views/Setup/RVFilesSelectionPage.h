#pragma once
// The "filesSelection" page: the item selection view. On the first forward entry the
// items-to-back-up sheet opens over it; Continue checks the selection against the
// destination's free space (asking before going on when it does not fit).

#include "app/Views/Setup/RVSetupAssistantPage.h"

#include <QPointer>

#include <QMessageBox>
class RVItemSelectionController;
class RVSelectItemsToBackupController;

class RVFilesSelectionPage : public RVSetupAssistantPage {
public:
    // The page owns `controller` (its view goes into the page).
    explicit RVFilesSelectionPage(RVItemSelectionController *controller, QString smartPicksPlistName = QStringLiteral("SmartPicks"));
    ~RVFilesSelectionPage() override;

    QString identifier() const override { return QStringLiteral("filesSelection"); }
    QWidget *widget() override;
    QString backPage() const override { return QStringLiteral("destinationSelection"); }
    void willEnter(const QString &fromPage) override;
    void leaveForward(Proceed proceed) override;
    void assistantWillClose() override;

    RVItemSelectionController *selectionController() const { return m_controller; }
    // The free space the destination reported: -1 when it has no such information.
    void setDestinationFreeSpace(qint64 bytes);
    qint64 destinationFreeSpace() const { return m_freeSpace; }
    bool itemsToBackupPanelWasShown() const { return m_itemsToBackupPanelWasShown; }
    // Bytes of the active inclusions counted so far.
    quint64 selectedSize() const;
    QMessageBox *freeSpaceAlert() const { return m_alert; }

private:
    RVItemSelectionController *m_controller;
    QString m_plistName;
    QPointer<QWidget> m_view;
    qint64 m_freeSpace = -1;
    bool m_itemsToBackupPanelWasShown = false;
    QPointer<QMessageBox> m_alert;
};
