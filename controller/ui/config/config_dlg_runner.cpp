#include "config_dlg_runner.h"

#include "config_dlg.h"
#include "core/main_dialog.h"

bool ConfigDlgRunner::Run(CVELTCDUDlg& main, QWidget* parent) {
    ConfigDlgContext context;
    context.board_keys = main.BoardKeys();
    context.settings_path = main.Settings().path();
    context.log = &main.Log();
    context.identify_lights = [&main](const std::string& key, bool lit) {
        return main.IdentifyLights(key, lit);
    };
    context.identify_restore = [&main](const std::string& key) { main.IdentifyRestore(key); };
    CConfigDlg dialog(std::move(context), parent);
    if (!dialog.OnInitDialog()) {
        return false;
    }
    const std::vector<std::string> scanning = main.StartScanningForDialog();
    main.AttachConfigDialog(&dialog);
    open_ = &dialog;
    const int result = dialog.exec();
    open_ = nullptr;
    main.DetachConfigDialog();
    main.StopScanningAfterDialog(scanning);
    return result == QDialog::Accepted;
}

void ConfigDlgRunner::Cancel() {
    if (open_ != nullptr) {
        open_->reject();
    }
}
