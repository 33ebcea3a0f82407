#include "platform/sha256.hpp"

#include <new>

#include <openssl/evp.h>

namespace mirt {
namespace {

// Fetching the algorithm looks it up in the provider tables under a lock; doing it once instead
// of on every digest more than halves the time a short link takes. The fetched object is only
// read afterwards.
const EVP_MD* algorithm() {
    static const EVP_MD* const md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched != nullptr ? fetched : EVP_sha256();
    }();
    return md;
}

// One context per thread, reused for every digest on it: no two threads ever share a context,
// and no digest pays for making and freeing one (a fifth of the time of a short link).
class Context {
public:
    Context() : ctx_(EVP_MD_CTX_new()) {}
    ~Context() { EVP_MD_CTX_free(ctx_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    EVP_MD_CTX* get() const { return ctx_; }

private:
    EVP_MD_CTX* ctx_;
};

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
    thread_local Context context;
    Sha256Digest digest{};
    EVP_MD_CTX* ctx = context.get();
    unsigned int size = 0;
    // With a fetched SHA-256 these calls fail only when memory runs out.
    if (ctx == nullptr || EVP_DigestInit_ex2(ctx, algorithm(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx, digest.data(), &size) != 1 || size != digest.size())
        throw std::bad_alloc();
    return digest;
}

}  // namespace mirt
