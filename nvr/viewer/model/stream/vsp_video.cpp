// A video stream (see vsp_video.h).
#include "nvr/viewer/model/stream/vsp_video.h"

#include "nvr/lib/support/log.h"
#include "nvr/viewer/model/stream/vsp_command.h"
#include "nvr/viewer/model/stream/vsp_connect.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/model/stream/vsp_time.h"
#include "platform/text/utf.h"

namespace {

// Turns the operations on one camera stream into commands queued on a shared connection, and
// registers the frame callback there under a client id. An operation reads connection_ first and
// gives up when it is null, then takes StreamLocks for the rest of its work. The play-rate methods
// store an index under the stream's lock alone, release it, and let vv_modifyStream lock again and
// send the rate. vv_Connect has to come before a start, and vv_Disconnect undoes both the
// registration and the reference.
unsigned tag_of(const void* p) {
    return unsigned(reinterpret_cast<uintptr_t>(p));
}

// The connection's client lock (when connected), then the stream's lock.
class StreamLocks {
  public:
    // The order matters: a frame callback already holds the client lock when it enters an
    // operation, so taking the stream's lock first could deadlock against it. The client lock is
    // recursive, which lets that callback's thread take it again here.
    StreamLocks(VSP_Connect* connection, std::mutex& stream) {
        if (connection != nullptr) client_ = std::unique_lock(connection->ClientLock());
        stream_ = std::unique_lock(stream);
    }

  private:
    std::unique_lock<std::recursive_mutex> client_;
    std::unique_lock<std::mutex> stream_;
};

}  // namespace

VSP_Video::~VSP_Video() {
    if (connection_.load() != nullptr) vv_Disconnect();
}

bool VSP_Video::vv_Connect(std::u16string_view host, std::u16string_view port, std::u16string_view user,
                           std::u16string_view password) {
    // While connected, a second call changes nothing and ignores its arguments; another server
    // needs vv_Disconnect first.
    if (connection_.load() != nullptr) return true;
    VSP_Connect* c = VSP_Mgr::vm_GetInstance()->vm_Connect(host, port, user, password, nullptr, nullptr);
    c->RegisterStream(this);
    connection_ = c;
    log_detail("VSP_Video::vv_Connect() - (ip = %s, port = %s\n", platform::text::utf16_to_utf8(host).c_str(),
               platform::text::utf16_to_utf8(port).c_str());
    return true;
}

void VSP_Video::vv_SetDataCallback(void* context, VSP_FrameCallback callback) {
    std::lock_guard lock(mutex_);
    context_ = context;
    callback_ = callback;
}

bool VSP_Video::vv_IsConnected() const {
    const VSP_Connect* c = connection_.load();
    return c != nullptr && c->IsSetUp();
}

int32_t VSP_Video::ClientId() const {
    std::lock_guard lock(mutex_);
    return client_id_;
}

int32_t VSP_Video::PlayRateIndex() const {
    std::lock_guard lock(mutex_);
    return play_rate_index_;
}

bool VSP_Video::vv_StartVideo(const std::string& camera_id, int64_t start, int64_t end, bool transfer) {
    VSP_Connect* c = connection_.load();
    if (c == nullptr) return false;
    StreamLocks locks(c, mutex_);
    // Drops the previous start's client before a new id replaces it, since the old id would be
    // lost afterwards.
    c->SetVideoClient(client_id_, nullptr, nullptr);
    client_id_ = c->Manager().NextClientId();
    // Registered before the command is queued, so the first frame already finds its client.
    c->SetVideoClient(client_id_, context_, callback_);
    const std::string range = VSP_VideoTimeRange(start, end);
    log_detail("VSP_Video::vv_StartVideo() - %s for range %s\n", camera_id.c_str(), range.c_str());
    VSP_Command command("video", this);
    command.SetParameter("client_id", int64_t(client_id_));
    command.SetParameter("camera_id", camera_id);
    command.SetParameter("frame_rate", int64_t(frame_rate_));
    command.SetParameter("play_rate", int64_t(100));
    command.SetParameter("no_skip", int64_t(0));
    command.SetParameter("transfer", int64_t(transfer ? 1 : 0));
    command.SetParameter("time_range", range);
    (void)c->Queue(command);
    // Matches the play_rate of 100 sent above: index 5 of VSP_PLAY_RATES is 100.
    play_rate_index_ = VSP_PLAY_RATE_NORMAL;
    log_detail("VSP_Video::vv_StartVideo() - done\n");
    return true;
}

