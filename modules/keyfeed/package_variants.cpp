/*
 * Builds the four worker variants. Each constructor fills key_table_ with the shared rows plus its
 * own, then sets which lock keys drive LEDs, the titles and classes by usage, and the window mode.
 * CPackageProjectMagentaAirbusThales reuses its parent's constructor and lays its own rows over
 * the result. Each destructor stops the thread first; the repeated StopMonitor calls further down
 * the chain find it stopped and do nothing.
 */
#include "keyfeed/package_variants.h"

#include <map>
#include <string>

namespace {

using KeyTable = std::map<int32_t, std::string>;

constexpr const char* kThunderClass = "ThunderRT6FormDC";

// The rows every variant shares.
void FillCommonRows(KeyTable& table) {
    // Maps a switch number to its script: characters are typed as they stand, and <NAME> tags are
    // the engine's keywords.
    const KeyTable common = {
        {3, "<CTRL><F9></CTRL>"},
        {4, "<CTRL><F4></CTRL>"},
        {5, "<CTRL><F8></CTRL>"},
        {6, "<CTRL><F7></CTRL>"},
        {7, "<CTRL><F6></CTRL>"},
        {8, "<CTRL><F3></CTRL>"},
        {9, "e"},
        {10, "d"},
        {11, "c"},
        {12, "b"},
        {13, "a"},
        {16, "<CTRL><F2></CTRL>"},
        {17, "j"},
        {18, "i"},
        {19, "h"},
        {20, "g"},
        {21, "f"},
        {25, "o"},
        {26, "n"},
        {27, "m"},
        {28, "l"},
        {29, "k"},
        {30, "3"},
        {31, "2"},
        {32, "1"},
        {33, "t"},
        {34, "s"},
        {35, "r"},
        {36, "q"},
        {37, "p"},
        {38, "6"},
        {39, "5"},
        {40, "4"},
        {41, "y"},
        {42, "x"},
        {43, "w"},
        {44, "v"},
        {45, "u"},
        {46, "9"},
        {47, "8"},
        {48, "7"},
        {53, "z"},
        {55, "0"},
        {57, "<F1>"},
        {58, "<F2>"},
        {59, "<F3>"},
        {60, "<F4>"},
        {61, "<F5>"},
        {62, "<F6>"},
        {63, "<CTRL><F1></CTRL>"},
        {64, "<F7>"},
        {65, "<F8>"},
        {66, "<F9>"},
        {67, "<F10>"},
        {68, "<F11>"},
        {69, "<F12>"},
        {70, "<CTRL><F5></CTRL>"},
    };
    for (const auto& [number, script] : common) table[number] = script;
}

// Later rows replace earlier ones with the same switch number, which is how each variant's own
// rows take precedence over the shared ones.
void Assign(KeyTable& table, const KeyTable& rows) {
    for (const auto& [number, script] : rows) table[number] = script;
}

}  // namespace

CPackageProjectMagentaAirbus::CPackageProjectMagentaAirbus(int32_t usage, int32_t device_id,
                                                           uint8_t no_window)
    : CPackageProjectMagenta(usage, device_id) {
    // Called during construction, this runs CPackageProjectMagentaAirbus::FillKeyTable even when a
    // CPackageProjectMagentaAirbusThales is being built.
    FillKeyTable();
    // Entries 2 and 3 are 0, so Num Lock and Scroll Lock drive LEDs 3 and 4, while Caps Lock does
    // not.
    led_skip_ = {1, 1, 0, 0, 1};
    // Usage 1 and usage 2 each get their own title, with the same class.
    window_titles_[1] = "Project Magenta MCDU";
    window_titles_[2] = "Project Magenta RMCDU";
    window_classes_[1] = kThunderClass;
    window_classes_[2] = kThunderClass;
    no_window_ = no_window;
}

CPackageProjectMagentaAirbus::~CPackageProjectMagentaAirbus() {
    // The base destructor calls StopMonitor again, which returns at once because the thread has
    // already stopped.
    StopMonitor();
}

void CPackageProjectMagentaAirbus::FillKeyTable() {
    FillCommonRows(key_table_);
    Assign(key_table_, {{1, "<CTRL><F10></CTRL>"},
                        {2, "<CTRL><F11></CTRL>"},
                        {14, "<UP>"},
                        {15, "<CTRL><F12></CTRL>"},
                        {22, "<DOWN>"},
                        {23, "<PGDN>"},
                        {49, "<DEL>"},
                        {50, "<HOME>"},
                        {51, "="},
                        {52, "-"},
                        {54, "/"},
                        {56, "."}});
}

