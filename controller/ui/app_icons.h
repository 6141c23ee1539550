#pragma once

#include <QIcon>

namespace velt::ui {

// The program's CDU icon, and its second animation frame (lamps lit,
// screen in amber) shown in turn with it during the start-up delay.
QIcon ProgramIcon();
QIcon BusyIcon();

}  // namespace velt::ui
