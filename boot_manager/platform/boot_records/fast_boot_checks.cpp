/*
 * Judges from the first-boot flags, the boot mode with BootNext, and the capsule requests whether
 * fast boot may go on. Each check has two halves: a gather function reads variables, protocols or
 * HOBs into a facts structure, and a rule function without side effects turns the facts into TRUE
 * (go on) or FALSE (stop). The Check functions join the halves and stand in a table beside the
 * outcome that their refusal means. The boot-mode check needs gBootRecords.Policy to be located
 * beforehand, and it can also clear the last-boot record.
 */
#include "boot_manager/platform/boot_records/fast_boot_checks.h"

#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/boot_records/last_boot_recorder.h"
#include "firmware_support/services.h"
#include "firmware_support/tables.h"
#include "firmware_support/uefi/protocols/boot_state_services.h"

// The row with a NULL check ends the table and carries the outcome for the case that no check
// refused.
const FastBootCheckEntry FastBootChecks[] = {
    {CheckFirstBootOrder, FastBootOutcome::StoppedByFirstBootOrder},
    {CheckBootModeAndBootNext, FastBootOutcome::StoppedByBootModeOrBootNext},
    {CheckOsIndications, FastBootOutcome::StoppedByOsIndications},
    {NULL, FastBootOutcome::FastPathTaken},
};

const CHAR8 *FastBootOutcomeName(FastBootOutcome Outcome) {
  switch (Outcome) {
    case FastBootOutcome::NotDecided:
      return "not decided";
    case FastBootOutcome::PolicyAbsent:
      return "no fast-boot policy";
    case FastBootOutcome::FastBootDisabled:
      return "fast boot disabled";
    case FastBootOutcome::SetupUnreadable:
      return "Setup unreadable";
    case FastBootOutcome::StoppedByFirstBootOrder:
      return "stopped by CheckFirstBootOrder";
    case FastBootOutcome::StoppedByBootModeOrBootNext:
      return "stopped by CheckBootModeAndBootNext";
    case FastBootOutcome::StoppedByOsIndications:
      return "stopped by CheckOsIndications";
    case FastBootOutcome::FastPathTaken:
      return "fast path";
  }
  // Reached only by a value outside the cases above; without a default label a compiler can still
  // warn about an enumerator that has no name here.
  return "?";
}

// Both values must be 0. The gathered facts start at 0, so a missing variable or an absent
// protocol does not stop fast boot.
BOOLEAN FirstBootOrderAllowsFastBoot(const FirstBootOrderFacts &Facts) {
  return Facts.FirstBootOrder == 0 && Facts.PlatformFlag == 0;
}

BOOLEAN BootModeDropsBootRecords(UINT32 BootMode) {
  return BootMode == BOOT_ON_FLASH_UPDATE;
}

// On an S4 resume with IgnoreResumeRule 0 and LastBootValid 1, a ResumeCount of 1 gives TRUE even
// if BootNext exists, and 0 gives FALSE even if it does not. In every other boot with fast boot
// enabled, BootNext alone decides.
BOOLEAN BootModeAllowsFastBoot(const BootModeFacts &Facts) {
  if (Facts.FastBootEnabled == 0) return FALSE;
  // Resuming from hibernation the policy's resume count alone decides, BootNext or not.
  if (Facts.IgnoreResumeRule == 0 && Facts.BootMode == BOOT_ON_S4_RESUME && Facts.LastBootValid != 0)
    return Facts.ResumeCount > 0;
  return !Facts.BootNextExists;
}

BOOLEAN OsIndicationsAllowFastBoot(const OsIndicationsFacts &Facts) {
  if (Facts.CapsuleHobPresent) return FALSE;
  // A value of 0x5 has bit 0x4 set and stops fast boot, 0x1 does not; a variable that could not be
  // read counts as no request.
  if (Facts.OsIndicationsRead && (Facts.OsIndications & kOsIndicationFileCapsuleDelivery) != 0) return FALSE;
  return TRUE;
}

namespace {

// Size is this function's own copy, so the length GetVariable writes back is lost. A shorter value
// succeeds and fills only the first bytes, so callers must zero Value beforehand.
EFI_STATUS ReadFixedVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINTN Size, void *Value) {
  return gServices.RuntimeServices->GetVariable(Name, Guid, NULL, &Size, Value);
}

FirstBootOrderFacts GatherFirstBootOrderFacts() {
  FirstBootOrderFacts facts = {};
  ReadFixedVariable(kFirstBootOrderName, &FirstBootOrderGuid, sizeof facts.FirstBootOrder,
                    &facts.FirstBootOrder);
  void *iface = NULL;
  if (!EFI_ERROR(gServices.BootServices->LocateProtocol(&FirstBootFlagProtocolGuid, NULL, &iface)) &&
      iface != NULL) {
    auto *service = static_cast<FirstBootFlagProtocol *>(iface);
    // The function is called only at the exact revision expected; at any other the flag stays 0.
    if (service->Revision == kFirstBootFlagRevision && service->ReadFirstBootFlag != NULL)
      service->ReadFirstBootFlag(&facts.PlatformFlag);
  }
  return facts;
}

BootModeFacts GatherBootModeFacts() {
  BootModeFacts facts = {};
  const FastBootPolicy *policy = gBootRecords.Policy;
  // Without a policy FastBootEnabled stays 0, which the rule turns into FALSE.
  if (policy != NULL) {
    facts.FastBootEnabled = policy->FastBootEnabled;
    facts.IgnoreResumeRule = policy->IgnoreResumeRule;
    facts.LastBootValid = policy->LastBootValid;
    facts.ResumeCount = policy->ResumeCount;
  }
  facts.BootMode = gBootManager.BootMode;
  UINT16 bootNext = 0;
  const EFI_STATUS status =
      ReadFixedVariable(kBootNextName, &EFI_GLOBAL_VARIABLE_GUID, sizeof bootNext, &bootNext);
  // A BootNext too long for its two bytes exists all the same.
  facts.BootNextExists = !EFI_ERROR(status) || status == EFI_BUFFER_TOO_SMALL;
  return facts;
}

OsIndicationsFacts GatherOsIndicationsFacts() {
  OsIndicationsFacts facts = {};
  facts.CapsuleHobPresent = FindNextHob(EFI_HOB_TYPE_UEFI_CAPSULE, GetHobList()) != NULL;
  facts.OsIndicationsRead = !EFI_ERROR(ReadFixedVariable(kOsIndicationsName, &EFI_GLOBAL_VARIABLE_GUID,
                                                         sizeof facts.OsIndications, &facts.OsIndications));
  return facts;
}

}  // namespace

BOOLEAN CheckFirstBootOrder(UINT8 *Setup) {
  return FirstBootOrderAllowsFastBoot(GatherFirstBootOrderFacts());
}

BOOLEAN CheckBootModeAndBootNext(UINT8 *Setup) {
  // Leaves before the facts are gathered, so with fast boot off BootNext is not read and the
  // last-boot record is not cleared.
  if (gBootRecords.Policy == NULL || gBootRecords.Policy->FastBootEnabled == 0) return FALSE;
  const BootModeFacts facts = GatherBootModeFacts();
  // Does not depend on the rule's answer: a flash-update boot without BootNext clears the record
  // and still returns TRUE.
  if (BootModeDropsBootRecords(facts.BootMode)) ClearLastBoot();
  return BootModeAllowsFastBoot(facts);
}

BOOLEAN CheckOsIndications(UINT8 *Setup) {
  return OsIndicationsAllowFastBoot(GatherOsIndicationsFacts());
}
