#include "platform/files/RVThreadFSIdentity.h"

#include <algorithm>
#include <optional>

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// setfsuid answers the previous value; asking for an invalid id (-1) changes nothing.
uid_t queryFsUID() { return uid_t(::setfsuid(uid_t(-1))); }
gid_t queryFsGID() { return gid_t(::setfsgid(gid_t(-1))); }

std::vector<gid_t> threadGroups()
{
    const long count = ::syscall(SYS_getgroups, 0, nullptr);
    if (count <= 0)
        return {};
    std::vector<gid_t> groups(size_t(count), 0);
    const long read = ::syscall(SYS_getgroups, count, groups.data());
    groups.resize(read < 0 ? 0 : size_t(read));
    return groups;
}

// The raw call changes the calling thread only (the C library's wrapper changes every thread).
bool setThreadGroups(const std::vector<gid_t> &groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

// Read when the library is loaded, on the main thread, before any thread takes another identity.
[[maybe_unused]] const bool processOwnRead = (RVThreadFSIdentity::processOwn(), true);

// The calling thread's identity as last read or set here. Every change of a thread's identity
// in this process goes through this file, so a thread asks the kernel only once and after a
// change that may have gone wrong; a lend then costs the changes alone.
struct KnownIdentity {
    bool known = false;
    RVThreadFSIdentity::Identity identity;
};
thread_local KnownIdentity t_known;

const RVThreadFSIdentity::Identity &knownIdentity()
{
    if (!t_known.known) {
        t_known.identity = RVThreadFSIdentity::Identity{queryFsUID(), queryFsGID(), threadGroups()};
        t_known.known = true;
    }
    return t_known.identity;
}

void forgetKnownIdentity()
{
    t_known.known = false;
}

std::vector<gid_t> groupSet(std::vector<gid_t> groups, std::optional<gid_t> also = std::nullopt)
{
    if (also)
        groups.push_back(*also);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

} // namespace

bool RVThreadFSIdentity::sameRights(const Identity &a, const Identity &b)
{
    return a.uid == b.uid && a.gid == b.gid && groupSet(a.groups, a.gid) == groupSet(b.groups, b.gid);
}

bool RVThreadFSIdentity::mayChange()
{
    return ::geteuid() == 0;
}

RVThreadFSIdentity::Identity RVThreadFSIdentity::current()
{
    return knownIdentity();
}

uid_t RVThreadFSIdentity::currentUID()
{
    return knownIdentity().uid;
}

gid_t RVThreadFSIdentity::currentGID()
{
    return knownIdentity().gid;
}

std::vector<gid_t> RVThreadFSIdentity::currentGroups()
{
    return knownIdentity().groups;
}

const RVThreadFSIdentity::Identity &RVThreadFSIdentity::processOwn()
{
    static const Identity own{::geteuid(), ::getegid(), threadGroups()};
    return own;
}

bool RVThreadFSIdentity::take(const Identity &identity)
{
    if (!mayChange())
        return identity.uid == ::geteuid();
    const Identity now = knownIdentity();
    if (sameRights(now, identity))
        return true;
    // Groups and group first: once the user is no longer root they could not be changed any more.
    // Changing the list is the costly part of a switch: a list that already is the one wanted
    // is left alone.
    if (groupSet(now.groups) != groupSet(identity.groups) && !setThreadGroups(identity.groups)) {
        takeProcessOwn();
        return false;
    }
    ::setfsgid(identity.gid);
    ::setfsuid(identity.uid);
    // The calls answer nothing about their own success: the ids are read back.
    if (queryFsUID() == identity.uid && queryFsGID() == identity.gid) {
        t_known.identity = identity;
        t_known.known = true;
        return true;
    }
    takeProcessOwn();
    return false;
}

void RVThreadFSIdentity::takeProcessOwn()
{
    if (!mayChange())
        return;
    forgetKnownIdentity(); // read again the next time, whatever comes of this
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
    setThreadGroups(processOwn().groups);
}

RVThreadFSIdentity::Lend::Lend(const Identity &identity) : m_previous(current())
{
    // A process started with no supplementary groups acts as root without the list a root
    // account's lend names: the same rights, so nothing changes.
    if (sameRights(m_previous, identity)) {
        m_valid = true;
        return;
    }
    m_changed = true;
    m_valid = take(identity);
}

RVThreadFSIdentity::Lend::~Lend()
{
    if (m_changed)
        take(m_previous);
}
