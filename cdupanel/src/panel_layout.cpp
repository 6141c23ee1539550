/*
 * Holds the CDU picture's geometry as constant tables. Key rows give each switch a position, and
 * Places turns them once into a table indexed by switch number; a lamp table gives each LED's
 * position. KeyPlace reads that table, while KeyInLayout and KeyRect narrow it to a layout and
 * apply the Airbus lift; LampRect does the same for lamps. A separate character table ties
 * letters, digits and the point to switches, for legends and for typed input.
 */
#include "cdupanel/panel_layout.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace velt::cdupanel {
namespace {

// One row of keys sharing the top edge y, in dialog units.
struct KeyRow {
    int y;
    std::vector<std::pair<int, int>> keys;  // switch number, x
};

constexpr int kSmallWidth = 12;
constexpr int kSmallHeight = 10;
constexpr int kSideWidth = 16;  // line select keys 57-62 and 64-69
constexpr int kSideHeight = 8;

// Line select keys get the wider, flatter size, and all other keys the small size.
bool IsSideKey(int n) {
    return (n >= 57 && n <= 62) || (n >= 64 && n <= 69);
}

const std::vector<KeyRow>& Rows() {
    static const std::vector<KeyRow> rows = {
        {36, {{57, 14}, {64, 149}}},
        {47, {{58, 14}, {65, 149}}},
        {58, {{59, 14}, {66, 149}}},
        {69, {{60, 14}, {67, 149}}},
        {80, {{61, 14}, {68, 149}}},
        {91, {{62, 14}, {69, 149}}},
        {110, {{63, 30}, {16, 51}, {8, 72}, {4, 93}, {70, 114}}},
        {124, {{7, 30}, {6, 51}, {5, 72}, {3, 93}, {2, 114}, {1, 138}}},
        {140, {{15, 30}, {14, 51}}},
        {147, {{13, 76}, {12, 92}, {11, 109}, {10, 126}, {9, 143}}},
        {155, {{23, 30}, {22, 51}}},
        {160, {{21, 76}, {20, 92}, {19, 109}, {18, 126}, {17, 143}}},
        {161, {{72, 30}, {71, 51}}},
        {174, {{32, 24}, {31, 41}, {30, 58}, {29, 76}, {28, 92}, {27, 109}, {26, 126}, {25, 143}}},
        {188, {{40, 24}, {39, 41}, {38, 58}, {37, 76}, {36, 92}, {35, 109}, {34, 126}, {33, 143}}},
        {203, {{48, 24}, {47, 41}, {46, 58}, {45, 76}, {44, 92}, {43, 109}, {42, 126}, {41, 143}}},
        {217, {{56, 24}, {55, 41}, {54, 58}, {53, 76}, {52, 92}, {51, 109}, {50, 126}, {49, 143}}},
    };
    return rows;
}

// Index = switch number; a zero width marks a switch without a key.
const std::array<Rect, kLastSwitch + 1>& Places() {
    // Built once on first use. Index 0 and switch 24 have no row entry and stay all zero. For
    // example, switch 57 becomes {14, 36, 16, 8} and switch 1 becomes {138, 124, 12, 10}.
    static const auto places = [] {
        std::array<Rect, kLastSwitch + 1> table{};
        for (const auto& row : Rows()) {
            for (const auto& [n, x] : row.keys) {
                table[n] = IsSideKey(n) ? Rect{x, row.y, kSideWidth, kSideHeight}
                                        : Rect{x, row.y, kSmallWidth, kSmallHeight};
            }
        }
        return table;
    }();
    return places;
}

struct LampPlace {
    int x;
    int y;
};

constexpr int kLampWidth = 8;
constexpr int kLampHeight = 10;
constexpr std::array<LampPlace, kLampCount> kLamps = {{
    {140, 111},
    {12, 165},
    {12, 183},
    {159, 165},
    {159, 183},
    {41, 16},
    {63, 16},
    {85, 16},
    {107, 16},
    {129, 16},
}};

// LEDs 2 to 5 appear in both layouts.
bool LampInLayout(int led, Layout layout) {
    if (led == 1) return layout == Layout::kBoeing;
    if (led >= 6) return layout == Layout::kAirbus;
    return true;
}

}  // namespace

