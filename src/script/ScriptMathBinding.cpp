/*
 * Constructing a binding seeds core's random generator; it holds no state.
 */
#include "script/ScriptMathBinding.h"

#include "core/Random.h"

namespace script {

ScriptMathBinding::ScriptMathBinding() { core::SeedRandom(); }

}  // namespace script
