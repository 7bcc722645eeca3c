// The connection record of a camera tool: CHttpHost (camera host and port,
// the proxy, the account and the proxy account; each setter takes effect on
// its first call only) and CKxsHost, which adds the camera's settings path.
// Texts are UTF-16, as the command line gives them.
#pragma once

#include <memory>
#include <string>

class CHttpHost {
  public:
    struct Proxy {
        std::u16string host;
        int port = 0;
    };

    CHttpHost(std::u16string host, int port) : host_(std::move(host)), port_(port) {}
    virtual ~CHttpHost() = default;

    // Each stores on its first call (1) and changes nothing afterwards (0).
    int SetAccount(std::u16string user, std::u16string password);
    int SetProxy(std::u16string host, int port, bool use);

    const std::u16string& host() const { return host_; }
    int port() const { return port_; }
    bool use_proxy() const { return use_proxy_; }
    const Proxy* proxy() const { return proxy_.get(); }
    bool account_set() const { return account_set_; }
    bool proxy_account_set() const { return proxy_account_set_; }
    const std::u16string& user() const { return user_; }
    const std::u16string& password() const { return password_; }
    const std::u16string& proxy_user() const { return proxy_user_; }
    const std::u16string& proxy_password() const { return proxy_password_; }

  protected:
    std::u16string host_;
    int port_ = 0;
    bool use_proxy_ = false;
    std::unique_ptr<Proxy> proxy_;
    bool account_set_ = false, proxy_account_set_ = false;
    std::u16string user_, password_, proxy_user_, proxy_password_;
};

class CKxsHost final : public CHttpHost {
  public:
    CKxsHost(std::u16string host, int port) : CHttpHost(std::move(host), port) {}

    // Stores on its first call (1), then 0.
    int SetProxyAccount(std::u16string user, std::u16string password);
    // Always replaces the path.
    void SetSettingPath(std::u16string path) { setting_path_ = std::move(path); }
    const std::u16string& setting_path() const { return setting_path_; }

  private:
    std::u16string setting_path_ = u"admin";
};

// A copy of a connection record for a worker of its own: host, port, proxy (when it names one),
// account and proxy account.
std::unique_ptr<CKxsHost> MS_CopyHost(const CHttpHost& host);
