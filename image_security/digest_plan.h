// Which of the image's SHA-256/384/512 digests a database could hold: the verifier computes a
// digest only when db or dbx has a list that could match it (or a record needs it), since each
// digest is a pass over the whole image.
#pragma once

#include "firmware_support/uefi/base.h"
#include "image_security/authenticode_digest.h"

struct DigestPlan {
  // By digest index: a list of that digest type and size is reachable in the database's walk,
  // or the database could not be read in full (then every digest may match, as an unreadable
  // dbx forbids everything). Index 0 (SHA-1) is never planned.
  BOOLEAN DbxMayMatch[kDigestAlgorithmCount];
  BOOLEAN DbMayMatch[kDigestAlgorithmCount];
};

// Reads dbx and db once. Anything but a well-formed chain of lists or an absent variable marks
// every digest of that database as a possible match, so a plan never hides a match.
void PlanImageDigests(DigestPlan *Plan);
