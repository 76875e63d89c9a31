// The cost of a key lookup when no credential store answers (a headless
// machine), against one with the key file, and of encrypting a session.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "storage/fernet.h"
#include "storage/vault.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_folder() {
  const fs::path dir = fs::temp_directory_path() / ("ryx-bench-vault-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// DBUS_SESSION_BUS_ADDRESS names a socket that does not exist.
void BM_KeyLookupWithDeadBus(benchmark::State& state) {
  const fs::path dir = bench_folder();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  ::unsetenv("RYX_NO_KEYRING");
  ryx::SessionVault vault(dir);
  (void)vault.encrypt("x");  // the key file
  for (auto _ : state) benchmark::DoNotOptimize(vault._key(false));
  fs::remove_all(dir);
}
BENCHMARK(BM_KeyLookupWithDeadBus)->Unit(benchmark::kMicrosecond);

void BM_KeyLookupWithoutBus(benchmark::State& state) {
  const fs::path dir = bench_folder();
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  ryx::SessionVault vault(dir);
  (void)vault.encrypt("x");
  for (auto _ : state) benchmark::DoNotOptimize(vault._key(false));
  fs::remove_all(dir);
}
BENCHMARK(BM_KeyLookupWithoutBus)->Unit(benchmark::kMicrosecond);

void BM_EncryptSession(benchmark::State& state) {
  const std::string key = ryx::fernet_generate_key();
  const std::string session(static_cast<std::size_t>(state.range(0)), 's');
  for (auto _ : state) benchmark::DoNotOptimize(ryx::fernet_encrypt(key, session));
}
BENCHMARK(BM_EncryptSession)->Arg(64)->Arg(4096);

}  // namespace
