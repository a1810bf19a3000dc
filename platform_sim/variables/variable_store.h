// The simulated UEFI variable store: GetVariable/SetVariable/GetNextVariableName semantics
// as real firmware stores apply them, a journal of every change for the boot report, and
// non-volatile storage that survives Reboot().
//
// Authenticated writes: EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS is deprecated and refused
// with EFI_UNSUPPORTED. With EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS the data must
// start with an EFI_VARIABLE_AUTHENTICATION_2 descriptor (time stamp + WIN_CERTIFICATE_UEFI_GUID);
// the descriptor is checked for shape and stripped, the payload stored, and the attribute bit
// kept (GetVariable reports it, as for db/dbx on real machines). The signature is not checked
// unless a verifier is installed (SetAuthenticatedWriteVerifier); without one every well-formed
// authenticated write is accepted as if its signer were trusted.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "firmware_support/uefi/system_table.h"

namespace sim {

inline constexpr UINT32 kVariableAttributeMask =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

struct Variable {
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;  // as stored (never APPEND_WRITE)
  std::vector<uint8_t> data;
};

enum class VariableChangeKind : uint8_t { Created, Changed, Unchanged, Deleted };
const char *ToString(VariableChangeKind kind);

// One successful SetVariable. Unchanged: the same attributes and bytes were written again.
struct VariableChange {
  VariableChangeKind kind;
  std::u16string name;
  EFI_GUID guid;
  UINT32 old_attributes;  // 0 when created
  UINT32 new_attributes;  // 0 when deleted
  size_t old_size;
  size_t new_size;
  std::vector<uint8_t> old_data;
  std::vector<uint8_t> new_data;
  bool append;  // written with EFI_VARIABLE_APPEND_WRITE
};

// A SetVariable the store turned down, with the status it returned.
struct RefusedWrite {
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;
  size_t size;
  EFI_STATUS status;
};

struct VariableStoreLimits {
  uint64_t non_volatile_bytes = 128 * 1024;  // storage for NV variables
  uint64_t volatile_bytes = 64 * 1024;
  uint64_t max_variable_bytes = 32 * 1024;  // name (with terminator) + data of one variable
  uint64_t per_variable_overhead = 64;      // header bytes each variable costs in storage
};

class VariableStore {
 public:
  // Called for a well-formed time-based authenticated write: the variable as it would be
  // stored and the raw EFI_VARIABLE_AUTHENTICATION_2 bytes. Return EFI_SUCCESS to accept or
  // an error (normally EFI_SECURITY_VIOLATION) to refuse.
  using AuthenticatedWriteVerifier =
      std::function<EFI_STATUS(const Variable &candidate, std::span<const uint8_t> authentication)>;

  VariableStore() = default;
  explicit VariableStore(VariableStoreLimits limits) : limits_(limits) {}
  // A copy has an index of its own; a move keeps the list's elements and so the index.
  VariableStore(const VariableStore &other);
  VariableStore &operator=(const VariableStore &other);
  VariableStore(VariableStore &&) = default;
  VariableStore &operator=(VariableStore &&) = default;

  // UEFI runtime-service semantics (the EFIAPI thunks of RuntimeServices forward here).
  EFI_STATUS GetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *data_size,
                         void *data) const;
  EFI_STATUS SetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN data_size,
                         const void *data);
  EFI_STATUS GetNextVariableName(UINTN *name_size, CHAR16 *name, EFI_GUID *guid) const;
  EFI_STATUS QueryVariableInfo(UINT32 attributes, UINT64 *maximum_storage, UINT64 *remaining_storage,
                               UINT64 *maximum_variable_size) const;

  // Convenience forms for tests and tools (same rules as SetVariable).
  EFI_STATUS Set(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes,
                 std::span<const uint8_t> data);
  const Variable *Find(std::u16string_view name, const EFI_GUID &guid) const;

  // Places a variable as platform set-up would (scenario, efivarfs import): no journal entry,
  // no write rules beyond a valid name and attributes; replaces an existing one.
  EFI_STATUS Load(Variable variable);
  // Variables in storage order (the order GetNextVariableName walks), as a copy.
  std::vector<Variable> Variables() const { return {variables_.begin(), variables_.end()}; }
  size_t VariableCount() const { return variables_.size(); }

  // Read-only variables refuse SetVariable with EFI_WRITE_PROTECTED (variable lock).
  void Lock(std::u16string_view name, const EFI_GUID &guid);

  void SetAuthenticatedWriteVerifier(AuthenticatedWriteVerifier verifier) { verifier_ = std::move(verifier); }

  // A platform reset: volatile variables and locks vanish (firmware sets locks anew each
  // boot); non-volatile variables and the journal are kept.
  void Reboot();

  const std::vector<VariableChange> &Journal() const { return journal_; }
  const std::vector<RefusedWrite> &Refused() const { return refused_; }
  void ClearJournal() {
    journal_.clear();
    refused_.clear();
  }

  uint64_t UsedBytes(bool non_volatile) const;

 private:
  EFI_STATUS SetChecked(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes,
                        std::span<const uint8_t> data);
  // Storage order is a list, found through a hashed index by name and GUID, so that a store of
  // many variables costs one lookup per call rather than a walk of all of them. The index keys
  // view the names held by the list's elements, which neither move nor change.
  using Storage = std::list<Variable>;
  using Key = std::pair<std::u16string_view, EFI_GUID>;
  struct KeyHash {
    size_t operator()(const Key &key) const;
  };
  Storage::iterator Locate(std::u16string_view name, const EFI_GUID &guid);
  Storage::const_iterator Locate(std::u16string_view name, const EFI_GUID &guid) const;
  void Insert(Variable variable);
  void Erase(Storage::iterator it);
  void SetData(Variable &variable, std::vector<uint8_t> data);
  uint64_t Cost(size_t name_chars, size_t data_size) const;
  uint64_t &Used(UINT32 attributes);

  VariableStoreLimits limits_;
  Storage variables_;
  std::unordered_map<Key, Storage::iterator, KeyHash> index_;
  uint64_t used_volatile_ = 0, used_non_volatile_ = 0;
  std::vector<std::pair<std::u16string, EFI_GUID>> locked_;
  std::vector<VariableChange> journal_;
  std::vector<RefusedWrite> refused_;
  AuthenticatedWriteVerifier verifier_;
};

// The longest variable name the store accepts, in characters without the terminator.
inline constexpr size_t kMaxVariableNameChars = 1024;

// Length of a NUL-terminated CHAR16 string, bounded by max_chars; nullopt when no terminator
// lies within the bound.
std::optional<size_t> BoundedStrLen16(const CHAR16 *text, size_t max_chars);

}  // namespace sim
