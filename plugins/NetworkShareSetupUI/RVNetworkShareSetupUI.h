#pragma once
// Set-up views of a folder on a mounted network share (SMB, NFS, WebDAV, AFP, SFTP).

#include "plugins/VolumeSetupUI/RVVolumeSetupUI.h"

class RVNetworkShareSetupUI : public RVVolumeSetupUI {
    Q_OBJECT
public:
    RVNetworkShareSetupUI();
};
