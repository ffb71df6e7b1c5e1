// Checking one order against a bare Ed25519 verification of the same bytes.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/digest.h"
#include "common/json.h"
#include "remote_access/orders.h"

namespace halvorns {
namespace {

// Times run-order checks on one in-memory state, next to the bare signature check that each
// order's payload gets. A single process-wide Signer makes the key pair and signs the orders,
// prepare() fills the state they are checked against, and facts() describes the run that an order
// is meant to permit. The device, folder id, folder path, session id, harness and prompt have to
// agree across these three helpers, so a change to one needs the same change in the others. Orders
// are signed before the timed loops start, which keeps signing out of the figures.
constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr const char* kDevice = "3f2b8c1e-9a4d-4e6f-8b1a-2c3d4e5f6a7b";
const std::string kPrompt = "Add a settings page with a dark mode switch and tests for it.";

struct Signer {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is a failure. It has to come before the key pair is made.
    Signer() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk, sk);
    }
    std::string public_text() const {
        return base64url_encode(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk));
    }
    // Builds the order text: base64url of the JSON, a dot, then base64url of the signature. Only
    // the nonce varies between calls.
    std::string order(const std::string& nonce) const {
        Json p = {{"v", 1},
                  {"k", "run"},
                  {"sid", "bench-session"},
                  {"dev", kDevice},
                  {"kind", "chat"},
                  {"fid", "f-0123456789abcdef"},
                  {"h", "claude"},
                  {"ps", sha256_hex(kPrompt)},
                  {"ss", sha256_hex("")},
                  {"from", "Phone"},
                  {"t", "Dark mode"},
                  {"br", false},
                  {"iat", kNow - 1000},
                  {"exp", kNow + 299'000},
                  {"n", nonce}};
        std::string payload = base64url_encode(p.dump());
        unsigned char sig[crypto_sign_BYTES];
        // The signature covers the encoded payload text, not the JSON, so a verifier can check the
        // bytes exactly as they arrive, before decoding them.
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                             payload.size(), sk);
        return payload + "." +
               base64url_encode(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
    }
};

// Made on first use and then shared, so the orders and the public key handed to the check come
// from the same pair.
const Signer& signer() {
    static const Signer s;
    return s;
}

// Entries are appended to the used list, so a caller that reuses a state clears that list first.
void prepare(RemoteAccessState& state) {
    state.settings.device_id = kDevice;
    state.settings.on = true;
    state.settings.folders.push_back({"f-0123456789abcdef", "/home/u/code", "code"});
    // A full used-order store: the nonce lookup scans all of it.
    for (int i = 0; i < 200; ++i) state.settings.used.push_back({"u" + std::to_string(i), kNow});
}

RunOrderFacts facts(const std::string& order) {
    RunOrderFacts f;
    f.order = order;
    f.session_id = "bench-session";
    f.harness = "claude";
    f.prompt = kPrompt;
    f.system_append = "";
    f.run_folder = "/home/u/code";
    return f;
}

// Baseline: libsodium's Ed25519 verification of the payload text of one order.
void BM_BareEd25519Verify(benchmark::State& bench) {
    std::string order = signer().order("n-0");
    auto dot = order.find('.');
    std::string payload = order.substr(0, dot);
    // Base64url has no dot in its alphabet, so the first dot is the separator. Decoding happens
    // here, outside the loop, which leaves only the verification to be timed.
    std::string sig = *base64url_decode(order.substr(dot + 1));
    for (auto _ : bench) {
        int r = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                            reinterpret_cast<const unsigned char*>(payload.data()),
                                            payload.size(), signer().pk);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_BareEd25519Verify);

// A whole accepted run-order check (the state file is not written: no path is known).
void BM_CheckRunOrderAccepted(benchmark::State& bench) {
    // Each check within a batch gets an order with its own nonce, n-0 to n-4095, since a nonce
    // already in the used list would be refused.
    constexpr int kBatch = 4096;
    std::vector<std::string> orders;
    for (int i = 0; i < kBatch; ++i) orders.push_back(signer().order("n-" + std::to_string(i)));
    std::string key = signer().public_text();
    RemoteAccessState state;
    prepare(state);
    int i = 0;
    for (auto _ : bench) {
        // After 4096 checks the orders start again at n-0, so the used list goes back to its 200
        // starting entries. The clock is stopped meanwhile.
        if (i == kBatch) {
            bench.PauseTiming();
            state.settings.used.clear();
            prepare(state);
            i = 0;
            bench.ResumeTiming();
        }
        auto r = check_run_order_at(state, key, facts(orders[i++]), kNow);
        if (!r) bench.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CheckRunOrderAccepted);

// Every check passes but the last (the place), so the same order can be checked repeatedly.
void BM_CheckRunOrderRefusedLast(benchmark::State& bench) {
    std::string order = signer().order("n-x");
    std::string key = signer().public_text();
    RemoteAccessState state;
    prepare(state);
    RunOrderFacts f = facts(order);
    // The only fact that differs from the order: the state knows the folder as /home/u/code.
    f.run_folder = "/home/u/elsewhere";
    for (auto _ : bench) {
        auto r = check_run_order_at(state, key, f, kNow);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CheckRunOrderRefusedLast);

}  // namespace
}  // namespace halvorns

BENCHMARK_MAIN();
