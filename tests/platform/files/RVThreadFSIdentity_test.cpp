#include "platform/files/RVThreadFSIdentity.h"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

using Identity = RVThreadFSIdentity::Identity;

// The same identity whatever the order of its groups (the kernel keeps them sorted).
Identity sorted(Identity identity)
{
    std::sort(identity.groups.begin(), identity.groups.end());
    return identity;
}

// What the kernel says the calling thread is, asked directly.
Identity kernelIdentity()
{
    Identity identity{uid_t(::setfsuid(uid_t(-1))), gid_t(::setfsgid(gid_t(-1))), {}};
    const long count = ::syscall(SYS_getgroups, 0, nullptr);
    identity.groups.resize(size_t(count > 0 ? count : 0));
    if (count > 0)
        identity.groups.resize(size_t(::syscall(SYS_getgroups, count, identity.groups.data())));
    return sorted(identity);
}

} // namespace

// A thread's identity is told from what it last took; what it tells must always be what the
// kernel has, through lends, nested lends, lends of the identity it already has, failures and
// other threads doing the same.
TEST(RVThreadFSIdentity, WhatAThreadIsToldIsWhatTheKernelHasThroughEveryChange)
{
    if (!RVThreadFSIdentity::mayChange())
        GTEST_SKIP() << "only a root process takes other identities";
    const Identity own = RVThreadFSIdentity::processOwn();
    const Identity cases[] = {
        {1234, 1234, {1234}},
        {1234, 5678, {5678, 42}},
        {4321, 1234, {}},
        own,
    };
    EXPECT_EQ(sorted(RVThreadFSIdentity::current()), kernelIdentity());
    for (const Identity &outer : cases) {
        {
            const RVThreadFSIdentity::Lend lend(outer);
            ASSERT_TRUE(lend.isValid());
            EXPECT_EQ(kernelIdentity(), sorted(outer));
            EXPECT_EQ(RVThreadFSIdentity::current(), outer);
            for (const Identity &inner : cases) {
                const RVThreadFSIdentity::Lend nested(inner);
                ASSERT_TRUE(nested.isValid());
                EXPECT_EQ(kernelIdentity(), sorted(inner));
                EXPECT_EQ(RVThreadFSIdentity::currentUID(), inner.uid);
                EXPECT_EQ(RVThreadFSIdentity::currentGID(), inner.gid);
                EXPECT_EQ(RVThreadFSIdentity::currentGroups(), inner.groups);
            }
            EXPECT_EQ(kernelIdentity(), sorted(outer));
            EXPECT_EQ(RVThreadFSIdentity::current(), outer);
        }
        EXPECT_EQ(kernelIdentity(), sorted(own));
        EXPECT_EQ(RVThreadFSIdentity::current(), own);
    }

    // Another thread starts with the identity of the one that made it and changes its own only.
    {
        const RVThreadFSIdentity::Lend lend(cases[1]);
        Identity seenByOther, keptByOther;
        std::thread other([&] {
            seenByOther = RVThreadFSIdentity::current();
            const RVThreadFSIdentity::Lend its(cases[2]);
            keptByOther = kernelIdentity();
        });
        other.join();
        EXPECT_EQ(seenByOther, sorted(cases[1]));
        EXPECT_EQ(keptByOther, sorted(cases[2]));
        EXPECT_EQ(kernelIdentity(), sorted(cases[1]));
        EXPECT_EQ(RVThreadFSIdentity::current(), cases[1]);
    }

    // The same rights named another way (groups in another order, the group id among them)
    // change nothing at all.
    {
        Identity same = own;
        same.groups.insert(same.groups.begin(), own.gid);
        std::reverse(same.groups.begin(), same.groups.end());
        EXPECT_TRUE(RVThreadFSIdentity::sameRights(same, own));
        const long before = ::syscall(SYS_getgroups, 0, nullptr);
        const RVThreadFSIdentity::Lend lend(same);
        EXPECT_TRUE(lend.isValid());
        EXPECT_EQ(::syscall(SYS_getgroups, 0, nullptr), before); // the kernel's list was not replaced
        EXPECT_EQ(kernelIdentity(), sorted(own));
    }
    EXPECT_FALSE(RVThreadFSIdentity::sameRights(cases[0], Identity{1234, 1234, {1234, 99}}));
    EXPECT_FALSE(RVThreadFSIdentity::sameRights(cases[0], Identity{1234, 99, {1234}}));

    // A list of groups the kernel refuses: the thread is back to the process's own, and says so.
    Identity tooMany{1234, 1234, std::vector<gid_t>(size_t(sysconf(_SC_NGROUPS_MAX)) + 1, gid_t(7))};
    {
        const RVThreadFSIdentity::Lend lend(cases[0]);
        EXPECT_FALSE(RVThreadFSIdentity::take(tooMany));
        EXPECT_EQ(kernelIdentity(), sorted(own));
        EXPECT_EQ(RVThreadFSIdentity::current(), own);
    }
    EXPECT_EQ(kernelIdentity(), sorted(own));
    EXPECT_EQ(RVThreadFSIdentity::current(), own);
}
