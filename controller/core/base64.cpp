/*
 * Turns bytes into standard Base64 text. Each group of three input bytes becomes four characters,
 * and '=' fills the places of bytes missing at the end.
 */
#include "core/base64.h"

std::string EncodeBase64(const uint8_t* data, std::size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // There are four characters per started group of three, so 4 input bytes reserve (4 + 2) / 3 *
    // 4 = 8.
    text.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const uint32_t b0 = data[i];
        const uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
        const uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
        const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
        text.push_back(kAlphabet[(group >> 18) & 0x3F]);
        text.push_back(kAlphabet[(group >> 12) & 0x3F]);
        text.push_back(i + 1 < size ? kAlphabet[(group >> 6) & 0x3F] : '=');
        text.push_back(i + 2 < size ? kAlphabet[group & 0x3F] : '=');
    }
    return text;
}
