/*
 * Picks one Ethernet hardware address by reading the type and address files that Linux exposes for
 * each network interface. Interfaces are tried in name order; the first one backed by a device
 * wins at once, and the first virtual one is remembered as a fallback. The caller's buffer is
 * written only after a full address has been parsed.
 */
#include "kit/Utils/GetPrimaryMacAddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cstring>
#include <optional>

namespace {

// The first line of a small sysfs attribute file.
QByteArray readAttribute(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Trimming removes the trailing newline, without which the comparison with "1" would fail. An
    // unreadable file gives an empty array, which fails the type and address checks alike.
    return file.read(256).trimmed();
}

// Accepts six hexadecimal parts of one or two digits: 02:42:ac:11:00:02 becomes the bytes 02 42 ac
// 11 00 02. Longer hardware addresses, empty parts and an all-zero address give nullopt.
std::optional<std::array<unsigned char, 6>> parseAddress(const QByteArray &text)
{
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 6)
        return std::nullopt;
    std::array<unsigned char, 6> address{};
    bool nonZero = false;
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint value = parts.at(i).toUInt(&ok, 16);
        if (!ok || parts.at(i).size() > 2 || value > 0xFF)
            return std::nullopt;
        address[i] = static_cast<unsigned char>(value);
        nonZero = nonZero || value != 0;
    }
    if (!nonZero)
        return std::nullopt;
    return address;
}

} // namespace

int GetPrimaryMacAddressIn(const QString &netClassFolder, unsigned char *buffer)
{
    if (!buffer)
        return 0;
    const QDir folder(netClassFolder);
    // Sorting by name keeps the choice repeatable while the set of interfaces stays the same.
    const QStringList names = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    std::optional<std::array<unsigned char, 6>> virtualChoice;
    for (const QString &name : names) {
        if (name == QLatin1String("lo"))
            continue;
        const QString interface = folder.filePath(name);
        if (readAttribute(interface + QStringLiteral("/type")) != "1")
            continue;
        const auto address = parseAddress(readAttribute(interface + QStringLiteral("/address")));
        if (!address)
            continue;
        // Given docker0 without a device entry and eth0 with one, docker0 is only remembered and
        // eth0 is returned.
        if (QFileInfo::exists(interface + QStringLiteral("/device"))) {
            std::memcpy(buffer, address->data(), 6);
            return 1;
        }
        if (!virtualChoice)
            virtualChoice = address;
    }
    if (!virtualChoice)
        return 0;
    std::memcpy(buffer, virtualChoice->data(), 6);
    return 1;
}

// The buffer must have room for six bytes; a null pointer gives 0.
int GetPrimaryMacAddress(unsigned char *buffer)
{
    return GetPrimaryMacAddressIn(QStringLiteral("/sys/class/net"), buffer);
}
