#include "core/ProgramStart.h"

#include <memory>
#include <new>

#include "core/ConsoleMessageSink.h"

namespace core {
namespace {

struct ProgramObjects {
    std::unique_ptr<ConsoleMessageSink> consoleSink;
};

ProgramObjects gObjects;

}  // namespace

bool StartUp() {
    if (gObjects.consoleSink) return true;
    gObjects.consoleSink.reset(new (std::nothrow) ConsoleMessageSink);
    return gObjects.consoleSink != nullptr;
}

void ShutDown() { gObjects.consoleSink.reset(); }

ConsoleMessageSink* ProgramConsoleSink() { return gObjects.consoleSink.get(); }

}  // namespace core
