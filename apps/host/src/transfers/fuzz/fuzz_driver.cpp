// A stand-in for libFuzzer's driver where the compiler has none (g++): runs every input of
// the corpus folders given, then random mutations of them (bit flips, byte changes,
// inserted, erased and repeated runs, splices of two inputs) until the time is up. It takes
// libFuzzer's options of the same names: -max_total_time=<s>, -runs=<n>, -seed=<n>,
// -max_len=<n>, -artifact_prefix=<path>; others are ignored. The input being run is written
// to <artifact_prefix>crash-input when the process dies of a sanitizer report or a signal.
// Ends with libFuzzer's line "stat::number_of_executed_units: <n>".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#define ORVANE_HAVE_SANITIZER_HOOKS 1
#endif
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// A target that keeps threads for all its inputs ends them here, before the leak check: a
// check made while other threads run misses what one of them holds only for a moment (a
// new block on its way into a thread-local, below its stack pointer) and reports it lost.
extern "C" __attribute__((weak)) void orvane_fuzz_end_threads();

namespace {

std::string g_artifact = "./crash-input";
const std::string* g_current = nullptr;

void save_current() {
  if (g_current == nullptr) return;
  const int fd = ::open(g_artifact.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t at = 0;
  while (at < g_current->size()) {
    const ssize_t n = ::write(fd, g_current->data() + at, g_current->size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static const char note[] = "fuzz driver: the failing input was saved\n";
  (void)!::write(2, note, sizeof note - 1);
}

void on_signal(int sig) {
  save_current();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::string mutate(std::string s, const std::vector<std::string>& pool, std::mt19937_64& rng,
                   std::size_t max_len) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  const int rounds = 1 + static_cast<int>(rng() % 4);
  for (int r = 0; r < rounds; ++r) {
    switch (rng() % 7) {
      case 0:
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 2: {
        static constexpr std::uint8_t kEdges[] = {0, 1, 0x7f, 0x80, 0xfe, 0xff, 0x10, 0x20};
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(kEdges[rng() % sizeof kEdges]);
        break;
      }
      case 3: {
        std::string run(1 + pick(8), '\0');
        for (auto& c : run) c = static_cast<char>(rng());
        s.insert(pick(s.size() + 1), run);
        break;
      }
      case 4:
        if (!s.empty()) {
          const std::size_t at = pick(s.size());
          s.erase(at, 1 + pick(std::min<std::size_t>(16, s.size() - at)));
        }
        break;
      case 5:
        if (!s.empty()) {
          const std::size_t at = pick(s.size());
          const std::string run = s.substr(at, 1 + pick(16));
          s.insert(pick(s.size() + 1), run);
        }
        break;
      case 6:
        if (!pool.empty()) {
          const std::string& other = pool[pick(pool.size())];
          const std::size_t from = pick(other.size() + 1);
          s = s.substr(0, pick(s.size() + 1)) + other.substr(from, pick(other.size() - from + 1));
        }
        break;
    }
  }
  if (s.size() > max_len) s.resize(max_len);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  long long runs = -1;
  std::uint64_t seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::size_t max_len = 4096;
  std::vector<std::string> pool;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      const std::size_t n = std::strlen(name);
      return a.compare(0, n, name) == 0 ? a.c_str() + n : nullptr;
    };
    if (const char* v = value("-max_total_time="))
      seconds = std::atof(v);
    else if (const char* v = value("-runs="))
      runs = std::atoll(v);
    else if (const char* v = value("-seed="))
      seed = std::strtoull(v, nullptr, 10);
    else if (const char* v = value("-max_len="))
      max_len = std::strtoull(v, nullptr, 10);
    else if (const char* v = value("-artifact_prefix="))
      g_artifact = std::string(v) + "crash-input";
    else if (!a.empty() && a[0] == '-')
      continue;
    else {
      std::error_code ec;
      const std::filesystem::path p(a);
      auto add = [&](const std::filesystem::path& f) {
        std::ifstream in(f, std::ios::binary);
        pool.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      };
      if (std::filesystem::is_directory(p, ec)) {
        for (const auto& e : std::filesystem::directory_iterator(p, ec))
          if (e.is_regular_file()) add(e.path());
      } else if (std::filesystem::is_regular_file(p, ec)) {
        add(p);
      }
    }
  }
#ifdef ORVANE_HAVE_SANITIZER_HOOKS
  __sanitizer_set_death_callback(save_current);
#endif
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, on_signal);

  std::printf("fuzz driver: seed %llu, %zu corpus inputs\n", static_cast<unsigned long long>(seed),
              pool.size());
  std::fflush(stdout);
  long long executed = 0;
  auto one = [&](const std::string& input) {
    g_current = &input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    g_current = nullptr;
    ++executed;
  };
  for (const auto& input : pool) one(input);
  if (pool.empty()) pool.emplace_back();
  std::mt19937_64 rng(seed);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while ((runs < 0 || executed < runs) && (runs >= 0 || std::chrono::steady_clock::now() < until)) {
    const std::string input = mutate(pool[rng() % pool.size()], pool, rng, max_len);
    one(input);
    // Mutations that ran become material for later ones, a bounded number of them.
    if (pool.size() < 4096 && rng() % 8 == 0) pool.push_back(input);
  }
  std::printf("stat::number_of_executed_units: %lld\n", executed);
  std::fflush(nullptr);
  // The leak check runs now, and the process ends without the libraries' exit handlers: the
  // Fortran runtime (linked for text recognition) frees at exit, with the C library, strings
  // that it took through the sanitizer's allocator, which aborts the run after it passed.
  if (orvane_fuzz_end_threads != nullptr) orvane_fuzz_end_threads();
  if (__lsan_do_recoverable_leak_check() != 0) _exit(1);
  _exit(0);
}
