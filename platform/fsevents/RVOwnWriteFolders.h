#pragma once
// The folders the process itself writes in (a destination's folders), told to the file-system
// watchers as they are opened. A watcher that receives whole-filesystem events can then ask
// the kernel to stop reporting changes there before the first of the process's own writes,
// instead of reading and dropping an event for each of them.

#include <functional>

class RVOwnWriteFolders {
public:
    using Listener = std::function<void(int folderFd)>;

    // Listeners are called on the thread that opened the folder, with the descriptor valid
    // for the call only. removeListener waits for a call under way.
    static int addListener(Listener listener);
    static void removeListener(int token);

    // Called where the process opens a folder to write in.
    static void folderOpened(int folderFd);
};
