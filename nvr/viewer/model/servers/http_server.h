// HttpServer: the address of anything the viewer reaches over HTTP (host,
// display name, port "80" by default), and the address checks of the pages
// that edit addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nvr/viewer/foundation/objectstore/pobject.h"

// At most 5 decimal digits, value 1..65535.
bool nvr_IsValidPort(std::u16string_view text);
// A host name (labels of letters, digits and '-', at most 63 characters
// each, 255 in all) or, when the last label is all digits, a dotted IPv4
// address of four numbers 0..255. IPv6 addresses are not accepted.
bool nvr_IsValidHostName(std::u16string_view text);
// Exactly "localhost", "localhost.localdomain" or "127.0.0.1".
bool IsLoopbackHostName(std::u16string_view text);

class HttpServer : public Pobject {
  public:
    static constexpr uint16_t kClassId = 2188;

    HttpServer() = default;
    explicit HttpServer(std::u16string name) : name_(std::move(name)) {}
    HttpServer(std::u16string name, std::u16string host) : host_(std::move(host)), name_(std::move(name)) {}
    HttpServer(const HttpServer& other) = default;
    HttpServer& operator=(const HttpServer&) = delete;
    explicit HttpServer(ObjInputStream&) {}

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    // The three strings; nothing when assigning to itself.
    virtual void Assign(const HttpServer& other);
    virtual void SetName(std::u16string name) { name_ = std::move(name); }
    virtual std::u16string GetName() const { return name_; }
    virtual void SetPort(std::u16string port) { port_ = std::move(port); }
    virtual std::u16string GetPort() const { return port_; }
    virtual void SetHost(std::u16string host) { host_ = std::move(host); }
    virtual std::u16string GetHost() const { return host_; }

  private:
    std::u16string host_;
    std::u16string name_;
    std::u16string port_ = u"80";
};
