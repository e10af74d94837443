// Replays a fuzz target without libFuzzer: over every input file given (a directory
// stands for its files), then over a fixed, reproducible set of mutations of them.
// A crash or a sanitizer report fails the run and names the input that caused it;
// "--dump=K:FILE" writes mutated input K to FILE for a debugger or for the corpus.
//
//   name_replay [--mutations=N] [--dump=K:FILE] PATH...
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define V7_REPLAY_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define V7_REPLAY_ASAN 1
#endif
#if defined(V7_REPLAY_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// What is running now, for the report of a crash: a seed's name or a mutation's index.
const char* g_seed_name = nullptr;
long g_mutation = -1;

void report_current() {
  char line[600];
  int n = 0;
  if (g_mutation >= 0) {
    n = std::snprintf(line, sizeof line,
                      "fuzz replay: failed on mutated input %ld (write it out with "
                      "--dump=%ld:FILE)\n",
                      g_mutation, g_mutation);
  } else if (g_seed_name != nullptr) {
    n = std::snprintf(line, sizeof line, "fuzz replay: failed on input %s\n", g_seed_name);
  }
  if (n > 0) {
    std::fwrite(line, 1, static_cast<size_t>(n), stderr);
    std::fflush(stderr);
  }
}

void on_signal(int signal) {
  report_current();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// SplitMix64: the same sequence on every platform and compiler, unlike the standard
// distributions.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

void put_le(Bytes& b, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width && at + i < b.size(); ++i) {
    b[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// One to four edits of one seed: bit flips, boundary values in 8-, 16- and 32-bit
// fields (the lengths and counts of the formats), truncations, insertions, erasures
// and splices with another seed.
Bytes mutate(const std::vector<Bytes>& seeds, long index) {
  Random r{0x5EED0000ull + static_cast<uint64_t>(index) * 0x100000001B3ull};
  r.next();
  Bytes b = seeds[r.below(seeds.size())];
  const size_t edits = 1 + r.below(4);
  static const uint8_t k8[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
  static const uint16_t k16[] = {0x0000, 0x0001, 0x0002, 0x00FF, 0x0100, 0x7FFF, 0x8000, 0xFFFF};
  static const uint32_t k32[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x10000};
  for (size_t e = 0; e < edits; ++e) {
    const size_t at = r.below(b.size());
    switch (r.below(11)) {
      case 0:
        if (!b.empty()) {
          b[at] ^= static_cast<uint8_t>(1u << r.below(8));
        }
        break;
      case 1:
        put_le(b, at, k8[r.below(std::size(k8))], 1);
        break;
      case 2:
        put_le(b, at & ~size_t{1}, k16[r.below(std::size(k16))], 2);
        break;
      case 3:
        put_le(b, at & ~size_t{1}, r.next(), 2);
        break;
      case 4:
        put_le(b, at & ~size_t{1}, k32[r.below(std::size(k32))], 4);
        break;
      case 5:
        b.resize(r.below(b.size() + 1));
        break;
      case 6: {
        const size_t n = 1 + r.below(64);
        for (size_t i = 0; i < n; ++i) {
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(std::min(at, b.size())),
                   static_cast<uint8_t>(r.next()));
        }
        break;
      }
      case 7: {
        const size_t n = std::min(b.size() - std::min(at, b.size()), 1 + r.below(32));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 8: {
        const size_t n = std::min(b.size() - std::min(at, b.size()), 1 + r.below(64));
        const Bytes copy(b.begin() + static_cast<std::ptrdiff_t>(at),
                         b.begin() + static_cast<std::ptrdiff_t>(at + n));
        const size_t to = r.below(b.size() + 1);
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(to), copy.begin(), copy.end());
        break;
      }
      case 9: {
        const Bytes& other = seeds[r.below(seeds.size())];
        const size_t from = r.below(other.size() + 1);
        b.resize(std::min(at, b.size()));
        b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
      default:
        if (!b.empty()) {
          b[at] = static_cast<uint8_t>(r.next());
        }
        break;
    }
  }
  return b;
}

bool read_file(const std::filesystem::path& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void run(const Bytes& input) {
  // An empty input gets a valid pointer, as libFuzzer gives it.
  static const uint8_t kNothing = 0;
  LLVMFuzzerTestOneInput(input.empty() ? &kNothing : input.data(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  long mutations = 0;
  long dump = -1;
  std::string dump_path;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--mutations=", 0) == 0) {
      mutations = std::strtol(arg.c_str() + 12, nullptr, 10);
    } else if (arg.rfind("--dump=", 0) == 0) {
      char* rest = nullptr;
      dump = std::strtol(arg.c_str() + 7, &rest, 10);
      if (*rest != ':') {
        std::fprintf(stderr, "fuzz replay: --dump=K:FILE\n");
        return 2;
      }
      dump_path = rest + 1;
    } else if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> inside;
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) {
          inside.push_back(entry.path());
        }
      }
      // Directory order differs between file systems; the mutations must not.
      std::sort(inside.begin(), inside.end());
      files.insert(files.end(), inside.begin(), inside.end());
    } else {
      files.emplace_back(arg);
    }
  }

  std::vector<Bytes> seeds;
  std::vector<std::string> names;
  for (const auto& path : files) {
    Bytes bytes;
    if (!read_file(path, &bytes)) {
      std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.string().c_str());
      return 2;
    }
    seeds.push_back(std::move(bytes));
    names.push_back(path.string());
  }
  // An empty corpus would pass without testing anything.
  if (seeds.empty()) {
    std::fprintf(stderr, "fuzz replay: no inputs\n");
    return 2;
  }

  if (dump >= 0) {
    const Bytes b = mutate(seeds, dump);
    std::ofstream out(dump_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return out ? 0 : 2;
  }

  std::signal(SIGSEGV, on_signal);
  std::signal(SIGABRT, on_signal);
  std::signal(SIGFPE, on_signal);
#if defined(V7_REPLAY_ASAN)
  __sanitizer_set_death_callback(report_current);
#endif

  for (size_t i = 0; i < seeds.size(); ++i) {
    g_seed_name = names[i].c_str();
    run(seeds[i]);
  }
  g_seed_name = nullptr;
  for (long k = 0; k < mutations; ++k) {
    g_mutation = k;
    run(mutate(seeds, k));
  }
  g_mutation = -1;
  std::printf("fuzz replay: %zu inputs and %ld mutations ran\n", seeds.size(), mutations);
  return 0;
}
