#pragma once
// How the login and main windows come and go: a fade to a whole-window opacity of 220/255
// while the window drops into place and shakes, and a fade out while it sinks. Qt animations
// on the UI thread drive both; neither blocks it.

#include <functional>

class QWidget;

namespace lanxi::ui {

// The opacity the main and login windows fade in to, and the other windows sit at.
inline constexpr double kWindowOpacity = 220.0 / 255.0;
inline constexpr double kSplashOpacity = 200.0 / 255.0;

// Fades `window` in from 0 to 220/255 in 55 steps of 10 ms while it drops 80 pixels into
// place, then shakes it five times by 2 pixels. `done` runs at the end.
void EntranceAnimation(QWidget* window, std::function<void()> done = {});
// Fades `window` out from 192/255 to 0 in 25 steps of 10 ms while it sinks 144 pixels, 2 ms
// a pixel; `done` runs when both have finished.
void ExitAnimation(QWidget* window, std::function<void()> done);

}  // namespace lanxi::ui
