/*
 * Checks single JSON values of a scenario and converts them, throwing ScenarioError with the
 * field's path when one does not fit. An Object wraps a node and refuses unknown keys while it is
 * being built; the free functions then turn a member's node into a number, flag or text. A failed
 * check leaves by exception, so callers can use what they get back without testing it.
 */
#include "platform_sim/machine/scenario_fields.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform_sim/machine/scenario.h"
#include "platform_sim/machine/text_codec.h"

namespace sim::scenario_fields {

void Node::Fail(const std::string &problem) const {
  throw ScenarioError(path + ": " + problem);
}

std::string JoinKeys(const std::vector<std::string> &keys) {
  std::string out;
  for (const auto &k : keys) out += (out.empty() ? "" : ", ") + k;
  return out;
}

Object::Object(const Node &node, std::vector<std::string> allowed)
    : node_(node), allowed_(std::move(allowed)) {
  if (!node.value.is_object()) node.Fail("expected an object");
  for (const auto &[key, v] : node.value.items())
    if (std::find(allowed_.begin(), allowed_.end(), key) == allowed_.end())
      Member(key).Fail("unknown field (known: " + JoinKeys(allowed_) + ")");
}

void Object::Fail(const std::string &problem) const {
  throw ScenarioError((node_.path.empty() ? "scenario" : node_.path) + ": " + problem);
}

void Object::FailField(const std::string &key, const std::string &problem) const {
  // At the top level the path is empty, and the key alone names the field, without a leading dot.
  throw ScenarioError((node_.path.empty() ? key : node_.path + "." + key) + ": " + problem);
}

namespace {

std::string RangeText(uint64_t min, uint64_t max) {
  if (max <= 0xFFFF) return std::to_string(min) + "-" + std::to_string(max);
  return std::to_string(min) + "-" + HexNumber(max);
}

}  // namespace

uint64_t Unsigned(const Node &n, uint64_t max, uint64_t min) {
  const std::string problem = "expected a number " + RangeText(min, max);
  uint64_t v = 0;
  // Must come before the is_number_integer test, which is true for unsigned values too.
  if (n.value.is_number_unsigned()) {
    v = n.value.get<uint64_t>();
  } else if (n.value.is_number_integer()) {
    n.Fail(problem);  // negative
  } else if (n.value.is_string()) {
    const auto &s = n.value.get_ref<const std::string &>();
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const std::string digits = hex ? s.substr(2) : s;
    if (digits.empty() || digits.size() > 20) n.Fail(problem);
    // strtoull would skip leading spaces and accept a sign, so the characters are checked first.
    for (char c : digits) {
      const bool ok =
          hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c));
      if (!ok) n.Fail(problem);
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE has to be
    // wiped. Twenty digits can still exceed 64 bits, as 99999999999999999999 does.
    errno = 0;
    const unsigned long long parsed = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE) n.Fail(problem);
    v = parsed;
  } else {
    n.Fail(problem);
  }
  if (v > max || v < min) n.Fail(problem);
  return v;
}

bool Boolean(const Node &n) {
  if (!n.value.is_boolean()) n.Fail("expected true or false");
  return n.value.get<bool>();
}

const std::string &String(const Node &n) {
  if (!n.value.is_string()) n.Fail("expected a string");
  return n.value.get_ref<const std::string &>();
}

const std::string &Name(const Node &n) {
  const auto &s = String(n);
  if (s.empty()) n.Fail("expected a non-empty name");
  return s;
}

}  // namespace sim::scenario_fields
