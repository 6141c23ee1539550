/*
 * Implements the configuration dialog: the user picks a CDU module from those found in the module
 * folders, gives each board key one of that module's usages, sets debug logging and the load
 * delay, and saves. The constructor only builds the controls; OnInitDialog must be called next to
 * fill them from the settings file. Each board row keeps its usage number in the Device cell's
 * UserRole data while the Assignment cell shows its name, and OnSave reads those numbers back.
 * Assignment edits go through one CComboSub at a time, tracked by in_place_. Identify blinks the
 * selected board through the context's callbacks, driven by blink_timer_, and closing or
 * destroying the dialog stops the blink and restores the board.
 */
#include "config_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "cdupanel/dialog_units.h"
#include "combo_sub.h"
#include "common/log_writer.h"
#include "core/config_settings.h"
#include "core/external_module.h"
#include "core/settings_file.h"
#include "platform/message_box.h"

using namespace velt::settings;
using velt::platform::MessageBoxButtons;
using velt::platform::MessageBoxIcon;

namespace {

constexpr const char* kSource = "CConfigDlg::OnInitDialog";
// The source name written with the log line of a failed save.
constexpr const char* kSaveSource = "CConfigDlg::OnOK";
constexpr const char* kNotAssignedText = "Not Assigned";
// Stored for a board with no assignment; it is also the default when the settings hold none.
constexpr int32_t kNotAssignedUsage = velt::settings::kNotAssigned;
constexpr int kDeviceColumn = 0;
constexpr int kInputColumn = 1;
constexpr int kAssignmentColumn = 2;
// A pixel width; an Assignment column narrower than this gets no in-place list.
constexpr int kMinEditWidth = 10;
constexpr int kDropDownRows = 6;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

CConfigDlg::CConfigDlg(ConfigDlgContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
    setWindowTitle("Configuration...");
    BuildControls();
    // Fixed in dialog units of the font, so the dialog scales with the font but the user cannot
    // resize it.
    setFixedSize(velt::cdupanel::DialogUnits(font()).Size(275, 217));
    blink_timer_.setInterval(kBlinkStepMs);
    connect(&blink_timer_, &QTimer::timeout, this, &CConfigDlg::BlinkStep);
}

// Stops a running blink so the board is not left with its lamps changed.
CConfigDlg::~CConfigDlg() {
    StopIdentify();
}

void CConfigDlg::BuildControls() {
    auto* modules_box = new QGroupBox("Available modules", this);
    modules_ = new QComboBox(modules_box);
    modules_->setObjectName("modules");
    configure_ = new QPushButton("&Configure", modules_box);
    configure_->setObjectName("configure");
    configure_->setEnabled(false);
    // Buttons other than Save are not auto-default, so Enter in the dialog goes to Save.
    configure_->setAutoDefault(false);
    auto* modules_row = new QHBoxLayout(modules_box);
    modules_row->addWidget(modules_, 1);
    modules_row->addWidget(configure_);

    auto* assignment_box = new QGroupBox("Assignment", this);
    boards_ = new QTableWidget(0, 3, assignment_box);
    boards_->setObjectName("boards");
    boards_->setHorizontalHeaderLabels({"Device", "Input location data", "Assignment"});
    boards_->verticalHeader()->hide();
    boards_->setSelectionBehavior(QAbstractItemView::SelectRows);
    boards_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The table edits nothing itself; OnCellClicked places a CComboSub over the Assignment cell
    // instead.
    boards_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    boards_->setShowGrid(true);
    boards_->horizontalHeader()->setStretchLastSection(true);
    identify_ = new QPushButton("&Identify", assignment_box);
    identify_->setObjectName("identify");
    identify_->setAutoDefault(false);
    identify_->setEnabled(false);
    identify_->setToolTip("Blinks the selected board's keys and LEDs 1 to 5 for two seconds");
    auto* note_row = new QHBoxLayout;
    note_row->addWidget(new QLabel("NOTE: Double click item assignment to change.", assignment_box),
                        1);
    note_row->addWidget(identify_);
    auto* assignment_layout = new QVBoxLayout(assignment_box);
    assignment_layout->addWidget(boards_, 1);
    assignment_layout->addLayout(note_row);

    auto* misc_box = new QGroupBox("Misc", this);
    debug_ = new QCheckBox("Debug Logs", misc_box);
    debug_->setObjectName("debug");
    delay_ = new QLineEdit(misc_box);
    delay_->setObjectName("delay");
    // Only digits are accepted and an empty field is allowed; the text reaches SaveConfiguration
    // unconverted.
    delay_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), delay_));
    auto* misc_row = new QHBoxLayout(misc_box);
    misc_row->addWidget(debug_);
    misc_row->addStretch(1);
    misc_row->addWidget(new QLabel("Load Delay (sec):", misc_box));
    misc_row->addWidget(delay_);

    auto* save = new QPushButton("&Save", this);
    save->setObjectName("save");
    save->setDefault(true);
    auto* cancel = new QPushButton("&Cancel", this);
    cancel->setObjectName("cancel");
    cancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(modules_box);
    layout->addWidget(assignment_box, 1);
    layout->addWidget(misc_box);
    layout->addLayout(buttons);

    // activated fires only on a user's choice, not on the setCurrentIndex in FillModules, so
    // Configure stays disabled at the start until a module is picked.
    connect(modules_, &QComboBox::activated, this, &CConfigDlg::OnModuleChosen);
    connect(configure_, &QPushButton::clicked, this, &CConfigDlg::OnConfigure);
    connect(boards_, &QTableWidget::cellClicked, this, &CConfigDlg::OnCellClicked);
    connect(boards_, &QTableWidget::itemSelectionChanged, this, [this] {
        // Identify needs both the lights callback and a selected row.
        identify_->setEnabled(context_.identify_lights && !boards_->selectedItems().isEmpty());
    });
    // A scroll ends an edit: the list takes the focus from the in-place list.
    for (QScrollBar* bar : {boards_->horizontalScrollBar(), boards_->verticalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (in_place_ != nullptr) {
                // The focus moves away from the in-place list, and its focus-out ends the edit.
                boards_->setFocus();
            }
        });
    }
    connect(identify_, &QPushButton::clicked, this, &CConfigDlg::OnIdentify);
    connect(save, &QPushButton::clicked, this, &CConfigDlg::OnSave);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Returns false, after an error box, when no module is found; the boards and the misc fields are
