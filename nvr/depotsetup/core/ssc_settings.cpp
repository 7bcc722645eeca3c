// Settings object: load over the defaults with its fall-backs, the document
// built for a save, the atomic write of conf/re.cfg and the engine's event.
#include "nvr/depotsetup/core/ssc_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nvr/lib/recording/document/credentials.h"
#include "nvr/lib/recording/document/reader.h"
#include "nvr/lib/recording/document/writer.h"
#include "platform/fs/data_root.h"
#include "platform/fs/file_io.h"
#include "platform/sync/file_lock.h"
#include "platform/sync/named_event.h"
#include "platform/sync/object_name.h"
#include "platform/text/utf.h"

namespace {

constexpr std::u16string_view kDefaultName = u"Storage Server";  // string 104
constexpr uint32_t kSecondsPerDay = 86400;
// Bounds the wait in SaveConfiguration: after 30 seconds without the lock the save fails instead
// of hanging.
constexpr std::chrono::milliseconds kConfigLockWait{30000};

time_t (*g_clock)() = nullptr;

// Each call builds a separate document, so Load can change one while it still reads the other as
// the template. Null when the allocation fails.
NvrDocumentPtr defaults() {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    if (doc) nvrxml_init_defaults(doc.get(), nvrxml_ui_language());
    return doc;
}

std::u16string text(const char16_t* s) {
    return std::u16string(s, platform::text::u16len(s));
}

// At most `max` UTF-16 units, never half a surrogate pair.
std::u16string cut(std::u16string_view s, size_t max) {
    if (s.size() <= max) return std::u16string(s);
    size_t n = max;
    // With max 100 and a pair at indices 99 and 100, s[99] is the high half, so n drops to 99 and
    // the pair is left out whole. The n > 0 test keeps max 0 from reading before the start.
    if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
    return std::u16string(s.substr(0, n));
}

// `capacity` is the whole array in char16_t units. Zeroing it first means that a shorter new text
// leaves no tail of the old one in the record.
void put(char16_t* field, size_t capacity, std::u16string_view s) {
    std::memset(field, 0, capacity * sizeof(char16_t));
    (void)platform::text::copy_utf16(field, capacity, s);
}

// Narrow host text into a 256-byte field, cut on a character boundary.
void put_host(char* field, const std::string& s) {
    // The field must have kNvrHostBytes + 1 bytes. All are zeroed and at most kNvrHostBytes
    // copied, so the last byte stays a terminator even for an overlong host.
    std::memset(field, 0, kNvrHostBytes + 1);
    const size_t n = platform::text::utf8_boundary(s, kNvrHostBytes);
    std::memcpy(field, s.data(), n);
}

// The inverse of SSC_SplitMailAddress: name "Ops" and address "x" give "Ops <x>", while an empty
// name gives plain "x", which splits back into an address without a name.
std::u16string mail_text(const char16_t* name, const char16_t* address) {
    const std::u16string n = text(name);
    if (n.empty()) return text(address);
    return n + u" <" + text(address) + u">";
}

// Loads a data-folder file over a copy of `templ`. Nothing with `missing`
// set when the file does not exist; nothing with `err` for any other failure.
NvrDocumentPtr load(const char* rel, const NvrDocument* templ, bool& missing, int& err) {
    missing = false;
    err = 0;
    std::filesystem::path path;
    if (auto ec = platform::fs::data_path(rel, path)) {
        err = ec.value();
        return nullptr;
    }
    // The reader cannot tell "absent" from "unreadable": ask first.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOENT also covers a missing folder on the way to the file, so a data folder without
        // conf counts as "no file yet", not as an error.
        if (errno == ENOENT) {
            missing = true;
        } else {
            err = errno;
        }
        return nullptr;
    }
    ::close(fd);
    NvrDocumentPtr doc(nvrxml_load_file(path.c_str(), templ));
    if (!doc) err = errno ? errno : EIO;
    return doc;
}

