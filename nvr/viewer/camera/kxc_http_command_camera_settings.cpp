// Image and device settings: exposure, night mode (both protocols), the
// infrared light, the live image size, the video mode, camera and platform
// resets, and the external inputs and outputs.
//
// Night mode gets one more try at priority 0 when the camera kept its mode (the priority restored
// after); night mode also over the setting protocol. External inputs and outputs keep their counts
// to the record's 2 and 3 slots.
#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/kxc_http_text.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"

using kxc_text::narrow;
using kxc_text::iequals;
using kxc_text::without_cr;

namespace {

// Copies the model name out under server.lock. The model tests below then work on a string of
// their own, and the lock is not held while a request is built or sent.
std::u16string model_of(const KXC_CameraServerInfo& server) {
    std::scoped_lock lock(server.lock);
    return server.server_model;
}

}  // namespace

// ---- exposure ------------------------------------------------------------------------------

int32_t kxc_HttpCommand::VH_GetSetExposure(KXC_CameraServerInfo& server, int32_t camera, int32_t& iris,
                                           int32_t& shutter, int32_t& gain, bool set) {
    // The connection must exist and no request may be open, because the exchange opens one of its
    // own; the other VH_ commands for settings start with the same test. A return of 0 from here
    // means nothing was sent and the caller's values are untouched.
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    if (!IsNewerCameraModel(model_of(server))) return 0;
    const ExchangeTexts texts{"VH_GetSetExposure", "VH_GetSetExposure(): Open Request for Get IO status Error",
                              "VH_GetSetExposure(): Add Request Headers for Get IO status Headers Error",
                              "VH_GetSetExposure(): Send Request for Get IO status Headers Error",
                              "VH_GetSetExposure: Exposure Read Error"};
    // iris, shutter and gain work in both directions: for a set they are the values put into the
    // request, for a get they are replaced by what vh_ReadExposure finds in the reply.
    const std::u16string url = builder_.MakeReqMsgGetSetExposure(build_context(cls), camera, iris, shutter, gain, set);
    // A set hands over an empty function instead of the reader, so vh_ReadExposure does not run
    // and the three values stay as the caller gave them.
    return command_exchange(server, cls, url, texts,
                            set ? std::function<bool()>() : [&] { return vh_ReadExposure(iris, shutter, gain) == 1; });
}

// Reads the reply to its end and returns 1 when iris, shutter and gain were all present. Values
// are written as their lines are met, so after a return of 0 some of the three may already hold
// new numbers. If a key is repeated, the last line counts.
int32_t kxc_HttpCommand::vh_ReadExposure(int32_t& iris, int32_t& shutter, int32_t& gain) {
    if (!request_) {
        vh_LogError("kxc_HttpCommand", "vh_ReadExposure", nullptr, "m_pHttpFile is closed.", "");
        return 0;
    }
    // The word auto becomes 0, in upper or lower case, so a caller sees automatic control and a
    // plain 0 as the same value.
    auto value_of = [](std::u16string_view v) { return iequals(v, u"auto") ? 0 : kxc_text::atoi(v); };
    // One bit for each key found: iris 1, shutter 2, gain 4. A reply with iris and gain but no
    // shutter gives 5, not the 7 tested at the end, and so counts as failed.
    unsigned seen = 0;
    std::u16string line, value;
    while (vh_ReadTextLine(line)) {
        if (vh_MatchKey(line, u"iris=", value)) iris = value_of(value), seen |= 1;
        else if (vh_MatchKey(line, u"shutter=", value)) shutter = value_of(value), seen |= 2;
        else if (vh_MatchKey(line, u"gain=", value)) gain = value_of(value), seen |= 4;
    }
    return seen == 7 ? 1 : 0;
}

// ---- night mode and infrared light -------------------------------------------------------------

