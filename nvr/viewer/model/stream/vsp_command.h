// One control.fcgi command of the stream client: its name and parameters, who
// issued it, and once executed its status and the "Key: value" fields of the
// reply. Queued by value: the command connection keeps copies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/thread/event.h"

// The folder of the storage server's scripts.
inline constexpr char VSP_SCRIPT_FOLDER[] = "/pelorin-nvr/";

class VSP_Command {
  public:
    // `issuer` is the stream (VSP_Video, VSP_Event) whose registration gives
    // the command its "stream_id"; none for setup, shutdown and keepalive.
    explicit VSP_Command(std::string name = {}, const void* issuer = nullptr);
    VSP_Command(const VSP_Command& other);
    VSP_Command& operator=(const VSP_Command& other);

    const std::string& Name() const { return name_; }
    const void* Issuer() const { return issuer_; }

    // Sets or replaces a parameter; an integer is written in decimal.
    void SetParameter(const std::string& key, const std::string& value);
    void SetParameter(const std::string& key, int64_t value);
    std::optional<std::string> Parameter(const std::string& key) const;

    // "/pelorin-nvr/control.fcgi?command=NAME" and "&key=value" for every
    // parameter in ascending byte order of its key. Values are percent-encoded
    // outside the unreserved characters (letters, digits, "-", ".", "_", "~").
    std::string Url() const;

    // A reply line with a ":" that is not its first character: the text
    // before the first ":" is the key, everything after it the value (leading
    // blank and a trailing carriage return kept); a later line of the same
    // key replaces the value. Other lines are ignored.
    void AddReplyLine(std::string_view line);
    std::optional<std::string> ReplyField(const std::string& key) const;
    // The value as a decimal integer (leading blanks, an optional sign, the
    // digits up to the first other character; 0 without digits or field).
    int32_t ReplyFieldInt(const std::string& key) const;
    // The "Reply" field as an integer; -1 when the reply had none.
    int32_t ReplyCode() const;

    // Status set, done, the completion event (when one is attached) signalled.
    void Complete(int32_t status);
    bool Done() const;
    // The HTTP status, or the executor's code (505 for a server of another
    // version, 0 when the command was not sent or no answer came).
    int32_t Status() const;
    // Done, HTTP status 200 and reply code 200.
    bool Succeeded() const;

    // The event Complete signals; shared, so that a waiter that gave up
    // leaves nothing dangling behind.
    void SetCompletion(std::shared_ptr<platform::thread::Event> event);
    // A number unique in the process, kept by copies: which queued copy is whose.
    uint64_t Sequence() const { return sequence_; }

  private:
    mutable std::mutex mutex_;
    std::string name_;
    const void* issuer_ = nullptr;
    uint64_t sequence_ = 0;
    std::map<std::string, std::string> parameters_;  // ascending byte order of the key
    std::map<std::string, std::string> reply_;
    std::shared_ptr<platform::thread::Event> completion_;
    bool done_ = false;
    int32_t status_ = 0;
};
