// The MD5 routines libSoundPort.so exports under their traditional names,
// over apr-util's implementation (the Digest answer itself goes through
// platform/digest).
#include <apr_md5.h>
#include <apr_strings.h>

#include <cstddef>

#define SOUNDPORT_EXPORT extern "C" __attribute__((visibility("default")))

SOUNDPORT_EXPORT void ap_MD5Init(apr_md5_ctx_t* context) {
    apr_md5_init(context);
}

SOUNDPORT_EXPORT void ap_MD5Update(apr_md5_ctx_t* context, const unsigned char* input, unsigned int length) {
    apr_md5_update(context, input, length);
}

SOUNDPORT_EXPORT void ap_MD5Final(unsigned char digest[16], apr_md5_ctx_t* context) {
    apr_md5_final(digest, context);
}

// The "$apr1$" password hash of `password` with `salt` into `result`.
SOUNDPORT_EXPORT void ap_MD5Encode(const unsigned char* password, const unsigned char* salt, char* result,
                                   size_t nbytes) {
    apr_md5_encode(reinterpret_cast<const char*>(password), reinterpret_cast<const char*>(salt), result,
                   nbytes);
}

// n characters of the crypt alphabet for v, low six bits first.
SOUNDPORT_EXPORT void ap_to64(char* s, unsigned long v, int n) {
    static const char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    while (--n >= 0) {
        *s++ = kAlphabet[v & 0x3f];
        v >>= 6;
    }
}

SOUNDPORT_EXPORT char* ap_cpystrn(char* dst, const char* src, size_t dst_size) {
    return apr_cpystrn(dst, src, dst_size);
}