int32_t kxc_HttpCommand::VH_GetSetNightMode(KXC_CameraServerInfo& server, int32_t camera, int32_t& mode,
                                            uint8_t& state, bool set) {
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    if (cls < 1 || cls > 5) return 0;
    const ExchangeTexts texts{"VH_GetSetNightMode", "VH_GetSetNightMode(): Open Request for Get IO status Error",
                              "VH_GetSetNightMode: Add request headers Error",
                              "VH_GetSetNightMode(): Send Request for Get IO status Headers Error",
                              "Night mode not found"};
    // Held over both tries and the priority changes between them, so that no other exchange taking
    // this lock can run while the priority is lowered.
    std::lock_guard exchange(exchange_lock_);
    // mode is kept apart from the wanted value because it is overwritten with the camera's answer,
    // and the second try must ask for the same mode as the first.
    const int32_t wanted = mode;
    bool retried = false;
    int32_t remembered = 0;
    int32_t result = 0;
    // Runs at most twice. If a set wants 1 and the camera reports 0, the first pass lowers the
    // priority and goes round again; the second pass ends whatever is read, since retried is now
    // true, and mode gets the camera's last answer. A get ends after one pass.
    for (;;) {
        int32_t read = 0;
        uint8_t read_state = 0;
        const std::u16string url = builder_.MakeReqMsgGetSetNightMode(build_context(cls), camera, wanted, set ? 1 : 0);
        result = command_exchange(server, cls, url, texts, [&] { return vh_ReadNightMode(read, read_state) == 1; });
        // A failed exchange leaves mode as the caller passed it, also when it was the second try
        // that failed.
        if (result != 1) break;
        state = read_state;
        if (!set || read == wanted || retried) {
            mode = read;
            break;
        }
        // The camera kept its old mode: once more at priority 0.
        retried = true;
        // The priority has to be saved before SetPriority is called with 0, or there would be
        // nothing to go back to after the loop.
        remembered = priority_;
        (void)SetPriority(server, 0);
    }
    // Reached from each way out of the loop, so the old priority also comes back when the second
    // try failed.
    if (retried) (void)SetPriority(server, remembered);
    return result;
}

// Turns the reply into a mode (0 off, 1 on, 3 when auto_dn is anything but manual) and a state
// that follows the night_mode line. For night_mode=ON followed by auto_dn=auto the result is mode
// 3 with state 1. Both start at 0, and a reply with neither key still returns 1.
int32_t kxc_HttpCommand::vh_ReadNightMode(int32_t& mode, uint8_t& state) {
    if (!request_) return 0;
    mode = 0;
    state = 0;
    std::u16string line, value;
    while (vh_ReadRawLine(line)) {
        if (vh_MatchKey(line, u"night_mode=", value)) {
            // The carriage return has to go first: left at the end of the value, it would make the
            // comparison with ON fail and the camera would read as off.
            const int32_t on = iequals(without_cr(value), u"ON") ? 1 : 0;
            mode = on;
            state = uint8_t(on);
        } else if (vh_MatchKey(line, u"auto_dn=", value)) {
            if (!iequals(without_cr(value), u"manual")) {
                mode = 3;
                // Stops here so that a later night_mode line cannot replace the 3. The state keeps
                // what a night_mode line before this one gave it.
                break;
            }
        }
    }
    return 1;
}

int32_t kxc_HttpCommand::VH_GetSetNightMode_R61(KXC_CameraServerInfo& server, int32_t mode, bool set) {
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    if (!IsKxR3OrLaterModel(model_of(server))) return 0;
    std::lock_guard exchange(exchange_lock_);
    std::u16string url;
    // The builder can refuse, in which case there is no URL and no request has been opened, so the
    // method may return without the close at its end.
    if (!builder_.MakeReqMsgGetSetNightModeR61(build_context(cls), mode, set ? 1 : 0, url)) {
        log_info("kxc_HttpCommand(Excep): VH_GetSetNightMode_R61() : %s\n",
                 "VH_GetSetNightMode_R61(): Call Method Error");
        return 0;
    }
    int32_t result = 0;
    std::u16string message;
    try {
        // Failures inside the exchange arrive as exceptions and are turned into a log line and a
        // result of 0. Both handlers run on to vh_CloseRequest; an open request left behind would
        // make the next command return 0 at its first test.
        exchange_step(server, cls, url, "VH_GetSetNightMode_R61(): Open Request for Get IO status Error",
                      "VH_GetSetNightMode_R61: Add request headers Error", "VH_GetSetNightMode_R61(): Send Request Error");
        if (!vh_ReadSetStatus(message)) {
            log_info("VH_GetSetNightMode_R61() received %s\n", narrow(message).c_str());
            throw kxc_UserException{narrow(message)};
        }
        result = 1;
    } catch (const kxc_UserException& e) {
        log_info("kxc_HttpCommand(Excep): VH_GetSetNightMode_R61() : %s\n", e.message.c_str());
    } catch (const kxc_InternetException&) {
        log_info("kxc_HttpCommand(Excep): VH_GetSetNightMode_R61()\n");
    }
    vh_CloseRequest();
    return result;
}

