#pragma once
// A folder filter for a folder given relative to the user's home folder. Exclusions are
// relative to the home folder (`directory`), not to the covered folder.

#include "kit/Filters/RVDirectoryFilter.h"

class RVHomeDirectoryFilter : public RVDirectoryFilter {
public:
    // `directory` is the running user's home folder, relPath "".
    RVHomeDirectoryFilter();
    ~RVHomeDirectoryFilter() override;

    static QString classId() { return QStringLiteral("DC0AD1C8-E740-4374-8C0F-E3807544E883"); }
    QString filterClassId() const override { return classId(); }
    QString className() const override { return QStringLiteral("RVHomeDirectoryFilter"); }

    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    const QString &relPath() const { return m_relPath; }
    // Recomputes fullPath from the `directory` of this moment.
    void setRelPath(const QString &relPath);
    const QString &fullPath() const { return m_fullPath; }

    // `directory` becomes the running user's home; fullPath keeps its value until relPath
    // is set again.
    void expandTildeInPath() override;
    QString coveredFolder() const override { return m_fullPath; }

private:
    QString m_relPath;
    QString m_fullPath;
};
