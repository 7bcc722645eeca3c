// Classifying cameras by the texts their servers report. Four separate rules,
// each with its own table: the camera type of a server model, the head class
// of a camera's head model, the server class that picks the request forms,
// and the backlight kind of a camera type. Head class and server class share
// their numbers (1..8) but come from different tables.
//
// KXC_CameraTypeFromModel numbers the camera types as the camera-server type table does;
// KXC_GetServerClass honours SkipModelCheck.
#pragma once

#include <cstdint>
#include <string_view>

#include "vh_protocol.h"

// Camera type numbers: the numbering of the camera-server type table (NvrCamsvrType).
enum class KXC_CameraType : int32_t {
    NotConnected = 0,
    KX_R1 = 1,
    KXP2 = 2,
    KXP5 = 3,
    KX_R5i = 4,
    KX_R5Fi = 5,
    KX_R5FSi = 6,
    SNC_DF40N = 7,
    SNC_DF70N = 8,
    SNC_P5 = 9,
    SNC_DF40P = 10,
    KX_R3 = 11,
    KXP1 = 12,
    AXIS_241Q = 13,
    AXIS_241QA = 14,
    Protocol2008 = 15,
};

// Server classes: which request forms a camera server gets.
enum class KXC_ServerClass : int32_t {
    Older = 1,
    OlderR5F = 2,
    NoHead = 3,
    R61 = 4,
    Protocol2008 = 5,
    Sony = 6,
    SonyDF = 7,
    Axis = 8,
};

// Head classes of a camera's head model.
enum class KXC_HeadClass : int32_t {
    Older = 1,
    NoHead = 3,
    R61 = 4,
    Protocol2008 = 5,
    Sony = 6,
    SonyDF = 7,
    Axis = 8,
};

// The camera type of a model text as given (unknown: KX_R3, 11).
KXC_CameraType KXC_CameraTypeFromModel(std::u16string_view model);

// The camera type of a session: NotConnected unless connected; else the server
// model cut at its first blank, with the Axis names decided on the whole text.
KXC_CameraType KXC_CameraTypeOfServer(const KXC_CameraServerInfo& server, bool connected);

// The head class of a head model text (unknown: R61, 4).
KXC_HeadClass KXC_HeadClassFromModel(std::u16string_view head_model);

// 4 (four backlight levels), 7 (seven brightness levels) or 2 (on/off).
int32_t KXC_BacklightControlKind(KXC_CameraType type);
bool KXC_IsNewProtocolCamera(KXC_CameraType type);

// The server class of a server model text; nothing chosen for an empty text.
// `skip_model_check` is the viewer setting of that name. `sets_head_class_5`
// tells that the model is of the 2008 class, whose cameras all get head class 5.
struct KXC_ServerClassResult {
    int32_t server_class = 0;  // 0: the model text is empty
    bool sets_head_class_5 = false;
};
KXC_ServerClassResult KXC_ServerClassFromModel(std::u16string_view model, int32_t skip_model_check);

// The whole rule of the command layer: classify the record's server model (and
// give a 2008-class record's cameras head class 5); for an empty model, the head
// class that `own_copy` holds for its selected camera (its first camera record
// when none is found).
int32_t KXC_GetServerClass(KXC_CameraServerInfo& record, KXC_CameraServerInfo& own_copy,
                           int32_t skip_model_check);
