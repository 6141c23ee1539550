/*
 * Builds the about box: the program icon beside the bold name, the version line and the legal
 * notice, then a read-only field with the module path from the settings file between two
 * separators, and an OK button. All sizes and margins are in dialog units worked out from the
 * dialog's font, so the layout grows with that font. The settings file is read once, in the
 * constructor, so the field does not follow later changes to it.
 */
#include "about_dialog.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_icons.h"
#include "cdupanel/dialog_units.h"
#include "core/settings_file.h"
#include "platform/version.h"

namespace velt::ui {
namespace {

// A sunken horizontal rule, set above and below the module row.
QFrame* Separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The text can be selected with the mouse, so the version or notice can be copied, but it cannot
// be edited.
QLabel* Centred(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

QString VersionLine() {
    return QStringLiteral("Version ") + QString::fromStdString(velt::platform::VersionText());
}

QString LegalNotice() {
    return QStringLiteral(VELT_LEGAL_NOTICE);
}

// The three labelled widgets are made with the dialog as parent, so Qt deletes them along with it.
CAboutDlg::CAboutDlg(const std::string& settings_path, QWidget* parent)
    : QDialog(parent),
      version_(Centred(VersionLine(), this)),
      legal_(Centred(LegalNotice(), this)),
      module_(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("About..."));
    setWindowIcon(ProgramIcon());
    const cdupanel::DialogUnits units(font());

    auto* icon = new QLabel(this);
    // Both sides use the vertical unit, so the icon stays square whatever the font's width.
    icon->setPixmap(ProgramIcon().pixmap(units.Y(20), units.Y(20)));
    auto* name = Centred(QStringLiteral("VELT-Pultrix"), this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);

    // A missing key gives the empty default and a blank field; kMaxModulePath is passed as the
    // length limit of the read.
    const velt::settings::SettingsFile settings(settings_path);
    module_->setText(QString::fromStdString(settings.ReadText(velt::settings::kConfigurationSection,
                                                              velt::settings::kModuleKeyRead, "",
                                                              velt::settings::kMaxModulePath)));
    module_->setReadOnly(true);
    auto* module_label = new QLabel(QStringLiteral("Module:"), this);
    module_label->setBuddy(module_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // Enter closes the box through this default button.
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* head = new QHBoxLayout;
    head->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(version_);
    texts->addWidget(legal_);
    head->addLayout(texts, 1);
    auto* module_row = new QHBoxLayout;
    module_row->addWidget(module_label);
    module_row->addWidget(module_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(units.X(7), units.Y(7), units.X(7), units.Y(7));
    layout->setSpacing(units.Y(4));
    layout->addLayout(head);
    layout->addWidget(Separator(this));
    layout->addLayout(module_row);
    layout->addWidget(Separator(this));
    layout->addWidget(buttons);
    // The starting size is 282 by 119 dialog units; resize rather than a fixed size, so the user
    // can still change it.
    resize(units.Size(282, 119));
}

}  // namespace velt::ui
