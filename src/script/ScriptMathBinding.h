#pragma once
// ScriptMathBinding: the binding of the Math object of the script run
// time. Only its construction exists yet: it reseeds the runtime's random
// generator, as a compile of an ASP page does once. Its Math object comes
// with the run time; nothing calls the binding during a compile.

namespace script {

class ScriptMathBinding {
public:
    ScriptMathBinding();
};

}  // namespace script
