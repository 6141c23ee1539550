#pragma once

// Saves a PNG of a window under the build tree, for a person to look at.

#include <QDir>
#include <QString>
#include <QWidget>

inline bool SaveScreenshot(QWidget& window, const QString& name) {
    QDir().mkpath(QStringLiteral(VELT_SCREENSHOT_DIR));
    return window.grab().save(QStringLiteral(VELT_SCREENSHOT_DIR "/") + name + ".png");
}
