#include "LoadModule.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace bass {

namespace {

struct FreeDeleter {
    void operator()(void *memory) const { std::free(memory); }
};

// Opens the module from the folders the dynamic loader searches for the program's own libraries:
// the program's run path, which names the build tree for programs run there and the installed
// program's own library folder once installed, never a folder that someone else could write to.
// The folders are asked of the loader rather than left to a dlopen by bare name, which a
// sanitizer's interceptor would make on behalf of its own library, without the program's run path.
void *loadModule(const char *fileName) {
    void *program = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (program == nullptr || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0) {
        return nullptr;
    }
    const std::unique_ptr<Dl_serinfo, FreeDeleter> paths(
        static_cast<Dl_serinfo *>(std::malloc(size.dls_size)));
    if (!paths) {
        return nullptr;
    }
    *paths = size;
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, paths.get()) != 0 ||
        dlinfo(program, RTLD_DI_SERINFO, paths.get()) != 0) {
        return nullptr;
    }
    for (unsigned i = 0; i < paths->dls_cnt; ++i) {
        const std::string file = std::string(paths->dls_serpath[i].dls_name) + "/" + fileName;
        if (void *module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return module;
        }
    }
    return nullptr;
}

} // namespace

void *loadModuleFunction(const char *fileName, const char *symbol) {
    void *module = loadModule(fileName);
    return module != nullptr ? dlsym(module, symbol) : nullptr;
}

} // namespace bass
