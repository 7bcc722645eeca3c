// Engine events: the reference-counted event record, the per-code table of
// priorities and texts, the text formatting and the dispatch to e-mail and to
// the event file of the camera's (or the system) drive.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "nvr/lib/recording/document/document.h"
#include "nvr/recordingengine/re_time.h"

struct CameraEntry;

inline constexpr size_t RE_EVENT_TEXT_MAX = 255;
inline constexpr int32_t RE_EVENT_CODES = 19;

struct EngineEvent {
    CameraEntry* camera = nullptr;  // holds a camera reference; null: engine-wide
    int32_t state = 0;
    std::atomic<int32_t> refs{0};
    int32_t priority = 0;
    int32_t code = 0;  // NvrEventCode 1..19
    int32_t value = -1;
    ReTime time;
    char16_t text[RE_EVENT_TEXT_MAX + 1] = {};
};

// The values an event's text is formatted with (%5, %6 by code).
struct ReEventValues {
    int64_t v1 = 0;
    int64_t v2 = 0;
    std::u16string s1;  // OPER: trigger name
    std::u16string s2;  // OPER: trigger text
};

// A record (no reference yet), or none for a code outside 1..19. Priority 0
// takes the code's current priority; time none takes now.
[[nodiscard]] EngineEvent* re_EventNew(CameraEntry* camera, const ReTime* time, int32_t code, int32_t value,
                                       int32_t priority, int32_t state, int32_t refs);
void re_EventHold(EngineEvent* e);
void re_EventRelease(EngineEvent* e);
void re_EventFormat(EngineEvent* e, const ReEventValues& values);
// E-mail decision, then request 1033 to the drive (and 1035 for FILE 0).
void re_EventDispatch(EngineEvent* e);
void re_EngineEvent(const ReTime* time, int32_t code, int32_t value, int32_t priority, int32_t state,
                    const ReEventValues& values);
void re_EngineStateEvent(int32_t state);
void re_UserEvent(int32_t state, const ReTime* time, std::u16string_view user);
void re_EngineStartedEvent();
int32_t re_EventPriority(int32_t code);
[[nodiscard]] int re_SetEventPriority(int32_t code, int32_t priority);
void re_EventPrioritiesReset();

// "MOTN1" for code x 2 + state; "XXXX0"/"XXXX1" from index 40 on.
std::string re_EventCodeName(uint32_t index);
// The reason text of a communication error code ("" when unknown) and the
// %5 detail of COMM/COMA.
std::string re_CommErrorText(uint32_t code);
std::string re_CommErrorDetail(uint32_t code);

// E-mail notification (its own part of the engine): queues one mail.
struct ReMailHook {
    bool (*enabled)(uint32_t* priority_threshold) = nullptr;
    void (*queue)(const EngineEvent* e) = nullptr;
};
void re_SetMailHook(const ReMailHook& hook);
