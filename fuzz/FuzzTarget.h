#pragma once

#include <cstddef>
#include <cstdint>

// The entry point of every fuzz target; libFuzzer or ReplayMain.cpp calls it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
