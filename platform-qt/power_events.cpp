// logind's PrepareForSleep as power events (see power_events.h).
#include "platform-qt/power_events.h"

#include <QAction>
#include <QDBusConnection>
#include <algorithm>
#include <vector>

namespace platform::qt {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");

// The live sources, for the test hook (UI thread only).
std::vector<PowerEventSource*>& sources() {
    static std::vector<PowerEventSource*> list;
    return list;
}

}  // namespace

PowerEventSource::PowerEventSource(Handler handler)
    : handler_(std::move(handler)), receiver_(std::make_unique<QAction>()) {
    // An action that is not checkable emits no toggled signal. It starts unchecked, which stands
    // for awake.
    receiver_->setCheckable(true);
    // toggled fires only when the state changes, so a second true in a row reports nothing, and
    // neither does a false with no true before it.
    QObject::connect(receiver_.get(), &QAction::toggled, receiver_.get(),
                     [this](bool sleeping) { Report(sleeping); });
    QDBusConnection bus = QDBusConnection::systemBus();
    // Without a bus listening_ stays false, but the source still joins the list below and answers
    // injected events.
    if (bus.isConnected())
        listening_ =
            bus.connect(kService, kPath, kInterface, kSignal, receiver_.get(), SLOT(setChecked(bool)));
    sources().push_back(this);
}

PowerEventSource::~PowerEventSource() {
    auto& list = sources();
    // Leaving the list is what lets InjectForTest skip a source destroyed during its walk.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (listening_)
        QDBusConnection::systemBus().disconnect(kService, kPath, kInterface, kSignal, receiver_.get(),
                                                SLOT(setChecked(bool)));
}

void PowerEventSource::Report(bool sleeping) {
    if (handler_) handler_(sleeping ? PowerEvent::kSuspend : PowerEvent::kResumeSuspend);
}

void PowerEventSource::InjectForTest(PowerEvent event) {
    // Walks a copy, because a handler may create or destroy sources and so change the list. A
    // source created meanwhile does not get this event.
    const std::vector<PowerEventSource*> list = sources();
    for (PowerEventSource* source : list) {
        // A handler may have destroyed a later source.
        const auto& live = sources();
        if (std::find(live.begin(), live.end(), source) == live.end()) continue;
        // Takes the same path as the real signal, so injecting kSuspend twice reports it once, and
        // kResumeSuspend is reported only after a kSuspend.
        source->receiver_->setChecked(event == PowerEvent::kSuspend);
    }
}

}  // namespace platform::qt
