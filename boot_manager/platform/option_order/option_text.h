// Comparing option descriptions with the fixed texts the policies look for. Descriptions are
// pool copies that always carry their terminator; a walk is still capped.
#pragma once

#include "firmware_support/uefi/base.h"

// The same characters up to the terminator; FALSE when either is NULL.
BOOLEAN SameText(const CHAR16 *A, const CHAR16 *B);

// Part occurs in Text, case-sensitive; FALSE when Text is NULL.
BOOLEAN ContainsText(const CHAR16 *Text, const CHAR16 *Part);
