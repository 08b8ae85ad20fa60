#pragma once

#include <string>

namespace bass {

// How the system's volume mixer shows the program's sound: its name and its icon.
struct ProgramLook {
    std::wstring name;
    // An IAudioSessionControl::SetIconPath path: the file and the icon's index in it.
    std::wstring icon;
};

// The running program's: the product's name from its version resource (which the program's
// build writes from its identity), else its file's name; its first icon. Empty when the program's
// path cannot be read.
ProgramLook programLook();

} // namespace bass