std::string describe(const char* rel, int err) {
    return std::string(rel) + ": " + std::strerror(err);
}

// Reads the configuration over `templ`: the read name, else the fall-back.
// `both_missing` when neither exists; nothing and an error otherwise.
NvrDocumentPtr load_with_fallback(const char* read_name, const char* fallback_name, const NvrDocument* templ,
                                  bool& both_missing, std::string* error) {
    both_missing = false;
    bool missing = false;
    int err = 0;
    NvrDocumentPtr doc = load(read_name, templ, missing, err);
    if (doc) return doc;
    // The fall-back is tried only when the first file is absent. One that exists but cannot be
    // read ends the search, or older settings would silently stand in for it.
    if (!missing) {
        if (error) *error = describe(read_name, err);
        return nullptr;
    }
    doc = load(fallback_name, templ, missing, err);
    if (doc) return doc;
    if (!missing) {
        if (error) *error = describe(fallback_name, err);
        return nullptr;
    }
    // Not an error: `error` stays untouched and the caller chooses what an empty start means. Load
    // takes the defaults, BuildDocument a fresh document.
    both_missing = true;
    return nullptr;
}

// Output callback for the nvrxml writers: `user` is the std::string to append to. It returns the
// full count, since a negative result is what SSC_WriteConfigFile treats as failure.
int64_t to_string(const void* bytes, size_t count, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), count);
    return int64_t(count);
}

}  // namespace

void SSC_SetClock(time_t (*clock)()) {
    g_clock = clock;
}

void SSC_SplitMailAddress(std::u16string_view t, std::u16string& name, std::u16string& address) {
    const size_t lt = t.find(u'<');
    // Without "<", gt becomes npos too, so one test below covers both missing brackets. ">" is
    // searched only after "<": "a > b <c>" gives name "a > b" and address "c".
    const size_t gt = lt == std::u16string_view::npos ? lt : t.find(u'>', lt + 1);
    if (gt == std::u16string_view::npos) {
        name.clear();
        address = cut(t, kSscTextMax);
        return;
    }
    std::u16string_view n = t.substr(0, lt);
    // Only blanks before "<" are trimmed. "Ops  <x> tail" gives "Ops" and "x"; the text after ">"
    // is dropped, and blanks inside the brackets would stay.
    while (!n.empty() && (n.back() == u' ' || n.back() == u'\t' || n.back() == u'\r' || n.back() == u'\n'))
        n.remove_suffix(1);
    name = cut(n, kSscTextMax);
    address = cut(t.substr(lt + 1, gt - lt - 1), kSscTextMax);
}

SSC_Settings::SSC_Settings() {
    drives.current = SSC_EnumerateLocalDrives();
}

