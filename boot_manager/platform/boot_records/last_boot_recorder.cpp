/*
 * Keeps the LastBoot and FastBootOption records that a later boot's decision relies on. At
 * ready-to-boot the notification drops the records, counts an existing one up, or creates one from
 * the first active entry of BootOrder. The policy in gBootRecords supplies the option number and
 * tells whether a stored record was accepted. When a UEFI option is recorded, FastBootOption is
 * written before LastBoot, so a failure in the first leaves the second unwritten.
 */
#include "boot_manager/platform/boot_records/last_boot_recorder.h"

#include "boot_manager/core/load_options/boot_order.h"
#include "boot_manager/core/load_options/load_option_format.h"
#include "boot_manager/core/variables/read_variable.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/boot_records/fast_boot_option.h"
#include "boot_manager/platform/boot_records/last_boot_record.h"
#include "boot_manager/platform/fast_path/fast_path_state.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/dxe_signals.h"

BOOLEAN IsActiveOption(const UINT8 *LoadOption, UINTN Size) {
  LoadOptionFields option;
  if (!DecodeLoadOption(LoadOption, Size, &option)) return FALSE;
  return (option.Attributes & LOAD_OPTION_ACTIVE) != 0;
}

// The read comes first for two reasons: a variable that does not exist is not created, and the
// write needs the stored attributes, since SetVariable rejects an existing variable whose
// attributes differ. A value longer than four bytes fails the read and stays as it is.
void ResetLastBootFailed() {
  EFI_RUNTIME_SERVICES *rt = gServices.RuntimeServices;
  UINT32 attributes = 0;
  UINT32 value = 0;
  UINTN size = sizeof value;
  if (EFI_ERROR(rt->GetVariable(kLastBootFailedName, &FastBootVariableGuid, &attributes, &size, &value)))
    return;
  value = 0;
  rt->SetVariable(kLastBootFailedName, &FastBootVariableGuid, attributes, sizeof value, &value);
}

// The fast-path flag and LastBootFailed are reset whatever the policy says; only the deletion of
// LastBoot depends on an accepted record.
void ClearLastBoot() {
  gFastPath.DirectBootStarted = FALSE;
  ResetLastBootFailed();
  if (gBootRecords.Policy == NULL || gBootRecords.Policy->LastBootValid == 0) return;
  EFI_RUNTIME_SERVICES *rt = gServices.RuntimeServices;
  LastBootRecord record;
  UINT32 attributes = 0;
  UINTN size = sizeof record;
  // The content is not used. The read supplies the attributes for the call below, where a data
  // size of 0 deletes the variable.
  if (EFI_ERROR(rt->GetVariable(kLastBootName, &FastBootVariableGuid, &attributes, &size, &record))) return;
  rt->SetVariable(kLastBootName, &FastBootVariableGuid, attributes, 0, NULL);
}

