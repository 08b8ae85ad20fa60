#pragma once

#include "DecodeTarget.h"

namespace bass {

// The FFmpeg backend's entry, loaded on first use; nullptr when the module cannot be loaded.
FfmpegDecodeFunction *ffmpegDecoder();

} // namespace bass
