/*
 * Holds the simulated UEFI variables in a sequence, with an index for lookup and running byte
 * totals for volatile and non-volatile storage. A write passes from SetVariable through Set to
 * SetChecked, which makes every check before it changes anything and journals what it did; the two
 * outer methods log refusals. Insert, Erase, SetData and Load keep the sequence, index and totals
 * in step, so stored variables must not be altered around them. The index refers to names and
 * positions inside the sequence, so elements must stay in place while indexed. Load skips the
 * journal, locks and capacity limits, and Reboot drops volatile variables and locks.
 */
#include "platform_sim/variables/variable_store.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform_sim/boot/guid_util.h"

namespace sim {

namespace {

// A write with both of these bits clear is a deletion.
constexpr UINT32 kAccessBits = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kHwErrRequired =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr size_t kMaxNameChars = kMaxVariableNameChars;

// EFI_VARIABLE_AUTHENTICATION_2: EFI_TIME, then WIN_CERTIFICATE_UEFI_GUID (dwLength,
// wRevision, wCertificateType, CertType GUID, CertData).
constexpr size_t kAuth2TimeSize = sizeof(EFI_TIME);
constexpr size_t kWinCertHeaderSize = 8;
constexpr size_t kWinCertUefiGuidSize = kWinCertHeaderSize + sizeof(EFI_GUID);
constexpr UINT16 kWinCertRevision = 0x0200;
constexpr UINT16 kWinCertTypeEfiGuid = 0x0EF1;
constexpr EFI_GUID kCertTypePkcs7Guid =
    FW_GUID(0x4AAFD29D, 0x68DF, 0x49EE, 0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7);

// Size of the EFI_VARIABLE_AUTHENTICATION_2 descriptor that leads `data`, or 0 when malformed.
size_t Auth2DescriptorSize(std::span<const uint8_t> data) {
  // Time and certificate header take 16 + 24 = 40 bytes. This check also keeps the subtraction in
  // the length test below from wrapping.
  if (data.size() < kAuth2TimeSize + kWinCertUefiGuidSize) return 0;
  UINT32 length;
  UINT16 revision, type;
  EFI_GUID cert_type;
  // Copied out field by field, since the descriptor may start at any byte address.
  std::memcpy(&length, data.data() + kAuth2TimeSize, 4);
  std::memcpy(&revision, data.data() + kAuth2TimeSize + 4, 2);
  std::memcpy(&type, data.data() + kAuth2TimeSize + 6, 2);
  std::memcpy(&cert_type, data.data() + kAuth2TimeSize + 8, sizeof cert_type);
  if (revision != kWinCertRevision || type != kWinCertTypeEfiGuid || !(cert_type == kCertTypePkcs7Guid))
    return 0;
  // The length counts the certificate header itself, so less than 24 is malformed, and it may not
  // reach past the data. A length of 24 gives a 40-byte descriptor; 50 bytes of data then leave a
  // payload of 10.
  if (length < kWinCertUefiGuidSize || length > data.size() - kAuth2TimeSize) return 0;
  return kAuth2TimeSize + length;
}

}  // namespace

const char *ToString(VariableChangeKind kind) {
  switch (kind) {
    case VariableChangeKind::Created:
      return "created";
    case VariableChangeKind::Changed:
      return "changed";
    case VariableChangeKind::Unchanged:
      return "rewritten unchanged";
    case VariableChangeKind::Deleted:
      return "deleted";
  }
  return "?";
}

// The NUL must be among the first max_chars units, so the longest accepted string has max_chars -
// 1 characters. Nothing past max_chars is read.
std::optional<size_t> BoundedStrLen16(const CHAR16 *text, size_t max_chars) {
  for (size_t i = 0; i < max_chars; ++i)
    if (text[i] == 0) return i;
  return std::nullopt;
}

size_t VariableStore::KeyHash::operator()(const Key &key) const {
  // The name is hashed by content, so a view into a caller's buffer finds the entry whose key
  // views the stored name.
  return std::hash<std::u16string_view>()(key.first) ^ (GuidHash()(key.second) * 0x9E3779B97F4A7C15ULL);
}

VariableStore::VariableStore(const VariableStore &other)
    : limits_(other.limits_),
      locked_(other.locked_),
      journal_(other.journal_),
      refused_(other.refused_),
      verifier_(other.verifier_) {
  // The index is not copied, as its entries point into the other store. Inserting each variable
  // again builds an index over this store's own names and adds up the totals anew.
  for (const Variable &v : other.variables_) Insert(v);
}

VariableStore &VariableStore::operator=(const VariableStore &other) {
  // The full copy is made before this store changes, so a failed copy leaves it as it was. The
  // assignment of the temporary has to be a move; a copy assignment would call itself again.
  if (this != &other) *this = VariableStore(other);
  return *this;
}

VariableStore::Storage::iterator VariableStore::Locate(std::u16string_view name, const EFI_GUID &guid) {
  auto found = index_.find(std::pair(name, guid));
  return found == index_.end() ? variables_.end() : found->second;
}

VariableStore::Storage::const_iterator VariableStore::Locate(std::u16string_view name,
                                                             const EFI_GUID &guid) const {
  auto found = index_.find(std::pair(name, guid));
  return found == index_.end() ? variables_.end() : Storage::const_iterator(found->second);
}

// Returns the counter itself for callers to adjust. Pass the attributes the variable is counted
// under, or the wrong total changes.
uint64_t &VariableStore::Used(UINT32 attributes) {
  return (attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? used_non_volatile_ : used_volatile_;
}

// The caller must have checked that the name and GUID are not present: the index would keep its
// old entry while the sequence gained a second variable.
void VariableStore::Insert(Variable variable) {
  Used(variable.attributes) += Cost(variable.name.size(), variable.data.size());
  variables_.push_back(std::move(variable));
  // The key must view the name inside the sequence, so it is made only after the variable has
  // moved there.
  const auto it = std::prev(variables_.end());
  index_.emplace(std::pair(std::u16string_view(it->name), it->guid), it);
}

void VariableStore::Erase(Storage::iterator it) {
  Used(it->attributes) -= Cost(it->name.size(), it->data.size());
  // The index entry goes first, because its key views the name that is destroyed with the element.
  index_.erase(std::pair(std::u16string_view(it->name), it->guid));
  variables_.erase(it);
}

// Takes the old cost off before the data is replaced and adds the new one after. Attributes stay
// as they are, so one counter serves both steps.
void VariableStore::SetData(Variable &variable, std::vector<uint8_t> data) {
  uint64_t &used = Used(variable.attributes);
  used -= Cost(variable.name.size(), variable.data.size());
  variable.data = std::move(data);
  used += Cost(variable.name.size(), variable.data.size());
}

// The result points into the store: later writes show through it, and it dangles once the variable
// is deleted.
const Variable *VariableStore::Find(std::u16string_view name, const EFI_GUID &guid) const {
  auto it = Locate(name, guid);
  return it == variables_.end() ? nullptr : &*it;
}

uint64_t VariableStore::Cost(size_t name_chars, size_t data_size) const {
  // The name counts with its NUL: 8 characters and 10 data bytes cost 18 + 10 = 28 plus the
  // overhead.
  return limits_.per_variable_overhead + (name_chars + 1) * sizeof(CHAR16) + data_size;
}

uint64_t VariableStore::UsedBytes(bool non_volatile) const {
  return non_volatile ? used_non_volatile_ : used_volatile_;
}

EFI_STATUS VariableStore::GetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
                                      UINTN *data_size, void *data) const {
  if (name == nullptr || guid == nullptr || data_size == nullptr) return EFI_INVALID_PARAMETER;
  auto length = BoundedStrLen16(name, kMaxNameChars);
  // A name with no NUL within the limit is reported as not found here, while SetVariable calls it
  // an invalid parameter.
  if (!length) return EFI_NOT_FOUND;
  auto it = Locate(std::u16string_view(name, *length), *guid);
  if (it == variables_.end()) return EFI_NOT_FOUND;
  // Tested before the null check on data, so a caller can pass a size of 0 and no buffer to learn
  // the size and attributes.
  if (*data_size < it->data.size()) {
    *data_size = it->data.size();
    if (attributes != nullptr) *attributes = it->attributes;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(data, it->data.data(), it->data.size());
  *data_size = it->data.size();
  if (attributes != nullptr) *attributes = it->attributes;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::SetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes,
                                      UINTN data_size, const void *data) {
  // Stays empty when the name is null or unterminated, and the refusal is then logged without a
  // name.
  std::u16string_view view;
  EFI_STATUS status = EFI_SUCCESS;
  if (name == nullptr || guid == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else if (auto length = BoundedStrLen16(name, kMaxNameChars); !length) {
    status = EFI_INVALID_PARAMETER;
  } else {
    view = std::u16string_view(name, *length);
    if (data_size != 0 && data == nullptr) status = EFI_INVALID_PARAMETER;
  }
  if (status != EFI_SUCCESS) {
    // These failures never reach Set, so they are logged here; later ones are logged there, and no
    // refusal appears twice.
    refused_.push_back({std::u16string(view), guid ? *guid : EFI_GUID{}, attributes, data_size, status});
    return status;
  }
  return Set(view, *guid, attributes,
             std::span<const uint8_t>(static_cast<const uint8_t *>(data), data == nullptr ? 0 : data_size));
}

EFI_STATUS VariableStore::Set(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes,
                              std::span<const uint8_t> data) {
  EFI_STATUS status = SetChecked(name, guid, attributes, data);
  if (EFI_ERROR(status)) refused_.push_back({std::u16string(name), guid, attributes, data.size(), status});
  return status;
}

// Works out the state the write would leave, tests it, then journals and applies it. An error
// return leaves the variables, totals and journal untouched.
EFI_STATUS VariableStore::SetChecked(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes,
                                     std::span<const uint8_t> data) {
  if (name.empty()) return EFI_INVALID_PARAMETER;
  if ((attributes & ~(kVariableAttributeMask | EFI_VARIABLE_APPEND_WRITE)) != 0) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) return EFI_UNSUPPORTED;
  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Append describes this one write and is not kept, so comparisons with a stored variable must
  // use `stored`.
  const UINT32 stored = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  if ((stored & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (stored & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)
    return EFI_INVALID_PARAMETER;
  // Hardware error records need all three attributes and a name beginning with HwErrRec.
  if ((stored & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 &&
      ((stored & kHwErrRequired) != kHwErrRequired || name.substr(0, 8) != u"HwErrRec"))
    return EFI_INVALID_PARAMETER;
  // Checked before the variable is looked up, so a lock also refuses deletion, and creation of a
  // name that does not exist yet.
  for (const auto &[locked_name, locked_guid] : locked_)
    if (locked_guid == guid && locked_name == name) return EFI_WRITE_PROTECTED;

  // A time-based authenticated write carries its descriptor in front of the payload.
  std::span<const uint8_t> authentication;
  std::span<const uint8_t> payload = data;
  const bool authenticated = (stored & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
  if (authenticated) {
    size_t descriptor = Auth2DescriptorSize(data);
    if (descriptor == 0) return EFI_SECURITY_VIOLATION;
    authentication = data.first(descriptor);
    // Only the payload is stored and counted. A non-append write made up of the descriptor alone
    // has an empty payload and so deletes the variable.
    payload = data.subspan(descriptor);
  }

  auto it = Locate(name, guid);
  const bool exists = it != variables_.end();
  // Appending no data is not a deletion, unless the access bits are clear too.
  const bool remove = (stored & kAccessBits) == 0 || (payload.empty() && !append);

  if (remove) {
    if (!exists) return EFI_NOT_FOUND;
    // A deletion by empty payload must repeat the stored attributes; one by cleared access bits
    // need not.
    if ((stored & kAccessBits) != 0 && it->attributes != stored) return EFI_INVALID_PARAMETER;
    if (authenticated && verifier_) {
      // The verifier is shown the state the write would leave, here the variable with no data.
      EFI_STATUS verdict = verifier_(Variable{std::u16string(name), guid, stored, {}}, authentication);
      if (EFI_ERROR(verdict)) return verdict;
    }
    // Recorded before Erase, since the entry copies the old name, attributes and data from the
    // element.
    journal_.push_back({VariableChangeKind::Deleted,
                        it->name,
                        guid,
                        it->attributes,
                        0,
                        it->data.size(),
                        0,
                        it->data,
                        {},
                        append});
    Erase(it);
    return EFI_SUCCESS;
  }

  // A rewrite cannot change attributes; the variable has to be deleted and created again.
  if (exists && it->attributes != stored) return EFI_INVALID_PARAMETER;

  std::vector<uint8_t> new_data;
  // Appending to a variable that does not exist creates it with the payload alone.
  if (append && exists) new_data = it->data;
  new_data.insert(new_data.end(), payload.begin(), payload.end());
  if (new_data.empty()) return EFI_SUCCESS;  // appending nothing to nothing

  // The limit applies to the whole value after an append, together with the name and its NUL but
  // without the per-variable overhead.
  if ((name.size() + 1) * sizeof(CHAR16) + new_data.size() > limits_.max_variable_bytes)
    return EFI_INVALID_PARAMETER;
  const bool non_volatile = (stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  const uint64_t capacity = non_volatile ? limits_.non_volatile_bytes : limits_.volatile_bytes;
  const uint64_t old_cost = exists ? Cost(it->name.size(), it->data.size()) : 0;
  // The old cost comes off first because the value is replaced. With 1000 bytes of capacity, 900
  // used, an old cost of 200 and a new one of 250, the result is 950 and fits. Matching attributes
  // put the old cost in this same total, so the subtraction cannot wrap.
  if (UsedBytes(non_volatile) - old_cost + Cost(name.size(), new_data.size()) > capacity)
    return EFI_OUT_OF_RESOURCES;

  // For an append this holds old and new data joined, so the verifier judges the final value and
  // not just the added part.
  Variable candidate{std::u16string(name), guid, stored, std::move(new_data)};
  if (authenticated && verifier_) {
    EFI_STATUS verdict = verifier_(candidate, authentication);
    if (EFI_ERROR(verdict)) return verdict;
  }

  if (!exists) {
    // The entry copies the name and data before Insert takes them.
    journal_.push_back({VariableChangeKind::Created,
                        candidate.name,
                        guid,
                        0,
                        stored,
                        0,
                        candidate.data.size(),
                        {},
                        candidate.data,
                        append});
    Insert(std::move(candidate));
    return EFI_SUCCESS;
  }
  // Writing identical data still succeeds and is journaled, under its own kind.
  VariableChangeKind kind =
      it->data == candidate.data ? VariableChangeKind::Unchanged : VariableChangeKind::Changed;
  // Must come before SetData, which discards the old data recorded here.
  journal_.push_back({kind, it->name, guid, it->attributes, stored, it->data.size(), candidate.data.size(),
                      it->data, candidate.data, append});
  SetData(*it, std::move(candidate.data));
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextVariableName(UINTN *name_size, CHAR16 *name, EFI_GUID *guid) const {
  if (name_size == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  // The search for the NUL is limited by the caller's buffer size, with an odd last byte ignored.
  auto length = BoundedStrLen16(name, *name_size / sizeof(CHAR16));
  if (!length) return EFI_INVALID_PARAMETER;
  auto next = variables_.begin();
  // An empty name starts the enumeration. Otherwise the pair must name a present variable, so
  // going on from one deleted since the last call gives EFI_INVALID_PARAMETER.
  if (*length != 0) {
    next = Locate(std::u16string_view(name, *length), *guid);
    if (next == variables_.end()) return EFI_INVALID_PARAMETER;
    ++next;
  }
  if (next == variables_.end()) return EFI_NOT_FOUND;
  const Variable &v = *next;
  const UINTN needed = (v.name.size() + 1) * sizeof(CHAR16);
  // Name and GUID are left alone, so the caller can enlarge the buffer and repeat the call from
  // the same place. An 8-character name needs 18 bytes.
  if (*name_size < needed) {
    *name_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, v.name.c_str(), needed);
  *guid = v.guid;
  *name_size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryVariableInfo(UINT32 attributes, UINT64 *maximum_storage,
                                            UINT64 *remaining_storage, UINT64 *maximum_variable_size) const {
  if (maximum_storage == nullptr || remaining_storage == nullptr || maximum_variable_size == nullptr)
    return EFI_INVALID_PARAMETER;
  if ((attributes & ~kVariableAttributeMask) != 0 || (attributes & kAccessBits) == 0)
    return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)
    return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) return EFI_UNSUPPORTED;
  const bool non_volatile = (attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  *maximum_storage = non_volatile ? limits_.non_volatile_bytes : limits_.volatile_bytes;
  // Load does not check capacity, so the total may exceed the maximum; the result is then 0
  // instead of a wrapped huge number.
  const uint64_t used = UsedBytes(non_volatile);
  *remaining_storage = used >= *maximum_storage ? 0 : *maximum_storage - used;
  *maximum_variable_size = limits_.max_variable_bytes;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Load(Variable variable) {
  // A name with a NUL inside could not be reached through GetVariable, which stops at the first
  // one. Empty data is refused because SetChecked never stores a variable without data.
  if (variable.name.empty() || variable.name.find(u'\0') != std::u16string::npos || variable.data.empty())
    return EFI_INVALID_PARAMETER;
  const UINT32 a = variable.attributes;
  if ((a & ~kVariableAttributeMask) != 0 || (a & kAccessBits) == 0) return EFI_INVALID_PARAMETER;
  if ((a & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (a & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)
    return EFI_INVALID_PARAMETER;
  auto it = Locate(variable.name, variable.guid);
  if (it == variables_.end()) {
    Insert(std::move(variable));
  } else {
    // The name stays, since the index views it; attributes may change the storage it counts in.
    Used(it->attributes) -= Cost(it->name.size(), it->data.size());
    it->attributes = variable.attributes;
    it->data = std::move(variable.data);
    Used(it->attributes) += Cost(it->name.size(), it->data.size());
  }
  return EFI_SUCCESS;
}

// The variable need not exist. The lock holds until Reboot clears it.
void VariableStore::Lock(std::u16string_view name, const EFI_GUID &guid) {
  locked_.emplace_back(name, guid);
}

// Only the variables and locks are affected; the journal and the refusal log run on across the
// reboot.
void VariableStore::Reboot() {
  for (auto it = variables_.begin(); it != variables_.end();) {
    // Taken before Erase, which makes `it` unusable.
    const auto next = std::next(it);
    if ((it->attributes & EFI_VARIABLE_NON_VOLATILE) == 0) Erase(it);
    it = next;
  }
  locked_.clear();
}

}  // namespace sim
