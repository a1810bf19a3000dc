// The boot options as the boot manager's order and visibility policies see a set of variables:
// per option in BootOrder its number, kind of device, group tag, order key and whether it is
// hidden and by which rule, with BootOrder and "DefaultBootOrder". Kinds, tags and the hiding
// rules come from the boot manager's own code; the keys and tags are those a boot reading these
// variables starts from (256 per BootOrder place, tags counted in BootOrder order).
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "tools/bootsim/option_order_view.h"

namespace bootsim {

struct VariableRecord;
OptionOrderView OptionOrderOf(const std::vector<VariableRecord> &variables);

// "Option order before the boot" / "after the boot" (or "as before").
void WriteOptionOrder(std::ostream &out, const OptionOrderView &before, const OptionOrderView &after);
nlohmann::ordered_json OptionOrderJson(const OptionOrderView &before, const OptionOrderView &after);

}  // namespace bootsim
