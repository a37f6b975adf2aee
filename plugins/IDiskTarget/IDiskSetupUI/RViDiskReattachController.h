#pragma once
// The settings controller that picks an online-disk folder already holding backups: the same
// account check and browser as a new destination ("Choose…" is its onReattachFrom), with the
// plain settings (the plans found there keep their own folder layout).

#include "RViDiskAddController.h"
#include "RViDiskSettingsView.h"

class RViDiskReattachController : public RViDiskAddController {
    Q_OBJECT
public:
    // The backups found bring their own versions.
    explicit RViDiskReattachController(std::shared_ptr<const RVStringsTable> strings, QObject *parent = nullptr)
        : RViDiskAddController(std::move(strings), parent)
    {
        setVersions(false, 0);
    }

    RVDictionary deviceSettings() override { return RViDiskBaseController::deviceSettings(); }
    void onReattachFrom() { startAccountCheck(true); }
    QWidget *settingsView() override
    {
        QWidget *view = RViDiskAddController::settingsView();
        if (auto *settings = qobject_cast<RViDiskSettingsView *>(view))
            settings->showFindingBackups(strings()->text(QStringLiteral("Backups are in:")));
        return view;
    }
};
