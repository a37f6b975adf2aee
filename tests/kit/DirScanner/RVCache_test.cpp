#include "kit/DirScanner/RVCache.h"
#include "kit/info/RVFileItem.h"

#include <gtest/gtest.h>

namespace {
RVFSItemArray makeItems(size_t count)
{
    RVFSItemArray items;
    for (size_t i = 0; i < count; ++i)
        items.push_back(RVFileItem::fileItem());
    return items;
}
} // namespace

TEST(RVCache, DeliversFullBatchesInOrder)
{
    std::vector<size_t> batches;
    RVFSItemArray delivered;
    RVCache cache(500, [&](const RVFSItemArray &items) {
        batches.push_back(items.size());
        delivered.insert(delivered.end(), items.begin(), items.end());
    });
    const RVFSItemArray items = makeItems(1203);
    for (size_t i = 0; i < 700; ++i)
        cache.addItem(items[i]);
    cache.addItems(RVFSItemArray(items.begin() + 700, items.end()));
    EXPECT_EQ(batches, (std::vector<size_t>{500, 500}));
    EXPECT_EQ(cache.count(), 203u);
    cache.flush();
    EXPECT_EQ(batches, (std::vector<size_t>{500, 500, 203}));
    EXPECT_EQ(delivered, items);
    EXPECT_EQ(cache.count(), 0u);
    cache.flush();
    EXPECT_EQ(batches.size(), 3u) << "an empty buffer is not delivered";

    // A batch that exactly fills the buffer goes at once; larger ones in capacity slices.
    batches.clear();
    cache.addItems(makeItems(500));
    cache.addItems(makeItems(1100));
    EXPECT_EQ(batches, (std::vector<size_t>{500, 500, 500}));
    EXPECT_EQ(cache.count(), 100u);
    cache.clearItems();
    cache.flush();
    EXPECT_EQ(batches.size(), 3u) << "cleared items are never delivered";
}

TEST(RVCache, WithoutTargetKeepsEverything)
{
    RVCache cache(500);
    cache.addItems(makeItems(1203));
    cache.addItem(RVFileItem::fileItem());
    cache.flush();
    EXPECT_EQ(cache.count(), 1204u);
    EXPECT_EQ(RVCache().capacity(), 1000u);
}