// then left unfilled.
bool CConfigDlg::OnInitDialog() {
    const SettingsFile settings(context_.settings_path);
    // The saved module path, compared with each found path to preselect one; it must be read
    // before FillModules and FillBoards use it.
    configured_path_ = settings.ReadText(kConfigurationSection, kModuleKeyWrite, "");
    FillModules();
    if (modules_->count() == 0) {
        velt::platform::ShowMessageBox("Unable to locate any integration modules",
                                       "Configuration...", MessageBoxIcon::kError,
                                       MessageBoxButtons::kOk);
        return false;
    }
    FillBoards();
    // Only the value 1 checks the box; a missing key reads as 0.
    debug_->setChecked(settings.ReadInteger(kConfigurationSection, kDebugKey, 0) == 1);
    delay_->setText(QString::number(settings.ReadInteger(kConfigurationSection, kDelayKey, 0)));
    return true;
}

void CConfigDlg::FillModules() {
    // A folder listed twice would list each of its modules twice.
    modules_found_ = FindModules(DistinctFolders(ModuleFolders(context_.log)), context_.log);
    // It stays -1, leaving nothing selected, when the configured path is not among the found
    // modules; if several entries share that path, the last one is selected.
    int selected = -1;
    for (std::size_t i = 0; i < modules_found_.size(); ++i) {
        modules_->addItem(Q(modules_found_[i].name));
        if (modules_found_[i].path == configured_path_) {
            selected = static_cast<int>(i);
        }
    }
    modules_->setCurrentIndex(selected);
}

// One row per board key from the context, in that order, named through the module FillModules
// selected, so it must run after FillModules.
void CConfigDlg::FillBoards() {
    const SettingsFile settings(context_.settings_path);
    boards_->setRowCount(0);
    for (const auto& key : context_.board_keys) {
        const int row = boards_->rowCount();
        boards_->insertRow(row);
        const int32_t usage = settings.ReadInteger(kAssignmentsSection, key, kNotAssignedUsage);
        auto* device = new QTableWidgetItem(Q(key));
        device->setData(Qt::UserRole, usage);
        boards_->setItem(row, kDeviceColumn, device);
        // Empty until ShowSwitch writes the last input reported for that board.
        boards_->setItem(row, kInputColumn, new QTableWidgetItem(""));
        boards_->setItem(row, kAssignmentColumn, new QTableWidgetItem(AssignmentText(usage)));
    }
    boards_->resizeColumnToContents(kDeviceColumn);
    // "Assignment", the last column, takes its header's width and the rest.
    boards_->setColumnWidth(kInputColumn,
                            boards_->horizontalHeader()->sectionSizeHint(kInputColumn));
}

