// Connection registry operations, all under the one registry lock.
#include "nvr/accessengine/ae_links.h"

#include <new>

#include "nvr/lib/support/log.h"

// Keeps the client links in one list under one mutex and decides when each is freed. A link starts
// with count 1, the list's own reference; lookups and the first/next walk add one, which release
// or the following next gives back. Deletion unlinks at once, but a link held elsewhere is just
// marked, and the last release frees it. The changing fields are read and written under the same
// mutex, and a condition variable wakes threads waiting for a data connection. Destruction frees
// the listed links whatever their counts, so no thread may still be using one.
AeLinks::~AeLinks() {
    for (AeLink* link : list_) delete link;
}

AeLink* AeLinks::new_link(const std::string& user, std::chrono::steady_clock::time_point now) {
    AeLink* link = new (std::nothrow) AeLink();
    if (!link) {
        log_error("Unable to malloc new link\n");
        return nullptr;
    }
    // Copying the name can throw; it is done before the link is listed, so a failure needs no more
    // than a delete.
    try {
        link->user = user;
    } catch (const std::bad_alloc&) {
        delete link;
        log_error("Unable to malloc new link\n");
        return nullptr;
    }
    link->created = now;
    // Held from the insertion until both ids are set, so no lookup can meet a listed link whose
    // ids are still 0.
    std::lock_guard lock(mutex_);
    if (!list_.push_back(link)) {
        delete link;
        log_error("Unable to malloc new link\n");
        return nullptr;
    }
    // Both ids from the one counter, so no two links ever share an id.
    link->connection_id = next_connection_id_++;
    link->data_connection_id = next_connection_id_++;
    return link;
}

int32_t AeLinks::next_connection_id() {
    std::lock_guard lock(mutex_);
    return next_connection_id_++;
}

uint32_t AeLinks::next_task_id() {
    std::lock_guard lock(mutex_);
    return next_task_id_++;
}

// The caller holds the mutex, which keeps the link from being freed between finding it and raising
// its count. Gives null at the end of the list.
AeLink* AeLinks::take_locked(Node from, const char* how) {
    for (Node n = from; n != list_.end(); n = list_.next(n)) {
        AeLink* link = *n;
        if (link->deleted) continue;
        ++link->refcount;
        log_trace("AE_cs getting link (%s) for %p\n", how, static_cast<void*>(link));
        return link;
    }
    return nullptr;
}

AeLink* AeLinks::find_control(int32_t connection_id) {
    std::lock_guard lock(mutex_);
    for (AeLink* link : list_) {
        if (link->deleted || link->connection_id != connection_id) continue;
        ++link->refcount;
        log_trace("AE_cs getting link (control) for %p\n", static_cast<void*>(link));
        return link;
    }
    return nullptr;
}

AeLink* AeLinks::find_stream(int32_t data_connection_id) {
    std::lock_guard lock(mutex_);
    for (AeLink* link : list_) {
        if (link->deleted || link->data_connection_id != data_connection_id) continue;
        ++link->refcount;
        log_trace("AE_cs getting link (stream) for %p\n", static_cast<void*>(link));
        return link;
    }
    return nullptr;
}

AeLink* AeLinks::find_control_for(int32_t connection_id, const std::string& user) {
    AeLink* link = find_control(connection_id);
    // Compared without the lock: the user is set before the link is listed, and the reference just
    // taken keeps the link alive.
    if (link && link->user != user) {
        log_warn("Connection %d belongs to another user; refused for %s\n", connection_id, user.c_str());
        release(link);
        return nullptr;
    }
    return link;
}

void AeLinks::release(AeLink* link) {
    if (!link) return;
    log_trace("AE_cs releasing link on %p\n", static_cast<void*>(link));
    std::lock_guard lock(mutex_);
    // A count of 0 frees the link only once it is marked deleted; the list's reference is dropped
    // by del_locked, not here.
    if (--link->refcount <= 0 && link->deleted) delete link;
}

// Compares pointers without following them; end() tells the caller that the link has already been
// unlinked.
AeLinks::Node AeLinks::find_node_locked(AeLink* link) {
    for (Node n = list_.first(); n != list_.end(); n = list_.next(n)) {
        if (*n == link) return n;
    }
    return list_.end();
}

