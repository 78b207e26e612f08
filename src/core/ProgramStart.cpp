#include "core/ProgramStart.h"

#include <memory>
#include <new>

#include "core/ConsoleMessageSink.h"
#include "core/ReservedNames.h"

namespace core {
namespace {

struct ProgramObjects {
    std::unique_ptr<ConsoleMessageSink> consoleSink;
};

ProgramObjects gObjects;

}  // namespace

// The sink comes first so that everything after it can report; the media
// type table is constant data and needs no start.
bool StartUp() {
    if (gObjects.consoleSink) return true;
    gObjects.consoleSink.reset(new (std::nothrow) ConsoleMessageSink);
    if (!gObjects.consoleSink) return false;
    return InitReservedDeviceNames();
}

void ShutDown() {
    FreeReservedDeviceNames();
    gObjects.consoleSink.reset();
}

ConsoleMessageSink* ProgramConsoleSink() { return gObjects.consoleSink.get(); }

}  // namespace core
