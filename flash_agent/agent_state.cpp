/*
 * Holds the agent's one shared state object and its host-build reset.
 */
#include "flash_agent/agent_state.h"

#include "flash_agent/config_block.h"

AgentState gAgent;

#if !defined(_WIN32)
#include <string.h>

void ResetAgentState() {
  memset(&gAgent, 0, sizeof(gAgent));
  RestoreConfigurationDefaults();
}
#endif
