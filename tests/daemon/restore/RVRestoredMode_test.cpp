// The one rule every restore asks for the bits it gives: set-id bits stay only for the plan's
// owner, asking for her own file, saved as hers, not root.
#include "daemon/restore/RVRestoredMode.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(RVRestoredMode, SetIdBitsStayOnlyForTheOwnerAskingForHerOwnFile)
{
    using Context = RVRestoredMode::Context;
    const uid_t ann = 1001, bob = 1002;
    const gid_t annGroup = 1001, staff = 50;
    const Context own{ann, ann, annGroup, ann};
    const struct {
        const char *what;
        mode_t saved;
        std::optional<uid_t> savedUID;
        std::optional<gid_t> savedGID;
        Context context;
        mode_t expected;
    } cases[] = {
        {"hers, for her", 06755, ann, annGroup, own, 06755},
        {"hers, another group", 06755, ann, staff, own, 04755},
        {"no owner known", 06755, std::nullopt, annGroup, own, 0755},
        {"saved as root's", 04755, 0, 0, own, 0755},
        {"hers, for root", 06755, ann, annGroup, Context{0, 0, 0, ann}, 0755},
        {"hers, given to bob by root", 06755, ann, annGroup, Context{0, bob, bob, ann}, 0755},
        {"bob's, for bob by root", 06755, bob, bob, Context{0, bob, bob, bob}, 0755},
        {"root's plan, for root", 04755, 0, 0, Context{0, 0, 0, 0}, 0755},
        {"straight from a destination", 06755, ann, annGroup, Context{ann, ann, annGroup, std::nullopt}, 0755},
        {"other bits as saved", 01640, ann, annGroup, own, 01640},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RVRestoredMode::mode(c.saved | S_IFREG, c.savedUID, c.savedGID, c.context), c.expected) << c.what;
}
