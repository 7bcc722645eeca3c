// LayoutFolder: an item of the layout tree holding layouts, sequences and
// further folders (owned, in order), and the layout cache of one folder:
// the items and the folder kind, written and read whole (temporary file and
// rename on saving).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "nvr/viewer/model/layouts/layout.h"

class LayoutFolder : public LayoutBase {
  public:
    static constexpr uint16_t kClassId = 4103;
    static constexpr int32_t kPersonal = 0, kShared = 1, kRoot = 2, kUserFolder = 3;
    static constexpr int32_t kCacheMagic = int32_t(0xca95b523);
    static constexpr int16_t kCacheVersion = 6;

    LayoutFolder(int32_t itemKind = kUser, int32_t folderKind = kUserFolder);
    // A new id, name and item kind, then CopyItems.
    LayoutFolder(const LayoutFolder& other);
    explicit LayoutFolder(ObjInputStream& in) : LayoutBase(in) {}
    ~LayoutFolder() override;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    [[nodiscard]] LayoutBase* Clone() const override { return new LayoutFolder(*this); }
    virtual void AddItem(LayoutBase* item) { items_.Add(item); }
    // At `index` (appended past the end).
    virtual void InsertItem(size_t index, LayoutBase* item) { items_.Insert(std::min(index, items_.size()), item); }
    // Takes the item out without deleting it; nothing when absent.
    virtual void RemoveItem(LayoutBase* item) { items_.Remove(item); }
    virtual void DeleteItem(LayoutBase* item);
    // Here or, recursively, in one of its folders.
    virtual bool ContainsItem(const LayoutBase* item) const;
    // This is the current model's root folder.
    virtual bool IsLayoutsFolder() const;
    // Reads a layout cache into this folder. False, the folder unchanged,
    // when the file cannot be opened or has another magic; otherwise the
    // items are replaced: a newer version leaves none (false), a damaged
    // file keeps those read before the damage (false).
    [[nodiscard]] virtual bool LoadItems(const std::string& path);
    // Writes the layout cache; the previous file stays whole when anything fails.
    [[nodiscard]] virtual bool SaveItems(const std::string& path);

    bool ContainsName(std::u16string_view name) const;
    // Folder kind, and clones of the other's items in place of the own.
    void CopyItems(const LayoutFolder& other);
    int32_t GetFolderKind() const { return folderKind_; }
    void SetFolderKind(int32_t kind) { folderKind_ = kind; }
    const OwnedPtrVector<LayoutBase>& GetItems() const { return items_; }

  private:
    int32_t folderKind_ = kUserFolder;
    OwnedPtrVector<LayoutBase> items_;
};

// The folder below `folder` (or `folder` itself) that holds `item` directly; null when none.
LayoutFolder* LayoutFolderHolding(LayoutFolder* folder, const LayoutBase* item);
