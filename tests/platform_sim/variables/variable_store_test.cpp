// Variable store semantics as drivers see them through EFI_RUNTIME_SERVICES.
#include "platform_sim/variables/variable_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "platform_sim/variables/runtime_services.h"

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Calls the function pointers of an EFI_RUNTIME_SERVICES table as a driver would, then checks the
// variable store behind it. RuntimeServices joins the two: it is built on a store and a clock and
// fills the table through InstallInto. After a call the tests read the outcome back through the
// table or straight from the store, where accepted changes appear in Journal and failed writes in
// Refused. The same table also serves time and reset, so the virtual clock and the thrown
// PlatformReset are checked here too.
constexpr EFI_GUID kVendor =
    FW_GUID(0x3F1B2C4D, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99);
// APPEND is only a request: it is passed to SetVariable but is absent from the attributes expected
// afterwards. TIMEAUTH, in contrast, stays in the stored attributes.
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE, BS = EFI_VARIABLE_BOOTSERVICE_ACCESS,
                 RT = EFI_VARIABLE_RUNTIME_ACCESS, APPEND = EFI_VARIABLE_APPEND_WRITE,
                 TIMEAUTH = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// An EFI_VARIABLE_AUTHENTICATION_2 descriptor (with a 3-byte stand-in signature) and payload.
