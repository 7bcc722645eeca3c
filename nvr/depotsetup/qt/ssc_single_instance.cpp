// The single-instance lock and the raise request between two starts.
#include "nvr/depotsetup/qt/ssc_single_instance.h"

#include <QLocalSocket>

#include "nvr/depotsetup/logic/ssc_strings.h"
#include "platform/fs/data_root.h"

QString SSC_SingleInstance::SocketPath() {
    return QString::fromStdString(
        (platform::fs::data_dir(platform::fs::DataDir::Run) / kSscInstanceName).string());
}

SSC_InstanceResult SSC_SingleInstance::Ensure(std::function<void()> activate, std::string& error) {
    pid_t holder = 0;
    if (!lock_.Acquire(holder, error)) {
        QLocalSocket socket;
        socket.connectToServer(SocketPath());
        if (socket.waitForConnected(3000)) {
            socket.write("activate\n");
            socket.waitForBytesWritten(3000);
            socket.disconnectFromServer();
            return SSC_InstanceResult::Signalled;
        }
        return SSC_InstanceResult::OtherAccount;
    }
    // The lock is ours, so a socket left there belongs to a copy that died.
    QLocalServer::removeServer(SocketPath());
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(SocketPath())) {
        error = server_->errorString().toStdString();
        server_.reset();  // raising the window is a convenience; the lock still holds
        return SSC_InstanceResult::First;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, activate] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            auto read = [s, activate] {
                if (s->canReadLine() && s->readLine().startsWith("activate") && activate) activate();
            };
            QObject::connect(s, &QLocalSocket::readyRead, s, read);
            read();  // what came with the connection
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return SSC_InstanceResult::First;
}
