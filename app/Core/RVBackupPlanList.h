#pragma once
// The daemon's state as a client shows it: whether it runs, is initializing or is ready,
// whether it is paused, and the caller's plans (info and live properties) in name order.
//
// The list follows the daemon by itself: it is built on every connection (start-up, daemon
// back after a restart, initialization done), emptied when the daemon leaves, and kept up to
// date by the daemon's events. A plan announced twice (the daemon announces every plan again
// when it starts it) stays one entry; a removal of a plan not in the list changes nothing.
// Used on the main thread.

#include "platform/values/PlistValue.h"

#include <QHash>
#include <QObject>
#include <QStringList>

class RVBackupPlanList : public QObject {
    Q_OBJECT
public:
    enum class State { NotRunning, Initializing, Initialized };
    Q_ENUM(State)

    struct Entry {
        QString id;
        RVDictionary info;       // the plan's record (secrets masked by the daemon)
        RVDictionary properties; // its live state
        RVDictionary transferInfo; // the last transfer event, empty before one
    };

    explicit RVBackupPlanList(QObject *parent = nullptr);

    // Connects to the daemon (the proxy's first attempt) and builds the list when it serves.
    void start();

    State state() const { return m_state; }
    bool isPaused() const { return m_paused; }
    // Plan ids in the list's order: names compared without case, then ids.
    const QStringList &planIds() const { return m_order; }
    bool contains(const QString &planId) const { return m_entries.contains(planId); }
    const Entry *entry(const QString &planId) const;
    QString planName(const QString &planId) const;

    // Asks the daemon for the whole list again (done on every connection).
    void rebuild();

Q_SIGNALS:
    void stateChanged(RVBackupPlanList::State state);
    void pausedChanged(bool paused);
    // The whole list was replaced (built, or emptied because the daemon left).
    void listReset();
    void planAdded(const QString &planId);
    void planRemoved(const QString &planId);
    void planInfoChanged(const QString &planId);
    void planPropertiesChanged(const QString &planId);
    void planTransfer(const QString &planId, const RVDictionary &transferInfo);
    void planFreeSpaceChanged(const QString &planId, quint64 bytes);
    void planFailedNoRetry(const QString &planId);

private:
    void setState(State state);
    void setPaused(bool paused);
    void onConnected();
    void onDied();
    void onAdded(const QString &planId, bool succeeded);
    void onRemoved(const QString &planId, bool succeeded);
    void onModified(const QString &planId, bool succeeded);
    void onProperties(const QString &planId, const RVDictionary &properties);
    void onTransfer(const QString &planId, const RVDictionary &transferInfo);
    void onFreeSpace(const RVDictionary &freeSpace);
    void sort();
    static bool lessThan(const Entry &a, const Entry &b);

    State m_state = State::NotRunning;
    bool m_paused = false;
    QHash<QString, Entry> m_entries;
    QStringList m_order;
};