// The members are filled only once a document is complete, so a failed load leaves them as they
// were, but Document() is null from the first line on until a load or build succeeds.
bool SSC_Settings::Load(const char* read_name, const char* fallback_name, bool& is_new, std::string* error) {
    document_.reset();
    is_new = false;
    NvrDocumentPtr templ = defaults();
    if (!templ) return false;
    bool both_missing = false;
    NvrDocumentPtr doc = load_with_fallback(read_name, fallback_name, templ.get(), both_missing, error);
    if (!doc && !both_missing) {
        // Makes SaveConfiguration refuse until a later Load gets past this point. Two absent files
        // do not set it, so a first save on a new system works.
        load_failed_ = true;
        return false;
    }
    load_failed_ = false;
    if (!doc) {
        doc = defaults();
        if (!doc) return false;
        is_new = true;
    }
    NvrGeneral& g = doc->general;
    // The tool never takes these four from the file.
    g.limiter = templ->general.limiter;
    g.frame_rate_control = templ->general.frame_rate_control;
    // The default name goes into the record, from which `name` is copied below, so the page shows
    // it and the next save writes it unless it is edited.
    if (g.name_en[0] == 0) put(g.name_en, std::size(g.name_en), kDefaultName);

    require_authentication = int(g.ssc_auth);
    email_enabled = int(g.email.flags & 1);
    subject = text(g.email.subject);
    to = mail_text(g.email.to_name, g.email.to_address);
    from = mail_text(g.email.from_name, g.email.from_address);
    // The record counts priorities from 1, the page's index from 0. A stored 0 becomes -1, and the
    // + 1 in BuildDocument turns it back into 0.
    minimum_priority_index = int(g.email.priority) - 1;
    smtp_host = g.email.smtp_host;
    smtp_port = g.email.smtp_port;
    authentication_mode = int(g.email.smtp_auth);
    pop_user = text(g.email.credentials.user);
    pop_password = text(g.email.credentials.password);
    pop_host = g.email.pop_host;
    pop_port = g.email.pop_port;
    name = text(g.name_en);
    proxy_enabled = (g.proxy.flags & 1) != 0;
    proxy_host = g.proxy.host;
    proxy_port = g.proxy.port;

    // Time wins when both flags are set. The record holds seconds and bytes, the page hours and
    // megabytes: 7200 becomes 2 hours, 5242880 becomes 5 megabytes.
    if (g.limiter.flags & kNvrLimiterByTime) {
        file_limit_enabled = 1, file_limit_value = g.limiter.time / 3600, file_limit_unit = 0;
    } else if (g.limiter.flags & kNvrLimiterBySize) {
        file_limit_enabled = 1, file_limit_value = g.limiter.size >> 20, file_limit_unit = 1;
    } else {
        // With no limit set the hours are still filled in, so the page has a value to offer when
        // the limit is switched on.
        file_limit_enabled = 0, file_limit_value = g.limiter.time / 3600, file_limit_unit = 0;
    }
    history_enabled = 1;
    // Always shown in days, rounded down: 2 weeks saved as 1209600 seconds come back as 14 days,
    // and 100000 seconds as 1 day.
    history_value = int(g.history_seconds / kSecondsPerDay);
    history_unit = 0;
    low_disk_level = int(g.low_disk_percent);
    load_reduction = int(g.frame_rate_control);
    SSC_MergeDrives(drives.current, g);
    for (size_t i = 0; i < kNvrEventCodes; ++i) priorities_[i] = int(g.priorities[i]);
    document_ = std::move(doc);
    return true;
}

