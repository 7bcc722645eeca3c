// The viewer window table and the camera lookup by address (see
// viewer_window_table.h).
#include "nvr/viewer/shell/viewer_window_table.h"

#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_connect.h"
#include "platform/text/ascii.h"
#include "platform/text/utf.h"

using platform::text::ascii_lower;

namespace {

// Keeps the tile records in one vector where slot n sits at index n - 1, and looks cameras up by
// server address. Adds, removes and stores go through Update, which changes a record, renumbers
// that camera's records and copies the result back to the caller; Rebuild feeds it one tile at a
// time. ResetViewerWindowTable empties the process's table and leaves refilling to the registered
// callback. Table and lookup share only the host comparison that ignores case.
bool same_host(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace

bool CDdeServerCmd::Grow() {
    try {
        // New records are default-built with slot 0, which is what marks them free.
        records_.resize(records_.size() + kGrowth);
    } catch (const std::bad_alloc&) {
        // A failed growth drops the existing records too, so after a false result the table is
        // empty.
        records_.clear();
        return false;
    }
    return true;
}

void CDdeServerCmd::Renumber(std::u16string_view host, int32_t camera) {
    int32_t next = 1;
    for (ViewerWindowInfo& r : records_)
        if (r.slot != 0 && r.camera == camera && same_host(r.host, host)) r.sequence = next++;
}

bool CDdeServerCmd::Update(ViewerWindowInfo& record, Operation operation) {
    // The last slot is excluded because that record stays free: with 128 records, slots 1 to 127
    // pass. An empty table accepts none.
    const auto in_table = [this](int32_t slot) { return slot >= 1 && size_t(slot) < records_.size(); };
    // Cut before any comparison, so a remove with an overlong host still matches the shortened
    // host in the table.
    if (record.host.size() > kViewerWindowHostMax) record.host.resize(kViewerWindowHostMax);
    switch (operation) {
        case kStore:
            if (!in_table(record.slot)) return true;
            records_[size_t(record.slot - 1)] = record;
            break;
        case kAdd:
        case kRemove: {
            if (operation == kRemove && !in_table(record.slot)) return true;
            // Used by the remove only, which finds its record by camera, sequence and host rather
            // than by slot.
            const int32_t sequence = record.sequence == 0 ? 1 : record.sequence;
            if (operation == kAdd && records_.empty() && !Grow()) return false;
            // An add that reaches the last record grows the table first, so a
            // free record always stays at its end; a remove looks at the
            // records there are.
            for (size_t i = 0; i < records_.size(); ++i) {
                if (operation == kAdd && i + 1 >= records_.size() && !Grow()) return false;
                // Taken after the growth above, since resizing may move the records and leave an
                // earlier reference dangling.
                ViewerWindowInfo& r = records_[i];
                if (operation == kAdd && r.slot == 0) {
                    r = record;
                    // Set after the copy, which brought the caller's own slot along.
                    r.slot = int32_t(i + 1);
                    r.state = kViewerWindowLive;
                    // Lets the copy at the end find the new record and return its sequence.
                    record.slot = r.slot;
                    break;
                }
                if (operation == kRemove && r.slot != 0 && r.camera == record.camera &&
                    r.sequence == sequence && same_host(r.host, record.host)) {
                    r = ViewerWindowInfo{};
                    break;
                }
            }
            break;
        }
    }
    Renumber(record.host, record.camera);
    // Must follow the renumbering, or the caller would get an outdated sequence.
    if (in_table(record.slot)) record = records_[size_t(record.slot - 1)];
    return true;
}

bool CDdeServerCmd::Find(const VideoInputIcon* tile, ViewerWindowInfo& out) const {
    for (const ViewerWindowInfo& r : records_) {
        if (r.slot != 0 && r.tile == tile) {
            out = r;
            return true;
        }
    }
    return false;
}

bool CDdeServerCmd::Rebuild(const std::vector<ViewerWindowInfo>& tiles) {
    records_.assign(kGrowth, ViewerWindowInfo{});
    for (ViewerWindowInfo tile : tiles) {
        // The tile is a copy, so clearing its old slot and sequence leaves the caller's list as it
        // was.
        tile.slot = 0;
        tile.sequence = 0;
        if (!Update(tile, kAdd)) return false;
    }
    return true;
}

CDdeServerCmd& TheViewerWindowTable() {
    static CDdeServerCmd table;
    return table;
}

namespace {

std::function<void()>& TableRebuild() {
    static std::function<void()> rebuild;
    return rebuild;
}

}  // namespace

void SetViewerWindowTableRebuild(std::function<void()> rebuild) {
    TableRebuild() = std::move(rebuild);
}

void ResetViewerWindowTable() {
    // Emptied first, so with no rebuild registered the table simply stays empty.
    TheViewerWindowTable().Free();
    if (TableRebuild()) TableRebuild()();
}

Camera* FindCameraByServerAddress(const ConfigSystem& model, std::u16string_view address, int32_t number,
                                  const std::function<std::u16string(std::u16string_view)>& resolve) {
    if (address.empty() || number <= 0) return nullptr;
    const auto matches = [&](const CameraServer* server) {
        const std::u16string host = server->GetHost();
        // A literal match comes first and spares the name resolution.
        if (same_host(host, address)) return true;
        const std::u16string dotted =
            resolve ? resolve(host) : platform::text::utf8_to_utf16(VSP_ResolveHost(host));
        return same_host(dotted, address);
    };
    for (const StorageServer* storage : model.GetStorageServers())
        for (CameraServer* server : storage->GetCameraServers())
            if (matches(server)) return server->FindCameraById(number);
    for (CameraServer* server : model.GetCameraServers())
        if (matches(server)) return server->FindCameraById(number);
    return nullptr;
}
