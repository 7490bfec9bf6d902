// What the register-map editor does with a loaded map, so a fuzz target
// reaches the values a reader produced: addresses, field arithmetic on every
// field, the texts shown, the message box text.
#pragma once
#include <cstdlib>

#include "RegMap.h"

namespace fuzzsupport {

inline void UseRegMap(const RegMap& map) {
    (void)map.messageText();
    (void)map.messageTitle();
    if (map.maxRegisterSize < 8) std::abort();
    for (const RegRecord& r : map.regList) {
        (void)r.addressText();
        (void)r.isAccessible();
        (void)regfield::formatRegister(r.regAddress, r.registerSize);
        (void)stripWordConditionals(r.description);
        for (int i = 0; i < r.fields.size(); ++i) {
            const FieldDef& f = r.fields[i];
            // The readers promise both: the editor indexes and shifts by them.
            if (f.fieldIndex != i || f.fieldPos + f.fieldSize > r.registerSize) std::abort();
            const uint64_t v = regfield::insert(0, f.fieldPos, f.fieldSize, ~uint64_t{0});
            (void)regfield::formatField(regfield::extract(v, f.fieldPos, f.fieldSize), f.fieldSize);
        }
    }
}

}  // namespace fuzzsupport
