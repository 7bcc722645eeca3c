// LayoutFolder and the layout cache of one folder.
#include "nvr/viewer/model/layouts/layout_folder.h"

#include <memory>

#include "nvr/viewer/foundation/objectstore/file_stream.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "platform/ui/ui_services.h"

// Manages the owned, ordered items of one layout folder, some of which may be folders themselves.
// write and read store the folder inside a larger object stream, while SaveItems and LoadItems
// keep its items in a separate text file with its own magic and version. ContainsItem and
// LayoutFolderHolding search down through subfolders; DeleteItem and ContainsName look at direct
// items only.
LayoutFolder::LayoutFolder(int32_t itemKind, int32_t folderKind) : LayoutBase(itemKind), folderKind_(folderKind) {}

LayoutFolder::LayoutFolder(const LayoutFolder& other) : LayoutBase(other) { CopyItems(other); }

LayoutFolder::~LayoutFolder() { items_.Clear(); }

void LayoutFolder::write(ObjOutputStream& out) {
    LayoutBase::write(out);
    out << int(folderKind_);
    WritePobjectVector(out, items_);
}

Pobject* LayoutFolder::read(ObjInputStream& in) {
    LayoutBase::read(in);
    int kind = 0;
    in >> kind;
    folderKind_ = kind;
    ReadPobjectVector(in, items_);
    return this;
}

void LayoutFolder::DeleteItem(LayoutBase* item) {
    if (items_.Remove(item)) delete item;
}

// Compares addresses, not ids or names, and does not count the folder itself as contained.
bool LayoutFolder::ContainsItem(const LayoutBase* item) const {
    for (const LayoutBase* own : items_) {
        if (own == item) return true;
        if (auto* folder = dynamic_cast<const LayoutFolder*>(own); folder && folder->ContainsItem(item)) return true;
    }
    return false;
}

LayoutFolder* LayoutFolderHolding(LayoutFolder* folder, const LayoutBase* item) {
    if (folder == nullptr || item == nullptr) return nullptr;
    for (LayoutBase* child : folder->GetItems()) {
        // Answers the direct parent: for an item in B, where B lies in A, a search from A gives B.
        if (child == item) return folder;
        if (auto* sub = dynamic_cast<LayoutFolder*>(child))
            if (LayoutFolder* found = LayoutFolderHolding(sub, item)) return found;
    }
    return nullptr;
}

bool LayoutFolder::IsLayoutsFolder() const { return theCanvasSystem && theCanvasSystem->GetLayoutsFolder() == this; }

bool LayoutFolder::ContainsName(std::u16string_view name) const {
    for (const LayoutBase* item : items_)
        if (item->GetName() == name) return true;
    return false;
}

void LayoutFolder::CopyItems(const LayoutFolder& other) {
    if (&other == this) return;
    folderKind_ = other.folderKind_;
    // The guard above matters here, since clearing would otherwise destroy the items about to be
    // cloned.
    items_.Clear();
    for (const LayoutBase* item : other.items_) items_.Add(item->Clone());
}

bool LayoutFolder::SaveItems(const std::string& path) {
    auto file = std::make_unique<FileOutputStream>(path, /*append=*/false, /*text=*/true);
    // The object stream takes ownership of the file, so this pointer stays valid only as long as
    // out lives; it is kept for the close at the end.
    FileOutputStream* raw = file.get();
    ObjOutputStream out(std::move(file), kCacheMagic, kCacheVersion);
    if (!out.good()) return false;
    {
        platform::ui::WaitCursor wait;
        try {
            // Checked before the count is narrowed to 16 bits, where a larger one would be cut
            // off.
            if (items_.size() > kMaxPobjectVector) throw VestaException("Too many layout items");
            out << static_cast<short>(items_.size());
            for (LayoutBase* item : items_) out.writeObject(item);
            // The folder kind comes after the items here but before them in write, so the two
            // forms cannot be read by each other's reader.
            out << int(folderKind_);
        } catch (const std::exception&) {
            return false;  // the stream discards the temporary file
        }
    }
    // close is reached only when the stream is still good, and its result decides whether the save
    // succeeded.
    return out.good() && raw->close();
}

bool LayoutFolder::LoadItems(const std::string& path) {
    ObjInputStream in(std::make_unique<FileInputStream>(path, /*text=*/true), kCacheMagic);
    if (!in.good() || in.magic() != kCacheMagic) return false;
    // A wrong magic returns above with the old items intact. From here on they are gone: a newer
    // version gives false and an empty folder, and a damaged stream gives false with the items
    // read so far.
    items_.Clear();
    if (in.version() > kCacheVersion) return false;
    platform::ui::WaitCursor wait;
    bool ok = true;
    try {
        const uint16_t count = in.stream().readUShort();
        for (uint16_t i = 0; i < count; ++i) {
            Pobject* object = in.readOwnedObject();
            if (auto* item = dynamic_cast<LayoutBase*>(object)) {
                items_.Add(item);
            } else {
                // An object of another class is released and skipped without failing the load.
                DestroyOwned(object);
            }
        }
        int kind = 0;
        in >> kind;
        // Reached only when the whole item list was read, so a failure before this keeps the old
        // folder kind.
        folderKind_ = kind;
    } catch (const std::exception&) {
        ok = false;
    }
    // Objects a damaged or hostile stream left without an owner.
    for (Pobject* stray : in.unownedObjects()) DestroyOwned(stray);
    return ok && in.good();
}
