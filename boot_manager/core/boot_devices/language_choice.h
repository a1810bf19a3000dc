// Which language of a string package a lookup uses.
#pragma once

#include "firmware_support/uefi/base.h"

// The longest language code a choice keeps; longer supported entries are passed over.
inline constexpr UINTN kLanguageCodeSize = 32;

// Chooses among Supported (";"-separated, terminated) for the Candidates in order: a supported
// language matches a candidate when the candidate is a prefix of it, or when both agree up to and
// including a "-" of the candidate (so "en-GB" picks "en-US" when the package lacks "en-GB").
// The first candidate with a match decides; with none, the first supported language. The
// choice is copied, terminated, into Chosen; FALSE when Supported names no language.
BOOLEAN ChooseLanguage(const CHAR8 *const *Candidates, UINTN CandidateCount, const CHAR8 *Supported,
                       CHAR8 (&Chosen)[kLanguageCodeSize]);

// The Index-th entry (from 0) of Supported, terminated, into Language; FALSE past the last one.
BOOLEAN SupportedLanguageAt(const CHAR8 *Supported, UINTN Index, CHAR8 (&Language)[kLanguageCodeSize]);
