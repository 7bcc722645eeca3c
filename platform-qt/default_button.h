// The default button of a page that is no dialog (a property page, a pane): the push button
// named by its control id (the button's object name, the id in decimal) that Enter and Return
// run when no child of the page takes the key, as a dialog's default button does. A focused
// push button of the page runs instead, as in a dialog. UI thread only.
#pragma once

class QWidget;

namespace platform::qt {

// Makes the button `id` the page's default button (drawn as the default, run by Enter); 0
// leaves the page without one. The button is looked up when the key comes, so it may be made
// later; a hidden or disabled one runs nothing.
void set_default_button(QWidget* page, int id);
// The id set last; 0 for none (also for null).
int default_button(const QWidget* page);
// What Enter does on the page: clicks its focused push button, else its default button; false
// when there is none to run (hidden, disabled or not made).
bool press_default_button(QWidget* page);

}  // namespace platform::qt
