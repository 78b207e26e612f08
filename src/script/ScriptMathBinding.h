#pragma once
// ScriptMathBinding: the binding of the Math object of the script run time:
// a name, two counters and the Math object. Its construction reseeds the
// runtime's random generator, as a compile of an ASP page does once;
// nothing calls the binding during a compile.

#include <cstdint>

#include "core/WideString.h"
#include "script/ScriptRuntimeObjects.h"

namespace script {

class ScriptMathBinding {
public:
    ScriptMathBinding();

    core::WideString name;
    uint32_t counters[2] = {};
    ScriptMathObject math;
};

}  // namespace script
