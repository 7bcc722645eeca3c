// The connection record (see ms_host.h).
#include "tools/motionsetup/core/ms_host.h"

int CHttpHost::SetAccount(std::u16string user, std::u16string password) {
    if (account_set_) return 0;
    account_set_ = true;
    user_ = std::move(user);
    password_ = std::move(password);
    return 1;
}

int CHttpHost::SetProxy(std::u16string host, int port, bool use) {
    if (proxy_) return 0;
    proxy_ = std::make_unique<Proxy>(Proxy{std::move(host), port});
    use_proxy_ = use;
    return 1;
}

int CKxsHost::SetProxyAccount(std::u16string user, std::u16string password) {
    if (proxy_account_set_) return 0;
    proxy_account_set_ = true;
    proxy_user_ = std::move(user);
    proxy_password_ = std::move(password);
    return 1;
}
