#pragma once
// Fresh identifiers and other small string services.

#include <QString>

#include <cstdint>

namespace NSRavloStringUtils {

// A new upper-case 36-character GUID (8-4-4-4-12 hexadecimal digits); null when none can be made.
QString generateGUID();
// A random (version 4) id that names a record (a version, its metadata) and is never a secret:
// drawn from the process's generator, without a system call. Ids that must be unguessable come
// from generateGUID.
QString generateRecordId();

// Exactly 16 decimal digits from the process's random generator (seeded from the system's
// random source, safe from any thread). Used for temporary file names.
QString generateRand();

// The texts of the set plan error bits (RVPlanError), each ending with ", ", in the order of
// the bits, but for the timeout's text coming before that of too many clients; bits no text
// names add nothing.
QString backupPlanErrorsDescription(std::uint32_t errors);

// The language code sent to the product's web pages, from the user's first preferred
// language: LANGUAGE (its first entry), else LC_ALL, else LC_MESSAGES, else LANG.
QString langCode();
// The same for one locale name such as "en_GB.UTF-8", "de", "zh_TW" or "C": "en-GB",
// "en-US", "de-DE", "fr-FR", "es-ES", "it-IT", "ja-JA", "pt-BR", "zh-CN" or "zh-TW";
// "en-US" for anything else.
QString langCodeForLocale(const QString &locale);

// The primary Ethernet address as "00:1A:2B:3C:4D:5E", or "%20" when there is none.
QString macAddress();

} // namespace NSRavloStringUtils
