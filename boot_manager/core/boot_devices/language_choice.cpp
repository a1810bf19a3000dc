/*
 * Picks one entry from a ";"-separated language list and copies it into a fixed buffer.
 * ChooseLanguage tries the candidates in order against the list and, when none matches, hands over
 * to SupportedLanguageAt for entry 0. Both walk the list in place with EntryLength and clear the
 * output first, so a FALSE result leaves an empty string.
 */
#include "boot_manager/core/boot_devices/language_choice.h"

namespace {

// The entry of Supported starting at Start: its length up to ";" or the terminator.
UINTN EntryLength(const CHAR8 *Start) {
  UINTN length = 0;
  while (Start[length] != '\0' && Start[length] != ';') ++length;
  return length;
}

// An entry ends at EntryLength, not at a zero byte, so the bound is tested before Entry is read.
// Candidate "en-GB" against entry "en" fails at i = 2.
BOOLEAN Matches(const CHAR8 *Candidate, const CHAR8 *Entry, UINTN EntryLength) {
  for (UINTN i = 0;; ++i) {
    if (Candidate[i] == '\0') return TRUE;  // the candidate is a prefix of the entry
    if (i >= EntryLength || Candidate[i] != Entry[i]) return FALSE;
    if (Candidate[i] == '-') return TRUE;  // agree up to and including the candidate's "-"
  }
}

BOOLEAN CopyEntry(const CHAR8 *Entry, UINTN Length, CHAR8 (&Out)[kLanguageCodeSize]) {
  if (Length == 0 || Length >= kLanguageCodeSize) return FALSE;
  for (UINTN i = 0; i < Length; ++i) Out[i] = Entry[i];
  Out[Length] = '\0';
  return TRUE;
}

}  // namespace

BOOLEAN SupportedLanguageAt(const CHAR8 *Supported, UINTN Index, CHAR8 (&Language)[kLanguageCodeSize]) {
  Language[0] = '\0';
  if (Supported == NULL) return FALSE;
  const CHAR8 *entry = Supported;
  for (UINTN i = 0;; ++i) {
    const UINTN length = EntryLength(entry);
    if (i == Index) return CopyEntry(entry, length, Language);
    if (entry[length] == '\0') return FALSE;
    entry += length + 1;
  }
}

BOOLEAN ChooseLanguage(const CHAR8 *const *Candidates, UINTN CandidateCount, const CHAR8 *Supported,
                       CHAR8 (&Chosen)[kLanguageCodeSize]) {
  Chosen[0] = '\0';
  if (Supported == NULL) return FALSE;
  for (UINTN c = 0; c < CandidateCount; ++c) {
    if (Candidates[c] == NULL || Candidates[c][0] == '\0') continue;
    for (const CHAR8 *entry = Supported;;) {
      const UINTN length = EntryLength(entry);
      // An entry too long for CopyEntry is not chosen, and the search goes on with the next one.
      if (length > 0 && Matches(Candidates[c], entry, length) && CopyEntry(entry, length, Chosen))
        return TRUE;
      if (entry[length] == '\0') break;
      entry += length + 1;
    }
  }
  return SupportedLanguageAt(Supported, 0, Chosen);
}
