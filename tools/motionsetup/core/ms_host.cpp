// The connection record (see ms_host.h).
#include "tools/motionsetup/core/ms_host.h"

// Fills a connection record in which the first call of a setter wins, and copies one record into
// another. Each setter here tests its own mark and leaves the stored values alone on later calls.
// MS_CopyHost starts from a fresh record, so the values it passes on take effect.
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

std::unique_ptr<CKxsHost> MS_CopyHost(const CHttpHost& host) {
    auto copy = std::make_unique<CKxsHost>(host.host(), host.port());
    // A proxy lacking a host or port is not copied; if use_proxy() is set, an empty one carries
    // the flag over.
    const CHttpHost::Proxy* p = host.proxy();
    if (p && !p->host.empty() && p->port != 0)
        (void)copy->SetProxy(p->host, p->port, host.use_proxy());
    else if (host.use_proxy())
        (void)copy->SetProxy(u"", 0, true);
    if (host.account_set()) (void)copy->SetAccount(host.user(), host.password());
    if (!host.proxy_user().empty() || !host.proxy_password().empty())
        (void)copy->SetProxyAccount(host.proxy_user(), host.proxy_password());
    if (const auto* kxs = dynamic_cast<const CKxsHost*>(&host)) copy->SetSettingPath(kxs->setting_path());
    return copy;
}
