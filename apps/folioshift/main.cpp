// folioshift: the windowed front end. It runs from its own folder, which
// must hold "msvcr.dat" (the skins) and the compiler "quirepress".

#include "frontend/Program.h"
#include "platform/Process.h"

int main() { return frontend::RunFolioshift(platform::ExecutableFolder()); }
