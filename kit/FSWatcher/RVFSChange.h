#pragma once
// One change a watcher plug-in detected.

#include <QString>

#include <cstdint>
#include <memory>

class RVFSChange {
public:
    static std::shared_ptr<RVFSChange> change() { return std::make_shared<RVFSChange>(); }

    // The one event bit of the change.
    uint32_t event() const { return m_event; }
    void setEvent(uint32_t event) { m_event = event; }
    const QString &path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }
    // The second path of a rename or an exchange; null otherwise.
    const QString &otherPath() const { return m_otherPath; }
    void setOtherPath(const QString &otherPath) { m_otherPath = otherPath; }
    bool pathMatched() const { return m_pathMatched; }
    void setPathMatched(bool matched) { m_pathMatched = matched; }
    bool otherPathMatched() const { return m_otherPathMatched; }
    void setOtherPathMatched(bool matched) { m_otherPathMatched = matched; }

private:
    uint32_t m_event = 0;
    QString m_path;
    QString m_otherPath;
    bool m_pathMatched = false;
    bool m_otherPathMatched = false;
};
