/*
 * Defines the shared gBootManager, zeroed so that counts and pointers start empty.
 */
#include "boot_manager/core/entry/boot_manager_state.h"

BootManagerState gBootManager = {};
