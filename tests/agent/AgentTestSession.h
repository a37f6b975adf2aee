#pragma once
// The private bus (and, when a test starts one, the daemon) that the agent's test program runs on.

#include "tests/support/DaemonSession.h"
#include "tests/support/TestSupport.h"

#include <sys/stat.h>

namespace AgentTest {

TestSupport::TemporaryFolder &folder();
TestSupport::DaemonSession &session();

// Set in the environment of a case that an outer case runs again as another account.
inline constexpr char kInnerRun[] = "RAVLO_AGENT_TEST_INNER_RUN";
bool isInnerRun();

} // namespace AgentTest