int32_t kxc_HttpCommand::VH_GetSetIrLight(KXC_CameraServerInfo& server, int32_t camera, uint8_t& light, bool set) {
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    if (cls != 1 && cls != 3) return 0;
    const ExchangeTexts texts{"VH_GetSetIrLight", "VH_GetSetIrLight(): Open Request for Get IO status Error",
                              "VH_GetSetIrLight: Add request headers Error",
                              "VH_GetSetIrLight(): Send Request for Get IO status Headers Error",
                              "IR light entry not found"};
    const std::u16string url = builder_.MakeReqMsgGetSetIrLight(build_context(cls), camera, light, set ? 1 : 0);
    // The reader runs after a set too, so light ends up as the state the camera reports rather
    // than the one asked for.
    return command_exchange(server, cls, url, texts, [&] { return vh_ReadIrLight(light) == 1; });
}

// Returns 1 once the body has been read, even when it held no status line; light then keeps the
// value it came in with. With several status lines the last one counts.
int32_t kxc_HttpCommand::vh_ReadIrLight(uint8_t& light) {
    if (!request_) return 0;
    std::u16string line, value;
    while (vh_ReadRawLine(line))
        if (vh_MatchKey(line, u"status=", value)) light = iequals(without_cr(value), u"ON") ? 1 : 0;
    return 1;
}

// ---- image size, video mode, resets ------------------------------------------------------------

int32_t kxc_HttpCommand::VH_GetImageSize(KXC_CameraServerInfo& server, int32_t& size_code) {
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    // Classes from 6 up have no image size request here. size_code is set to 0 as well, so the
    // caller does not go on with an old code.
    if (cls >= 6) {
        size_code = 0;
        return 0;
    }
    log_trace("kxc_HttpCommand::GetImageSize()\n");
    // The readers work on a copy of the camera record, so server.lock need not be held while the
    // reply comes in over the network.
    KXC_CameraInfo camera;
    {
        std::scoped_lock lock(server.lock);
        // A selection of -1 is taken as camera 1.
        int32_t n = server.selected_camera == -1 ? 1 : server.selected_camera;
        const KXC_CameraInfo* info = KXC_FindCameraInfo(server, n);
        if (info == nullptr) {
            size_code = 0;
            return 0;
        }
        camera = *info;
    }
    std::lock_guard exchange(exchange_lock_);
    int32_t result = 0;
    std::u16string message;
    try {
        const std::u16string url = builder_.MakeReqMsgGetImageSize(build_context(cls));
        exchange_step(server, cls, url, "", "", "");
        if (!vh_IsStatusOK(message)) throw kxc_UserException{narrow(message)};
        auto next = [this](std::u16string& line) { return vh_ReadRawLine(line); };
        int32_t code = 0;
        // Class 5 has a reader of its own. Both take their lines through next and fill image_size
        // and pal in the copy as well as the code.
        const bool ok = cls == 5 ? vh_ReadImageSize2008(cls, next, camera, code) : vh_ReadImageSize(cls, next, camera, code);
        if (!ok) throw kxc_UserException{"image size not found"};
        {
            // The record is looked up again, because the earlier pointer was valid just under the
            // lock released since. Two fields are written back instead of the whole copy, so that
            // changes other threads made to the rest of the record during the exchange are not
            // undone.
            std::scoped_lock lock(server.lock);
            int32_t n = server.selected_camera == -1 ? 1 : server.selected_camera;
            if (KXC_CameraInfo* info = KXC_FindCameraInfo(server, n)) {
                info->image_size = camera.image_size;
                info->pal = camera.pal;
            }
        }
        size_code = code;
        log_detail("kxc_HttpCommand::VH_GetImageSize() read image size = %d\n", int(code));
        result = 1;
    } catch (const kxc_UserException& e) {
        log_warn("HttpThread(UserExcep): GetImageSize() failed. %s\n", e.message.c_str());
    } catch (const kxc_InternetException&) {
        log_warn("HttpThread(Excep): GetImageSize() failed.\n");
    }
    vh_CloseRequest();
    return result;
}