// The name of the usage in the selected module. For example, usage 3 in a module without 3 shows
// Not Assigned, yet 3 stays in the row's data and would be saved.
QString CConfigDlg::AssignmentText(int32_t usage) const {
    const ModuleInfo* module = SelectedModule();
    if (module == nullptr || usage == kNotAssignedUsage) {
        return kNotAssignedText;
    }
    const auto found = module->usages.find(usage);
    return found == module->usages.end() ? QString(kNotAssignedText) : Q(found->second);
}

const ModuleInfo* CConfigDlg::SelectedModule() const {
    const int index = modules_->currentIndex();
    // The combo items were added in the order of modules_found_, so the combo index is also the
    // vector index.
    return index < 0 ? nullptr : &modules_found_[static_cast<std::size_t>(index)];
}

// A choice of any module other than the configured one clears every row to Not Assigned, because
// usage numbers belong to a module; going back to the configured module does not bring back the
// cleared assignments.
void CConfigDlg::OnModuleChosen(int index) {
    if (index < 0) {
        return;
    }
    const ModuleInfo& module = modules_found_[static_cast<std::size_t>(index)];
    configure_->setEnabled(module.has_configuration);
    if (module.path == configured_path_) {
        return;
    }
    for (int row = 0; row < boards_->rowCount(); ++row) {
        boards_->item(row, kDeviceColumn)->setData(Qt::UserRole, kNotAssignedUsage);
        boards_->item(row, kAssignmentColumn)->setText(kNotAssignedText);
    }
}

void CConfigDlg::OnCellClicked(int row, int column) {
    // Only the Assignment column opens a list, and only when no list is open.
    if (column != kAssignmentColumn || in_place_ != nullptr) {
        return;
    }
    // Choice 0 is Not Assigned and the usages follow in the container's order, with the row's
    // usage preselected; usages {1: A, 2: B} and usage 2 give Not Assigned, A, B with index 2.
    QStringList choices = {kNotAssignedText};
    int preselected = 0;
    const int32_t usage = boards_->item(row, kDeviceColumn)->data(Qt::UserRole).toInt();
    if (const ModuleInfo* module = SelectedModule(); module != nullptr) {
        for (const auto& [number, name] : module->usages) {
            choices << Q(name);
            if (number == usage) {
                preselected = static_cast<int>(choices.size()) - 1;
            }
        }
    }
    // The cell is scrolled into view first, so the positions read next are those of the visible
    // cell.
    boards_->scrollToItem(boards_->item(row, column));
    const int width = boards_->columnWidth(column);
    if (width < kMinEditWidth) {
        return;
    }
    const int left = boards_->columnViewportPosition(column);
    // Clipped at the viewport's right edge: a width of 200 at left 150 in a 300-pixel viewport
    // gives 150; a negative left counts as 0 for the clip.
    const int visible = std::min(width, boards_->viewport()->width() - std::max(left, 0));
    auto* list = new CComboSub(row, column, boards_->viewport());
    list->setFont(boards_->font());
    list->addItems(choices);
    list->setCurrentIndex(preselected);
    list->setMaxVisibleItems(kDropDownRows);
    list->setGeometry(left, boards_->rowViewportPosition(row), visible, boards_->rowHeight(row));
    connect(list, &CComboSub::Ended, this, &CConfigDlg::OnEditEnded);
    // OnEditEnded clears this, which lets the next click open a new list.
    in_place_ = list;
    list->show();
    // Taking the focus is what lets the list's focus-out end the edit later.
    list->setFocus(Qt::MouseFocusReason);
}

void CConfigDlg::OnEditEnded(int row, int column, bool has_text, const QString& text) {
    in_place_ = nullptr;
    // Escape changes nothing, and a row past the current row count is dropped.
    if (!has_text || row >= boards_->rowCount()) {
        return;
    }
    // Text matching no usage name, such as Not Assigned, stores -1.
    int32_t usage = kNotAssignedUsage;
    if (const ModuleInfo* module = SelectedModule(); module != nullptr) {
        for (const auto& [number, name] : module->usages) {
            if (Q(name) == text) {
                usage = number;  // the highest of repeated names
            }
        }
    }
    boards_->item(row, column)->setText(text);
    boards_->item(row, kDeviceColumn)->setData(Qt::UserRole, usage);
}

