// The viewer's single instance and the activation request (see single_instance.h).
#include "nvr/viewer/shell/qt/single_instance.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>

#include "nvr/viewer/shell/command_line.h"

namespace {

constexpr char kActivate[] = "activate ";
// A request line longer than this is cut (a command line counts 259 characters).
constexpr qint64 kMaxRequest = 4096;

bool send_activation(const QString& socket_path, const std::u16string& command_line) {
    const QByteArray line =
        QByteArray(kActivate) +
        QString::fromStdU16String(MaskPasswords(command_line)).toUtf8().replace('\n', ' ') + "\n";
    QDeadlineTimer deadline(CUI_SingleInstance::kConnectWaitMs);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socket_path);
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(line);
            const bool sent = socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())));
            socket.disconnectFromServer();
            if (sent) return true;
        }
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);  // the first copy holds the lock but does not listen yet
    }
}

}  // namespace

CUI_InstanceResult CUI_SingleInstance::Ensure(bool restarting, const std::u16string& command_line,
                                              std::function<void(const QString&)> on_activation,
                                              std::string* error) {
    const auto wait = restarting ? restart_wait_ : std::chrono::milliseconds(0);
    const QString socket_path = QString::fromStdString(CUI_InstanceLock::SocketPath());
    if (!lock_.Acquire(wait, error)) {
        // The restart was asked for by the copy that holds the lock: it starts all the same.
        if (restarting) return CUI_InstanceResult::kRestartWithoutLock;
        return send_activation(socket_path, command_line) ? CUI_InstanceResult::kActivated
                                                          : CUI_InstanceResult::kOtherCopy;
    }
    // The lock is ours, so a socket left there belongs to a copy that died.
    QLocalServer::removeServer(socket_path);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socket_path)) {
        if (error) *error = server_->errorString().toStdString();
        server_.reset();  // coming forward is a convenience; the lock still holds
        return CUI_InstanceResult::kFirst;
    }
    QLocalServer* server = server_.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [server, on_activation] {
        while (QLocalSocket* s = server->nextPendingConnection()) {
            s->setReadBufferSize(kMaxRequest);
            auto read = [s, on_activation] {
                if (!s->canReadLine() && s->bytesAvailable() < kMaxRequest) return;
                const QByteArray line = s->readLine(kMaxRequest).trimmed();
                if (line.startsWith(QByteArray(kActivate).trimmed()) && on_activation)
                    on_activation(QString::fromUtf8(line.mid(int(sizeof kActivate) - 1)));
                s->disconnectFromServer();
            };
            QObject::connect(s, &QLocalSocket::readyRead, s, read);
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            read();  // what came with the connection
        }
    });
    return CUI_InstanceResult::kFirst;
}

void CUI_SingleInstance::Release() {
    if (server_) {
        server_->close();
        server_.reset();
    }
    lock_.Release();
}
