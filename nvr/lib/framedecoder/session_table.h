// The module's state behind its ten exports: 256 independent slots (recorded streams, the
// handle is the slot), 128 shared entries keyed by name and id (live streams, the handle is
// the entry, shared by every opener) and the load meter all sessions use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "nvr/lib/framedecoder/decoder_session.h"

namespace framedecoder::playback {

class SessionTable {
  public:
    static constexpr int32_t kIndependentSlots = 256;
    static constexpr int32_t kSharedEntries = 128;
    static constexpr size_t kMaxNameCharacters = 255;

    // engine: what every session's engine is built with; meter: shared by live sessions with
    // load control (none: load control never drops frames).
    SessionTable(EngineConfig engine, CpuLoadMeter* meter);
    ~SessionTable();
    SessionTable(const SessionTable&) = delete;
    SessionTable& operator=(const SessionTable&) = delete;

    int32_t Open(int32_t mode, const char* name, int32_t id, int32_t* handle, void** frameEvent, int32_t a5,
                 int32_t a6, int32_t a7, int32_t a8, int32_t a9);
    int32_t Close(int32_t mode, int32_t handle);
    // Independent sessions only, whatever kind of handle is given.
    int32_t Pause(int32_t handle);
    int32_t Resume(int32_t handle);
    int32_t Step(int32_t handle);
    int32_t FastForward(int32_t handle, int32_t factor);
    int32_t SetBuffer(int32_t mode, int32_t handle, const uint8_t* bytes, int32_t length,
                      const uint8_t* stamp);
    int32_t GetImage(int32_t mode, int32_t handle, uint8_t* pixels, uint32_t* size, uint8_t* header,
                     uint8_t* stampOut, int32_t reset, int32_t* result);
    int32_t GetState(int32_t mode, int32_t handle, int32_t* state);
    int32_t GetBufferState(int32_t mode, int32_t handle);

    // The shared entry's holder count (0 for a free entry or a bad handle).
    int32_t SharedReferences(int32_t handle) const;
    // The session a mode and handle select, kept alive for the caller's call even when
    // another thread closes it meanwhile; null for a bad handle or an empty place.
    std::shared_ptr<DecoderSession> Find(int32_t mode, int32_t handle) const;

  private:
    struct SharedEntry {
        bool named = false;
        // A session whose engine had stopped when its name was opened again: its holders keep
        // it until they close, but the name and id no longer lead to it.
        bool retired = false;
        std::string name;
        int32_t id = -1;
        std::shared_ptr<DecoderSession> session;
        int32_t references = 0;
    };

    int32_t OpenIndependent(int32_t* handle, void** frameEvent, const OpenArgs& args);
    int32_t OpenShared(const std::string& name, int32_t id, int32_t* handle, void** frameEvent,
                       const OpenArgs& args);

    EngineConfig engine_;
    CpuLoadMeter* meter_;
    mutable std::mutex mutex_;
    std::array<std::shared_ptr<DecoderSession>, kIndependentSlots> independent_;
    std::array<SharedEntry, kSharedEntries> shared_;
};

}  // namespace framedecoder::playback
