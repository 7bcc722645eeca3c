// The settings pages' limit on what is typed into a number edit: at most a number of
// characters (and digits only where the edit takes numbers alone). Text the page sets itself
// is shown as it is, longer or not; the user can then shorten it but not lengthen it. UI thread.
#pragma once

class QLineEdit;

void CFG_LimitTyping(QLineEdit* edit, int max_chars, bool digits_only);
