// CanvasSystem and the model cache.
#include "nvr/viewer/model/config/canvas_system.h"

#include <sys/stat.h>

#include <filesystem>

#include "nvr/viewer/foundation/objectstore/file_stream.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "platform/ui/ui_services.h"

// Keeps the viewer's model root and moves it to and from the cache file. A root made at start-up
// runs Init itself, while one read from a stream has just its configuration until MakeCurrent
// calls Init. LoadFile reads the whole new root before the old one is released, so a damaged file
// leaves the current model in place. LoadFileCopy reads a temporary root the same way but takes
// only its configuration.
CanvasSystem* theCanvasSystem = nullptr;

CanvasSystem::CanvasSystem() : config_(new ConfigSystem) { Init(); }

CanvasSystem::CanvasSystem(ObjInputStream& in) : Subject(in) {}

CanvasSystem::~CanvasSystem() {
    // The shared and personal folders are items of this tree, so they are set to null and not
    // deleted separately.
    delete layouts_;
    layouts_ = shared_ = personal_ = nullptr;
    if (timeline_) timeline_->Detach();
    // The comparison matters for the temporary root in LoadFileCopy, whose destruction must leave
    // the current model's pointer alone.
    if (theCanvasSystem == this) theCanvasSystem = nullptr;
    if (timeline_) std::exchange(timeline_, nullptr)->destroySelf();
    delete std::exchange(config_, nullptr);
}

void CanvasSystem::write(ObjOutputStream& out) {
    Subject::write(out);
    out.writeObject(config_);
}

Pobject* CanvasSystem::read(ObjInputStream& in) {
    Subject::read(in);
    Pobject* object = in.readOwnedObject();
    auto* config = dynamic_cast<ConfigSystem*>(object);
    // A null object fails the cast as well. The object is destroyed before the throw because
    // nothing else has taken it over; ReadRoot catches the exception.
    if (!config) {
        DestroyOwned(object);
        throw VestaException("The model root holds no configuration");
    }
    config_ = config;
    return this;
}

void CanvasSystem::Init() {
    // From here on theCanvasSystem is this root, so a previous root has to be released beforehand,
    // as MakeCurrent does.
    theCanvasSystem = this;
    if (!config_) config_ = new ConfigSystem;
    SetModelConfigSystem(config_);
    delete layouts_;
    auto& ui = platform::ui::ui_services();
    layouts_ = new LayoutFolder(LayoutBase::kBuiltIn, LayoutFolder::kRoot);
    layouts_->SetName(ui.load_string(IDS_LAYOUTS_FOLDER));
    shared_ = new LayoutFolder(LayoutBase::kBuiltIn, LayoutFolder::kShared);
    shared_->SetName(ui.load_string(IDS_SHARED_LAYOUTS));
    layouts_->AddItem(shared_);
    personal_ = new LayoutFolder(LayoutBase::kBuiltIn, LayoutFolder::kPersonal);
    personal_->SetName(ui.load_string(IDS_PERSONAL_LAYOUTS));
    layouts_->AddItem(personal_);
    // Init may run on a root that already has a timeline, which is then replaced.
    if (timeline_) timeline_->destroySelf();
    timeline_ = new TimelineMgr;
}

void CanvasSystem::Shutdown() {
    delete layouts_;
    layouts_ = shared_ = personal_ = nullptr;
    if (timeline_) timeline_->Detach();
    if (theCanvasSystem == this) theCanvasSystem = nullptr;
    // Clears the global configuration only if it is still this root's. The configuration object
    // itself stays until the destructor.
    if (GetModelConfigSystem() == config_) SetModelConfigSystem(nullptr);
}

// Searches depth first and returns the direct parent. The root folder has no parent, so searching
// for it gives null, as does any search after Shutdown has deleted the tree.
LayoutFolder* CanvasSystem::FindFolderOf(const LayoutBase* item, LayoutFolder* folder) const {
    if (!folder) folder = layouts_;
    if (!folder) return nullptr;
    for (LayoutBase* own : folder->GetItems()) {
        if (own == item) return folder;
        if (auto* sub = dynamic_cast<LayoutFolder*>(own))
            if (LayoutFolder* found = FindFolderOf(item, sub)) return found;
    }
    return nullptr;
}

LayoutBase* CanvasSystem::FindFirstItem(LayoutFolder* folder) const {
    if (!folder) folder = layouts_;
    if (!folder) return nullptr;
    for (LayoutBase* item : folder->GetItems()) {
        auto* sub = dynamic_cast<LayoutFolder*>(item);
        if (!sub) return item;
        // An empty subfolder is passed over and the search goes on with its next sibling, so a
        // folder itself is never returned.
        if (LayoutBase* found = FindFirstItem(sub)) return found;
    }
    return nullptr;
}

