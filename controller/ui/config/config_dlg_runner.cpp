/*
 * Builds the configuration dialog for the main dialog and runs it modally. MakeConfigDlg fills the
 * context from the main dialog, runs OnInitDialog, and only then attaches the dialog, so switches
 * reach a dialog whose lists are already filled. The attachment is undone in the subclass's
 * destructor. ConfigDlgRunner keeps a guarded pointer to the running dialog so that Cancel can
 * reject it.
 */
#include "config_dlg_runner.h"

#include "config_dlg.h"
#include "core/main_dialog.h"

namespace {

// The dialog while it is open for the main dialog: switches come to it from
// its construction to its destruction.
class AttachedConfigDlg final : public CConfigDlg {
public:
    AttachedConfigDlg(CVELTCDUDlg& main, ConfigDlgContext context, QWidget* parent)
        : CConfigDlg(std::move(context), parent), main_(main) {}
    // Detaches only when Attach ran. A dialog whose OnInitDialog failed is destroyed without
    // touching the main dialog.
    ~AttachedConfigDlg() override {
        if (attached_) {
            // No switch is on its way into this object once this returns.
            main_.DetachConfigDialog();
            // Hands back what StartScanningForDialog returned. The detach comes first, so no
            // switch is delivered while scanning is being undone.
            main_.StopScanningAfterDialog(scanning_);
        }
    }
    AttachedConfigDlg(const AttachedConfigDlg&) = delete;
    AttachedConfigDlg& operator=(const AttachedConfigDlg&) = delete;

    void Attach() {
        // Scanning is switched on before the dialog is registered, and only after OnInitDialog
        // returned true.
        scanning_ = main_.StartScanningForDialog();
        main_.AttachConfigDialog(this);
        attached_ = true;
    }

private:
    CVELTCDUDlg& main_;
    std::vector<std::string> scanning_;
    bool attached_ = false;
};

}  // namespace

std::unique_ptr<QDialog> MakeConfigDlg(CVELTCDUDlg& main, QWidget* parent) {
    ConfigDlgContext context;
    context.board_keys = main.BoardKeys();
    context.settings_path = main.Settings().path();
    context.log = &main.Log();
    // Both lambdas hold the main dialog by reference, so it must outlive the dialog they are given
    // to.
    context.identify_lights = [&main](const std::string& key, bool lit) {
        return main.IdentifyLights(key, lit);
    };
    context.identify_restore = [&main](const std::string& key) { main.IdentifyRestore(key); };
    auto dialog = std::make_unique<AttachedConfigDlg>(main, std::move(context), parent);
    if (!dialog->OnInitDialog()) {
        return nullptr;
    }
    dialog->Attach();
    return dialog;
}

bool ConfigDlgRunner::Run(CVELTCDUDlg& main, QWidget* parent) {
    const std::unique_ptr<QDialog> dialog = MakeConfigDlg(main, parent);
    if (!dialog) {
        return false;
    }
    // QPointer turns null by itself if the dialog is destroyed. A Cancel during exec rejects the
    // dialog, so Run returns false.
    open_ = dialog.get();
    const int result = dialog->exec();
    open_ = nullptr;
    return result == QDialog::Accepted;
}

void ConfigDlgRunner::Cancel() {
    if (open_ != nullptr) {
        open_->reject();
    }
}