void CConfigDlg::OnSwitch(const std::string& board_key, int32_t number, int32_t direction) {
    // The window thread changes the list; it drops this once the dialog is gone.
    QMetaObject::invokeMethod(
        this, [this, key = Q(board_key), number, direction] { ShowSwitch(key, number, direction); },
        Qt::QueuedConnection);
}

// A direction of 1 reads as down and any other value as up, so number 4 with direction 0 gives
// "Input 4 up"; every row with the key gets the text.
void CConfigDlg::ShowSwitch(const QString& key, int number, int direction) {
    const QString text = QString::asprintf("Input %d %s", number, direction == 1 ? "down" : "up");
    for (int row = 0; row < boards_->rowCount(); ++row) {
        if (boards_->item(row, kDeviceColumn)->text() == key) {
            boards_->item(row, kInputColumn)->setText(text);
        }
    }
}

void CConfigDlg::OnConfigure() {
    const ModuleInfo* module = SelectedModule();
    if (module == nullptr) {
        return;
    }
    CExternalModule library(module->path);
    // A failed load or a missing ModuleConfiguration entry both lead to the same error box.
    if (library.Load() == CExternalModule::kLoaded && library.ModuleConfiguration != nullptr) {
        // The dialog is passed as the parent for the module's own configuration window.
        library.ModuleConfiguration(static_cast<QWidget*>(this));
        return;
    }
    velt::platform::ShowMessageBox(
        "Error opened module to set configuration.\nPlease contact module vendor.",
        "Configuration...", MessageBoxIcon::kError, MessageBoxButtons::kOk);
}

// Saves what the table holds: each row's key with its UserRole usage, and an empty module path
// when no module is selected.
void CConfigDlg::OnSave() {
    ConfigChoice choice;
    if (const ModuleInfo* module = SelectedModule(); module != nullptr) {
        choice.module_path = module->path;
    }
    for (int row = 0; row < boards_->rowCount(); ++row) {
        const QTableWidgetItem* device = boards_->item(row, kDeviceColumn);
        choice.assignments.emplace_back(device->text().toStdString(),
                                        device->data(Qt::UserRole).toInt());
    }
    choice.debug = debug_->isChecked();
    choice.delay = delay_->text().toStdString();
    std::string error;
    if (SaveConfiguration(context_.settings_path, choice, &error)) {
        // accept goes through done, which also ends any blink.
        accept();
        return;
    }
    // The dialog stays open: the user may free the folder and save again.
    const std::string text =
        "The configuration cannot be saved to " + context_.settings_path + ": " + error + ".";
    if (context_.log != nullptr) {
        // Written at level 3, and only when the context has a log.
        context_.log->WriteLog(3, kSaveSource, "%s\n", text.c_str());
    }
    velt::platform::ShowMessageBox(text, "Configuration...", MessageBoxIcon::kError,
                                   MessageBoxButtons::kOk);
}

void CConfigDlg::OnIdentify() {
    const auto selected = boards_->selectedItems();
    if (selected.isEmpty() || !context_.identify_lights) {
        return;
    }
    // A blink on another board is stopped and that board restored before the new one starts.
    StopIdentify();
    blinking_key_ = boards_->item(selected.front()->row(), kDeviceColumn)->text().toStdString();
    blink_step_ = 0;
    // The first step runs at once and the timer runs the rest, one every kBlinkStepMs.
    BlinkStep();
    blink_timer_.start();
}

void CConfigDlg::BlinkStep() {
    // The blink lasts kBlinkMs / kBlinkStepMs steps in all, lit on even steps and dark on odd
    // ones; if those were 2000 and 250 it would take 8 steps. A false return from the callback
    // also stops it.
    if (blink_step_ >= kBlinkMs / kBlinkStepMs) {
        StopIdentify();
        return;
    }
    if (!context_.identify_lights(blinking_key_, blink_step_ % 2 == 0)) {
        StopIdentify();
        return;
    }
    ++blink_step_;
}

void CConfigDlg::StopIdentify() {
    blink_timer_.stop();
    // With no blink running the key is empty, so calling this again does not call restore.
    if (!blinking_key_.empty() && context_.identify_restore) {
        context_.identify_restore(blinking_key_);
    }
    blinking_key_.clear();
}

// Save, Cancel, Escape and closing the window all pass through done, so the board is restored
// before the dialog returns.
void CConfigDlg::done(int result) {
    StopIdentify();
    QDialog::done(result);
}
