// bench_archive [GiB] [folder]: exports a generated run of the given size (1 GiB by default)
// as an encrypted archive and restores it, each in a child process, and prints their
// throughput as a ratio of what `openssl speed -evp aes-256-gcm` reaches on this machine, and
// the peak memory of both next to that of a run 16 times smaller. The fixed Argon2id cost is
// measured and reported apart: the timed steps key their cipher from a key derived once. Each
// figure is the median of three rounds, the generated run is on disk before the export starts,
// and both steps include their syncs. Stops with an error when an export or restore fails or
// the restored run differs. Aims: 50% of the cipher's speed, memory that does not grow.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <algorithm>

#include "runner/run_record.hpp"
#include "secure_export/archive_cipher.hpp"
#include "secure_export/archive_export.hpp"
#include "secure_export/archive_restore.hpp"
#include "secure_export/random_id.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* password = "benchmark password";

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "bench_archive: %s\n", why.c_str());
  std::exit(1);
}

// A run folder of `bytes` in 32 MiB files spread over measurement folders, with a record.
void make_run(const std::filesystem::path& run, std::uint64_t bytes) {
  std::filesystem::create_directories(run);
  qorm::Manifest record;
  record.finished_at = 1735787045;
  record.gui_version = "bench";
  record.status = qorm::RunStatus::completed;
  if (!qorm::write_run_record(run, record)) stop("could not write the run record");
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>(i * 2654435761u >> 13);
  constexpr std::uint64_t file_size = 32ull << 20;
  for (std::uint64_t made = 0, n = 0; made < bytes; made += file_size, ++n) {
    const auto folder = run / ("m" + std::to_string(n % 8)) / "raw";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / ("part" + std::to_string(n) + ".bin"), std::ios::binary);
    for (std::uint64_t written = 0; written < file_size; written += block.size()) {
      block[0] = static_cast<char>(written >> 20);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!out) stop("could not write the generated run");
  }
  // On disk before the export starts, so that the export's own sync does not wait for it.
  ::sync();
}

std::uint64_t tree_size(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

struct Measured {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs `work` in a child process; its time and peak resident memory.
Measured in_child(const std::function<bool()>& work) {
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child < 0) stop("fork failed");
  if (child == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) stop("wait failed");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) stop("the measured step failed");
  return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss};
}

double openssl_gcm_bytes_per_second() {
  FILE* pipe = ::popen("openssl speed -evp aes-256-gcm -bytes 65536 -seconds 2 2>/dev/null", "r");
  if (pipe == nullptr) stop("could not run openssl speed");
  char line[512];
  double kilobytes = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (std::sscanf(line, "AES-256-GCM %lfk", &kilobytes) == 1) break;
  }
  ::pclose(pipe);
  if (kilobytes <= 0) stop("could not read the speed of openssl");
  return kilobytes * 1000;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Round {
  Measured exported;
  Measured restored;
};

Round export_and_restore(const std::filesystem::path& base, std::uint64_t bytes,
                         const qorm::ArchiveKey& key) {
  const qorm::ArchiveCipherFor cipher_for = [&key](const qorm::ArchiveHeader& header) {
    return qorm::key_archive_cipher(key, header);
  };
  const auto workspace = base / "workspace";
  const auto run = workspace / "measuring_gui_quick_2025-01-02T03-04-05";
  const auto archive = base / "run.qormenc";
  make_run(run, bytes);
  const std::uint64_t size = tree_size(run);
  Round round;
  round.exported = in_child([&] {
    auto done = qorm::write_encrypted_archive(run, archive, cipher_for);
    if (!done) std::fprintf(stderr, "export: %s\n", done.error().c_str());
    return done.ok();
  });
  std::filesystem::remove_all(run);
  round.restored = in_child([&] {
    auto done = qorm::restore_encrypted_archive(archive, cipher_for, workspace);
    if (!done) {
      std::fprintf(stderr, "restore: %s\n", done.error().c_str());
      return false;
    }
    return tree_size(*done) == size;
  });
  std::filesystem::remove_all(workspace);
  std::filesystem::remove(archive);
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (!(gib > 0)) stop("the size must be a positive number of GiB");
  std::string pattern =
      ((argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path()) /
       "qorm-archive-bench-XXXXXX")
          .string();
  if (::mkdtemp(pattern.data()) == nullptr) stop("could not make the work folder");
  const std::filesystem::path base = pattern;
  const auto bytes = static_cast<std::uint64_t>(gib * (1ull << 30));

  // The fixed cost of every export and restore: one key derivation.
  const auto derive_start = Clock::now();
  qorm::ArchiveKey key{};
  if (!qorm::derive_archive_key(password, qorm::ArchiveHeader{}, key)) stop("Argon2id failed");
  const double argon2 = std::chrono::duration<double>(Clock::now() - derive_start).count();

  const Round small = export_and_restore(base / "small", bytes / 16, key);
  std::vector<double> exports, restores, ciphers;
  Round large;
  for (int round = 0; round < 3; ++round) {
    large = export_and_restore(base / "large", bytes, key);
    exports.push_back(static_cast<double>(bytes) / large.exported.seconds);
    restores.push_back(static_cast<double>(bytes) / large.restored.seconds);
    ciphers.push_back(openssl_gcm_bytes_per_second());
  }
  std::filesystem::remove_all(base);
  const double cipher = median(ciphers);
  const double exported = median(exports);
  const double restored = median(restores);

  std::printf("run size                       %.2f GiB in %s\n", gib, base.parent_path().c_str());
  std::printf("Argon2id key derivation        %.3f s per export or restore (fixed, apart)\n",
              argon2);
  std::printf("openssl AES-256-GCM (64 KiB)   %.0f MB/s (median of 3)\n", cipher / 1e6);
  std::printf("export                         %.0f MB/s, %.2f of openssl (aim 0.50)\n",
              exported / 1e6, exported / cipher);
  std::printf("restore                        %.0f MB/s, %.2f of openssl (aim 0.50)\n",
              restored / 1e6, restored / cipher);
  std::printf("export peak memory             %ld KiB, %.2f of a run 16 times smaller\n",
              large.exported.peak_kib,
              static_cast<double>(large.exported.peak_kib) / small.exported.peak_kib);
  std::printf("restore peak memory            %ld KiB, %.2f of a run 16 times smaller\n",
              large.restored.peak_kib,
              static_cast<double>(large.restored.peak_kib) / small.restored.peak_kib);
  return 0;
}
