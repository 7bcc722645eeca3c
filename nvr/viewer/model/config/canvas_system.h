// CanvasSystem: the root of the viewer's model, reached through
// theCanvasSystem: the server configuration (the only part written to the
// model cache), the layout tree ("Layouts" holding "Shared Layouts" and
// "Personal Layouts", rebuilt by Init) and the timeline. Also the model
// cache itself: SaveFile, LoadFile, LoadFileCopy. UI thread only.
//
// SaveFile writes through a temporary file, mode 0600, making missing folders with mode 0700;
// LoadFile accepts only a root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nvr/viewer/foundation/observer/subject.h"
#include "nvr/viewer/model/config/config_system.h"

class LayoutBase;
class LayoutFolder;
class Layout;
class TimelineMgr;

// String resources naming the three built-in folders.
inline constexpr uint32_t IDS_LAYOUTS_FOLDER = 398;
inline constexpr uint32_t IDS_PERSONAL_LAYOUTS = 593;
inline constexpr uint32_t IDS_SHARED_LAYOUTS = 594;

class CanvasSystem : public Subject {
  public:
    static constexpr uint16_t kClassId = 3100;
    // Older ids streams may carry for the root.
    static constexpr uint16_t kOldClassIds[] = {2165, 2166, 2169};
    static constexpr int32_t kCacheMagic = int32_t(0xca95a523);
    static constexpr int16_t kCacheVersion = 4;

    // The start-up root: an empty configuration, then Init.
    CanvasSystem();
    // Empty, for reading: no folders and no timeline until Init.
    explicit CanvasSystem(ObjInputStream& in);
    ~CanvasSystem() override;
    CanvasSystem(const CanvasSystem&) = delete;
    CanvasSystem& operator=(const CanvasSystem&) = delete;

    uint16_t classId() const override { return kClassId; }
    // The Subject part (nothing), then the configuration as a reference.
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    // Becomes the current model and builds fresh folders and a new timeline.
    virtual void Init();
    // Deletes the layout tree, lets the timeline go and stops being current.
    virtual void Shutdown();
    virtual ConfigSystem* GetConfigSystem() const { return config_; }
    virtual void ReplaceConfig(const ConfigSystem& config) { config_->Assign(config); }
    // A null folder means the root folder.
    virtual LayoutFolder* FindFolderOf(const LayoutBase* item, LayoutFolder* folder = nullptr) const;
    virtual LayoutBase* FindFirstItem(LayoutFolder* folder = nullptr) const;
    virtual LayoutFolder* GetLayoutsFolder() const { return layouts_; }
    virtual LayoutFolder* GetSharedLayouts() const { return shared_; }
    virtual LayoutFolder* GetPersonalLayouts() const { return personal_; }
    LayoutBase* FindLayoutById(uint64_t id, LayoutFolder* folder = nullptr) const;
    Layout* FindFirstLayout(LayoutFolder* folder = nullptr) const;
    TimelineMgr* GetTimeline() const { return timeline_; }

    // Writes the model cache from theCanvasSystem (version 4, text form) in
    // place of `path`; false (the old file whole) when there is no model or
    // anything failed.
    [[nodiscard]] static bool SaveFile(const std::string& path);
    // Reads the model cache into a new current root. A file that cannot be
    // opened or of a newer version gives a fresh empty root and false;
    // another magic, a damaged file or a root of another class give false
    // with the current root untouched. A root replaced is released.
    [[nodiscard]] static bool LoadFile(const std::string& path);
    // The configuration of a model cache, without touching the current model.
    static std::unique_ptr<ConfigSystem> LoadFileCopy(const std::string& path);
    // Releases the current root (its observers hear of it).
    static void ReleaseGlobal();

  private:
    // Releases the current root and makes `root` current (null: a new start-up root).
    static void MakeCurrent(CanvasSystem* root);

    ConfigSystem* config_ = nullptr;   // owned
    LayoutFolder* layouts_ = nullptr;  // owned: the whole tree
    LayoutFolder* shared_ = nullptr;   // inside layouts_
    LayoutFolder* personal_ = nullptr;
    TimelineMgr* timeline_ = nullptr;  // owned
};

// The current model; null until one is loaded or built.
extern CanvasSystem* theCanvasSystem;
