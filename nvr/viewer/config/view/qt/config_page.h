// CFG_ConfigPage: the base of every page of the configuration sheet: its tab title from a
// string resource, the pages' colours (text RGB(230,230,230) on RGB(135,135,135); an edit that
// keeps its own colours keeps them) and the save question the configuration view puts before
// the page is left (QuerySaveChanges: 1 go on, 0 stay; a page without changes goes on).
// UI thread only.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "nvr/viewer/foundation/toolkit/qt/property_page.h"

inline const QColor kCFG_PageColour{135, 135, 135};
inline const QColor kCFG_PageTextColour{230, 230, 230};

// A control of a page named by its id (its object name), as the default button and tests find it.
template <class W>
W* CFG_Named(W* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

// A message box of the configuration pages (the application's caption; no application: the
// UI services' own): the button pressed.
int CFG_MessageBox(const std::u16string& text, uint32_t type);
// A page's save question (string `promptId`, Yes, No and Cancel): Yes runs `save`, No
// `discard`, both answer 1 (go on); Cancel answers 0 (stay).
int32_t CFG_AskToSave(uint32_t promptId, const std::function<void()>& save,
                      const std::function<void()>& discard);

class CFG_ConfigPage : public NVR_PropertyPage {
  public:
    // `titleId`: the string of the tab's title.
    CFG_ConfigPage(uint32_t templateId, uint32_t titleId, QWidget* parent = nullptr);

    // The save question: asked only when the page holds changes; Yes saves, No discards, both
    // go on (1); Cancel stays (0).
    virtual int32_t QuerySaveChanges() { return 1; }
};