CPackageProjectMagentaAirbusThales::CPackageProjectMagentaAirbusThales(int32_t usage,
                                                                       int32_t device_id,
                                                                       uint8_t no_window)
    : CPackageProjectMagentaAirbus(usage, device_id, no_window) {
    // Now dispatched to this class's override, laid over the rows the parent constructor filled.
    FillKeyTable();
}

CPackageProjectMagentaAirbusThales::~CPackageProjectMagentaAirbusThales() {
    StopMonitor();
}

// Over the Airbus table, which the base constructor has filled.
void CPackageProjectMagentaAirbusThales::FillKeyTable() {
    // Against the parent's rows: 22 becomes <UP> instead of <DOWN>, 23 <PGUP> instead of <PGDN>,
    // and 51 a space instead of '='; 14 is emptied, so that switch types nothing; 71 and 72 are
    // added, and the rest repeat the parent's values.
    Assign(key_table_, {{1, "<CTRL><F10></CTRL>"},
                        {2, "<CTRL><F11></CTRL>"},
                        {14, ""},
                        {15, "<CTRL><F12></CTRL>"},
                        {22, "<UP>"},
                        {23, "<PGUP>"},
                        {49, "<DEL>"},
                        {50, "<HOME>"},
                        {51, " "},
                        {52, "-"},
                        {54, "/"},
                        {56, "."},
                        {71, "<DOWN>"},
                        {72, "<PGDN>"}});
}

CPackageProjectMagentaBoeing::CPackageProjectMagentaBoeing(int32_t usage, int32_t device_id,
                                                           uint8_t no_window)
    : CPackageProjectMagenta(usage, device_id) {
    FillKeyTable();
    // Entry 0 joins entries 2 and 3 here, so all three lock keys drive LEDs 1, 3 and 4.
    led_skip_ = {0, 1, 0, 0, 1};
    window_titles_[1] = "Project Magenta CDU";
    window_titles_[2] = "Project Magenta RCDU";
    window_classes_[1] = kThunderClass;
    window_classes_[2] = kThunderClass;
    no_window_ = no_window;
}

CPackageProjectMagentaBoeing::~CPackageProjectMagentaBoeing() {
    StopMonitor();
}

void CPackageProjectMagentaBoeing::FillKeyTable() {
    FillCommonRows(key_table_);
    // Row 1 types Enter and row 49 Backspace here, where the CPackageProjectMagentaAirbus table
    // has Ctrl+F10 and Delete.
    Assign(key_table_, {{1, "<ENTER>"},
                        {2, "<CTRL><F10></CTRL>"},
                        {14, "<CTRL><F12></CTRL>"},
                        {15, "<CTRL><F11></CTRL>"},
                        {22, "<PGDN>"},
                        {23, "<PGUP>"},
                        {49, "<BACK>"},
                        {50, "/"},
                        {51, "<DEL>"},
                        {52, " "},
                        {54, "="},
                        {56, "."}});
}

CPackageASTAirbus::CPackageASTAirbus(int32_t usage, int32_t device_id)
    : CPackageProjectMagenta(usage, device_id) {
    FillKeyTable();
    // Every entry is 1, so Poll drives no lock-key LED and sends only its two one-time requests.
    led_skip_ = {1, 1, 1, 1, 1};
    window_titles_[1] = "AST A320 MCDU";
    window_classes_[1] = kThunderClass;
    // Always window mode; this variant takes no mode argument.
    no_window_ = 0;
}

CPackageASTAirbus::~CPackageASTAirbus() {
    StopMonitor();
}

void CPackageASTAirbus::FillKeyTable() {
    FillCommonRows(key_table_);
    Assign(key_table_, {{1, "<CTRL><F11></CTRL>"},
                        {2, "<CTRL><F10></CTRL>"},
                        {14, "<ALT><F11></ALT>"},
                        {15, "<CTRL><F12></CTRL>"},
                        {22, "<ALT><F3></ALT>"},
                        {23, "<ALT><F1></ALT>"},
                        {49, "<BACK>"},
                        {50, "<ALT><F10></ALT>"},
                        {51, "<ALT><F9></ALT>"},
                        {52, "<ALT><F8></ALT>"},
                        {54, "<ALT><F7></ALT>"},
                        {56, "<ALT><F6></ALT>"},
                        {71, "<ALT><F5></ALT>"},
                        {72, "<ALT><F2></ALT>"}});
}
