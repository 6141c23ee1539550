#pragma once

// Where things sit on the CDU picture, in dialog units of the test window
// (the virtual panel scales the same picture to its own size). Plain data:
// no Qt application is needed to use it.

#include <optional>
#include <string>
#include <vector>

namespace velt::cdupanel {

enum class Layout { kBoeing, kAirbus };

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Rect&) const = default;
};

inline constexpr int kFirstSwitch = 1;
inline constexpr int kLastSwitch = 72;
inline constexpr int kMissingSwitch = 24;  // a matrix position without a key
inline constexpr int kLampCount = 10;

// The panel's frame and its display, as the test window places them.
Rect FrameRect();
Rect DisplayRect();

// A key's place in the Boeing layout (the template's place); nothing for a
// switch without a key (24, outside 1..72).
std::optional<Rect> KeyPlace(int switch_number);
// Whether the layout has the key: 71 and 72 are the Airbus layout's only.
bool KeyInLayout(int switch_number, Layout layout);
// How far the Airbus layout moves a key up (keys 14, 15: 5; 22, 23: 10);
// the test window moves its indicators by these many pixels.
int AirbusLift(int switch_number);
// The key's place in a layout with the Airbus lift applied in dialog units;
// nothing when the layout has no such key.
std::optional<Rect> KeyRect(int switch_number, Layout layout);
// 70 in the Boeing layout, 72 in the Airbus layout.
int KeyCount(Layout layout);
// Every switch number that has a key in some layout, ascending.
const std::vector<int>& AllSwitches();

// A lamp's place (LEDs 1 to 10); nothing when the layout has no such lamp
// (LED 1 is the Boeing layout's, 6 to 10 the Airbus layout's).
std::optional<Rect> LampRect(int led, Layout layout);

// What a real panel prints on the key: letters, digits and the line select
// keys; empty where the legend differs between aircraft.
std::string KeyLegend(int switch_number);
// The switch of the letter or digit key typed as `c` (either case), or 0.
int SwitchForCharacter(char c);

}  // namespace velt::cdupanel