LayoutBase* CanvasSystem::FindLayoutById(uint64_t id, LayoutFolder* folder) const {
    if (!folder) folder = layouts_;
    if (!folder) return nullptr;
    for (LayoutBase* item : folder->GetItems()) {
        // Tested before descending, so a folder can be the match too, ahead of anything inside it.
        if (item->GetId() == id) return item;
        if (auto* sub = dynamic_cast<LayoutFolder*>(item))
            if (LayoutBase* found = FindLayoutById(id, sub)) return found;
    }
    return nullptr;
}

Layout* CanvasSystem::FindFirstLayout(LayoutFolder* folder) const {
    if (!folder) folder = layouts_;
    if (!folder) return nullptr;
    for (LayoutBase* item : folder->GetItems()) {
        if (auto* layout = dynamic_cast<Layout*>(item)) return layout;
        if (auto* sub = dynamic_cast<LayoutFolder*>(item))
            if (Layout* found = FindFirstLayout(sub)) return found;
    }
    return nullptr;
}

namespace {

// Creates the missing folders above `path`, each 0700: the caches hold credentials.
void MakeParentFolders(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return;
    std::filesystem::path at;
    // Builds the path one part at a time: for "a/b/cache" it makes "a", then "a/b". A folder that
    // exists is fine; any other error ends the work silently, and the caller notices when the file
    // cannot be opened.
    for (const auto& part : parent) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

// Deletes the objects a failed read left without an owner.
void DropStrays(ObjInputStream& in) {
    for (Pobject* stray : in.unownedObjects()) DestroyOwned(stray);
}

// Reads the root of a model cache; null (nothing left behind) when the
// stream fails or holds another class.
CanvasSystem* ReadRoot(ObjInputStream& in) {
    Pobject* object = nullptr;
    try {
        object = in.readObject();
    } catch (const std::exception&) {
        DropStrays(in);
        return nullptr;
    }
    auto* root = dynamic_cast<CanvasSystem*>(object);
    // A root of the right class is still refused if the stream went bad while reading it.
    if (!root || !in.good()) {
        DestroyOwned(object);
        root = nullptr;
    }
    // Needed after a successful read too, for objects in the stream that no other object took
    // over.
    DropStrays(in);
    return root;
}

}  // namespace

bool CanvasSystem::SaveFile(const std::string& path) {
    if (!theCanvasSystem) return false;
    MakeParentFolders(path);
    auto file = std::make_unique<FileOutputStream>(path, /*append=*/false, /*text=*/true);
    // The stream takes the file over in the next line; this plain pointer remains for the explicit
    // close at the end.
    FileOutputStream* raw = file.get();
    ObjOutputStream out(std::move(file), kCacheMagic, kCacheVersion);
    if (!out.good()) return false;
    try {
        platform::ui::WaitCursor wait;
        out.writeObject(theCanvasSystem);
    } catch (const std::exception&) {
        return false;  // the stream discards the temporary file
    }
    // close is called only when the stream is still good, and its own failure also makes the save
    // fail.
    return out.good() && raw->close();
}

void CanvasSystem::MakeCurrent(CanvasSystem* root) {
    // The old root must go before Init runs: Init changes theCanvasSystem, and ReleaseGlobal would
    // then destroy the new root.
    if (theCanvasSystem && theCanvasSystem != root) ReleaseGlobal();
    if (root) {
        root->Init();
    } else {
        new CanvasSystem;  // the start-up root makes itself current
    }
}

bool CanvasSystem::LoadFile(const std::string& path) {
    auto file = std::make_unique<FileInputStream>(path, /*text=*/true);
    // Tested before the file is handed to the object stream, to tell a file that cannot be opened,
    // which gives a fresh root, from one with bad contents, which keeps the current root.
    if (!file->good()) {
        MakeCurrent(nullptr);
        return false;
    }
    ObjInputStream in(std::move(file), kCacheMagic);
    if (!in.good() || in.magic() != kCacheMagic) return false;
    if (in.version() > kCacheVersion) {
        MakeCurrent(nullptr);
        return false;
    }
    platform::ui::WaitCursor wait;
    // The reading constructor does not call Init, so the current model is unaffected until
    // MakeCurrent.
    CanvasSystem* root = ReadRoot(in);
    if (!root) return false;
    MakeCurrent(root);
    return true;
}

std::unique_ptr<ConfigSystem> CanvasSystem::LoadFileCopy(const std::string& path) {
    ObjInputStream in(std::make_unique<FileInputStream>(path, /*text=*/true), kCacheMagic);
    if (!in.good() || in.magic() != kCacheMagic || in.version() > kCacheVersion) return nullptr;
    CanvasSystem* root = ReadRoot(in);
    if (!root) return nullptr;
    // Taking the pointer out of the root first keeps its destructor from deleting the
    // configuration being returned.
    std::unique_ptr<ConfigSystem> config(std::exchange(root->config_, nullptr));
    root->destroySelf();
    return config;
}

void CanvasSystem::ReleaseGlobal() {
    // The pointer is not cleared here because the root's destructor does that.
    if (theCanvasSystem) theCanvasSystem->destroySelf();
}
