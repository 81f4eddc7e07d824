#pragma once
// Where a secondary window opens: beside the window that opens it, each in its own place, so
// that windows opened one after another never sit stacked on one spot.

class QWidget;

namespace lanxi::ui {

// Shows `window` (raised and active). The first time, it is placed to the right of `anchor`
// (to its left when the screen has no room there), moved down by `slot` steps so that
// windows opened from one anchor stay apart; later showings keep where the user left it.
void ShowBeside(QWidget* window, const QWidget* anchor, int slot);

// Escape pressed anywhere in `window` (and not taken by the control that has the focus)
// closes it as its close box does.
void CloseOnEscape(QWidget* window);

}  // namespace lanxi::ui
