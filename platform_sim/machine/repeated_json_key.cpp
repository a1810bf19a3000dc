#include "platform_sim/machine/repeated_json_key.h"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace sim {

namespace {

using nlohmann::json;

// A SAX pass without a document: the parser's callback form rescans the enclosing array at the
// end of every object it holds, which is quadratic in a long list of objects.
class RepeatedKeyFinder : public json::json_sax_t {
 public:
  std::optional<std::string> repeated;

  bool start_object(std::size_t) override {
    open_objects_.emplace_back();
    return true;
  }
  bool end_object() override {
    open_objects_.pop_back();
    return true;
  }
  bool key(string_t &key) override {
    if (open_objects_.back().insert(key).second) return true;
    repeated = key;
    return false;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t &) override { return true; }
  bool string(string_t &) override { return true; }
  bool binary(binary_t &) override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string &, const json::exception &) override { return false; }

 private:
  std::vector<std::set<std::string>> open_objects_;
};

}  // namespace

std::optional<std::string> FirstRepeatedKey(const std::string &text) {
  RepeatedKeyFinder finder;
  json::sax_parse(text, &finder);
  return finder.repeated;
}

}  // namespace sim