namespace {

BOOLEAN BootMenuWasUsed() {
  UINT32 marker = 0;
  UINTN size = sizeof marker;
  if (EFI_ERROR(gServices.RuntimeServices->GetVariable(kBbsPopupCalledName, &FastBootVariableGuid, NULL,
                                                       &size, &marker)))
    return FALSE;
  return marker == kBootMenuChoiceMarker;
}

// The stored record, when there is one of exactly the record's size.
BOOLEAN ReadLastBoot(LastBootRecord *Record) {
  // The caller fills this same structure in when no record exists, so it has to be all zero for
  // the reserved bytes and flags of a new record to start at 0.
  ZeroBytes(Record, sizeof *Record);
  UINTN size = sizeof *Record;
  if (EFI_ERROR(
          gServices.RuntimeServices->GetVariable(kLastBootName, &FastBootVariableGuid, NULL, &size, Record)))
    return FALSE;
  // GetVariable also succeeds for a shorter value. A 20-byte variable would fill only part of the
  // structure, so it is wiped again and treated as no record.
  if (size == sizeof *Record) return TRUE;
  ZeroBytes(Record, sizeof *Record);
  return FALSE;
}

void WriteLastBoot(const LastBootRecord &Record) {
  gServices.RuntimeServices->SetVariable(kLastBootName, &FastBootVariableGuid, kBootRecordAttributes,
                                         sizeof Record, &Record);
}

BOOLEAN StartsWithBbsNode(const UINT8 *Option, UINTN Size) {
  LoadOptionFields fields;
  return DecodeLoadOption(Option, Size, &fields) && fields.FilePathList->Type == BBS_DEVICE_PATH;
}

// A new record for the first active option of BootOrder, written when it could be made.
void RecordFirstActiveOption(LastBootRecord *Record) {
  BootOrderEntries order = {};
  if (EFI_ERROR(ReadBootOrder(&order))) return;
  void *option = NULL;
  UINTN optionSize = 0;
  BOOLEAN found = FALSE;
  UINT16 number = 0;
  // With a BootOrder of 0003, 0001 and only Boot0001 active, the second pass sets number to 1 and
  // ends the loop. The option buffer then still holds that entry's value, which the code below
  // needs.
  for (UINTN i = 0; i < order.Count && !found; ++i) {
    BootOptionName name;
    FormatBootOptionName(order.Numbers[i], HexDigits::Upper, name);
    if (EFI_ERROR(ReadVariableInto(name, &EFI_GLOBAL_VARIABLE_GUID, NULL, &optionSize, &option))) break;
    if (IsActiveOption(static_cast<const UINT8 *>(option), optionSize)) {
      found = TRUE;
      number = order.Numbers[i];
    }
  }
  PoolFree(order.Numbers);
  if (!found) {
    // The buffer may hold the last inactive option that was read, so it is released on this way
    // out too.
    PoolFree(option);
    return;
  }

  Record->BootOptionNumber = number;
  Record->RepeatCount = 0;
  EFI_STATUS status = EFI_SUCCESS;
  const UINT8 *bytes = static_cast<const UINT8 *>(option);
  if (StartsWithBbsNode(bytes, optionSize)) {
    // Only the two known bits are touched. From a zeroed record the flags end as 0x00 for a legacy
    // option and 0x01 for a UEFI one.
    Record->BootFlags &= static_cast<UINT8>(~(kLastBootFlagUefi | kLastBootFlagBit1));
  } else {
    Record->BootFlags = static_cast<UINT8>((Record->BootFlags | kLastBootFlagUefi) & ~kLastBootFlagBit1);
    // Must come before WriteLastBoot: a UEFI LastBoot record without a matching FastBootOption
    // would name an option whose path was not stored.
    status = WriteFastBootOption(bytes, optionSize);
  }
  PoolFree(option);
  if (!EFI_ERROR(status)) WriteLastBoot(*Record);
}

}  // namespace

void EFIAPI RecordLastBoot(EFI_EVENT Event, void *Context) {
  if (BootMenuWasUsed()) {
    ClearLastBoot();
  } else {
    LastBootRecord record;
    if (ReadLastBoot(&record)) {
      // A record is created with 0, so the next ready-to-boot that finds it stores 1 and the one
      // after that 2.
      record.RepeatCount += 1;
      // Without a policy the number already in the record is kept.
      if (gBootRecords.Policy != NULL) record.BootOptionNumber = gBootRecords.Policy->LastBootOption;
      WriteLastBoot(record);
    } else {
      RecordFirstActiveOption(&record);
    }
  }
  gServices.BootServices->CloseEvent(Event);
}

EFI_STATUS RegisterLastBootRecorder() {
  EFI_EVENT event = NULL;
  const EFI_STATUS status = gServices.BootServices->CreateEventEx(
      EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordLastBoot, NULL, &EFI_EVENT_GROUP_READY_TO_BOOT, &event);
  if (EFI_ERROR(status)) return status;
  // The event is deliberately left open here: a boot without an accepted record still has to reach
  // RecordLastBoot, which can create the first one.
  if (gBootRecords.Policy == NULL || gBootRecords.Policy->LastBootValid == 0) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}
