#pragma once
// A folder of the source volume: the item values plus its own directory id.

#include "kit/info/RVFSItem.h"

class RVDirectoryItem : public RVFSItem {
public:
    RVDirectoryItem() = default;
    ~RVDirectoryItem() override;

    static std::shared_ptr<RVDirectoryItem> directoryItem();

    QString className() const override { return QStringLiteral("RVDirectoryItem"); }
    bool isDirectory() const override { return true; }
    QString description() const override { return name(); }

    // The checksum of the folder's own path.
    uint64_t directoryId() const { return m_directoryId; }
    void setDirectoryId(uint64_t value) { m_directoryId = value; }

    bool isEmpty() const;
    void setIsEmpty(bool value);

    bool updateDirectoryId() const { return updateBit(RVUpdateDirectoryIdLow); }
    void setUpdateDirectoryId(bool value) { setUpdateBit(RVUpdateDirectoryIdLow, value); }

private:
    uint64_t m_directoryId = 0;
};
