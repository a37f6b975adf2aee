#pragma once
// Who asked: the user id the bus vouched for and the connection the answers go back to.

#include <QString>

#include <sys/types.h>

struct RVRestoreRequester {
    uid_t uid = 0;
    QString connection;

    bool isPrivileged() const { return uid == 0; }
};
