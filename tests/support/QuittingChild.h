#pragma once
// A second copy of the running test program that runs one disabled test (the child's part of
// a test) and quits once its input is closed: for tests of what an application does when it
// ends while work is under way.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <functional>

namespace TestSupport {

class QuittingChild {
public:
    // Starts the program with only `testName` enabled and `environment`; then waits at most
    // `heldMs` for `held` (the work the test is about is under way) before the child is told
    // to quit.
    QuittingChild(const QString &testName, const QProcessEnvironment &environment, const std::function<bool()> &held,
                  int heldMs = 20000);
    ~QuittingChild();

    // Expects that the work was under way, and that the child then ended within `promptMs`,
    // normally, with its test passed and no lock, sanitizer or undefined-behaviour report.
    void expectEndedPromptlyAndCleanly(int promptMs) const;

private:
    QProcess m_process;
    bool m_held = false;
    bool m_ended = false;
    qint64 m_tookMs = 0;
    QString m_output;
};

} // namespace TestSupport