Rect FrameRect() {
    return {7, 7, 165, 228};
}

Rect DisplayRect() {
    return {35, 29, 109, 77};
}

std::optional<Rect> KeyPlace(int switch_number) {
    // Checked before indexing, since the table only has indices 0..72.
    if (switch_number < kFirstSwitch || switch_number > kLastSwitch) return std::nullopt;
    const Rect& place = Places()[switch_number];
    if (place.width == 0) return std::nullopt;
    return place;
}

bool KeyInLayout(int switch_number, Layout layout) {
    if (!KeyPlace(switch_number)) return false;
    if (switch_number == 71 || switch_number == 72) return layout == Layout::kAirbus;
    return true;
}

int AirbusLift(int switch_number) {
    switch (switch_number) {
        case 14:
        case 15:
            return 5;
        case 22:
        case 23:
            return 10;
        default:
            return 0;
    }
}

// The lift moves a key up by lowering y: switch 22 in the Airbus layout goes from y 155 to 145.
// The Boeing layout always keeps the template's place.
std::optional<Rect> KeyRect(int switch_number, Layout layout) {
    if (!KeyInLayout(switch_number, layout)) return std::nullopt;
    Rect rect = *KeyPlace(switch_number);
    if (layout == Layout::kAirbus) rect.y -= AirbusLift(switch_number);
    return rect;
}

int KeyCount(Layout layout) {
    return layout == Layout::kAirbus ? 72 : 70;
}

const std::vector<int>& AllSwitches() {
    // Collected once from the place table, so it holds every switch from 1 to 72 except 24: 71
    // numbers.
    static const std::vector<int> switches = [] {
        std::vector<int> all;
        for (int n = kFirstSwitch; n <= kLastSwitch; ++n) {
            if (KeyPlace(n)) all.push_back(n);
        }
        return all;
    }();
    return switches;
}

std::optional<Rect> LampRect(int led, Layout layout) {
    if (led < 1 || led > kLampCount || !LampInLayout(led, layout)) return std::nullopt;
    // LED numbers are 1-based, so LED 6 is the table's sixth entry at {41, 16}, sized 8 by 10.
    const LampPlace& place = kLamps[static_cast<std::size_t>(led - 1)];
    return Rect{place.x, place.y, kLampWidth, kLampHeight};
}

namespace {

// The keys every keystroke table types the same letter or digit with.
constexpr std::array<std::pair<char, int>, 37> kCharacterKeys = {{
    {'a', 13}, {'b', 12}, {'c', 11}, {'d', 10}, {'e', 9},  {'f', 21}, {'g', 20}, {'h', 19},
    {'i', 18}, {'j', 17}, {'k', 29}, {'l', 28}, {'m', 27}, {'n', 26}, {'o', 25}, {'p', 37},
    {'q', 36}, {'r', 35}, {'s', 34}, {'t', 33}, {'u', 45}, {'v', 44}, {'w', 43}, {'x', 42},
    {'y', 41}, {'z', 53}, {'1', 32}, {'2', 31}, {'3', 30}, {'4', 40}, {'5', 39}, {'6', 38},
    {'7', 48}, {'8', 47}, {'9', 46}, {'0', 55}, {'.', 56},
}};

}  // namespace

std::string KeyLegend(int switch_number) {
    // Letter and digit keys show their character upper-cased: switch 13 shows "A", and switch 56
    // shows ".".
    for (const auto& [c, n] : kCharacterKeys) {
        if (n == switch_number) {
            return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    // Left line select keys 57..62 are L1..L6 and right keys 64..69 are R1..R6, so switch 59 gives
    // "L3" and switch 66 gives "R3".
    if (switch_number >= 57 && switch_number <= 62) return "L" + std::to_string(switch_number - 56);
    if (switch_number >= 64 && switch_number <= 69) return "R" + std::to_string(switch_number - 63);
    return {};
}

int SwitchForCharacter(char c) {
    // Lower-casing first lets 'A' and 'a' both find switch 13. A character not in the table gives
    // 0.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto found = std::find_if(kCharacterKeys.begin(), kCharacterKeys.end(),
                                    [lower](const auto& entry) { return entry.first == lower; });
    return found == kCharacterKeys.end() ? 0 : found->second;
}

}  // namespace velt::cdupanel
