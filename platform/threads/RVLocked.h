#pragma once
// A member its owner guards with one of its mutexes, read or written in one line:
//     QString Owner::name() const { return RVLocked::read(m_mutex, m_name); }
//     void Owner::setName(const QString &name) { RVLocked::write(m_mutex, m_name, name); }
// Members that must agree with each other are still read together under one lock.

#include <mutex>
#include <utility>

namespace RVLocked {

template <typename Mutex, typename T>
T read(Mutex &mutex, const T &member)
{
    std::lock_guard lock(mutex);
    return member;
}

template <typename Mutex, typename T, typename V>
void write(Mutex &mutex, T &member, V &&value)
{
    std::lock_guard lock(mutex);
    member = std::forward<V>(value);
}

} // namespace RVLocked
