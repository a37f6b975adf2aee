#pragma once
// The system this runs on, as its os-release file describes it, and whether the product runs
// there: on Debian from release 12 on, and on other systems that its packages install on (their
// dependencies judge those). A system that cannot be told is not one it runs on.

#include <QByteArray>
#include <QString>
#include <QStringList>

class RVSystemRelease {
public:
    // The oldest Debian release the product is made for.
    static constexpr int kOldestDebianRelease = 12;

    // Reads the first readable of `paths` (the system's file, then the one it falls back to).
    static RVSystemRelease read(const QStringList &paths = {QStringLiteral("/etc/os-release"),
                                                            QStringLiteral("/usr/lib/os-release")});
    // From the text of an os-release file (key=value lines, values quoted or not).
    static RVSystemRelease parse(const QByteArray &osRelease);

    QString id() const { return m_id; }                 // "debian"
    QString name() const { return m_name; }             // "Debian GNU/Linux"
    QString prettyName() const { return m_prettyName; } // "Debian GNU/Linux 12 (bookworm)"
    QString versionId() const { return m_versionId; }   // "12"; empty on testing and unstable
    // The leading number of the version, -1 when there is none.
    int major() const { return m_major; }

    bool isKnown() const { return !m_id.isEmpty(); }
    bool isSupported() const;
    // The systems the product runs on, for a person ("Debian 12").
    static QString oldestSupported();

private:
    QString m_id;
    QString m_name;
    QString m_prettyName;
    QString m_versionId;
    int m_major = -1;
};
