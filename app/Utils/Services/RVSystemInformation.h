#pragma once
// A short description of this computer for diagnostic reports.

#include <QString>

class RVSystemInformation {
public:
    // PRETTY_NAME of the os-release file ("Debian GNU/Linux 12 (bookworm)"); the kernel's name
    // and release when there is none.
    static QString OSVersion(const QString &osReleasePath = QStringLiteral("/etc/os-release"));
    // The hardware name ("x86_64") and the maker's product name where the firmware tells it;
    // "Unknown" when neither can be read.
    static QString machineType();
    static QString processorType();
    // Online processors in decimal; "Unknown" when the count cannot be read.
    static QString nrOfProcessors();
    // Mount points of disk and network volumes, in mount-table order, joined by ", ".
    static QString mountedVolumes();
};
