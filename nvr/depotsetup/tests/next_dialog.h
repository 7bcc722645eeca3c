// Runs a check on the next modal dialog once it is open: the event loop of
// its exec() runs the check each time it turns.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

namespace nvr::depotsetup_testing {

inline void on_next_dialog(std::function<void(QDialog*)> body) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, body] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        body(d);
    });
    timer->start(10);
}

}  // namespace nvr::depotsetup_testing