int32_t kxc_HttpCommand::VH_SetReceiveImageSize(KXC_CameraServerInfo& server, int32_t size_code) {
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    if (cls < 1 || cls > 5) return 0;
    const ExchangeTexts texts{"VH_SetReceiveImageSize", "VH_SetReceiveImageSize(): Open Request for Get IO status Error",
                              "VH_SetReceiveImageSize(): Add Request Headers for Get IO status Headers Error",
                              "VH_SetReceiveImageSize(): Send Request for Get IO status Headers Error"};
    return command_exchange(server, cls, builder_.MakeReqMsgSetReceiveImageSize(build_context(cls), size_code), texts, {});
}

int32_t kxc_HttpCommand::VH_SetVideoMode(KXC_CameraServerInfo& server, int32_t mode) {
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    const std::u16string model = model_of(server);
    // An empty model name means the camera's model is not known, and the request is not sent
    // without it.
    if (cls == 6 || cls == 7 || model.empty()) return 0;
    // For this model prefix success is reported without sending a request.
    if (model.starts_with(u"KXP5")) return 1;
    const ExchangeTexts texts{"VH_SetVideoMode", "VH_SetVideoMode(): Open Request for Get IO status Error",
                              "VH_SetVideoMode(): Add Request Headers for Get IO status Headers Error",
                              "VH_SetVideoMode(): Send Request for Get IO status Headers Error"};
    return command_exchange(server, cls, builder_.MakeReqMsgVideoMode(build_context(cls), mode), texts, {});
}

int32_t kxc_HttpCommand::VH_CameraReset(KXC_CameraServerInfo& server, int32_t camera) {
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    std::u16string model, firmware;
    {
        // Model and firmware are copied under one lock, so the test below judges two values that
        // belong together.
        std::scoped_lock lock(server.lock);
        model = server.server_model;
        firmware = server.firmware_version;
    }
    if (!IsKxR5iWithNewFirmware(model, firmware) && !IsKxR3OrLaterModel(model)) return 0;
    const ExchangeTexts texts{"VH_CameraReset", "VH_CameraReset(): Open Request for Get IO status Error",
                              "VH_CameraReset(): Add Request Headers for Get IO status Headers Error",
                              "VH_CameraReset(): Send Request for Get IO status Headers Error"};
    return command_exchange(server, cls, builder_.MakeReqMsgCameraReset(build_context(cls), camera), texts, {});
}

int32_t kxc_HttpCommand::VH_PlatformReset(KXC_CameraServerInfo& server, int32_t camera) {
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    if (!IsKxR3OrLaterModel(model_of(server))) return 0;
    const ExchangeTexts texts{"VH_PlatformReset", "VH_PlatformReset(): Open Request for Get IO status Error",
                              "VH_PlatformReset(): Add Request Headers for Get IO status Headers Error",
                              "VH_PlatformReset(): Send Request for Get IO status Headers Error"};
    return command_exchange(server, cls, builder_.MakeReqMsgPlatformReset(build_context(cls), camera), texts, {});
}

// ---- external inputs and outputs ---------------------------------------------------------------

