#pragma once
// One page of a set-up assistant (RVSetupAssistantWindow). An assistant is an ordered list of
// pages, each known by a fixed identifier; Continue asks the shown page whether it may be
// left (leaveForward), Back goes to the page before it (or the one the page names).
//
// A page owns its widget until the assistant places it in its page stack. Pages talk to the
// assistant that holds them only through the window pointer given in attach().
//
//     class RVMyPage : public RVSetupAssistantPage {
//     public:
//         QString identifier() const override { return QStringLiteral("myPage"); }
//         QWidget *widget() override { return m_view; }
//         void leaveForward(Proceed proceed) override { proceed(QString()); } // next in order
//     };
//     assistant->addPage(std::make_unique<RVMyPage>());

#include <QString>

#include <functional>

class QWidget;
class RVSetupAssistantWindow;

class RVSetupAssistantPage {
public:
    // Answer of leaveForward: go to `page` (empty: the next page in order). A page that must
    // stay simply never calls it; it may call it later (after an answer of the daemon), but at
    // most once per press.
    using Proceed = std::function<void(const QString &page)>;

    virtual ~RVSetupAssistantPage() = default;

    // Fixed identifier ("welcome", "destinationSelection", ...).
    virtual QString identifier() const = 0;
    // The page's contents; made once, kept by the assistant.
    virtual QWidget *widget() = 0;

    // Title of the Continue button while the page is shown ("Continue" or "Done").
    virtual QString continueTitle() const;
    // Whether Back and Continue are shown with the page.
    virtual bool showsNavigation() const { return true; }
    // Whether Back is enabled on the page.
    virtual bool backEnabled() const { return true; }
    // The page Back leads to; empty: the page before this one in order.
    virtual QString backPage() const { return {}; }

    // Called before the page is shown, with the identifier of the page being left (empty at
    // first), and once it is shown.
    virtual void willEnter(const QString &fromPage) { (void)fromPage; }
    virtual void didEnter() {}
    // Continue pressed while the page is shown.
    virtual void leaveForward(Proceed proceed) { proceed(QString()); }
    // The assistant is closing (whatever the reason): stop background work.
    virtual void assistantWillClose() {}

    // Set by the assistant when the page is added.
    void attach(RVSetupAssistantWindow *assistant) { m_assistant = assistant; }
    RVSetupAssistantWindow *assistant() const { return m_assistant; }

private:
    RVSetupAssistantWindow *m_assistant = nullptr;
};
