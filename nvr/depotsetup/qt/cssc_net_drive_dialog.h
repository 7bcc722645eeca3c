// CSSC_NetDriveDialog ("Add Network Drive"): a free letter, the share's UNC
// folder (typed, or picked with "Browse..." below the network's mount) and
// the account to reach it, and optionally the directory where the folder is
// mounted outside this tool ("Mounted at"); OK connects (or checks that
// directory), claims the folder for this PC, links the letter to it and
// disconnects. SSC_DelDriveDialog ("Delete Network Drive"):
// a registered network drive whose claim OK gives up. The rules are in
// logic/ssc_net_drive; the settings page changes the drive list afterwards.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "nvr/depotsetup/core/ssc_drives.h"

class CSSC_NetDriveDialog : public QDialog {
  public:
    explicit CSSC_NetDriveDialog(const SSC_DriveList& drives, QWidget* parent = nullptr);
    // False when no letter is free (419 was shown): do not run it.
    bool HasLetters() const { return letters_->count() > 0; }

    char Letter() const;
    QString Folder() const { return folder_->text(); }
    QString User() const { return user_->text(); }
    QString Password() const { return password_->text(); }
    // Empty, or the directory where the folder is mounted outside this tool.
    QString MountedAt() const { return mounted_at_->text().trimmed(); }

    QComboBox* LetterList() const { return letters_; }
    QLineEdit* FolderEdit() const { return folder_; }
    QLineEdit* UserEdit() const { return user_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QLineEdit* MountedAtEdit() const { return mounted_at_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* BrowseButton() const { return browse_; }

    // "Browse...": a folder picker rooted where the SMB network is mounted;
    // the picked folder's network path becomes the folder (402 for a folder
    // on no network share).
    void OnBrowse();
    void accept() override;

  private:
    const SSC_DriveList& drives_;
    QComboBox* letters_;
    QLineEdit* folder_;
    QPushButton* browse_;
    QLineEdit* mounted_at_;
    QLineEdit* user_;
    QLineEdit* password_;
    QPushButton* ok_;
};

class SSC_DelDriveDialog : public QDialog {
  public:
    explicit SSC_DelDriveDialog(const SSC_DriveList& drives, QWidget* parent = nullptr);
    char Letter() const;
    QComboBox* LetterList() const { return letters_; }
    QLineEdit* FolderEdit() const { return folder_; }
    QPushButton* OkButton() const { return ok_; }
    void accept() override;

  private:
    void OnDriveSelected();
    const SSC_DriveList& drives_;
    QComboBox* letters_;
    QLineEdit* folder_;
    QPushButton* ok_;
};
