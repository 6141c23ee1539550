#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "board_setup.h"
#include "panel_view.h"

class QComboBox;
class QLabel;
class QSlider;

namespace velt::vboard::gui {

class PanelWidget;

// One board's window, titled "TYPE SERIAL - velt-vboard": the panel picture
// at (0,0) filling the client area above a row of controls (layout choice,
// light sensor slider, what the board shows) of a fixed height, so that an
// outside test finds key N from the window's size alone: the panel is
// (width, height - kControlsHeight) and PanelTransform maps into it.
class BoardWindow : public QWidget {
public:
    static constexpr int kControlsHeight = 40;  // pixels

    // Takes a control line for the board ("press 0000AB01 5"); answers are
    // not needed.
    using CommandSink = std::function<void(const std::string& line)>;

    BoardWindow(const BoardSetup& setup, CommandSink commands, QWidget* parent = nullptr);

    void SetView(const PanelView& view);

    PanelWidget* Panel() const { return panel_; }
    QComboBox* LayoutChoice() const { return layout_choice_; }
    QSlider* SensorSlider() const { return sensor_slider_; }
    QLabel* Status() const { return status_; }

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* MakeControls();
    void ShowStatus();

    std::string serial_;
    CommandSink commands_;
    PanelWidget* panel_ = nullptr;
    QComboBox* layout_choice_ = nullptr;
    QSlider* sensor_slider_ = nullptr;
    QLabel* sensor_value_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace velt::vboard::gui
