// The pieces a scenario's JSON is read with: a value with the path that names it in messages, an
// object whose keys are checked against the ones its kind allows, and readers of numbers, flags
// and texts that refuse a wrong value naming the field. Shared by the files that parse the
// sections of a scenario.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sim::scenario_fields {

// A value in the scenario together with the path that names it in messages.
struct Node {
  const nlohmann::json &value;
  std::string path;

  [[noreturn]] void Fail(const std::string &problem) const;
  Node At(size_t index) const { return {value.at(index), path + "[" + std::to_string(index) + "]"}; }
};

std::string JoinKeys(const std::vector<std::string> &keys);

// An object whose keys are checked against the ones its kind allows: a misspelt key is refused
// rather than ignored.
class Object {
 public:
  Object(const Node &node, std::vector<std::string> allowed);

  bool Has(const std::string &key) const { return node_.value.contains(key); }
  Node Member(const std::string &key) const {
    return {node_.value.at(key), node_.path.empty() ? key : node_.path + "." + key};
  }
  Node Required(const std::string &key) const {
    if (!Has(key)) FailField(key, "missing");
    return Member(key);
  }
  std::optional<Node> Optional(const std::string &key) const {
    if (!Has(key)) return std::nullopt;
    return Member(key);
  }
  // A problem with the object as a whole.
  [[noreturn]] void Fail(const std::string &problem) const;
  // A problem with one of its fields, present or not.
  [[noreturn]] void FailField(const std::string &key, const std::string &problem) const;
  const Node &node() const { return node_; }

 private:
  Node node_;
  std::vector<std::string> allowed_;
};

// A number as JSON writes it, or as a string in decimal or with a 0x prefix ("0x8086").
uint64_t Unsigned(const Node &n, uint64_t max, uint64_t min = 0);
bool Boolean(const Node &n);
const std::string &String(const Node &n);
// A string that is not empty.
const std::string &Name(const Node &n);

}  // namespace sim::scenario_fields
