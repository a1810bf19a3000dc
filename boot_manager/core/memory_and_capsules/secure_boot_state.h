// Whether Secure Boot is on in this boot, read once from "SecureBoot" and kept.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr UINT8 kSecureBootNotRead = 0xFF;
inline constexpr UINT8 kSecureBootOn = 1;

struct SecureBootState {
  UINT8 SecureBoot;  // the variable's byte; kSecureBootNotRead until read, 0 when it could not be
};

extern SecureBootState gSecureBootState;

void ResetSecureBootState();

// TRUE when "SecureBoot" reads 1.
BOOLEAN IsSecureBootEnabled();
