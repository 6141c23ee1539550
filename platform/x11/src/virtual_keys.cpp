// The one table from the Windows virtual-key codes the engine uses to X
// keysyms, and characters to keysyms.
#include <X11/keysym.h>

#include <array>

#include "platform/x11/x11_display.h"

namespace velt::platform::x11 {
namespace {

constexpr std::array<unsigned long, 256> MakeVirtualKeyTable() {
    std::array<unsigned long, 256> table{};
    table[0x08] = XK_BackSpace;
    table[0x09] = XK_Tab;
    table[0x0D] = XK_Return;
    table[0x10] = XK_Shift_L;
    table[0x11] = XK_Control_L;
    table[0x12] = XK_Alt_L;
    table[0x13] = XK_Pause;
    table[0x14] = XK_Caps_Lock;
    table[0x1B] = XK_Escape;
    table[0x20] = XK_space;
    table[0x21] = XK_Prior;
    table[0x22] = XK_Next;
    table[0x23] = XK_End;
    table[0x24] = XK_Home;
    table[0x25] = XK_Left;
    table[0x26] = XK_Up;
    table[0x27] = XK_Right;
    table[0x28] = XK_Down;
    table[0x2D] = XK_Insert;
    table[0x2E] = XK_Delete;
    for (unsigned vk = 0x30; vk <= 0x39; ++vk) table[vk] = XK_0 + (vk - 0x30);
    // Letter keys: the key of the lower-case letter.
    for (unsigned vk = 0x41; vk <= 0x5A; ++vk) table[vk] = XK_a + (vk - 0x41);
    table[0x5B] = XK_Super_L;
    table[0x5C] = XK_Super_R;
    table[0x5D] = XK_Menu;
    for (unsigned vk = 0x60; vk <= 0x69; ++vk) table[vk] = XK_KP_0 + (vk - 0x60);
    table[0x6A] = XK_KP_Multiply;
    table[0x6B] = XK_KP_Add;
    table[0x6D] = XK_KP_Subtract;
    table[0x6E] = XK_KP_Decimal;
    table[0x6F] = XK_KP_Divide;
    for (unsigned vk = 0x70; vk <= 0x87; ++vk) table[vk] = XK_F1 + (vk - 0x70);
    table[0x90] = XK_Num_Lock;
    table[0x91] = XK_Scroll_Lock;
    table[0xA0] = XK_Shift_L;
    table[0xA1] = XK_Shift_R;
    table[0xA2] = XK_Control_L;
    table[0xA3] = XK_Control_R;
    table[0xA4] = XK_Alt_L;
    table[0xA5] = XK_Alt_R;
    return table;
}

constexpr std::array<unsigned long, 256> kVirtualKeys = MakeVirtualKeyTable();

}  // namespace

unsigned long VirtualKeyToKeysym(uint8_t vk) {
    return kVirtualKeys[vk];
}

unsigned long CharacterToKeysym(uint8_t character) {
    switch (character) {
        case '\b':
            return XK_BackSpace;
        case '\t':
            return XK_Tab;
        case '\n':
        case '\r':
            return XK_Return;
        case 0x1B:
            return XK_Escape;
        default:
            break;
    }
    // Latin-1 printable characters are their own keysyms.
    if ((character >= 0x20 && character <= 0x7E) || character >= 0xA0) return character;
    return 0;
}

}  // namespace velt::platform::x11
