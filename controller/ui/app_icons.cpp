#include "app_icons.h"

#include <QString>

// The icons are compiled into this static library: nothing refers to their
// registration, so the linker would drop it unless it is called.
static void InitIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace velt::ui {
namespace {

// PNG sizes for every scale, the SVG for the image formats that read it.
QIcon LoadIcon(const QString& name) {
    static const bool registered = (InitIconResources(), true);
    (void)registered;
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/velt-cdu/icons/%1-%2.png").arg(name).arg(size),
                     QSize(size, size));
    }
    return icon;
}

}  // namespace

QIcon ProgramIcon() {
    return LoadIcon(QStringLiteral("velt-cdu"));
}

QIcon BusyIcon() {
    return LoadIcon(QStringLiteral("velt-cdu-busy"));
}

}  // namespace velt::ui