void AeLinks::del_locked(AeLink* link) {
    log_trace("AE_cs_del_link called on %p, link count %d\n", static_cast<void*>(link), link->refcount);
    const Node node = find_node_locked(link);
    if (node == list_.end()) {
        log_info("Attempting to remove a csLink that isn't in the list control id %d stream id %d\n",
                 link->connection_id, link->data_connection_id);
        return;
    }
    list_.unlink(node);
    // With one holder the count is 2: it drops to 1 here, and that holder's release brings it to 0
    // and frees the link. A caller of del_link that holds a reference must therefore still release
    // it.
    if (link->refcount > 1) {
        link->deleted = true;
        --link->refcount;
        // Wakes wait_data_open, which would otherwise sleep out its whole timeout on a deleted
        // link.
        opened_.notify_all();
        return;
    }
    delete link;
}

void AeLinks::del_link(AeLink* link) {
    if (!link) return;
    std::lock_guard lock(mutex_);
    del_locked(link);
}

AeLink* AeLinks::first() {
    std::lock_guard lock(mutex_);
    return take_locked(list_.first(), "first");
}

// The place is looked up before the reference is given back, since that may free the link. After a
// restart from the head a walk can meet links it has already seen, so the work done per link must
// bear repeating. A walk left early must release its current link.
AeLink* AeLinks::next(AeLink* link) {
    std::lock_guard lock(mutex_);
    const Node node = find_node_locked(link);
    const bool unlinked = node == list_.end();
    if (--link->refcount <= 0 && link->deleted) delete link;
    if (unlinked) return take_locked(list_.first(), "first-next");
    return take_locked(list_.next(node), "next");
}

uint32_t AeLinks::count() {
    std::lock_guard lock(mutex_);
    return list_.count();
}

uint32_t AeLinks::count_unopened(const std::string& user) {
    std::lock_guard lock(mutex_);
    uint32_t n = 0;
    // An unopened link is one without a claimed stream queue; data_open plays no part.
    for (AeLink* link : list_) n += !link->deleted && !link->stream_queue && link->user == user;
    return n;
}

// Returns a shared pointer of its own, so the queue outlives a later unclaim or the link itself.
std::shared_ptr<MQueue> AeLinks::stream_queue(AeLink* link) {
    std::lock_guard lock(mutex_);
    return link->stream_queue;
}

bool AeLinks::data_open(AeLink* link) {
    std::lock_guard lock(mutex_);
    return link->data_open;
}

uint32_t AeLinks::stream_thread_id(AeLink* link) {
    std::lock_guard lock(mutex_);
    return link->stream_thread_id;
}

// Test and store happen under one lock, so of two data requests racing for the same link just one
// gets true.
bool AeLinks::claim_stream(AeLink* link, std::shared_ptr<MQueue> queue) {
    std::lock_guard lock(mutex_);
    if (link->stream_queue) return false;
    link->stream_queue = std::move(queue);
    return true;
}

void AeLinks::unclaim_stream(AeLink* link) {
    std::lock_guard lock(mutex_);
    link->stream_queue.reset();
}

void AeLinks::set_stream_thread(AeLink* link, uint32_t thread_id) {
    std::lock_guard lock(mutex_);
    link->stream_thread_id = thread_id;
}

void AeLinks::set_data_open(AeLink* link) {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a waiter cannot miss it between testing the flag and going
        // to sleep.
        link->data_open = true;
    }
    opened_.notify_all();
}

// The caller must hold a reference, because the link is read again after each wake. Deletion wins:
// a link that is both open and deleted gives false.
bool AeLinks::wait_data_open(AeLink* link, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, timeout, [link] { return link->data_open || link->deleted; }) &&
           link->data_open && !link->deleted;
}

uint32_t AeLinks::reap_unopened(std::chrono::steady_clock::time_point now,
                                std::chrono::steady_clock::duration timeout) {
    std::lock_guard lock(mutex_);
    uint32_t reaped = 0;
    for (Node n = list_.first(); n != list_.end();) {
        AeLink* link = *n;
        // Steps on before del_locked can unlink the current node.
        n = list_.next(n);
        // Age counts from setup, and a link exactly at the limit goes: with 120 s, one aged 119 s
        // stays and one aged 120 s is removed. An unclaimed link becomes eligible again with its
        // old age.
        if (link->stream_queue || link->deleted || now - link->created < timeout) continue;
        log_info("Removing connection %d: no data connection within %d s\n", link->connection_id,
                 int(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
        del_locked(link);
        ++reaped;
    }
    return reaped;
}
