#pragma once

// The desktop front end of velt-cdu: the main window, the tray icon and the
// dialogs on Qt's main thread as the controller's window thread. Returns
// the process exit code.

namespace velt::ui {

int RunWithWindows(int argc, char** argv);

}  // namespace velt::ui
