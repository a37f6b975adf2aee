/*
 * Checks which filters a watcher plug-in accepts, how it lists and removes them, and how its
 * dropped-events flag behaves. filterWith builds the filters, failureOf turns a refusal into text
 * that can be compared, and ExactWatcher stands for a plug-in that can match exactly. The list is
 * only read through withFilters callbacks. The last test does so from a second thread while the
 * first one changes the list.
 */
#include "kit/FSWatcher/RVFSWatcherPlugin.h"
#include "kit/info/RVException.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class ExactWatcher : public RVFSWatcherPlugin {
public:
    bool supportsExactMatching() const override { return true; }
    void loseEvents() { setDroppedEvents(); }
    size_t count() const
    {
        // The size is copied out inside the callback, so nothing refers to the list once
        // withFilters has returned.
        size_t n = 0;
        withFilters([&](const Filters &filters) { n = filters.size(); });
        return n;
    }
};

std::shared_ptr<RVFSEventFilter> filterWith(uint32_t events, uint32_t pathMode, uint32_t otherMode, const QString &id = QString())
{
    auto f = RVFSEventFilter::filter();
    f->setEvents(events);
    f->setPathMatchingFlags(pathMode);
    f->setOtherPathMatchingFlags(otherMode);
    f->setPath(QStringLiteral("/"));
    // A null id keeps the one the filter was created with. An empty but non-null id would be set,
    // because the check is isNull and not isEmpty.
    if (!id.isNull())
        f->setId(id);
    return f;
}

// Returns "name: reason" when monitorChange throws an RVException, and a null string when the
// filter is accepted. Other exception types pass through and fail the test.
QString failureOf(RVFSWatcherPlugin &watcher, const std::shared_ptr<RVFSEventFilter> &filter)
{
    try {
        watcher.monitorChange(filter);
    } catch (const RVException &e) {
        return e.name() + QStringLiteral(": ") + e.reason();
    }
    return QString();
}

} // namespace

TEST(RVFSEventFilter, NewFiltersWatchEverythingUnderDistinctIds)
{
    const auto a = RVFSEventFilter::filter(), b = RVFSEventFilter::filter();
    // 511 is 2^9 - 1, so the nine lowest event bits are set.
    EXPECT_EQ(a->events(), 511u);
    EXPECT_EQ(a->pathMatchingFlags(), 0u);
    EXPECT_EQ(a->otherPathMatchingFlags(), 0u);
    EXPECT_FALSE(a->matchBothPaths());
    EXPECT_TRUE(a->path().isNull());
    EXPECT_EQ(a->id().size(), 36);
    EXPECT_NE(a->id(), b->id());
}

TEST(RVFSWatcherPlugin, WithoutExactMatchingOnlyTheWholeTreeFilterIsAccepted)
{
    RVFSWatcherPlugin base;
    const QString prefix = QStringLiteral("NSInternalInconsistencyException: Invalid parameter not satisfying: ");
    // The first row breaks the path mode rule as well, yet its message names the events, so the
    // expected texts also fix the order of the checks: events, path mode, other path mode.
    const struct {
        uint32_t events, pathMode, otherMode;
        const char *failure;
    } cases[] = {
        {RVFSEvent_Deleted, RVPathMatching_Exact, RVPathMatching_Exact, "[filter events] == RVFSEvent_All"},
        {RVFSEvent_All, RVPathMatching_Parent, RVPathMatching_Exact, "[filter pathMatchingFlags] == RVPathMatching_Recursive"},
        // The daemon's own filter (both modes recursive) needs a plug-in with exact matching.
        {RVFSEvent_All, RVPathMatching_Recursive, RVPathMatching_Recursive,
         "[filter otherPathMatchingFlags] == RVPathMatching_All"},
        {RVFSEvent_All, RVPathMatching_Recursive, RVPathMatching_All, nullptr},
    };
    for (const auto &c : cases) {
        const QString failure = failureOf(base, filterWith(c.events, c.pathMode, c.otherMode));
        EXPECT_EQ(failure, c.failure ? prefix + QString::fromLatin1(c.failure) : QString());
    }
    // Four filters were offered and three refused. One entry shows that a refused filter never
    // stays in the list.
    size_t listed = 0;
    base.withFilters([&](const RVFSWatcherPlugin::Filters &filters) { listed = filters.size(); });
    EXPECT_EQ(listed, 1u);

    ExactWatcher exact;
    EXPECT_EQ(failureOf(exact, filterWith(RVFSEvent_All, 0, 0)), QString());
    EXPECT_EQ(failureOf(exact, filterWith(RVFSEvent_Renamed, RVPathMatching_Exact, RVPathMatching_Parent)), QString());
}

TEST(RVFSWatcherPlugin, FiltersAreListedPerAdditionAndRemovedById)
{
    ExactWatcher watcher;
    const auto shared = filterWith(RVFSEvent_All, 0, 0, QStringLiteral("A"));
    watcher.monitorChange(shared);
    watcher.monitorChange(shared); // listed twice
    watcher.monitorChange(filterWith(RVFSEvent_All, 0, 0, QStringLiteral("A")));
    watcher.monitorChange(filterWith(RVFSEvent_All, 0, 0, QStringLiteral("B")));
    EXPECT_EQ(watcher.count(), 4u);
    // Removing an id that nobody registered changes nothing and does not throw.
    watcher.removeMonitoredChange(QStringLiteral("nobody"));
    EXPECT_EQ(watcher.count(), 4u);
    watcher.removeMonitoredChange(QStringLiteral("A")); // adjacent entries with the same id all go
    EXPECT_EQ(watcher.count(), 1u);
    watcher.withFilters([](const RVFSWatcherPlugin::Filters &filters) { EXPECT_EQ(filters[0]->id(), QStringLiteral("B")); });
}

TEST(RVFSWatcherPlugin, BaseOperationsAndTheDroppedEventsFlag)
{
    ExactWatcher watcher;
    EXPECT_NO_THROW(watcher.connect());
    EXPECT_EQ(watcher.nextChange(), nullptr);
    EXPECT_TRUE(watcher.allChangedPaths(true).isEmpty());
    EXPECT_TRUE(watcher.version().isNull());
    EXPECT_FALSE(watcher.droppedEvents());

    // The reader thread sets the flag and walks the list while the daemon's thread changes it.
    std::atomic<bool> stop{false};
    // The flag is set before the loop, so it is raised even if stop is already true when the
    // thread starts.
    std::thread reader([&] {
        watcher.loseEvents();
        while (!stop) {
            watcher.withFilters([](const RVFSWatcherPlugin::Filters &filters) {
                for (const auto &f : filters)
                    (void)f->path().size();
            });
        }
    });
    // Ids repeat every seven rounds, so removals hit single entries as well as several with the
    // same id.
    for (int i = 0; i < 2000; ++i) {
        watcher.monitorChange(filterWith(RVFSEvent_All, 0, 0, QString::number(i % 7)));
        if (i % 3 == 0)
            watcher.removeMonitoredChange(QString::number(i % 7));
    }
    // Must come before join, as the reader leaves its loop only when it sees stop.
    stop = true;
    reader.join();
    EXPECT_TRUE(watcher.droppedEvents());
    // The flag stays set after being read; only the reset clears it.
    watcher.resetDroppedEvents();
    EXPECT_FALSE(watcher.droppedEvents());
}
