#pragma once
// The program-wide objects are built in an explicit order at start-up, not
// by static initialisation, so that each may rely on the ones before it: the
// console sink comes first, so everything built after it can report.

namespace core {

class ConsoleMessageSink;

// Builds the program-wide objects once; later calls do nothing. False when
// they could not be built.
bool StartUp();

// Destroys them in the reverse order; afterwards no sink is current.
void ShutDown();

// The console sink between StartUp and ShutDown, else null.
ConsoleMessageSink* ProgramConsoleSink();

}  // namespace core