int32_t kxc_HttpCommand::VH_GetExternalIOStatus(KXC_CameraServerInfo& server, int32_t& input_count,
                                                std::array<uint8_t, 2>& inputs, int32_t& output_count,
                                                std::array<uint8_t, 3>& outputs) {
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    if (cls < 1 || cls > 5) return 0;
    const ExchangeTexts texts{"VH_GetExternalIOStatus", "VH_GetExternalIOStatus(): Open Request for Get IO status Error",
                              "VH_GetExternalIOStatus: Add request headers Error",
                              "VH_GetExternalIOStatus(): Send Request for Get IO status Headers Error",
                              "VH_GetExternalIOStatus: IO status Read Error"};
    // Counting is on, so the two counts are worked out afresh from this reply. The last argument
    // tells the reader to expect a request of class 5.
    return command_exchange(server, cls, builder_.MakeReqMsgGetExternalOutputStatus(build_context(cls)), texts, [&] {
        return vh_ReadExternalIO(input_count, inputs, output_count, outputs, true, cls == 5) == 1;
    });
}

// Reads into locals first and stores all four results under one lock after success. A failed read
// therefore leaves the record as it was, and other threads taking the lock do not see counts and
// states from different replies.
int32_t kxc_HttpCommand::RefreshExternalIO(KXC_CameraServerInfo& server) {
    int32_t inputs = 0, outputs = 0;
    std::array<uint8_t, 2> in{};
    std::array<uint8_t, 3> out{};
    if (VH_GetExternalIOStatus(server, inputs, in, outputs, out) != 1) return 0;
    std::lock_guard lock(server.lock);
    server.input_count = inputs;
    server.output_count = outputs;
    server.input_states = in;
    server.output_states = out;
    return 1;
}

int32_t kxc_HttpCommand::VH_SetExternalOutputState(KXC_CameraServerInfo& server, int32_t count, int32_t output,
                                                   uint8_t state) {
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    if (cls < 1 || cls > 5) return 0;
    const ExchangeTexts texts{"VH_SetExternalOutputState",
                              "VH_SetExternalOutputState(): Open Request for Get IO status Error",
                              "VH_SetExternalOutputState: Add request headers Error",
                              "VH_SetExternalOutputState(): Send Request for Get IO status Headers Error"};
    return command_exchange(server, cls,
                            builder_.MakeReqMsgSetExternalOutputState(build_context(cls), count, output, state), texts,
                            {});
}

// Reads lines such as i1=1 or o2=0 into the slots for that number: o2=1 sets outputs[1] to 1.
// Slots without a line keep their value, so the caller must pass filled arrays. VH_GetNotice
// relies on this when it passes in the record's states with counting off.
int32_t kxc_HttpCommand::vh_ReadExternalIO(int32_t& input_count, std::array<uint8_t, 2>& inputs,
                                           int32_t& output_count, std::array<uint8_t, 3>& outputs, bool counting,
                                           bool form2008) {
    const int32_t cls = request_ ? request_class() : 0;
    // The open request must fit the form asked for: class 5 for the 2008 form, a class below 6 for
    // the other.
    if (request_ && (form2008 ? cls != 5 : cls >= 6)) return 0;
    if (!request_) {
        vh_LogError("kxc_HttpCommand", "vh_ReadExternalIO", nullptr, "m_pHttpFile is closed.", "");
        return 0;
    }
    if (counting) input_count = output_count = 0;
    // The length test comes first because the three characters are then read by index. The letter
    // may be in either case.
    auto matches = [](std::u16string_view line, char16_t letter, int n) {
        return line.size() >= 3 && kxc_text::lower(line[0]) == letter && line[1] == char16_t(u'0' + n) &&
               line[2] == u'=';
    };
    std::u16string line;
    while (vh_ReadTextLine(line)) {
        const std::u16string_view l(line);
        bool input = false;
        for (int n = 1; n <= 2 && !input; ++n) {
            if (!matches(l, u'i', n)) continue;
            // Exactly the text 1 means on; an empty value or any other text gives 0.
            inputs[size_t(n - 1)] = l.substr(3) == u"1" ? 1 : 0;
            // The record has two input slots: a reply of more lines counts no further.
            if (counting && input_count < 2) ++input_count;
            input = true;
        }
        if (input) continue;
        for (int n = 1; n <= 3; ++n) {
            if (!matches(l, u'o', n)) continue;
            outputs[size_t(n - 1)] = l.substr(3) == u"1" ? 1 : 0;
            // Lines are counted, not different numbers, and the limit keeps the count within the
            // three slots.
            if (counting && output_count < 3) ++output_count;
            break;
        }
    }
    return 1;
}
