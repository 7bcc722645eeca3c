// CMotionSetupViewCtrlFromChild: what the pages, the settings panel and the data object ask of
// the view (user-interface thread). Most operations are the document's, forwarded; without a
// document they answer 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/motionsetup/core/document/ms_document.h"

class CMotionSetupViewCtrlFromChild {
  public:
    // Message 1079 handled at once (`pointer` lent for the call); PostNotify posts message 1080.
    virtual void Notify(int code, const void* pointer) = 0;
    virtual void PostNotify(int code, intptr_t value) = 0;
    virtual int GetCameraInfo(int32_t camera, CQVCameraInfo* out) = 0;
    virtual int GetCameraInfoEx(int32_t camera, CQVDataCamDataEx* out) = 0;
    virtual int GetCameraName(int index, CQVHttpNameData* out) = 0;
    // A refused operation shows 61223; a refused control request 61221 (get) or 61222 (release).
    virtual int OperateCamera(const CQVDataCamOpe& operation) = 0;
    virtual int RequestCameraControl(bool get) = 0;
    // The current camera (the data object's camera number) is known, its status is exactly
    // "enabled" and its type is none of "(none)", "(unknown)" and "(n/a)".
    virtual bool IsPresetCameraAvailable() = 0;
    // No preset selected, or the camera stands at the selected preset: the preset's camera is the
    // current one and its pan, tilt and zoom (each where set, known and controllable) are within
    // 50 units of the camera's.
    virtual bool IsAtPresetPosition() = 0;
    virtual int StartRecording() = 0;
    virtual int StopRecording(bool discard) = 0;
    virtual int GetVideoText(int index, std::u16string* out) = 0;
    // The two below add the data object's size row.
    virtual int RefreshVideoList(const std::filesystem::path& folder) = 0;
    virtual int OpenVideo(int index) = 0;
    virtual int IsVideoSelected() = 0;
    virtual int DeleteVideo(int index) = 0;
    virtual int GetPlayerState() = 0;
    virtual int GetPlayerStep() = 0;
    virtual int GetVideoFrameCount() = 0;
    virtual int PlayVideo(int step) = 0;
    virtual int ShowVideoFrame(int index) = 0;
    virtual bool HandleKey(uint32_t virtual_key) = 0;
    virtual void ShowStatus(uint32_t text_id, const std::u16string* value, int mode) = 0;

  protected:
    ~CMotionSetupViewCtrlFromChild() = default;
};
