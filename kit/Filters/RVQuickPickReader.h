#pragma once
// Reads installed quick-pick bundles (folders named *.quickpick) into quick-pick filters.
//
// A bundle holds Contents/Versions/<version>/Resources/DefinitionPlist.strings and
// Contents/Versions/<version>/Resources/English.lproj/InfoPlist.strings; the quick pick's
// dictionary is the InfoPlist entries overlaid with the DefinitionPlist entries. Both files
// may be in the old text form or be XML or binary property lists.
//
// Each bundle is judged alone: a bundle that cannot be read or whose dictionary the filter
// refuses (a node without "Operation", a qualifier that does not parse) is left out with a
// log line saying why, and the other bundles are still read.

#include "kit/Filters/RVQuickPickFilter.h"

#include <vector>

class RVQuickPickReader {
public:
    RVQuickPickReader() = delete;

    static inline constexpr char quickPickExtension[] = "quickpick";
    static inline constexpr char pathToVersions[] = "/Contents/Versions";
    static inline constexpr char pathToDefinitionPlist[] = "/Contents/Versions/%1/Resources/DefinitionPlist.strings";
    static inline constexpr char pathToInfoPlist[] = "/Contents/Versions/%1/Resources/English.lproj/InfoPlist.strings";

    // A dictionary file in the old text form, or an XML or binary property list. Empty with
    // `error` set when the file cannot be read or holds no dictionary.
    static RVDictionary readDictionaryFile(const QString &path, QString *error = nullptr);
    // The bundle's quick-pick dictionary; empty with `error` set on failure.
    static RVDictionary dictionaryFromQuickPickAtPath(const QString &bundlePath, QString *error = nullptr);
    // The bundle as an inactive filter whose instance id derives from its name; null with
    // `error` set when the bundle is refused.
    static std::shared_ptr<RVQuickPickFilter> quickPickFilterFromBundle(const QString &bundlePath,
                                                                        QString *error = nullptr);
    // Every bundle directly inside `folder`, in name order; refused bundles are logged and
    // left out.
    static std::vector<std::shared_ptr<RVQuickPickFilter>> quickPickFiltersFromPath(const QString &folder);
    // The folders of installed quick picks: for every user, then the running user's (expanded).
    static QStringList installedQuickPickFolders();

    // The GUID-form identifier derived from a quick pick's name (crc_64 of the UTF-8 name,
    // chained), so two quick picks with the same name count as the same filter.
    static QString instanceIdFromName(const QString &name);
};
