#pragma once
// One kind of desktop notice as the agent hands it to the notification server: its name (the
// key it is registered under), title, text, icon, priority, stickiness and the identifier that
// ties notices together (a notice replaces the one shown under the same identifier).

#include <QByteArray>
#include <QString>
#include <QVariant>

class RVGrowlNotification {
public:
    RVGrowlNotification() = default;
    explicit RVGrowlNotification(const QString &name) : m_name(name) {}
    static RVGrowlNotification growlNotificationWithName(const QString &name) { return RVGrowlNotification(name); }

    const QString &name() const { return m_name; }
    const QString &title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    const QString &description() const { return m_description; }
    void setDescription(const QString &description) { m_description = description; }
    // Image shown as the notice's icon (any format QImage reads); empty: the application's icon.
    const QByteArray &iconData() const { return m_iconData; }
    void setIconData(const QByteArray &iconData) { m_iconData = iconData; }
    int priority() const { return m_priority; }
    void setPriority(int priority) { m_priority = priority; }
    bool isSticky() const { return m_isSticky; }
    void setIsSticky(bool sticky) { m_isSticky = sticky; }
    const QVariant &clickContext() const { return m_clickContext; }
    void setClickContext(const QVariant &context) { m_clickContext = context; }
    const QString &identifier() const { return m_identifier; }
    void setIdentifier(const QString &identifier) { m_identifier = identifier; }

private:
    QString m_name;
    QString m_title;
    QString m_description;
    QByteArray m_iconData;
    int m_priority = 0;
    bool m_isSticky = false;
    QVariant m_clickContext;
    QString m_identifier;
};
