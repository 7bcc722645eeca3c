// The Windows Sockets error number of a socket errno: the numbers log lines,
// error texts and retry rules of the camera code are written against (10048
// address in use, 10054 reset, 10061 refused ...). Errors without a WinSock
// counterpart give 10000 + errno; 0 gives 0.
#pragma once

#include <cerrno>
#include <cstdint>

namespace platform {

inline int32_t winsock_error_from_errno(int err) {
    struct Row {
        int err;
        int32_t wsa;
    };
    static constexpr Row kRows[] = {
        {EINTR, 10004},        {EBADF, 10009},       {EACCES, 10013},          {EFAULT, 10014},
        {EINVAL, 10022},       {EMFILE, 10024},      {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},
        {EALREADY, 10037},     {ENOTSOCK, 10038},    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
        {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042}, {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},
        {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},  {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
        {ENETUNREACH, 10051},  {ENETRESET, 10052},   {ECONNABORTED, 10053},    {ECONNRESET, 10054},
        {ENOBUFS, 10055},      {EISCONN, 10056},     {ENOTCONN, 10057},        {EPIPE, 10058},
        {ESHUTDOWN, 10058},    {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},    {ELOOP, 10062},
        {ENAMETOOLONG, 10063}, {EHOSTDOWN, 10064},   {EHOSTUNREACH, 10065},    {ENOMEM, 10055},
    };
    for (const Row& r : kRows)
        if (r.err == err) return r.wsa;
    return err == 0 ? 0 : 10000 + err;
}

}  // namespace platform
