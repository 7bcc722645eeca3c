// Opening, closing and addressing sessions by mode and handle, with every handle range-checked.
#include "nvr/lib/framedecoder/session_table.h"

#include <new>
#include <string_view>
#include <vector>

namespace framedecoder::playback {
namespace {

// Characters of a UTF-8 name (bytes that do not continue a character).
size_t CharacterCount(std::string_view s) {
    size_t n = 0;
    // A continuation byte has the top bits 10, so a two-byte letter such as C3 A9 counts once. The
    // name limit is thus in characters: 255 such letters pass although they take 510 bytes.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

SessionTable::SessionTable(EngineConfig engine, CpuLoadMeter* meter)
    : engine_(std::move(engine)), meter_(meter) {}

SessionTable::~SessionTable() {
    std::vector<std::shared_ptr<DecoderSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& s : independent_) sessions.push_back(std::move(s));
        for (auto& e : shared_) sessions.push_back(std::move(e.session));
    }
    // Destroyed outside the lock: each stops its decode thread.
    sessions.clear();
}

// Mode 0 selects the independent slots, any other value the shared entries. The lock covers only
// the copying of the pointer, so the caller works on the session without blocking the table. A
// retired entry is still found by its handle.
std::shared_ptr<DecoderSession> SessionTable::Find(int32_t mode, int32_t handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mode == 0) {
        if (handle < 0 || handle >= kIndependentSlots) return nullptr;
        return independent_[size_t(handle)];
    }
    if (handle < 0 || handle >= kSharedEntries) return nullptr;
    return shared_[size_t(handle)].session;
}

// Answers 1 when opened, 2 when no place is free and 0 for other refusals; handle and frameEvent
// are written only with 1. Mode 0 uses a6 and a7, the other modes a8 and a9, and a5 goes to both.
int32_t SessionTable::Open(int32_t mode, const char* name, int32_t id, int32_t* handle, void** frameEvent,
                           int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9) {
    // Without a place for the handle the session could never be used or closed.
    if (handle == nullptr) return 0;
    OpenArgs args;
    args.a5 = a5;
    if (mode == 0) {
        args.a6 = a6;
        args.a7 = a7;
        return OpenIndependent(handle, frameEvent, args);
    }
    args.meter = a8 != 0 ? meter_ : nullptr;
    args.threshold = a9;
    const std::string key = name != nullptr ? name : "";
    if (CharacterCount(key) > kMaxNameCharacters) return 0;
    return OpenShared(key, id, handle, frameEvent, args);
}

// Takes the lowest free slot. The lock is held until the slot is filled, since two openers could
// otherwise choose the same one.
int32_t SessionTable::OpenIndependent(int32_t* handle, void** frameEvent, const OpenArgs& args) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t slot = 0;
    while (slot < independent_.size() && independent_[slot]) ++slot;
    if (slot == independent_.size()) return 2;
    std::shared_ptr<DecoderSession> session;
    try {
        session = std::make_shared<ElementarySession>(engine_);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!session->Engine().Valid() || session->OpenSession(args) != 1) return 0;  // destroyed on return
    if (frameEvent != nullptr) *frameEvent = session->GetFrameEvent();
    *handle = int32_t(slot);
    independent_[slot] = std::move(session);
    return 1;
}

// Joins the session already open under this name and id, or starts one. A joining opener's args
// are not used: the session keeps those of the opener that started it. Each success adds a
// reference that needs its own Close.
int32_t SessionTable::OpenShared(const std::string& name, int32_t id, int32_t* handle, void** frameEvent,
                                 const OpenArgs& args) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t at = shared_.size();
    // Retired entries are skipped, so one name and id may fill several entries, of which at most
    // one can still be joined.
    for (size_t i = 0; i < shared_.size(); ++i)
        if (shared_[i].named && !shared_[i].retired && shared_[i].id == id && shared_[i].name == name) {
            at = i;
            break;
        }
    // A stream whose engine has ended (no input for the idle time, a refused stream) cannot
    // run again: a new opener gets a fresh session, and the holders of the ended one keep it
    // (their SetBuffer answers -2) until they close.
    if (at != shared_.size() && shared_[at].session) {
        const int32_t state = shared_[at].session->GetEngineState();
        if (state == kStopped || state == kFailed) {
            shared_[at].retired = true;
            at = shared_.size();
        }
    }
    // An entry is free when it is not named. Retired ones stay named and count towards the 128
    // until their last holder closes.
    if (at == shared_.size()) {
        for (size_t i = 0; i < shared_.size(); ++i)
            if (!shared_[i].named) {
                at = i;
                break;
            }
        if (at == shared_.size()) return 2;
        // Copying the name can run out of memory, so it comes before named is set; a failure
        // leaves the entry free.
        try {
            shared_[at].name = name;
        } catch (const std::bad_alloc&) {
            return 0;
        }
        shared_[at].named = true;
        shared_[at].id = id;
    }
    SharedEntry& entry = shared_[at];
    if (!entry.session) {
        std::shared_ptr<DecoderSession> session;
        try {
            session = std::make_shared<FragmentSession>(engine_);
        } catch (const std::bad_alloc&) {
            session.reset();
        }
        if (!session || !session->Engine().Valid() || session->OpenSession(args) != 1) {
            // Gives back the entry claimed above; otherwise the name would occupy it with no
            // holder to close it.
            if (entry.references == 0) entry = SharedEntry{};
            return 0;
        }
        entry.session = std::move(session);
    }
    if (frameEvent != nullptr) *frameEvent = entry.session->GetFrameEvent();
    *handle = int32_t(at);
    // Counted only once nothing can fail any more. Two openers of one stream get the same handle,
    // say 5, and entry 5 then holds 2 references.
    ++entry.references;
    return 1;
}

