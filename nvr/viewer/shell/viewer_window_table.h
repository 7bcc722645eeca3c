// The viewer window table: one numbered record per video tile of the shown
// layout with its camera (camera server host and camera number) and its play
// state, kept by the layout slate as tiles come, go and change between live
// and playback; and the camera lookup by a camera server's address.
//
// The table holds 128 records at first and grows by 128, always keeping a
// free record at its end. Records of the same camera are numbered from 1 in
// table order. Hosts compare without regard to case. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class Camera;
class ConfigSystem;
class IoPointPosition;
class VideoInputIcon;

// Longest host a record keeps, in UTF-16 units.
inline constexpr size_t kViewerWindowHostMax = 259;

enum ViewerWindowState : int32_t {
    kViewerWindowFree = 0,
    kViewerWindowLive = 1,
    kViewerWindowPlayback = 2,
    kViewerWindowFastOrStepped = 3,
};

struct ViewerWindowInfo {
    int32_t slot = 0;      // 1-based position in the table; 0 marks a free record
    int32_t sequence = 0;  // among the records of the same camera, from 1
    IoPointPosition* placement = nullptr;
    VideoInputIcon* tile = nullptr;
    std::u16string host;  // the tile's camera server host (at most kViewerWindowHostMax units)
    int32_t camera = 0;   // the camera's number on its camera server
    int32_t state = kViewerWindowFree;
};

class CDdeServerCmd {
  public:
    enum Operation { kAdd = 1, kRemove = 2, kStore = 3 };
    static constexpr size_t kGrowth = 128;

    // 1 add (the first free record, state live; the table grows when the
    // walk reaches its last record), 2 remove (the record of the same camera
    // and sequence, 0 taken as 1; a slot outside the table: nothing), 3 store
    // (into the record's slot when inside the table). Then the camera's
    // records are renumbered and `record` becomes the table's copy of its
    // slot. False when the table could not grow.
    bool Update(ViewerWindowInfo& record, Operation operation);
    // The record of a tile.
    bool Find(const VideoInputIcon* tile, ViewerWindowInfo& out) const;
    // 128 cleared records, then one added record per tile given, then the
    // sequence numbers.
    bool Rebuild(const std::vector<ViewerWindowInfo>& tiles);
    void Free() { records_.clear(); }

    size_t Count() const { return records_.size(); }
    const std::vector<ViewerWindowInfo>& Records() const { return records_; }

  private:
    bool Grow();
    void Renumber(std::u16string_view host, int32_t camera);

    std::vector<ViewerWindowInfo> records_;
};

// The process's table.
CDdeServerCmd& TheViewerWindowTable();
inline bool UpdateViewerWindowTable(ViewerWindowInfo& record, int32_t operation) {
    return TheViewerWindowTable().Update(record, CDdeServerCmd::Operation(operation));
}
inline bool FindViewerWindowInfo(const VideoInputIcon* tile, ViewerWindowInfo& out) {
    return TheViewerWindowTable().Find(tile, out);
}
inline void FreeViewerWindowTable() {
    TheViewerWindowTable().Free();
}
// Who registers the shown layout's tiles anew (the main view, over its layout slate); empty: no
// layout is shown. UI thread only.
void SetViewerWindowTableRebuild(std::function<void()> rebuild);
// The table cleared and rebuilt from the shown layout's tiles: when the outside interface starts
// listening, so the tiles shown before then are in the table too.
void ResetViewerWindowTable();

// The camera with `number` of the first camera server (storage servers'
// first, then the loose ones) whose host equals `address` without regard to
// case or resolves to it; null for an empty address, a number of 0 or less,
// or no match. `resolve` (host -> its dotted IPv4 text, the host itself when
// it does not resolve) defaults to the stream client's resolver.
Camera* FindCameraByServerAddress(const ConfigSystem& model, std::u16string_view address, int32_t number,
                                  const std::function<std::u16string(std::u16string_view)>& resolve = {});
