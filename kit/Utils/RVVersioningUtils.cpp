/*
 * Builds the shared version object from the bundle's info dictionary on first request and hands
 * the same one out afterwards.
 */
#include "kit/Utils/RVVersioningUtils.h"

#include "kit/Utils/RVBundleSettings.h"
#include "platform/logging/RVLogger.h"

#include <memory>
#include <mutex>

RVVersioningUtils::RVVersioningUtils(const QString &version, const QString &buildNumber)
    : m_version(version)
    , m_buildNumber(buildNumber)
{
}

RVVersioningUtils *RVVersioningUtils::sharedInstance()
{
    static std::mutex lock;
    static std::unique_ptr<RVVersioningUtils> instance;
    // Held over both the check and the creation, so two first callers cannot each build an
    // instance.
    std::lock_guard guard(lock);
    if (!instance) {
        QString error;
        const RVDictionary info = RVBundleSettings::infoDictionary(&error);
        if (!error.isNull()) {
            RVLOG_ERROR(QStringLiteral("Cannot retrieve versioning information"));
            return nullptr;
        }
        instance.reset(new RVVersioningUtils(PlistValue::toString(info.value(QStringLiteral("CFBundleShortVersionString"))),
                                             PlistValue::toString(info.value(QStringLiteral("CFBundleVersion")))));
    }
    // The static pointer keeps ownership; callers must not delete the result.
    return instance.get();
}
