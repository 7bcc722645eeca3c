// Service states, start, stop and restart, and the status display rules.
#include "nvr/depotsetup/core/ssc_services.h"

#include <cstdio>

namespace {

using namespace platform::service;

const std::vector<std::string>& names() {
    static const std::vector<std::string> n(kSscServiceNames.begin(), kSscServiceNames.end());
    return n;
}

}  // namespace

const char* SSC_StatusText(int id) {
    switch (id) {
        case kSscStatusRunning:
            return "The storage server is running.";
        case kSscStatusStopped:
            return "The storage server is stopped.";
        case kSscStatusPartly:
            return "Some components of the storage server are running.";
        case kSscStatusNotInstalled:
            return "The storage server is not correctly installed.\nPlease run the ZD Series installer again.";
        default:
            return "";
    }
}

SSC_ServiceControl::SSC_ServiceControl(std::unique_ptr<ServiceBackend> backend) : backend_(std::move(backend)) {}

void SSC_ServiceControl::QueryServiceStates() {
    std::vector<ServiceStatus> out;
    // The status ticks query every second: a failure is logged when it
    // first shows or changes, not at every tick.
    const std::error_code ec = backend_->query(names(), out);
    if (ec && ec != last_query_error_)
        std::fprintf(stderr, "DepotSetup: service states (%s): %s\n", backend_->kind(), ec.message().c_str());
    last_query_error_ = ec;
    for (size_t i = 0; i < status_.size(); ++i) status_[i] = i < out.size() ? out[i] : ServiceStatus{};
}

void SSC_ServiceControl::QueryBeforeAction() {
    // A supervisor's status can take longer than its bound on a busy
    // machine; the operator's click is then not dropped.
    const auto shown = status_;
    QueryServiceStates();
    if (last_query_error_) status_ = shown;
}

void SSC_ServiceControl::StartServices() {
    QueryBeforeAction();
    // HTTP server first, then the engines; only what is stopped.
    for (SSC_Service s : {kSscHttpServer, kSscRecordingEngine, kSscAccessEngine}) {
        if (status_[s].state != kServiceStopped) continue;
        // A refusal shows in the next states; it is logged for diagnosis.
        if (auto ec = backend_->start(kSscServiceNames[s]))
            std::fprintf(stderr, "DepotSetup: start %s: %s\n", kSscServiceNames[s], ec.message().c_str());
    }
    QueryServiceStates();
}

void SSC_ServiceControl::StopServices() {
    QueryBeforeAction();
    // The HTTP server is never stopped; an engine already stopping is left alone.
    for (SSC_Service s : {kSscAccessEngine, kSscRecordingEngine}) {
        const int st = status_[s].state;
        if (st != kServiceStartPending && st != kServiceRunning && st < 5) continue;
        if (auto ec = backend_->stop(kSscServiceNames[s]))
            std::fprintf(stderr, "DepotSetup: stop %s: %s\n", kSscServiceNames[s], ec.message().c_str());
    }
    QueryServiceStates();
}

void SSC_ServiceControl::RestartServices() {
    restart_ = true;
    StopServices();
}

SSC_ServiceDisplay SSC_ServiceControl::UpdateServiceStatus() {
    const int a = status_[kSscAccessEngine].state, r = status_[kSscRecordingEngine].state,
              h = status_[kSscHttpServer].state;
    SSC_ServiceDisplay d;
    if (a == kServiceNotFound || r == kServiceNotFound || h == kServiceNotFound) {
        d.text_id = kSscStatusNotInstalled;
        d.logon = SSC_Logon::Disable;
        d.reason = backend_->problem();
        if (d.reason.empty() && last_query_error_)
            d.reason = std::string("The service states could not be read: ") + last_query_error_.message() + ".";
    } else if (a == kServiceStopped && r == kServiceStopped) {
        d.text_id = kSscStatusStopped;
        d.start_enabled = true;
    } else if (a == kServiceStopped || r == kServiceStopped || h == kServiceStopped) {
        d.text_id = kSscStatusPartly;
        d.start_enabled = d.stop_enabled = true;
        d.logon = SSC_Logon::Disable;
    } else {
        d.text_id = kSscStatusRunning;
        d.stop_enabled = true;
        d.logon = SSC_Logon::Disable;
    }
    d.text_changed = d.text_id != shown_text_ || d.reason != shown_reason_;
    if (d.text_changed && !d.reason.empty())
        std::fprintf(stderr, "DepotSetup: the storage server cannot be managed: %s\n", d.reason.c_str());
    shown_text_ = d.text_id;
    shown_reason_ = d.reason;
    if (restart_ && a == kServiceStopped && r == kServiceStopped) {
        StartServices();
        restart_ = false;
        d.restart_done = true;
    }
    return d;
}

bool SSC_ServiceControl::SSC_ServicesRunAsLocalSystem() {
    std::vector<ServiceStatus> out;
    if (backend_->query(names(), out) || out.size() < 2) return true;
    for (SSC_Service s : {kSscAccessEngine, kSscRecordingEngine}) {
        if (out[s].state == kServiceNotFound) return true;
        if (out[s].user.empty()) return true;
    }
    return false;
}
