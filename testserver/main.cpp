// tessary-testserver [--plain] [--port N] [--ca-out FILE] [--files DIR]
// Serves the test server on 127.0.0.1 until stdin closes or the process is signalled. Prints
// "listening on URL" once ready; --ca-out writes the test CA's certificate (PEM) for the client;
// --files serves the files below DIR through the file endpoints (by their relative paths).
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "files.hpp"
#include "testserver.hpp"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  tessary::testserver::Server::Options options;
  std::string ca_out;
  std::string files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--plain") {
      options.tls = false;
    } else if (arg == "--port" && i + 1 < argc) {
      options.port = std::stoi(argv[++i]);
    } else if (arg == "--ca-out" && i + 1 < argc) {
      ca_out = argv[++i];
    } else if (arg == "--files" && i + 1 < argc) {
      files = argv[++i];
    } else {
      fmt::print(stderr, "usage: tessary-testserver [--plain] [--port N] [--ca-out FILE] [--files DIR]\n");
      return 2;
    }
  }
  if (!ca_out.empty()) {
    std::ofstream out(ca_out, std::ios::binary | std::ios::trunc);
    out << tessary::testserver::Pki::get().ca.cert_pem;
    if (!out) {
      fmt::print(stderr, "cannot write {}\n", ca_out);
      return 1;
    }
  }
  tessary::testserver::Server server(options);
  auto store = std::make_shared<tessary::testserver::FileStore>();
  if (!files.empty()) store->load_folder(files);
  tessary::testserver::register_file_routes(server, store);
  fmt::print("listening on {}\n", server.url());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
