// What the Qt slate window needs beside its painter: the cursors (the
// system's shapes and the program's own for 30000, 30001 and 30003), the
// clipboard over QClipboard, and the QMenu a context menu runs on.
#pragma once

#include <QCursor>
#include <QMimeData>
#include <QPoint>
#include <QString>
#include <memory>

#include "nvr/viewer/foundation/slate/clipboard.h"
#include "nvr/viewer/foundation/slate/slate_menu.h"

class QMenu;
class QWidget;

// The cursor of a system cursor id (SA_IDC_*), the arrow for others.
QCursor SaSystemCursor(int32_t id);
// The program's own cursor (SA_CURSOR_*), drawn once; the arrow for others.
QCursor SaResourceCursor(int32_t id);

// The desktop clipboard. A registered format travels under the MIME type
// "application/x-" + its name in lower case, every character other than a
// letter or digit a '-' ("MarlinLib Object": "application/x-marlinlib-object").
// Opening fails while it is open already. What is set between Open and
// Close reaches the desktop clipboard at Close.
class SaQtClipboard final : public ClipboardService {
  public:
    static SaQtClipboard& Instance();
    static QString MimeType(uint32_t format);

    bool Open() override;
    void Close() override;
    bool Empty() override;
    bool SetData(uint32_t format, std::string bytes) override;
    std::optional<std::string> GetData(uint32_t format) override;
    bool IsFormatAvailable(uint32_t format) override;

  private:
    bool open_ = false;
    std::unique_ptr<QMimeData> pending_;
};

// The QMenu of a slate menu: its entries in order, each command's id in its
// action's data, grey entries disabled, sub-menus for pop-ups; checked entries
// checkable and checked, radio entries (SA_MF_RADIOCHECK) in an exclusive
// action group with their neighbours, so their mark is a radio bullet; an
// entry with an image shows that icon of its menu's SaQtImageList.
std::unique_ptr<QMenu> SaBuildQMenu(const PlatformMenu& menu, QWidget* parent);
// Shows the menu at a screen point until it closes; the chosen command id,
// 0 for none.
int32_t SaTrackQMenu(const PlatformMenu& menu, QPoint screen, QWidget* parent);
