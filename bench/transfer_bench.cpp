// Transfer benchmark: pulls and uploads against the test server on loopback, each beside curl (with
// tar or sha256sum) on the same data in the same run.
// Usage: transfer-bench <work folder> <tessary-testserver> <small files> <big file MiB> <uploads>
//        transfer-bench --upload-one <url> <ca file> <folder> <file>   (child for the memory figure)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "state/crypto.hpp"
#include "state/state_store.hpp"
#include "transfer/transfer.hpp"
#include "transport/pinned_http.hpp"
#include "transport/pinned_http_testing.hpp"

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::bench;

namespace {

// Binding to port 0, which the zeroed address holds, makes the kernel pick an unused port, and
// getsockname reads back which one. The socket is closed before returning so that the server can
// bind the number itself.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::exit(1);
  ::close(s);
  return ntohs(a.sin_port);
}

// The test server as a process, serving `files`; it ends when its standard input closes.
class ServerProcess {
 public:
  // The server's output goes to `log`, and the loop polls that file for "listening", with at most
  // 6000 waits of 50 ms, or about five minutes.
  ServerProcess(const std::string& program, const fs::path& files, const fs::path& ca, const fs::path& log) {
    const int port = free_port();
    in_ = ::popen(fmt::format("exec '{}' --port {} --files '{}' --ca-out '{}' > '{}'", program, port, files.native(),
                              ca.native(), log.native())
                      .c_str(),
                  "w");
    for (int i = 0; i < 6000 && capture("cat '" + log.native() + "'").find("listening") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    url_ = fmt::format("https://127.0.0.1:{}", port);
  }
  ~ServerProcess() {
    if (in_) ::pclose(in_);
  }
  const std::string& url() const { return url_; }

 private:
  // Write end of the server's standard input. Nothing is written to it: holding it open keeps the
  // server running, and pclose in the destructor closes it and waits for the process to exit.
  FILE* in_ = nullptr;
  std::string url_;
};

std::string random_bytes(std::size_t size, std::mt19937_64& rng) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const auto v = rng();
    // The last step copies only what is left: for size 20 the steps at 0 and 8 write 8 bytes each
    // and the one at 16 writes 4.
    std::memcpy(data.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  return data;
}

// Puts the test server's certificate authority in place as the root store, so that requests made
// with TrustMode::ca() can accept its certificate. A failure ends the program, since no transfer
// could be measured.
void trust(const fs::path& ca) {
  auto pem = state_store::read_file(ca);
  if (!pem || !*pem || !pinned_http::testing::replace_root_store(**pem)) {
    fmt::print(stderr, "cannot trust {}\n", ca.native());
    std::exit(1);
  }
}

transfer::PullResult pull(const fs::path& dest, const std::vector<transfer::PullFile>& files,
                          const std::optional<std::string>& archive) {
  // A new cache for each call, so no hash remembered from an earlier run can shorten this one.
  hashcache::SharedHashCache cache;
  auto events = std::make_shared<std::atomic<std::size_t>>(0);
  auto r = transfer::pull_files_impl(dest.native(), files, {}, false, archive, pinned_http::TrustMode::ca(), cache,
                                     [events](transfer::TransferProgress) { ++*events; });
  if (!r.ok) {
    fmt::print(stderr, "pull failed: {} errors, first: {} {}\n", r.errors.size(), r.errors[0].path, r.errors[0].error);
    std::exit(1);
  }
  return r;
}

// Uploads one file and prints this process's peak resident memory in KiB ("-": only starts).
int upload_one(const std::string& url, const fs::path& ca, const fs::path& folder, const std::string& file) {
  if (file != "-") {
    // The child is a process of its own and does not inherit the root store its parent replaced,
    // so it has to load the file again.
    trust(ca);
    auto r = transfer::upload_files_impl(folder.native(), {{file, url, std::nullopt}}, {},
                                         pinned_http::TrustMode::ca(), std::nullopt);
    if (!r.ok) return 1;
  }
  // $PPID is the parent of the shell that runs grep, which is this process. From a line such as
  // "VmHWM: 5120 kB" the next statement starts at the first digit and atol stops at the blank,
  // giving 5120.
  const auto status = capture("grep VmHWM /proc/$PPID/status");
  std::printf("%ld\n", std::atol(status.c_str() + status.find_first_of("0123456789")));
  return 0;
}

// The peak does not fall when memory is freed, so earlier pulls in this process would hide what
// the upload itself needs; a new run of the same executable starts afresh. A child that fails
// prints no number, and atol turns that into 0.
long child_peak_kib(const std::string& url, const fs::path& ca, const fs::path& folder, const std::string& file) {
  const auto self = fs::read_symlink("/proc/self/exe").native();
  return std::atol(
      capture(fmt::format("'{}' --upload-one '{}' '{}' '{}' '{}'", self, url, ca.native(), folder.native(), file))
          .c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Both forms have an argc of 6, so the child form must be recognised first; otherwise its URL
  // and paths would be read as folders and counts.
  if (argc == 6 && std::string_view(argv[1]) == "--upload-one") return upload_one(argv[2], argv[3], argv[4], argv[5]);
  if (argc != 6) {
    fmt::print(stderr, "usage: transfer-bench <work folder> <tessary-testserver> <small files> <big MiB> <uploads>\n");
    return 2;
  }
  const fs::path work = argv[1];
  const std::string server_program = argv[2];
  const std::size_t small = std::stoul(argv[3]), big_mib = std::stoul(argv[4]), uploads = std::stoul(argv[5]);
  const std::size_t singles = std::min<std::size_t>(2000, small);
  const fs::path served = work / "served", ca = work / "ca.pem";

  fmt::print("serving {} x 1 KiB, one {} MiB file and a tar of the small tree from {} ...\n", small, big_mib,
             served.native());
  // The fixed seed gives the same small files and uploads on every run with the same counts;
  // big.bin comes from /dev/urandom and differs.
  std::mt19937_64 rng(7);
  std::vector<transfer::PullFile> tree;
  for (std::size_t i = 0; i < small; ++i) {
    // One hundred files to a folder: i = 12345 becomes tree/d0123/f012345.
    const auto rel = fmt::format("tree/d{:04}/f{:06}", i / 100, i);
    const auto bytes = random_bytes(1024, rng);
    fs::create_directories((served / rel).parent_path());
    std::ofstream(served / rel, std::ios::binary) << bytes;
    // The URL stays empty here because the port is chosen only when the server starts; it is
    // filled in after that.
    tree.push_back({rel, "", crypto::sha256_hex(bytes), bytes.size()});
  }
  sh(fmt::format("tar -cf '{}' -C '{}' tree", (served / "tree.tar").native(), served.native()));
  sh(fmt::format("head -c {}M /dev/urandom > '{}'", big_mib, (served / "big.bin").native()));
  const auto big_hash = capture(fmt::format("sha256sum '{}'", (served / "big.bin").native())).substr(0, 64);
  const fs::path up = work / "up";
  std::vector<transfer::UploadFile> up_files;
  for (std::size_t i = 0; i < uploads; ++i) {
    const auto name = fmt::format("u{:04}", i);
    fs::create_directories(up);
    std::ofstream(up / name, std::ios::binary) << random_bytes(100 * 1024, rng);
    up_files.push_back({name, "", 100 * 1024});
  }

  // Started once the served files exist, and before trust(), which reads the CA file that the
  // server writes.
  ServerProcess server(server_program, served, ca, work / "server.log");
  trust(ca);
  const auto content_url = [&](const std::string& rel) { return server.url() + "/api/files/content?path=" + rel; };
  for (auto& f : tree) f.url = content_url(f.path);
  const std::string archive_url = server.url() + "/api/files/archive";
  const std::string upload_url = server.url() + "/api/files/upload";
  for (auto& f : up_files) f.url = upload_url;
  const std::string curl = fmt::format("curl -sS --no-progress-meter --fail --cacert '{}'", ca.native());
  int run = 0;
  // The number is shared by all labels and grows with each call, so no two runs in this process
  // get the same path and a pull does not meet the files of the run before it.
  const auto fresh = [&](std::string_view what) { return work / fmt::format("{}-{}", what, ++run); };
  fmt::print("\n{:<44} {:>8}   {:<27} {:<5} {}\n", "figure", "ratio", "", "", "detail");

  // 1. Many small files in archive batches against one tar through curl into tar -x.
  const double t_batch = best_of(2, [&] { pull(fresh("batch"), tree, archive_url); });
  const double t_tar = best_of(2, [&] {
    const auto dest = fresh("tar");
    fs::create_directories(dest);
    sh(fmt::format("{} '{}' | tar -x -C '{}'", curl, content_url("tree.tar"), dest.native()));
  });
  line(fmt::format("pull {} x 1 KiB batched / curl|tar -x", small), t_batch / t_tar,
       fmt::format("{:.2f}s vs {:.2f}s", t_batch, t_tar), "<= 2", t_batch / t_tar <= 2);

  // 2. Single downloads against curl with four transfers at a time.
  const std::vector<transfer::PullFile> some(tree.begin(), tree.begin() + static_cast<std::ptrdiff_t>(singles));
  const double t_single = best_of(2, [&] { pull(fresh("single"), some, std::nullopt); });
  const double t_curl4 = best_of(2, [&] {
    const auto dest = fresh("curl4");
    const auto cfg = dest.native() + ".cfg";
    std::ofstream out(cfg);
    for (const auto& f : some)
      out << fmt::format("url = \"{}\"\noutput = \"{}\"\n", f.url, (dest / f.path).native());
    // Closed before curl starts, so that the buffered entries are in the file when curl reads it.
    out.close();
    sh(fmt::format("{} --parallel --parallel-max 4 --create-dirs -K '{}'", curl, cfg));
  });
  line(fmt::format("pull {} x 1 KiB singly / curl --parallel 4", singles), t_single / t_curl4,
       fmt::format("{:.2f}s vs {:.2f}s", t_single, t_curl4), "<= 1.5", t_single / t_curl4 <= 1.5);

  // 3. One big file, hashed while it arrives, against curl -o then sha256sum.
  const std::vector<transfer::PullFile> one{{"big.bin", content_url("big.bin"), big_hash, big_mib << 20}};
  fs::path last;
  const double t_big = best_of(1, [&] {
    last = fresh("big");
    pull(last, one, std::nullopt);
  });
  // Removed outside the timed lambda, so the deletion is not part of the figure and the two copies
  // of the big file do not fill the disk together.
  fs::remove_all(last);
  const double t_curl_big = best_of(1, [&] {
    last = fresh("curlbig");
    fs::create_directories(last);
    // The pull is given a hash for the file, so curl's side has to hash it as well for the two to
    // do like work.
    sh(fmt::format("{} -o '{}/big.bin' '{}' && sha256sum '{}/big.bin' > /dev/null", curl, last.native(),
                   content_url("big.bin"), last.native()));
  });
  fs::remove_all(last);
  line(fmt::format("pull one {} MiB file / curl -o && sha256sum", big_mib), t_big / t_curl_big,
       fmt::format("{:.2f}s vs {:.2f}s", t_big, t_curl_big), "<= 1", t_big / t_curl_big <= 1);

  // 4. Uploads against curl with four transfers at a time.
  const double t_up = best_of(2, [&] {
    auto r = transfer::upload_files_impl(up.native(), up_files, {}, pinned_http::TrustMode::ca(), std::nullopt);
    if (!r.ok) std::exit(1);
  });
  const double t_curl_up = best_of(2, [&] {
    const auto cfg = fresh("up").native() + ".cfg";
    std::ofstream out(cfg);
    for (const auto& f : up_files)
      out << fmt::format("url = \"{}\"\nupload-file = \"{}\"\noutput = \"/dev/null\"\n", f.url,
                         (up / f.path).native());
    out.close();
    // An upload-file entry makes curl send PUT by default; -X POST changes the method.
    sh(fmt::format("{} -X POST -H 'Content-Type: application/octet-stream' --parallel --parallel-max 4 -K '{}'", curl,
                   cfg));
  });
  line(fmt::format("upload {} x 100 KiB / curl --parallel 4 -T", uploads), t_up / t_curl_up,
       fmt::format("{:.2f}s vs {:.2f}s", t_up, t_curl_up), "<= 1.3", t_up / t_curl_up <= 1.3);

  // 5. Peak memory of uploading the big file (a fresh process; its start-up alone for reference).
  const long base_kib = child_peak_kib(upload_url, ca, served, "-");
  // A failed child yields 0, which the check below refuses, so a broken upload cannot pass as a
  // small figure. The limit of 64 * 1024 is in KiB, as the child prints it.
  const long peak_kib = child_peak_kib(upload_url, ca, served, "big.bin");
  line(fmt::format("peak memory uploading {} MiB (MiB)", big_mib), static_cast<double>(peak_kib) / 1024,
       fmt::format("process start-up alone {:.1f} MiB", static_cast<double>(base_kib) / 1024), "< 64 MiB",
       peak_kib > 0 && peak_kib < 64 * 1024);
  return 0;
}
