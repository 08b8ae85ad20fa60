#pragma once

namespace bass {

// The engine's module `fileName` loaded from the program's library folders, or nullptr. A module
// holds code that pulls in large libraries which most processes never need, so that they are
// mapped only by a process that uses them; once loaded it stays for the life of the process.
void *loadModule(const char *fileName);

} // namespace bass