// Starts from the file as it is now, not from the document Load kept, so that fields not set below
// keep what another writer stored since. document_ is replaced only at the end; a failure leaves
// the previous one in place. For a save, the caller must hold the configuration lock.
bool SSC_Settings::BuildDocument(const char* read_name, const char* fallback_name, std::string* error) {
    NvrDocumentPtr templ = defaults();
    if (!templ) return false;
    bool both_missing = false;
    NvrDocumentPtr doc = load_with_fallback(read_name, fallback_name, templ.get(), both_missing, error);
    if (!doc && !both_missing) return false;
    // Neither file: zeros, not the defaults, in what the tool does not manage.
    if (!doc) doc.reset(nvrxml_alloc_document());
    if (!doc) return false;
    NvrGeneral& g = doc->general;
    g.sscver = kSscSscver;
    g.ssc_auth = uint32_t(require_authentication);
    g.email.flags = email_enabled ? 1 : 0;
    put(g.email.subject, std::size(g.email.subject), cut(subject, kSscTextMax));
    std::u16string n, a;
    SSC_SplitMailAddress(to, n, a);
    put(g.email.to_name, std::size(g.email.to_name), n);
    put(g.email.to_address, std::size(g.email.to_address), a);
    SSC_SplitMailAddress(from, n, a);
    put(g.email.from_name, std::size(g.email.from_name), n);
    put(g.email.from_address, std::size(g.email.from_address), a);
    put_host(g.email.smtp_host, smtp_host);
    g.email.smtp_port = smtp_port;
    // Undoes the - 1 of Load: index 0 is stored as 1.
    g.email.priority = uint32_t(minimum_priority_index + 1);
    g.email.smtp_auth = uint32_t(authentication_mode);
    put(g.email.credentials.user, std::size(g.email.credentials.user), cut(pop_user, kSscTextMax));
    // The password has its own, shorter limit of 20 units; the user name may have 100.
    put(g.email.credentials.password, std::size(g.email.credentials.password), cut(pop_password, kSscPasswordMax));
    put_host(g.email.pop_host, pop_host);
    g.email.pop_port = uint16_t(pop_port);
    put(g.name_en, std::size(g.name_en), cut(name, kSscTextMax));
    g.proxy.flags = proxy_enabled ? 1 : 0;
    put_host(g.proxy.host, proxy_host);
    g.proxy.port = proxy_port;

    // Only the field of the chosen unit is written; the other keeps the value just read. 5
    // megabytes are stored as 5242880 bytes, 3 hours as 10800 seconds.
    if (file_limit_unit == 1) {
        g.limiter.size = file_limit_value << 20;
    } else {
        g.limiter.time = uint32_t(file_limit_value * 3600);
    }
    // The flag decides which of the two limiter fields counts. With the limit off it is 0, though
    // the value above is stored all the same.
    g.limiter.flags = !file_limit_enabled ? 0 : file_limit_unit == 1 ? kNvrLimiterBySize : kNvrLimiterByTime;

    // Only bit 0 is set from the page; the other bits stay as read. Flags 6 with the history on
    // become 7.
    g.history_flags = (g.history_flags & ~1u) | (history_enabled ? 1u : 0u);
    // 2 weeks give 2 * 86400 * 7 = 1209600 seconds. The product is 32 bits wide, so the period
    // must not exceed 49710 days.
    g.history_seconds = uint32_t(history_value) * kSecondsPerDay * (history_unit == 1 ? 7 : 1);
    g.low_disk_percent = uint32_t(low_disk_level);
    g.frame_rate_control = load_reduction ? 1 : 0;
    SSC_WriteDrives(drives.current, g);
    for (size_t i = 0; i < kNvrEventCodes; ++i) g.priorities[i] = uint32_t(priorities_[i]);
    document_ = std::move(doc);
    return true;
}

// A partial copy: members not named here, among them the POP account, the priorities and
// document_, keep this object's own values. A new member that the dialog should start with must be
// added here.
void SSC_Settings::Copy(const SSC_Settings& o) {
    name = o.name;
    history_value = o.history_value, history_unit = o.history_unit;
    file_limit_value = o.file_limit_value, file_limit_unit = o.file_limit_unit;
    email_enabled = o.email_enabled, minimum_priority_index = o.minimum_priority_index;
    to = o.to, from = o.from, smtp_host = o.smtp_host, smtp_port = o.smtp_port;
    proxy_enabled = o.proxy_enabled, proxy_host = o.proxy_host, proxy_port = o.proxy_port;
    drives.current = o.drives.current;
    users.users = o.users.users;
}

bool SSC_Settings::SaveConfiguration(int& err, std::string* error, SSC_EngineNotice* notice) {
    err = 0;
    if (load_failed_) {
        // An unreadable file is never replaced by one rebuilt from less.
        err = EACCES;
        if (error) *error = std::string(kSscConfigFile) + " could not be read: the configuration is not saved";
        return false;
    }
    std::filesystem::path lock_path = platform::fs::data_root() / kSscConfigLockFile;
    if (auto ec = platform::fs::make_path(lock_path, true)) {
        err = ec.value();
        return false;
    }
    platform::sync::NamedLock lock;
    std::error_code ec = platform::sync::NamedLock::open_file(lock_path, lock, 0600);
    // Declared after `lock`, so it is destroyed first, and only after the return expression at the
    // end has run. The lock thus spans both the re-read and the write; releasing it between them
    // would let another writer's change be lost.
    platform::sync::LockGuard hold;
    if (!ec) hold = lock.acquire(kConfigLockWait, &ec);
    if (ec) {
        err = ec.value();
        if (error) *error = lock_path.string() + ": " + ec.message();
        return false;
    }
    if (!BuildDocument(kSscConfigFile, kSscFallbackFile, error)) {
        // BuildDocument reports its reason only as text in `error`, so `err` gets a general EIO.
        err = err ? err : EIO;
        return false;
    }
    return SSC_WriteConfigFile(*document_, kSscConfigFile, err, notice);
}

