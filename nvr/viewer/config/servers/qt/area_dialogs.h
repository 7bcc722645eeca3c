// The add/edit dialogs of the Camera Summary page's left pane: location (154), zone (155) and
// storage server (160). The caller fills the inputs, runs the dialog and reads the results
// after OK; OK checks the input (area_dialog_rules.h) and stays open with the check's message
// until it passes. UI thread only.
#pragma once

#include <QDialog>
#include <string>

#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"

class Location;
class QComboBox;
class QLineEdit;
class StorageServer;
class Zone;

inline constexpr int IDC_CFG_LOCATION_NAME = 1192;
inline constexpr int IDC_CFG_ZONE_NAME = 1058;
inline constexpr int IDC_CFG_ZONE_LOCATION = 1067;
inline constexpr int IDC_CFG_SS_HOST = 1132;
inline constexpr int IDC_CFG_SS_PORT = 1133;

class CCFG_PS_CS_AddLocationDlg : public QDialog {
  public:
    CCFG_PS_CS_AddLocationDlg(bool edit, const OwnedPtrVector<Location>* locations, const Location* edited,
                              std::u16string name, QWidget* parent = nullptr);
    std::u16string Name() const { return name_; }
    void accept() override;

  private:
    const OwnedPtrVector<Location>* locations_;
    const Location* edited_;
    std::u16string name_;
    QLineEdit* edit_;
};

class CCFG_PS_CS_AddZoneDlg : public QDialog {
  public:
    CCFG_PS_CS_AddZoneDlg(bool edit, const OwnedPtrVector<Location>& locations, Location* preset, const Zone* edited,
                          std::u16string name, QWidget* parent = nullptr);
    std::u16string Name() const { return name_; }
    Location* GetLocation() const { return location_; }
    void accept() override;

  private:
    const OwnedPtrVector<Location>& locations_;
    const Zone* edited_;
    std::u16string name_;
    Location* location_;
    QLineEdit* edit_;
    QComboBox* list_;
};

class CCFG_PS_CS_AddStorageServerDlg : public QDialog {
  public:
    // `server`: read at the start, written on OK.
    CCFG_PS_CS_AddStorageServerDlg(bool edit, StorageServer& server, const OwnedPtrVector<StorageServer>* servers,
                                   QWidget* parent = nullptr);
    void accept() override;

  private:
    bool edit_mode_;
    StorageServer& server_;
    const OwnedPtrVector<StorageServer>* servers_;
    std::u16string name_;
    QLineEdit* host_;
    QLineEdit* port_;
};
