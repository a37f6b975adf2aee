// The cost of working on a folder destination with the plan owner's rights: the per-file steps
// of an upload (folder, copy, version list, rename) through the folder file manager for a
// plan of root's (no identity switch) and for a plan of an ordinary account (one switch per
// step), alternating, median of the runs. Needs root and the account "ravlotest" (made by the
// end-to-end tests).
//
// usage: bench_owner_rights [files] [runs]

#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "platform/files/RVThreadFSIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

double runOnce(const QString &base, const QString &local, int files, uid_t uid, gid_t gid)
{
    const QString root = base + QStringLiteral("/dest-%1").arg(uid);
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    chown(QFile::encodeName(root).constData(), uid, gid);
    RVMountableDeviceFileManager manager;
    manager.setRootPath(root);
    manager.setDeviceRootPath(QStringLiteral("Ravlo/Plan"));
    manager.setMountPath(QStringLiteral("/"));
    manager.setUID(int32_t(uid));
    manager.setGID(int32_t(gid));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < files; ++i) {
        const QString folder = QStringLiteral("/f%1").arg(i / 100);
        const QString name = QStringLiteral("%1/file%2").arg(folder).arg(i);
        manager.createRecursiveDirectoryAtPath(folder);
        manager.upload(local, name + QStringLiteral(".tmp"), nullptr);
        manager.createFile(name + QStringLiteral(".plist"), QByteArray(600, 'v'));
        manager.renameFile(name + QStringLiteral(".tmp"), QStringLiteral("file%1").arg(i));
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const passwd *account = getpwnam("ravlotest");
    if (geteuid() != 0 || !account) {
        std::fprintf(stderr, "needs root and the account ravlotest\n");
        return 2;
    }
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/owner-rights-XXXXXX"));
    chmod(QFile::encodeName(work.path()).constData(), 0755);
    const QString local = work.path() + QStringLiteral("/source");
    QFile source(local);
    source.open(QIODevice::WriteOnly);
    source.write(QByteArray(4096, 's'));
    source.close();
    chmod(QFile::encodeName(local).constData(), 0644);

    std::vector<double> asRoot, asOwner;
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            asRoot.push_back(runOnce(work.path(), local, files, 0, 0));
            asOwner.push_back(runOnce(work.path(), local, files, account->pw_uid, account->pw_gid));
        } else {
            asOwner.push_back(runOnce(work.path(), local, files, account->pw_uid, account->pw_gid));
            asRoot.push_back(runOnce(work.path(), local, files, 0, 0));
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double root = median(asRoot), owner = median(asOwner);
    std::printf("%d files, 4 steps each, median of %d runs\n", files, runs);
    std::printf("root's plan:   %8.1f ms  (%.1f us per file)\n", root, root * 1000.0 / files);
    std::printf("owner's plan:  %8.1f ms  (%.1f us per file)\n", owner, owner * 1000.0 / files);
    std::printf("switch cost:   %8.1f us per file (%.1f%%)\n", (owner - root) * 1000.0 / files, (owner / root - 1.0) * 100.0);

    // One lend of the owner's identity and its return, alone.
    const RVThreadFSIdentity::Identity identity{account->pw_uid, account->pw_gid, {account->pw_gid}};
    constexpr int kLends = 100000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kLends; ++i)
        const RVThreadFSIdentity::Lend lend(identity);
    std::printf("one lend and return: %.2f us\n", double(timer.nsecsElapsed()) / 1e3 / kLends);
    return 0;
}
