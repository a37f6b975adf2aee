#pragma once
// The product's editions as the login-item tool knows them: which agent program an edition
// starts at login and under which identifier its autostart entry is kept.

#include <QString>

struct RVLoginItemEdition {
    QString productFolder;
    QString agentProgram; // the agent's program name, installed beside the tool
    QString agentBundleId;

    // The edition of an edition code, compared exactly; unknown codes give the generic edition.
    static RVLoginItemEdition forVendor(const QString &code);
};
