#include "kit/Utils/RVObjectPool.h"
#include "kit/info/RVException.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Counts cleanups so that destruction can be observed.
class Tracked : public RVObject {
public:
    static inline int cleanups = 0;
    int payload = 0;
    void cleanup() override { ++cleanups; }
};

class Other : public RVObject {
};

QString raisedReason(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const RVException &e) {
        EXPECT_EQ(e.name(), QStringLiteral("RVObjectException"));
        return e.reason();
    }
    ADD_FAILURE() << "nothing raised";
    return QString();
}

} // namespace

TEST(RVObjectPool, ReleasedObjectsAreHandedOutAgain)
{
    Tracked::cleanups = 0;
    auto pool = RVObjectPool::poolWithObjClass<Tracked>();
    EXPECT_EQ(pool->capacity(), 10000u);

    Tracked *first = pool->alloc<Tracked>();
    first->payload = 7;
    EXPECT_EQ(first->retainCount(), 1u);
    EXPECT_EQ(first->pool(), pool);
    first->retain();
    first->release();
    EXPECT_EQ(pool->objectCount(), 0u);
    first->release();
    EXPECT_EQ(pool->objectCount(), 1u);
    EXPECT_EQ(Tracked::cleanups, 0);

    // The most recently returned idle object comes back, counting from 1 again.
    Tracked *again = pool->alloc<Tracked>();
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->payload, 7);
    EXPECT_EQ(again->retainCount(), 1u);
    EXPECT_EQ(pool->objectCount(), 0u);

    // A full pool does not take an object back: it is destroyed.
    Tracked *second = pool->alloc<Tracked>();
    pool->setCapacity(1);
    again->release();
    second->release();
    EXPECT_EQ(pool->objectCount(), 1u);
    EXPECT_EQ(Tracked::cleanups, 1);

    // Lowering the capacity destroys the newest idle objects; dropping the pool the rest.
    pool->setCapacity(0);
    EXPECT_EQ(pool->objectCount(), 0u);
    EXPECT_EQ(Tracked::cleanups, 2);
}

TEST(RVObjectPool, IdleObjectsDoNotKeepTheirPoolAlive)
{
    Tracked::cleanups = 0;
    auto pool = RVObjectPool::poolWithObjClass<Tracked>();
    std::weak_ptr<RVObjectPool> watch = pool;
    Tracked *a = pool->alloc<Tracked>();
    Tracked *b = pool->alloc<Tracked>();
    a->release();
    pool.reset();
    // An object in use keeps its pool; its last release returns it to a pool that then goes.
    EXPECT_FALSE(watch.expired());
    b->release();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(Tracked::cleanups, 2);
}

TEST(RVObject, OrdinaryCountingAndPoolRules)
{
    Tracked::cleanups = 0;
    auto pool = RVObjectPool::poolWithObjClass<Tracked>();

    // Counting first makes the object an ordinary one, which no pool may take.
    auto *plain = new Tracked;
    plain->retain();
    EXPECT_EQ(plain->retainCount(), 2u);
    EXPECT_TRUE(raisedReason([&] { plain->addToPool(pool); }).contains(QStringLiteral("ordinary")));
    EXPECT_TRUE(raisedReason([&] { plain->pool(); }).contains(QStringLiteral("ordinary")));
    plain->recycle();
    EXPECT_TRUE(plain->recycled());
    plain->release();
    plain->release();
    EXPECT_EQ(Tracked::cleanups, 1);

    // A fresh object joins one pool, and only one.
    auto *fresh = new Tracked;
    EXPECT_EQ(fresh->pool(), nullptr);
    fresh->addToPool(nullptr);
    fresh->addToPool(pool);
    EXPECT_EQ(raisedReason([&] { fresh->addToPool(pool); }), QStringLiteral("Cannot add object to more than one pool!"));
    fresh->release();
    EXPECT_EQ(pool->objectCount(), 1u);

    // An object of another class is not taken back.
    auto *other = new Other;
    other->addToPool(pool);
    other->release();
    EXPECT_EQ(pool->objectCount(), 1u);
}

TEST(RVObject, CountsFromSeveralThreads)
{
    auto pool = RVObjectPool::poolWithObjClass<Tracked>();
    Tracked *object = pool->alloc<Tracked>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < 1000; ++i) {
                object->retain();
                object->release();
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(object->retainCount(), 1u);
    object->release();
    EXPECT_EQ(pool->objectCount(), 1u);
}
