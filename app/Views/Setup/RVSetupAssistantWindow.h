#pragma once
// A set-up assistant: a window of pages shown one at a time (RVSetupAssistantPage), with Back,
// Continue and Help below them. Users move only through Continue (the shown page decides
// whether and where to go) and Back. The plan set-up assistant and the photo-plan assistant
// are assistants with their own page lists.
//
// The window deletes itself once closed; closing runs every page's assistantWillClose() and
// then emits assistantClosed() exactly once. Nothing here blocks: a page that waits for the
// daemon answers its Proceed later, and Continue stays disabled meanwhile.

#include "app/Views/RVWindowController.h"
#include "app/Views/Setup/RVSetupAssistantPage.h"

#include <QPointer>
#include <QStringList>

#include <memory>
#include <vector>

class QLabel;
#include <QMessageBox>
class QPushButton;
class QStackedWidget;

class RVSetupAssistantWindow : public RVWindowController {
    Q_OBJECT
public:
    explicit RVSetupAssistantWindow(QWidget *parent = nullptr);
    ~RVSetupAssistantWindow() override;

    // Appends a page to the order; the first page added is shown until another is selected.
    void addPage(std::unique_ptr<RVSetupAssistantPage> page);
    RVSetupAssistantPage *page(const QString &identifier) const;
    QStringList pageOrder() const;
    // Shows a page by identifier (runs its hooks); false when there is none by that name.
    bool selectPage(const QString &identifier);
    QString currentPageId() const;
    RVSetupAssistantPage *currentPage() const;

    // Places the window centred over `relativeTo`'s window, or in the middle of the screen
    // without one, and shows it application-modal without waiting. A window that was just shown
    // and has no place on the screen yet is waited for (a second at most).
    void showWindowCascadingRelativeTo(QWidget *relativeTo);

    void onContinue();
    void onBack();
    virtual void onHelp();

    QPushButton *backButton() const { return m_back; }
    QPushButton *continueButton() const { return m_continue; }
    QPushButton *helpButton() const { return m_help; }
    // Refreshes the buttons from the shown page (after a page changed what it answers).
    void updateNavigation();
    // While true, Continue and Back are disabled (a page waits for an answer).
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    // An alert sheet on this window with one "OK" button (texts are keys of the strings table).
    QMessageBox *showAlert(const QString &message, const QString &informative);
    // The alert shown last, while it is open.
    QMessageBox *currentAlert() const;

Q_SIGNALS:
    void pageChanged(const QString &identifier);
    void assistantClosed();

protected:
    void done(int result) override;
    // The page Continue leads to when the page's answer names none.
    virtual QString nextPageAfter(const QString &identifier) const;

private:
    void proceedFrom(const QString &fromPage, quint64 press, const QString &requested);

    QStackedWidget *m_stack;
    QPushButton *m_back;
    QPushButton *m_continue;
    QPushButton *m_help;
    std::vector<std::unique_ptr<RVSetupAssistantPage>> m_pages;
    QString m_current;
    quint64 m_press = 0; // numbers Continue presses; an answer for an older press is ignored
    bool m_busy = false;
    bool m_waitingForPlace = false; // for the window it opens over to take its place
    bool m_closed = false;
    QPointer<QMessageBox> m_alert;
};