bool VSP_Video::vv_StopVideo(bool wait) {
    VSP_Connect* c = connection_.load();
    if (c == nullptr) return false;
    const VSP_Command command("stop", this);
    {
        StreamLocks locks(c, mutex_);
        log_detail("VSP_Video::vv_StopVideo() - cmd client_id = 0x%x\n", tag_of(this));
        // Callbacks run with the client lock held, so one running on another thread has returned
        // before this removal happens.
        c->SetVideoClient(client_id_, nullptr, nullptr);
        if (!wait) (void)c->Queue(command);
    }
    // Waiting for the command thread: without the locks, which it may need.
    if (wait) (void)c->vc_Execute(command);
    return true;
}

bool VSP_Video::vv_simpleVideoCmd(const char* name) {
    VSP_Connect* c = connection_.load();
    if (c == nullptr) return false;
    StreamLocks locks(c, mutex_);
    log_detail("VSP_Video::vv_simpleVideoCmd() client id = 0x%x\n", tag_of(this));
    (void)c->Queue(VSP_Command(name, this));
    return true;
}

bool VSP_Video::vv_Pause() {
    return vv_simpleVideoCmd("pause");
}

bool VSP_Video::vv_Resume() {
    return vv_simpleVideoCmd("resume");
}

bool VSP_Video::vv_Next() {
    return vv_simpleVideoCmd("next");
}

bool VSP_Video::vv_Prev() {
    return vv_simpleVideoCmd("prev");
}

void VSP_Video::vv_modifyStream() {
    VSP_Connect* c = connection_.load();
    if (c == nullptr) return;
    StreamLocks locks(c, mutex_);
    log_detail("VSP_Video::vv_modifyStream() client id = 0x%x\n", tag_of(this));
    VSP_Command command("modify", this);
    // Reads the index under the lock and not from the caller, so the latest stored one is sent:
    // index 7 sends 500.
    command.SetParameter("play_rate", int64_t(VSP_PLAY_RATES[play_rate_index_]));
    (void)c->Queue(command);
}

void VSP_Video::vv_SetPlayRate(int32_t index) {
    if (index < 0 || index >= VSP_PLAY_RATE_COUNT) return;
    {
        // The scope ends before vv_modifyStream because mutex_ is not recursive, and because that
        // method must take the client lock first. The index is kept even when no connection exists
        // to send it.
        std::lock_guard lock(mutex_);
        play_rate_index_ = index;
    }
    vv_modifyStream();
}

void VSP_Video::vv_PlaySlow() {
    vv_SetPlayRate(VSP_PLAY_RATE_SLOW);
}

void VSP_Video::vv_PlayNormal() {
    vv_SetPlayRate(VSP_PLAY_RATE_NORMAL);
}

void VSP_Video::vv_PlayFast() {
    vv_SetPlayRate(VSP_PLAY_RATE_FAST);
}

void VSP_Video::vv_Faster() {
    {
        std::lock_guard lock(mutex_);
        const int32_t i = play_rate_index_;
        // Index 7 (500) gives 8 (1000), 8 gives 9 (50), and 9 gives 6 (200), passing over 100.
        play_rate_index_ = i <= 4 ? 5 : i <= 8 ? i + 1 : 6;
    }
    vv_modifyStream();
}

void VSP_Video::vv_Slower() {
    {
        std::lock_guard lock(mutex_);
        const int32_t i = play_rate_index_;
        // Index 4 (-100) gives 3 (-200) and 2 (-500) gives 1 (-1000); 1, 0 and the forward indexes
        // 5 to 9 give 4.
        play_rate_index_ = i >= 5 || i <= 1 ? 4 : i - 1;
    }
    vv_modifyStream();
}

void VSP_Video::vv_Disconnect() {
    VSP_Connect* c = connection_.load();
    if (c == nullptr) return;
    {
        StreamLocks locks(c, mutex_);
        c->UnregisterStream(this);
        c->SetVideoClient(client_id_, nullptr, nullptr);
        // From here other operations return early; the local c still holds the pointer for the
        // release below.
        connection_ = nullptr;
    }
    // The last release destroys the connection: without its lock.
    c->Manager().vm_Release(c);
}
