// The add camera server dialog's connection test (see camera_server_connection.h).
#include "nvr/viewer/config/servers/camera_server_connection.h"

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/config/servers/add_camera_server_model.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"

// Runs a trial connection to a camera server and forwards its events to a poster. Start attaches
// to the session, fills in the login and connects; the two callbacks then turn session events into
// messages. Every message goes through Post, which shares `post_mutex_` with Silence, so the
// poster can be withdrawn while other threads report.
CFG_CameraServerConnection::CFG_CameraServerConnection(Poster post, KXC_CameraMgr* manager)
    : nvr_CameraControlClient(kCFG_AddDialogHoldSeconds, kCFG_AddDialogWarningSeconds, kCFG_AddDialogPriority,
                              manager),
      post_(std::move(post)) {}

CFG_CameraServerConnection::~CFG_CameraServerConnection() {
    // Silencing comes first, so that events raised while detaching find no poster. Detaching
    // cannot be left to the base destructor, which runs after `post_` and its mutex are gone.
    Silence();
    Stop();
}

bool CFG_CameraServerConnection::Start(const std::u16string& host, const std::u16string& port,
                                       const std::u16string& user, const std::u16string& password,
                                       float frameRate) {
    Connect(host, port, 0);
    Pin session(*this, true);
    if (!session) return false;
    session->SetPriority(kCFG_AddDialogPriority);
    session->SetUser(user);
    session->SetPassword(password);
    session->SetFrameRate(frameRate);
    SetCameraControlOwner(NVR_CAMCTRL_OWNER_ADD_CAMERA);
    // Set before connecting, so if Connect fails below, Stop or the destructor still gives the
    // ownership back.
    owner_ = true;
    // Must be read before Connect, since afterwards it would no longer tell whether the session
    // was already up.
    const bool connected = session->IsConnected();  // shared with a viewer that is connected already
    if (session->Connect(0) != 1) return false;
    if (connected) Post(kCFG_ConnectionMessage, 0, 0);
    return true;
}

void CFG_CameraServerConnection::Stop() {
    Disconnect();
    // The flag keeps a Stop without a successful attach, or a second Stop, from clearing an owner
    // set elsewhere.
    if (owner_) SetCameraControlOwner(NVR_CAMCTRL_OWNER_NONE);
    owner_ = false;
}

void CFG_CameraServerConnection::Silence() {
    // Waits for a post in progress, so the poster is not running once this returns.
    std::lock_guard lock(post_mutex_);
    post_ = nullptr;
}

void CFG_CameraServerConnection::ConnectionCallback(int32_t status, int32_t reason) {
    Post(kCFG_ConnectionMessage, status, reason);
}

void CFG_CameraServerConnection::ControlCallback(int32_t state) {
    Post(kCFG_ControlMessage, state, 0);
}

void CFG_CameraServerConnection::Post(int32_t message, int32_t wparam, int32_t lparam) {
    std::lock_guard lock(post_mutex_);
    // The poster runs with the mutex held, which is not recursive, so it must not call Silence or
    // destroy this object.
    if (post_) post_(message, wparam, lparam);
}
