/*
 * Puts a filter in front of the boot service LocateHandleBuffer while the TDS protocol is present,
 * and later takes it out and sets the keyboards' toggle state. InstallTextInputOrderFilter saves
 * the old pointer in gDisplayHooks, TextInputOrderFilter calls through that pointer, and
 * RemoveFilterAndApplyToggleState restores it. The hooked flag in gDisplayHooks ties the steps
 * together: removal restores the pointer only after an installation.
 */
#include "boot_manager/platform/display/text_input_order.h"

#include "boot_manager/platform/display/display_guids.h"
#include "boot_manager/platform/display/display_state.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/tables.h"
#include "firmware_support/uefi/protocols/simple_text_input_ex.h"
#include "firmware_support/uefi/protocols/tds.h"

namespace {

BOOLEAN TdsPresent() {
  void *iface = NULL;
  return !EFI_ERROR(gServices.BootServices->LocateProtocol(&TdsProtocolGuid, NULL, &iface));
}

void ApplyToggleState(EFI_KEY_TOGGLE_STATE State) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *devices = NULL;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, NULL, &count,
                                       &devices)))
    return;
  for (UINTN i = 0; i < count; ++i) {
    void *iface = NULL;
    if (EFI_ERROR(bs->HandleProtocol(devices[i], &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &iface))) continue;
    auto *input = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(iface);
    EFI_KEY_TOGGLE_STATE state = State;
    input->SetState(input, &state);
  }
  PoolFree(devices);
}

}  // namespace

// Swaps in place, so {A, B, C} becomes {C, B, A}: handles between the ends keep their positions,
// and a second swap would bring back the first order.
void SwapFirstAndLastHandle(EFI_HANDLE *Handles, UINTN Count) {
  if (Handles == NULL || Count < 2) return;
  EFI_HANDLE first = Handles[0];
  Handles[0] = Handles[Count - 1];
  Handles[Count - 1] = first;
}

EFI_STATUS EFIAPI TextInputOrderFilter(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                       void *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (gDisplayHooks.SavedLocateHandleBuffer == NULL) return EFI_UNSUPPORTED;
  const EFI_STATUS status =
      gDisplayHooks.SavedLocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
  // An AllHandles search passes no protocol.
  if (!EFI_ERROR(status) && Protocol != NULL && *Protocol == EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID &&
      NoHandles != NULL && Buffer != NULL)
    SwapFirstAndLastHandle(*Buffer, *NoHandles);
  return status;
}

void InstallTextInputOrderFilter() {
  // A second installation would save the filter as its own predecessor, and each search would then
  // call itself without end.
  if (gDisplayHooks.LocateHandleBufferHooked || !TdsPresent()) return;
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  gDisplayHooks.SavedLocateHandleBuffer = bs->LocateHandleBuffer;
  bs->LocateHandleBuffer = TextInputOrderFilter;
  ResealTableHeader(bs, &bs->Hdr);
  gDisplayHooks.LocateHandleBufferHooked = TRUE;
}

void RemoveFilterAndApplyToggleState() {
  // Restored before the toggle state is applied, so the search in ApplyToggleState does not pass
  // through the filter.
  if (gDisplayHooks.LocateHandleBufferHooked) {
    EFI_BOOT_SERVICES *bs = gServices.BootServices;
    bs->LocateHandleBuffer = gDisplayHooks.SavedLocateHandleBuffer;
    ResealTableHeader(bs, &bs->Hdr);
    gDisplayHooks.LocateHandleBufferHooked = FALSE;
  }
  if (!TdsPresent()) return;
  EFI_KEY_TOGGLE_STATE state = 0;
  // A stored value larger than one toggle state fails the read with EFI_BUFFER_TOO_SMALL, and no
  // device is changed.
  UINTN size = sizeof state;
  if (EFI_ERROR(
          gServices.RuntimeServices->GetVariable(u"TdsToggleState", &TdsVariableGuid, NULL, &size, &state)))
    return;
  ApplyToggleState(state);
}
