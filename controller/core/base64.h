#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Standard Base64 with padding and no line breaks.
std::string EncodeBase64(const uint8_t* data, std::size_t size);
