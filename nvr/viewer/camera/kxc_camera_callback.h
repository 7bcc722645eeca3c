// The callbacks a camera session raises towards its owner (the session
// object, which fans them out to its clients). They run on the session's
// threads; no command-layer lock is held while one runs.
#pragma once

#include <cstdint>

#include "vh_protocol.h"

class IB_ImageBuffer;

class KXC_CameraCallbackIF {
  public:
    virtual ~KXC_CameraCallbackIF() = default;
    // 0 connected, 1 ended, 2 not established (reason as in the record), 3 lost.
    virtual void ConnectionCallback(int32_t status, int32_t reason) = 0;
    // The position of a camera changed.
    virtual void PtzCallback() = 0;
    // The control right changed: 1 obtained, 4 renewed, 2 waiting, 3 rejected, 0 none.
    virtual void ControlCallback(int32_t state) = 0;
    virtual void ImageCallback(IB_ImageBuffer* buffer, int32_t camera, int32_t first) = 0;
    virtual void FocusCallback() = 0;
    virtual void CameraInfoCallback() = 0;
};
