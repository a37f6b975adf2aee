#pragma once
// A page of the photo-plan assistant whose behaviour the assistant gives as hooks: its
// identifier, its widget and what happens when it is entered or left forward.

#include "app/Views/Setup/RVSetupAssistantPage.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class RVPhotoPlanPage : public RVSetupAssistantPage {
public:
    struct Hooks {
        std::function<void(const QString &fromPage)> willEnter;
        std::function<void()> didEnter;
        std::function<void(Proceed proceed)> leaveForward;
    };

    RVPhotoPlanPage(QString identifier, QWidget *widget, Hooks hooks)
        : m_identifier(std::move(identifier)), m_widget(widget), m_hooks(std::move(hooks))
    {
    }
    ~RVPhotoPlanPage() override
    {
        if (m_widget && !m_widget->parent())
            delete m_widget.data();
    }

    QString identifier() const override { return m_identifier; }
    QWidget *widget() override { return m_widget; }
    void willEnter(const QString &fromPage) override
    {
        if (m_hooks.willEnter)
            m_hooks.willEnter(fromPage);
    }
    void didEnter() override
    {
        if (m_hooks.didEnter)
            m_hooks.didEnter();
    }
    void leaveForward(Proceed proceed) override
    {
        if (m_hooks.leaveForward)
            m_hooks.leaveForward(std::move(proceed));
        else
            proceed(QString());
    }

private:
    QString m_identifier;
    QPointer<QWidget> m_widget;
    Hooks m_hooks;
};
