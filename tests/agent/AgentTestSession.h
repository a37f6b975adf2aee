#pragma once
// The private bus (and, when a test starts one, the daemon) that the agent's test program runs on.

#include "tests/support/DaemonSession.h"
#include "tests/support/TestSupport.h"

#include <sys/stat.h>

namespace AgentTest {

TestSupport::TemporaryFolder &folder();
TestSupport::DaemonSession &session();

} // namespace AgentTest