// A slot number within range answers 1 even when the slot is empty, while a shared entry without
// holders answers 0.
int32_t SessionTable::Close(int32_t mode, int32_t handle) {
    // The session is stopped by an explicit call below, because a pointer handed out by Find may
    // keep it alive after this one is gone.
    std::shared_ptr<DecoderSession> closing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (mode == 0) {
            if (handle < 0 || handle >= kIndependentSlots) return 0;
            closing = std::move(independent_[size_t(handle)]);
        } else {
            if (handle < 0 || handle >= kSharedEntries) return 0;
            SharedEntry& entry = shared_[size_t(handle)];
            if (entry.references <= 0) return 0;
            if (--entry.references == 0) {
                // Moved out before the entry is blanked, since blanking would drop the pointer and
                // could destroy the session under the lock.
                closing = std::move(entry.session);
                entry = SharedEntry{};
            }
        }
    }
    // Stopped outside the lock, so that other sessions are not held up by this one's thread.
    if (closing) closing->CloseSession();
    return 1;
}

int32_t SessionTable::Pause(int32_t handle) {
    auto s = Find(0, handle);
    if (!s) return 0;
    s->Pause();
    return 1;
}

int32_t SessionTable::Resume(int32_t handle) {
    auto s = Find(0, handle);
    if (!s) return 0;
    s->Resume();
    return 1;
}

int32_t SessionTable::Step(int32_t handle) {
    auto s = Find(0, handle);
    if (!s) return 0;
    s->Step();
    return 1;
}

int32_t SessionTable::FastForward(int32_t handle, int32_t factor) {
    auto s = Find(0, handle);
    if (!s) return 0;
    s->SetFastForward(factor);
    return 1;
}

int32_t SessionTable::SetBuffer(int32_t mode, int32_t handle, const uint8_t* bytes, int32_t length,
                                const uint8_t* stamp) {
    auto s = Find(mode, handle);
    if (!s) return 0;
    return s->Feed(bytes, length, mode == 0 ? stamp : nullptr);
}

// The return value tells whether the handle led to a session; what GetPicture answered goes to
// result, which is cleared first so that a bad handle leaves no old value in it.
int32_t SessionTable::GetImage(int32_t mode, int32_t handle, uint8_t* pixels, uint32_t* size, uint8_t* header,
                               uint8_t* stampOut, int32_t reset, int32_t* result) {
    if (result != nullptr) *result = 0;
    auto s = Find(mode, handle);
    if (!s) {
        if (size != nullptr) *size = 0;
        return 0;
    }
    // Shared sessions never hand out a time stamp.
    const int32_t r = s->GetPicture(pixels, size, header, mode == 0 ? stampOut : nullptr, reset != 0);
    if (result != nullptr) *result = r;
    return 1;
}

int32_t SessionTable::GetState(int32_t mode, int32_t handle, int32_t* state) {
    if (state != nullptr) *state = 0;
    auto s = Find(mode, handle);
    if (!s) return 0;
    if (state != nullptr) *state = s->GetEngineState();
    return 1;
}

int32_t SessionTable::GetBufferState(int32_t mode, int32_t handle) {
    auto s = Find(mode, handle);
    return s ? s->IsStarving() : 0;
}

int32_t SessionTable::SharedReferences(int32_t handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle < 0 || handle >= kSharedEntries) return 0;
    return shared_[size_t(handle)].references;
}

}  // namespace framedecoder::playback
