#pragma once
// The plain pages of the plan set-up assistant: the welcome page, the plan's name and the
// closing page. What happens when they are left is the assistant's (hooks given here).

#include "app/Views/Setup/RVSetupAssistantPage.h"

#include <QPointer>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

// "welcome": what the assistant will ask. Back (to a page before it) only when `backAllowed`
// says so.
class RVWelcomePage : public RVSetupAssistantPage {
public:
    explicit RVWelcomePage(std::function<bool()> backAllowed = {}) : m_backAllowed(std::move(backAllowed)) {}
    QString identifier() const override { return QStringLiteral("welcome"); }
    QWidget *widget() override;
    bool backEnabled() const override { return m_backAllowed && m_backAllowed(); }

private:
    std::function<bool()> m_backAllowed;
    QPointer<QWidget> m_view;
};

// "backupPlanName": the plan's name, at most 50 characters. Continue runs the check hook,
// which calls Proceed when the name may be used.
class RVBackupPlanNamePage : public RVSetupAssistantPage {
public:
    using Check = std::function<void(const QString &name, Proceed proceed)>;

    RVBackupPlanNamePage(QString defaultName, Check check);
    ~RVBackupPlanNamePage() override;
    QString identifier() const override { return QStringLiteral("backupPlanName"); }
    QWidget *widget() override;
    void didEnter() override;
    void leaveForward(Proceed proceed) override;

    QLineEdit *nameField() const { return m_name; }
    QString backupPlanName() const;

private:
    QString m_default;
    Check m_check;
    QPointer<QWidget> m_view;
    QLineEdit *m_name = nullptr;
};

// "congratulations": the closing sentence; Continue reads "Done" and runs the finish hook.
class RVCongratulationsPage : public RVSetupAssistantPage {
public:
    using Finish = std::function<void(Proceed proceed)>;
    RVCongratulationsPage(std::function<QString()> planName, Finish finish);
    ~RVCongratulationsPage() override;
    QString identifier() const override { return QStringLiteral("congratulations"); }
    QWidget *widget() override;
    QString continueTitle() const override;
    void willEnter(const QString &fromPage) override;
    void leaveForward(Proceed proceed) override;

    QLabel *setupYourBackupJobText() const { return m_text; }
    // Whether the configuration report of the new plan is sent; on when the assistant opens.
    QCheckBox *sendConfigInfoCheckBox();
    bool sendConfigInfo() const;

private:
    std::function<QString()> m_planName;
    Finish m_finish;
    QPointer<QWidget> m_view;
    QLabel *m_text = nullptr;
    QPointer<QCheckBox> m_sendConfigInfo;
};
