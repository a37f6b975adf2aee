#include "platform/files/RVThreadFSIdentity.h"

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
// Changing the list is the costly part of a switch: a list that already is the one wanted is
// left alone.
bool setThreadGroups(const std::vector<gid_t> &groups)
{
    if (threadGroups() == groups)
        return true;
    return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

// Read when the library is loaded, on the main thread, before any thread takes another identity.
[[maybe_unused]] const bool processOwnRead = (RVThreadFSIdentity::processOwn(), true);

} // namespace

bool RVThreadFSIdentity::mayChange()
{
    return ::geteuid() == 0;
}

RVThreadFSIdentity::Identity RVThreadFSIdentity::current()
{
    return Identity{queryFsUID(), queryFsGID(), threadGroups()};
}

uid_t RVThreadFSIdentity::currentUID()
{
    return queryFsUID();
}

gid_t RVThreadFSIdentity::currentGID()
{
    return queryFsGID();
}

std::vector<gid_t> RVThreadFSIdentity::currentGroups()
{
    return threadGroups();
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
    // Groups and group first: once the user is no longer root they could not be changed any more.
    if (!setThreadGroups(identity.groups)) {
        takeProcessOwn();
        return false;
    }
    ::setfsgid(identity.gid);
    ::setfsuid(identity.uid);
    if (queryFsUID() == identity.uid && queryFsGID() == identity.gid)
        return true;
    takeProcessOwn();
    return false;
}

void RVThreadFSIdentity::takeProcessOwn()
{
    if (!mayChange())
        return;
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
    setThreadGroups(processOwn().groups);
}

RVThreadFSIdentity::Lend::Lend(const Identity &identity) : m_previous(current())
{
    if (m_previous == identity) {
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
