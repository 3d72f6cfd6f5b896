// Record sealing cost: the peer link seals every control record and motion datagram.
#include <benchmark/benchmark.h>

#include "Toolkit/Crypto.hpp"

namespace {

void BM_ChaChaSealOpen(benchmark::State& state) {
    const veltrin::Bytes key(32, 0x42), nonce(12, 0x01), aad(8, 0x02);
    const veltrin::Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        auto sealed = veltrin::crypto::chachaSeal(key, nonce, plaintext, aad);
        auto opened = veltrin::crypto::chachaOpen(key, nonce, *sealed, aad);
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChaChaSealOpen)->Arg(64)->Arg(1200)->Arg(65536);

void BM_HkdfSha256(benchmark::State& state) {
    const veltrin::Bytes key(32, 0x42), salt(32, 0x01), info(27, 0x02);
    for (auto _ : state) benchmark::DoNotOptimize(veltrin::crypto::hkdfSha256(key, salt, info, 64));
}
BENCHMARK(BM_HkdfSha256);

}  // namespace
