// CCFG_PS_CS_SummaryDisplayDlg: "Storage Server Summary": the total network band and the
// frames waiting per drive of a storage server's GENERAL record; "Copy" puts the rows on the
// clipboard (CRLF after each), "Update" (enabled by the page once a details reply came while
// open) wakes the connections and refills from the figures held. UI thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "nvr/lib/recording/document/document.h"

class QPushButton;
class QTreeWidget;
class StorageServer;

inline constexpr int IDC_CFG_SUMMARY_LIST = 1809;
inline constexpr int IDC_CFG_SUMMARY_COPY = 1765;
inline constexpr int IDC_CFG_SUMMARY_UPDATE = 1810;

class CCFG_PS_CS_SummaryDisplayDlg : public QDialog {
  public:
    explicit CCFG_PS_CS_SummaryDisplayDlg(QWidget* parent = nullptr);
    ~CCFG_PS_CS_SummaryDisplayDlg() override;

    // A copy of the record, shown by the next fill.
    void SetGeneral(const NvrGeneral& general);
    void SetStorageServer(StorageServer* server) { server_ = server; }
    StorageServer* GetStorageServer() const { return server_; }
    void FillList();
    bool IsFilled() const { return filled_; }
    void EnableUpdate(bool on);
    QTreeWidget* List() const { return list_; }
    // The rows' text, as Copy puts it on the clipboard.
    std::u16string CopyText() const;
    static void CopyToClipboard(const std::u16string& text);
    // Run by Update before the refill (the page wakes every connection).
    std::function<void()> on_update;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    NvrDocumentPtr general_;  // the GENERAL record held (the document block as its owner)
    StorageServer* server_ = nullptr;
    bool filled_ = false;
    QTreeWidget* list_;
    QPushButton* update_;
};
