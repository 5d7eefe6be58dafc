// tessary-testserver [--plain] [--port N] [--ca-out FILE]
// Serves the test server on 127.0.0.1 until stdin closes or the process is signalled. Prints
// "listening on URL" once ready; --ca-out writes the test CA's certificate (PEM) for the client.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "testserver.hpp"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  tessary::testserver::Server::Options options;
  std::string ca_out;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--plain") {
      options.tls = false;
    } else if (arg == "--port" && i + 1 < argc) {
      options.port = std::stoi(argv[++i]);
    } else if (arg == "--ca-out" && i + 1 < argc) {
      ca_out = argv[++i];
    } else {
      fmt::print(stderr, "usage: tessary-testserver [--plain] [--port N] [--ca-out FILE]\n");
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
  fmt::print("listening on {}\n", server.url());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
