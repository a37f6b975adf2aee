/*
 * Parks the asynchronous check in `pending` and counts requests in `asked`; the test then calls
 * `pending` with the verdict to let the waiting window go on.
 */
#pragma once
// A set-up controller whose check answers only when the test says so (a destination that
// stopped answering), for the windows that wait on a plug-in's check.

#include "platform/values/PlistValue.h"
#include "uikit/RVDeviceSettingsProtocol.h"

#include <QLabel>
#include <QObject>
#include <QPointer>

#include <functional>

class HeldCheckController : public QObject, public RVDeviceSettingsProtocol {
public:
    explicit HeldCheckController(const QString &folder) : m_settings{{QStringLiteral("destinationDirectory"), folder}} {}
    // A parent widget may have deleted the view first; the QPointer is null then, and deleting
    // null does nothing.
    ~HeldCheckController() override { delete m_view; }
    RVDictionary deviceSettings() override { return m_settings; }
    void setDeviceSettings(const RVDictionary &settings) override
    {
        // Merges into the stored settings: keys absent from `settings` keep their values.
        for (auto it = settings.begin(); it != settings.end(); ++it)
            m_settings.insert(it.key(), it.value());
    }
    bool validateSettings() override { return false; }
    void validateSettingsAsync(QObject *context, std::function<void(bool valid)> done) override
    {
        ++asked;
        // An answer given after `context` is destroyed is dropped. A second request replaces the
        // first one's callback, so answer the first before asking again.
        pending = [guard = QPointer<QObject>(context), done](bool valid) {
            if (guard)
                done(valid);
        };
    }
    QWidget *settingsView() override
    {
        if (!m_view)
            m_view = new QLabel(QStringLiteral("held"));
        return m_view;
    }
    QWidget *view() const { return m_view; }

    int asked = 0;
    std::function<void(bool)> pending;

private:
    RVDictionary m_settings;
    QPointer<QWidget> m_view;
};
