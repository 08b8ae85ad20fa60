#pragma once

namespace bass {

// The function `symbol` of the engine's module `fileName`, loaded from the program's library
// folders, or nullptr. A module holds code that pulls in large libraries which most processes
// never need, so that they are mapped only by a process that uses them; once loaded it stays for
// the life of the process.
void *loadModuleFunction(const char *fileName, const char *symbol);

} // namespace bass