Bytes Authenticated(const Bytes &payload) {
  Bytes out(sizeof(EFI_TIME), 0);
  // Year is the first field of EFI_TIME, a little-endian UINT16: 0x07E8 is 2024. The other time
  // fields stay zero.
  out[0] = 0xE8, out[1] = 0x07;  // year 2024
  // Counts the 8-byte certificate header, the 16-byte GUID and the 3 signature bytes: 27. Neither
  // the EFI_TIME in front nor the payload behind is included, so the payload starts at byte 16 +
  // 27 = 43.
  const UINT32 length = 8 + 16 + 3;
  const UINT16 revision = 0x0200, type = 0x0EF1;
  const EFI_GUID pkcs7 = FW_GUID(0x4AAFD29D, 0x68DF, 0x49EE, 0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7);
  // Appends raw bytes in host order, so the integers come out right on a little-endian host.
  auto put = [&](const void *p, size_t n) {
    auto b = static_cast<const uint8_t *>(p);
    out.insert(out.end(), b, b + n);
  };
  // The order of these calls is the layout of the descriptor; the four pieces make 24 bytes.
  put(&length, 4), put(&revision, 2), put(&type, 2), put(&pkcs7, 16);
  // Three characters without the terminating NUL, to agree with the 3 counted in length.
  put("sig", 3);
  // An empty payload leaves the descriptor alone, which is how the time-based delete case asks for
  // a deletion.
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// GoogleTest builds a new fixture for each test, so stores, locks, journals and clock time do not
// carry over from one test to the next.
class VariableServicesTest : public ::testing::Test {
 protected:
  // The body runs after the members are initialized, so InstallInto fills a table that rt_{} has
  // already zeroed.
  VariableServicesTest() : runtime_(store_, clock_) { runtime_.InstallInto(rt_); }

  // Writes under kVendor. Empty data goes in as a null pointer with size 0, the form that deletes
  // a variable unless APPEND is set.
  EFI_STATUS Set(const char16_t *name, UINT32 attributes, const Bytes &data) {
    return rt_.SetVariable(name, &kVendor, attributes, data.size(), data.empty() ? nullptr : data.data());
  }
  // Reads under kVendor. Any status but EFI_SUCCESS gives nullopt, so a value longer than the
  // 256-byte buffer looks the same as a missing variable.
  std::optional<std::pair<UINT32, Bytes>> Get(const char16_t *name) {
    UINT8 buffer[256];
    UINTN size = sizeof buffer;
    UINT32 attributes = 0;
    if (rt_.GetVariable(name, &kVendor, &attributes, &size, buffer) != EFI_SUCCESS) return std::nullopt;
    // GetVariable has replaced size with the length of the value, so only the bytes it filled are
    // copied.
    return std::make_pair(attributes, Bytes(buffer, buffer + size));
  }

  // clock_ and store_ must stay declared before runtime_: members are constructed in declaration
  // order, and runtime_ is given both.
  VirtualClock clock_;
  // The limits are 4096 bytes of non-volatile storage, 2048 bytes of volatile storage, 512 bytes
  // for the largest variable and 64 bytes charged per variable on top of its name and data.
  VariableStore store_{VariableStoreLimits{4096, 2048, 512, 64}};
  RuntimeServices runtime_;
  EFI_RUNTIME_SERVICES rt_{};
};

// Each case makes one SetVariable call on a fresh store holding Existing {1, 2}, Signed {8} and
// the locked Locked {1}. New, Missing and Record are not there beforehand.
TEST_F(VariableServicesTest, SetVariableFollowsTheAttributeRules) {
  struct Case {
    const char *what;
    const char16_t *name;
    UINT32 attributes;
    Bytes data;
    // Passes a null pointer while the size still comes from data, so the call claims 4 bytes it
    // does not supply.
    bool null_data;
    EFI_STATUS expected;
    std::optional<std::pair<UINT32, Bytes>> after;  // the variable `name` afterwards
  };
  // 600 bytes, over the 512-byte limit for one variable but well within the free storage, so the
  // size rule alone is at work.
  const Bytes big(600, 0xAB);
  // Attributes are checked before a deletion: size 0 with BS | RT leaves Existing alone.
  // Attributes 0, or NV with no access bit, delete even when data is given, hence EFI_NOT_FOUND
  // for Missing. With APPEND, size 0 is no deletion but a successful write of nothing, and {1, 2}
  // plus {3} gives {1, 2, 3}.
  const std::vector<Case> cases = {
      {"create", u"New", NV | BS | RT, {5}, false, EFI_SUCCESS, {{NV | BS | RT, {5}}}},
      {"runtime without boot-service access", u"New", NV | RT, {5}, false, EFI_INVALID_PARAMETER, {}},
      {"rewrite with other attributes",
       u"Existing",
       BS | RT,
       {5},
       false,
       EFI_INVALID_PARAMETER,
       {{NV | BS | RT, {1, 2}}}},
      {"rewrite with the same attributes",
       u"Existing",
       NV | BS | RT,
       {7, 7, 7},
       false,
       EFI_SUCCESS,
       {{NV | BS | RT, {7, 7, 7}}}},
      {"delete by size 0", u"Existing", NV | BS | RT, {}, false, EFI_SUCCESS, {}},
      {"delete by attributes 0", u"Existing", 0, {9}, false, EFI_SUCCESS, {}},
      {"delete by size 0 with other attributes",
       u"Existing",
       BS | RT,
       {},
       false,
       EFI_INVALID_PARAMETER,
       {{NV | BS | RT, {1, 2}}}},
      {"delete a missing variable", u"Missing", NV | BS | RT, {}, false, EFI_NOT_FOUND, {}},
      {"no access bits delete", u"Missing", NV, {1}, false, EFI_NOT_FOUND, {}},
      {"append", u"Existing", NV | BS | RT | APPEND, {3}, false, EFI_SUCCESS, {{NV | BS | RT, {1, 2, 3}}}},
      {"append nothing",
       u"Existing",
       NV | BS | RT | APPEND,
       {},
       false,
       EFI_SUCCESS,
       {{NV | BS | RT, {1, 2}}}},
      {"append creates", u"New", BS | APPEND, {4}, false, EFI_SUCCESS, {{BS, {4}}}},
      {"deprecated authenticated write",
       u"New",
       NV | BS | RT | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS,
       {1},
       false,
       EFI_UNSUPPORTED,
       {}},
      {"undefined attribute bit", u"New", NV | BS | 0x100, {1}, false, EFI_INVALID_PARAMETER, {}},
      {"data NULL with a size", u"New", NV | BS, {1, 2, 3, 4}, true, EFI_INVALID_PARAMETER, {}},
      {"empty name", u"", NV | BS, {1}, false, EFI_INVALID_PARAMETER, {}},
      {"hardware error record with another name",
       u"Record",
       NV | BS | RT | EFI_VARIABLE_HARDWARE_ERROR_RECORD,
       {1},
       false,
       EFI_INVALID_PARAMETER,
       {}},
      {"hardware error record",
       u"HwErrRec0001",
       NV | BS | RT | EFI_VARIABLE_HARDWARE_ERROR_RECORD,
       {1},
       false,
       EFI_SUCCESS,
       {{NV | BS | RT | EFI_VARIABLE_HARDWARE_ERROR_RECORD, {1}}}},
      {"time-based write without a descriptor",
       u"New",
       NV | BS | RT | TIMEAUTH,
       {1, 2, 3},
       false,
       EFI_SECURITY_VIOLATION,
       {}},
      {"time-based write keeps the payload and the bit",
       u"New",
       NV | BS | RT | TIMEAUTH,
       Authenticated({1, 2}),
       false,
       EFI_SUCCESS,
       {{NV | BS | RT | TIMEAUTH, {1, 2}}}},
      {"time-based delete", u"Signed", NV | BS | RT | TIMEAUTH, Authenticated({}), false, EFI_SUCCESS, {}},
      {"larger than a variable may be", u"New", NV | BS, big, false, EFI_INVALID_PARAMETER, {}},
      {"locked", u"Locked", NV | BS | RT, {2}, false, EFI_WRITE_PROTECTED, {{NV | BS | RT, {1}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Cases reuse names and some delete what they find, so a shared store would make the results
    // depend on their order.
    VariableStore store(VariableStoreLimits{4096, 2048, 512, 64});
    RuntimeServices runtime(store, clock_);
    EFI_RUNTIME_SERVICES rt{};
    runtime.InstallInto(rt);
    // The seeds go straight into the store. They must succeed, since a refused one would also
    // upset the Refused count checked at the end.
    ASSERT_EQ(store.Set(u"Existing", kVendor, NV | BS | RT, Bytes{1, 2}), EFI_SUCCESS);
    // The store's own Set takes the descriptor in front of the payload as well.
    ASSERT_EQ(store.Set(u"Signed", kVendor, NV | BS | RT | TIMEAUTH, Authenticated({8})), EFI_SUCCESS);
    ASSERT_EQ(store.Set(u"Locked", kVendor, NV | BS | RT, Bytes{1}), EFI_SUCCESS);
    // Locking comes after the seed write, because a locked variable refuses writes.
    store.Lock(u"Locked", kVendor);

    EXPECT_EQ(
        rt.SetVariable(c.name, &kVendor, c.attributes, c.data.size(), c.null_data ? nullptr : c.data.data()),
        c.expected);
    // Looks in the store itself, so the check does not depend on GetVariable working.
    const Variable *v = store.Find(c.name, kVendor);
    if (c.after) {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->attributes, c.after->first);
      EXPECT_EQ(v->data, c.after->second);
    } else {
      EXPECT_EQ(v, nullptr);
    }
    // A call that returns an error leaves one entry in Refused, and a successful one leaves none.
    // EFI_NOT_FOUND from a deletion counts as an error here.
    EXPECT_EQ(store.Refused().size(), EFI_ERROR(c.expected) ? 1u : 0u);
  }
}

TEST_F(VariableServicesTest, GetVariableReportsSizeAndAttributes) {
  ASSERT_EQ(Set(u"Timeout", NV | BS | RT, {0x05, 0x00}), EFI_SUCCESS);

  UINTN size = 0;
  UINT32 attributes = 0;
  // Size 0 with a null buffer is the usual way to ask for the length: the call fails but still
  // reports size and attributes.
  EXPECT_EQ(rt_.GetVariable(u"Timeout", &kVendor, &attributes, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(attributes, NV | BS | RT);

  // 0xEE differs from the stored first byte 0x05, so a partial copy would show.
  UINT8 one = 0xEE;
  size = 1;
  EXPECT_EQ(rt_.GetVariable(u"Timeout", &kVendor, nullptr, &size, &one), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(one, 0xEE) << "a short buffer must not be written";

  UINT8 buffer[8] = {};
  size = sizeof buffer;
  EXPECT_EQ(rt_.GetVariable(u"Timeout", &kVendor, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(buffer[0], 0x05);

  size = sizeof buffer;
  // A null buffer is accepted only as a size query; with 8 bytes claimed, the value would fit and
  // there is nowhere to put it.
  EXPECT_EQ(rt_.GetVariable(u"Timeout", &kVendor, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  // The same name under another GUID is a different variable.
  EXPECT_EQ(rt_.GetVariable(u"Timeout", &EFI_GLOBAL_VARIABLE_GUID, nullptr, &size, buffer), EFI_NOT_FOUND);
  EXPECT_EQ(rt_.GetVariable(u"TimeOut", &kVendor, nullptr, &size, buffer), EFI_NOT_FOUND)
      << "names are exact";
  EXPECT_EQ(rt_.GetVariable(u"Timeout", &kVendor, nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);
}

TEST_F(VariableServicesTest, GetNextVariableNameWalksEveryVariableOnce) {
  // BootOrder is created before Boot0001, although '0' sorts before 'O'. A walk in alphabetical
  // order would therefore fail; storage order is expected.
  const std::vector<std::u16string> names = {u"A", u"BootOrder", u"Boot0001", u"Z"};
  for (const auto &name : names) ASSERT_EQ(Set(name.c_str(), BS, {1}), EFI_SUCCESS);
  // A second A under another GUID shows that the walk tells variables apart by name and GUID
  // together.
  ASSERT_EQ(rt_.SetVariable(u"A", &EFI_GLOBAL_VARIABLE_GUID, BS, 1, "x"), EFI_SUCCESS);

  std::vector<std::pair<std::u16string, EFI_GUID>> seen;
  // An empty name starts the walk. After that, name and guid are both the result of one call and
  // the position for the next, so the loop must not alter them.
  CHAR16 name[64] = {0};
  EFI_GUID guid{};
  for (;;) {
    // Set again on each round, because the call replaces it with the size of the name it returned.
    UINTN size = sizeof name;
    EFI_STATUS status = rt_.GetNextVariableName(&size, name, &guid);
    if (status == EFI_NOT_FOUND) break;
    ASSERT_EQ(status, EFI_SUCCESS);
    // The size is in bytes and includes the terminator: Boot0001 has 8 characters, so (8 + 1) * 2
    // = 18.
    EXPECT_EQ(size, (std::char_traits<char16_t>::length(name) + 1) * 2);
    seen.emplace_back(name, guid);
  }
  ASSERT_EQ(seen.size(), 5u);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(seen[i].first, names[i]);
  EXPECT_EQ(seen[4].first, u"A");
  EXPECT_TRUE(seen[4].second == EFI_GLOBAL_VARIABLE_GUID);

  // Too small a buffer reports the size needed and leaves the walk where it was.
  CHAR16 small[4] = {u'A', 0};
  // The name A exists under two GUIDs. Under kVendor the next name is BootOrder, whereas the other
  // A was stored last and has no successor.
  guid = kVendor;
  UINTN size = sizeof small;
  EXPECT_EQ(rt_.GetNextVariableName(&size, small, &guid), EFI_BUFFER_TOO_SMALL);
  // Nine characters and the terminator take 20 bytes, against the 8 that small offers.
  EXPECT_EQ(size, sizeof(u"BootOrder"));
  EXPECT_EQ(small[0], u'A');

  // The walk can continue only from a variable that is in the store.
  CHAR16 unknown[] = u"Nope";
  size = sizeof unknown;
  EXPECT_EQ(rt_.GetNextVariableName(&size, unknown, &guid), EFI_INVALID_PARAMETER);
  // There is no terminator within the given size, so the name must be rejected rather than read
  // past the end of the array.
  CHAR16 unterminated[2] = {u'A', u'B'};
  size = sizeof unterminated;
  EXPECT_EQ(rt_.GetNextVariableName(&size, unterminated, &guid), EFI_INVALID_PARAMETER);
}

TEST_F(VariableServicesTest, RebootKeepsNonVolatileVariablesAndTheJournal) {
  ASSERT_EQ(Set(u"Kept", NV | BS | RT, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Gone", BS | RT, {2}), EFI_SUCCESS);
  // Locked before the reboot, so that the write afterwards can succeed only if the lock has gone.
  store_.Lock(u"Kept", kVendor);
  store_.Reboot();
  EXPECT_TRUE(Get(u"Kept"));
  EXPECT_FALSE(Get(u"Gone"));
  EXPECT_EQ(Set(u"Kept", NV | BS | RT, {3}), EFI_SUCCESS) << "locks last one boot";
  // Two creations and the write after the reboot. Neither the lock nor the loss of Gone in the
  // reboot adds an entry.
  EXPECT_EQ(store_.Journal().size(), 3u);
}

TEST_F(VariableServicesTest, JournalRecordsEveryChange) {
  ASSERT_EQ(Set(u"BootOrder", NV | BS | RT, {0, 0}), EFI_SUCCESS);
  // Writing the same value again is journaled too, as Unchanged.
  ASSERT_EQ(Set(u"BootOrder", NV | BS | RT, {0, 0}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"BootOrder", NV | BS | RT | APPEND, {1, 0}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"BootOrder", NV | BS | RT, {}), EFI_SUCCESS);
  // The variable is gone by now, so this fails and goes to Refused; the journal stays at four
  // entries.
  ASSERT_EQ(Set(u"BootOrder", BS | RT, {}), EFI_NOT_FOUND);

  const auto &j = store_.Journal();
  ASSERT_EQ(j.size(), 4u);
  struct Expected {
    VariableChangeKind kind;
    UINT32 old_attributes, new_attributes;
    size_t old_size, new_size;
  };
  // The side on which the variable does not exist has attributes 0 and size 0. The append grows
  // the value from 2 to 2 + 2 = 4 bytes.
  const Expected expected[] = {
      {VariableChangeKind::Created, 0, NV | BS | RT, 0, 2},
      {VariableChangeKind::Unchanged, NV | BS | RT, NV | BS | RT, 2, 2},
      {VariableChangeKind::Changed, NV | BS | RT, NV | BS | RT, 2, 4},
      {VariableChangeKind::Deleted, NV | BS | RT, 0, 4, 0},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(ToString(expected[i].kind));
    EXPECT_EQ(j[i].kind, expected[i].kind);
    EXPECT_EQ(j[i].name, u"BootOrder");
    EXPECT_TRUE(j[i].guid == kVendor);
    EXPECT_EQ(j[i].old_attributes, expected[i].old_attributes);
    EXPECT_EQ(j[i].new_attributes, expected[i].new_attributes);
    EXPECT_EQ(j[i].old_size, expected[i].old_size);
    EXPECT_EQ(j[i].new_size, expected[i].new_size);
  }
  EXPECT_TRUE(j[2].append);
  // For an append, new_data is the whole resulting value, not just the two bytes passed in.
  EXPECT_EQ(j[2].new_data, (Bytes{0, 0, 1, 0}));
  EXPECT_EQ(j[3].old_data, (Bytes{0, 0, 1, 0}));
  ASSERT_EQ(store_.Refused().size(), 1u);
  EXPECT_EQ(store_.Refused()[0].status, EFI_NOT_FOUND);
}

TEST_F(VariableServicesTest, StorageIsAccountedPerKind) {
  UINT64 max = 0, remaining = 0, largest = 0;
  // The NV bit in the query selects which of the two storage areas is reported.
  ASSERT_EQ(rt_.QueryVariableInfo(NV | BS | RT, &max, &remaining, &largest), EFI_SUCCESS);
  EXPECT_EQ(max, 4096u);
  EXPECT_EQ(remaining, 4096u);
  EXPECT_EQ(largest, 512u);
  ASSERT_EQ(Set(u"Ab", NV | BS, Bytes(100, 1)), EFI_SUCCESS);  // 64 + 6 + 100
  ASSERT_EQ(rt_.QueryVariableInfo(NV | BS, &max, &remaining, &largest), EFI_SUCCESS);
  // The name Ab takes (2 + 1) * 2 = 6 bytes, so the variable costs 170.
  EXPECT_EQ(remaining, 4096u - 170u);
  ASSERT_EQ(rt_.QueryVariableInfo(BS, &max, &remaining, &largest), EFI_SUCCESS);
  EXPECT_EQ(remaining, 2048u) << "volatile storage is separate";
  // Runtime access without boot-service access is rejected here just as in SetVariable.
  EXPECT_EQ(rt_.QueryVariableInfo(NV | RT, &max, &remaining, &largest), EFI_INVALID_PARAMETER);

  // Fill the volatile store: the write that does not fit is refused and changes nothing.
  for (int i = 0;; ++i) {
    // Names run Va, Vb and so on, each variable costing 64 + 6 + 400 = 470 bytes. Four take 1880
    // of the 2048; the fifth would need 2350 and is refused.
    std::u16string name = u"V" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    EFI_STATUS status = Set(name.c_str(), BS, Bytes(400, 2));
    if (status == EFI_OUT_OF_RESOURCES) {
      EXPECT_FALSE(Get(name.c_str()));
      break;
    }
    ASSERT_EQ(status, EFI_SUCCESS);
    // Ends the loop if the store never reports that it is full.
    ASSERT_LT(i, 10);
  }
}

// The store keeps its used bytes and its index as it changes: after creations, growth, appends,
// deletions, loads that replace, a reboot and a copy, what it reports agrees with what it holds.
TEST_F(VariableServicesTest, AccountingAndLookupFollowEveryKindOfChange) {
  auto remaining = [&](UINT32 attributes) {
    UINT64 max = 0, left = 0, largest = 0;
    EXPECT_EQ(rt_.QueryVariableInfo(attributes, &max, &left, &largest), EFI_SUCCESS);
    return left;
  };
  // Recounts the used bytes from the variables themselves, as a check on the total the store keeps
  // while it changes.
  auto expected_remaining = [&](const VariableStore &store, bool non_volatile) {
    uint64_t used = 0;
    for (const Variable &v : store.Variables())
      if (((v.attributes & NV) != 0) == non_volatile) used += 64 + (v.name.size() + 1) * 2 + v.data.size();
    return (non_volatile ? 4096u : 2048u) - used;
  };
  ASSERT_EQ(Set(u"A", NV | BS, Bytes(10, 1)), EFI_SUCCESS);
  ASSERT_EQ(Set(u"B", BS, Bytes(20, 2)), EFI_SUCCESS);
  ASSERT_EQ(Set(u"C", NV | BS, Bytes(30, 3)), EFI_SUCCESS);
  ASSERT_EQ(Set(u"A", NV | BS, Bytes(40, 4)), EFI_SUCCESS);               // grows
  ASSERT_EQ(Set(u"C", NV | BS | APPEND, Bytes(5, 5)), EFI_SUCCESS);       // appends
  ASSERT_EQ(Set(u"B", BS, {}), EFI_SUCCESS);                              // deleted
  // Load may change the attributes, which SetVariable refuses. C's 35 data bytes must leave the
  // non-volatile total, and the new 7 must count as volatile.
  ASSERT_EQ(store_.Load({u"C", kVendor, BS, Bytes(7, 7)}), EFI_SUCCESS);  // replaced, now volatile
  ASSERT_EQ(store_.Load({u"D", kVendor, NV | BS, Bytes(9, 9)}), EFI_SUCCESS);
  // A costs 64 + 4 + 40 = 108 and D costs 64 + 4 + 9 = 77, leaving 4096 - 185 = 3911. C costs 75
  // of the volatile area, leaving 1973.
  EXPECT_EQ(remaining(NV | BS), expected_remaining(store_, true));
  EXPECT_EQ(remaining(BS), expected_remaining(store_, false));
  EXPECT_EQ(store_.Find(u"B", kVendor), nullptr);
  ASSERT_NE(store_.Find(u"C", kVendor), nullptr);
  EXPECT_EQ(store_.Find(u"C", kVendor)->data, Bytes(7, 7));
  EXPECT_EQ(store_.Find(u"C", EFI_GLOBAL_VARIABLE_GUID), nullptr) << "the GUID is part of the key";

  // Storage order: A, C, D (B deleted; a replaced variable keeps its place).
  std::vector<std::u16string> order;
  for (const Variable &v : store_.Variables()) order.push_back(v.name);
  EXPECT_EQ(order, (std::vector<std::u16string>{u"A", u"C", u"D"}));

  // Taken before the reboot, so the copy still holds C while the original loses it.
  const VariableStore copy = store_;
  store_.Reboot();  // C, volatile now, goes
  EXPECT_EQ(store_.Find(u"C", kVendor), nullptr);
  EXPECT_EQ(remaining(BS), 2048u);
  EXPECT_EQ(remaining(NV | BS), expected_remaining(store_, true));
  // Gives the original a different C, so that a lookup in the copy that reached the original's
  // variables would return the wrong data.
  ASSERT_EQ(store_.Set(u"C", kVendor, BS, Bytes(1, 1)), EFI_SUCCESS);
  ASSERT_NE(copy.Find(u"C", kVendor), nullptr) << "a copy has variables of its own";
  EXPECT_EQ(copy.Find(u"C", kVendor)->data, Bytes(7, 7));
  EXPECT_EQ(copy.VariableCount(), 3u);
}

TEST_F(VariableServicesTest, VerifierDecidesAuthenticatedWrites) {
  size_t calls = 0;
  // The lambda refers to the local calls, so no authenticated write may reach this store once the
  // test body has ended.
  store_.SetAuthenticatedWriteVerifier(
      [&](const Variable &candidate, std::span<const uint8_t> authentication) {
        ++calls;
        // 16 + 27 = 43 bytes: the verifier receives the descriptor without the payload, which
        // arrives in candidate.data.
        EXPECT_EQ(authentication.size(), sizeof(EFI_TIME) + 27);
        return candidate.data == Bytes{1} ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
      });
  EXPECT_EQ(Set(u"db", NV | BS | RT | TIMEAUTH, Authenticated({1})), EFI_SUCCESS);
  EXPECT_EQ(Set(u"db", NV | BS | RT | TIMEAUTH | APPEND, Authenticated({2})), EFI_SECURITY_VIOLATION);
  // The refused append left the first value as it was.
  EXPECT_EQ(Get(u"db")->second, Bytes{1});
  EXPECT_EQ(calls, 2u);
}

TEST_F(VariableServicesTest, ResetSystemIsRecordedAndNeverReturns) {
  // The clock advances in microseconds, and the reset record takes its time from it.
  clock_.Advance(1500);
  const char16_t reason[] = u"capsule";
  try {
    rt_.ResetSystem(EfiResetWarm, EFI_SUCCESS, sizeof reason, reason);
    // Reached only if the call returns. The simulator ends the calling code by throwing
    // PlatformReset instead.
    FAIL() << "ResetSystem returned";
  } catch (const PlatformReset &reset) {
    EXPECT_EQ(reset.record().type, EfiResetWarm);
    EXPECT_EQ(reset.record().text, u"capsule");
  }
  ASSERT_EQ(runtime_.ResetLog().size(), 1u);
  // The record keeps the raw data, here 8 CHAR16 with the terminator or 16 bytes, while its text
  // is the string without the terminator.
  EXPECT_EQ(runtime_.ResetLog()[0].data.size(), sizeof reason);
  EXPECT_EQ(runtime_.ResetLog()[0].time_us, 1500u);

  // A handler that returns does not let the caller continue either.
  int handled = 0;
  // The handler runs before the throw and counts only cold resets.
  runtime_.SetResetHandler([&](const ResetRecord &r) { handled += r.type == EfiResetCold; });
  EXPECT_THROW(rt_.ResetSystem(EfiResetCold, EFI_DEVICE_ERROR, 0, nullptr), PlatformReset);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(runtime_.ResetLog()[1].status, EFI_DEVICE_ERROR);
}

TEST_F(VariableServicesTest, TableHeaderAndTimeComeFromTheSimulator) {
  EXPECT_EQ(rt_.Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(rt_.Hdr.HeaderSize, sizeof(EFI_RUNTIME_SERVICES));
  EFI_RUNTIME_SERVICES copy = rt_;
  // The table's CRC is calculated with its own CRC32 field set to zero. Working on a copy leaves
  // the live table untouched.
  copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Crc32(&copy, sizeof copy), rt_.Hdr.CRC32);
  EXPECT_EQ(rt_.SetTime(nullptr), EFI_UNSUPPORTED);

  clock_.SetWallClockAtPowerOn(1709210096);  // 2024-02-29 12:34:56
  // 3.5 seconds after 12:34:56 is 12:34:59 and 500,000,000 nanoseconds.
  clock_.Advance(3'500'000);
  EFI_TIME now{};
  EFI_TIME_CAPABILITIES caps{};
  ASSERT_EQ(rt_.GetTime(&now, &caps), EFI_SUCCESS);
  EXPECT_EQ(now.Year, 2024);
  EXPECT_EQ(now.Month, 2);
  EXPECT_EQ(now.Day, 29);
  EXPECT_EQ(now.Hour, 12);
  EXPECT_EQ(now.Minute, 34);
  EXPECT_EQ(now.Second, 59);
  EXPECT_EQ(now.Nanosecond, 500'000'000u);
  EXPECT_EQ(rt_.GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// Converts in both directions around the awkward dates: 2000 is a leap year, 2100 is not, so 28
// February 2100 is followed by 1 March. The value -1 needs rounding down to the previous day, not
// towards zero.
TEST(VirtualClockTest, CalendarConversionRoundTrips) {
  struct Case {
    int64_t unix_seconds;
    UINT16 year;
    UINT8 month, day, hour, minute, second;
  };
  const Case cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {951782400, 2000, 2, 29, 0, 0, 0},
      {4107542399, 2100, 2, 28, 23, 59, 59},
      {4107542400, 2100, 3, 1, 0, 0, 0},
      {-1, 1969, 12, 31, 23, 59, 59},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.unix_seconds);
    EFI_TIME t = EfiTimeFromUnix(c.unix_seconds);
    EXPECT_EQ(t.Year, c.year);
    EXPECT_EQ(t.Month, c.month);
    EXPECT_EQ(t.Day, c.day);
    EXPECT_EQ(t.Hour, c.hour);
    EXPECT_EQ(t.Minute, c.minute);
    EXPECT_EQ(t.Second, c.second);
    EXPECT_EQ(UnixFromEfiTime(t), c.unix_seconds);
  }
}

}  // namespace
}  // namespace sim
