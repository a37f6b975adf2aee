#pragma once
// One application per user: the first process owns a name on the user's session bus; a later
// launch asks that process to bring its window forward and ends.

#include <QObject>

#include <functional>

class RVSingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.ravlo.Sorvane.Application")
public:
    static QString serviceName() { return QStringLiteral("com.ravlo.Sorvane.Application"); }
    static QString objectPath() { return QStringLiteral("/com/ravlo/Sorvane/Application"); }

    // True when this process is the one instance (or no session bus can tell); false when
    // another runs, which was asked to come forward.
    bool claim();
    // Runs when another launch asks this instance to come forward.
    void setActivateHandler(std::function<void()> handler) { m_activate = std::move(handler); }

public Q_SLOTS:
    Q_SCRIPTABLE void Activate();

private:
    std::function<void()> m_activate;
};