SSC_EngineTold SSC_EngineToldFromError(std::error_code ec) {
    if (!ec) return SSC_EngineTold::kTold;
    // ENOENT is an event that does not exist, ENXIO one that nobody holds open. Comparing with
    // std::errc conditions matches them whether the code is of the system or the generic category.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::no_such_device_or_address)
        return SSC_EngineTold::kNotRunning;
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return SSC_EngineTold::kNotAllowed;
    return SSC_EngineTold::kFailed;
}

bool SSC_WriteConfigFile(const NvrDocument& doc, const char* write_name, int& err, SSC_EngineNotice* notice) {
    err = 0;
    std::filesystem::path path;
    if (auto ec = platform::fs::data_path(write_name, path)) {
        err = ec.value();
        return false;
    }
    if (auto ec = platform::fs::make_path(path, true)) {
        err = ec.value();
        return false;
    }
    // The whole text is built in memory first, so a failing writer leaves the existing file
    // untouched. Only the header, the GENERAL record and the footer are written; anything else the
    // document holds does not reach the file.
    std::string out;
    const time_t now = g_clock ? g_clock() : ::time(nullptr);
    if (nvrxml_write_header_at(to_string, NVR_DOC_FILE, 0, &out, NVR_WRITE_PROLOGUE | NVR_WRITE_BOM, now) < 0 ||
        nvrxml_write_general(&doc.general, to_string, &out, 0) < 0 ||
        nvrxml_write_footer(to_string, &out, NVR_WRITE_FOOTER) < 0) {
        err = EIO;
        return false;
    }
    platform::fs::AtomicFile file;
    // Each step runs only if those before it succeeded, and commit comes last, so a partly written
    // file is not put in place of the old one.
    std::error_code ec = file.open(path, 0600);
    if (!ec) ec = file.keep_owner();
    if (!ec) ec = file.write(out);
    if (!ec) ec = file.commit();
    if (ec) {
        err = ec.value();
        return false;
    }
    // Told only once the new file is in place. A missing event, or one that
    // no engine holds open, means the engine does not run: it reads the file
    // at its next start. One this account may not set is another matter: the
    // engine runs on with the old settings, and the administrator is told.
    platform::sync::NamedEvent event;
    // `told` carries the failure of either the open or the set; both are sorted by
    // SSC_EngineToldFromError.
    std::error_code told = platform::sync::NamedEvent::open(platform::sync::kConfigChangedEventName, event);
    if (!told) told = event.set();
    const SSC_EngineTold how = SSC_EngineToldFromError(told);
    if (how == SSC_EngineTold::kNotRunning)
        std::fprintf(stderr, "DepotSetup: %s saved; the recording engine does not run and reads it at its start\n",
                     write_name);
    else if (how != SSC_EngineTold::kTold)
        std::fprintf(stderr, "DepotSetup: %s saved, but the recording engine could not be told (%s): %s\n",
                     write_name, how == SSC_EngineTold::kNotAllowed ? "not allowed" : "failed",
                     told.message().c_str());
    if (notice) {
        notice->told = how;
        notice->detail = told ? told.message() : std::string();
    }
    // True even when the engine could not be told: the file is saved and `err` is 0. Only `notice`
    // and the log show the difference.
    return true;
}
