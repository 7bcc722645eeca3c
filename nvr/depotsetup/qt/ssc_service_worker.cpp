// The service control's worker thread and its snapshots.
#include "nvr/depotsetup/qt/ssc_service_worker.h"

#include <QMetaObject>
#include <cstdio>
#include <future>

namespace {

using Job = std::function<void()>;
// Carries service jobs to a single worker thread and brings their results back as snapshots. Run
// numbers a job, wraps it with the status query that follows it and posts it; the snapshot returns
// as a queued call on the context object. Job numbers are handed out on the UI thread, while
// tick_pending_ is written by both threads.
constexpr uint32_t kRunJob = platform::thread::WM_USER + 1;

}  // namespace

SSC_ServiceWorker::SSC_ServiceWorker(std::unique_ptr<SSC_ServiceControl> control, QObject* context,
                                     Receiver receiver)
    : control_(std::move(control)), context_(context), receiver_(std::move(receiver)) {
    // One thread: jobs run in the order given.
    platform::thread::ThreadOptions options;
    options.name = "DepotSetup services";
    thread_ = platform::thread::Thread::start(options, [](platform::thread::MessageQueue& queue) {
        for (platform::thread::Message m; queue.get(m);)
            if (m.message == kRunJob) (*m.payload_as<Job>())();
    });
}

// The thread ends at WM_QUIT, after the jobs queued before it.
SSC_ServiceWorker::~SSC_ServiceWorker() {
    thread_.reset();
}

uint64_t SSC_ServiceWorker::Run(std::function<void(SSC_ServiceControl&)> job, bool show) {
    const uint64_t number = ++jobs_;
    auto run = std::make_unique<Job>([this, job = std::move(job), show, number] {
        job(*control_);
        if (!show) return;
        SSC_ServiceSnapshot snap;
        snap.display = control_->UpdateServiceStatus();
        snap.recording = control_->state(kSscRecordingEngine);
        snap.access = control_->state(kSscAccessEngine);
        snap.restarting = control_->restarting();
        snap.job = number;
        QObject* context = context_.data();
        if (!context) return;
        // The call carries its own copies of the receiver and the snapshot, so it needs nothing of
        // this object when the UI thread runs it.
        QMetaObject::invokeMethod(
            context, [receiver = receiver_, snap] { receiver(snap); }, Qt::QueuedConnection);
    });
    if (!thread_ || thread_->post(kRunJob, 0, 0, platform::thread::make_payload(std::move(run))) !=
                        platform::thread::PostResult::kPosted) {
        std::fprintf(stderr, "DepotSetup: the service worker refused a job\n");
        // Numbers start at 1, so 0 can stand for a refused job.
        return 0;
    }
    return number;
}

uint64_t SSC_ServiceWorker::Tick() {
    // exchange() returns the old value: if a tick is still waiting, nothing is posted and the
    // latest job number is returned.
    if (tick_pending_.exchange(true)) return jobs_;
    return Run(
        [this](SSC_ServiceControl& c) {
            // Cleared before the query, so one further tick can queue while a slow query runs, but
            // no more.
            tick_pending_ = false;
            c.QueryServiceStates();
        },
        true);
}

uint64_t SSC_ServiceWorker::Start() {
    return Run([](SSC_ServiceControl& c) { c.StartServices(); }, true);
}

uint64_t SSC_ServiceWorker::Stop() {
    return Run([](SSC_ServiceControl& c) { c.StopServices(); }, true);
}

uint64_t SSC_ServiceWorker::Restart() {
    return Run([](SSC_ServiceControl& c) { c.RestartServices(); }, true);
}

bool SSC_ServiceWorker::RunAsLocalSystem() {
    std::promise<bool> answer;
    auto result = answer.get_future();
    // The job may use the local promise by reference because get() below holds this frame until
    // the answer is set. A refused job would never set it, so that case returns without waiting.
    if (Run([&answer](SSC_ServiceControl& c) { answer.set_value(c.SSC_ServicesRunAsLocalSystem()); },
            false) == 0)
        return true;
    return result.get();
}
